// The offline checks of the library's invoices, the companies they should be made out to
// ("我的单位") and the user's verification result.
#include <algorithm>
#include <ctime>

#include "app/app.h"
#include "app/bindings.h"
#include "common/text.h"
#include "platform/local_time.h"

namespace ivbk::store {

// Uses the keys "name" and "taxId", the same ones the decoder below reads, so a company list sent
// to the page can be sent back unchanged.
Json toJson(const Company& c) { return Json{{"name", c.Name}, {"taxId", c.TaxID}}; }

}  // namespace ivbk::store

namespace ivbk::shell {

template <>
struct ArgDecoder<store::Company> {
  // Refuses any value that is not an object, and stops at the first field objectField rejects,
  // returning its error, so a half-filled company is never returned.
  static Result<store::Company> decode(const Json& j) {
    if (auto bad = expectObject(j)) return *bad;
    store::Company c;
    if (auto r = objectField(j, "name", c.Name); !r) return std::unexpected(r.error());
    if (auto r = objectField(j, "taxId", c.TaxID); !r) return std::unexpected(r.error());
    return c;
  }
};

}  // namespace ivbk::shell

namespace ivbk::app {

namespace {

// The only statuses SetVerifyStatus accepts; any other text is refused and named in the message.
constexpr const char* kStatuses[] = {"verified", "failed", "unverified"};

// Both an empty status and "unverified" mean not checked yet; "failed" counts here, so a failed
// check still gets an entry in GetInvoiceChecks.
bool isVerified(const std::string& status) { return !status.empty() && status != "unverified"; }

Json verification(const store::InvoiceRecord& r) {
  // An empty stored status is reported as "unverified".
  return Json{{"verifyStatus", r.VerifyStatus.empty() ? "unverified" : r.VerifyStatus},
              {"verifyTime", r.VerifyTime},
              {"verifyMessage", r.VerifyMessage}};
}

}  // namespace

Result<Json> App::GetInvoiceChecks(const std::string& rootDir) {
  if (!store_) return Json::object();
  auto records = store_->GetRecognisedRecords(rootDir);
  if (!records) return wrap("检查发票失败", records.error());
  auto companies = store_->GetMyCompanies();
  if (!companies) return wrap("检查发票失败", companies.error());
  // Today's local date as text is what checkLibrary compares invoice dates against.
  const std::string today = platform::formatLocalTime(std::time(nullptr), "%Y-%m-%d");
  auto findings = store::checkLibrary(*records, *companies, today);

  Json out = Json::object();
  for (const auto& r : *records) {
    const auto found = findings.find(r.SourcePath);
    const bool flagged = found != findings.end();
    // A record gets an entry only if it has findings or a status other than unverified. For
    // example, a "failed" record with no findings gets an entry with an empty findings list, while
    // a clean unverified record is left out.
    if (!flagged && !isVerified(r.VerifyStatus)) continue;
    Json entry = verification(r);
    Json list = Json::array();
    if (flagged) {
      for (const auto& f : found->second) list.push_back({{"code", f.Code}, {"text", f.Text}});
    }
    entry["findings"] = std::move(list);
    out[r.SourcePath] = std::move(entry);
  }
  return out;
}

Result<std::vector<store::Company>> App::GetMyCompanies() {
  // Without a store this gives an empty list rather than an error, unlike SetMyCompanies.
  if (!store_) return std::vector<store::Company>();
  return store_->GetMyCompanies();
}

Result<std::vector<store::Company>> App::SetMyCompanies(const std::vector<store::Company>& companies) {
  if (!store_) return fail("数据库未初始化");
  auto saved = store_->SetMyCompanies(companies);
  if (!saved) return wrap("保存我的单位失败", saved.error());
  return saved;
}

Result<Json> App::SetVerifyStatus(const std::string& sourcePath, const std::string& status, const std::string& message) {
  if (!store_) return fail("数据库未初始化");
  if (std::find(std::begin(kStatuses), std::end(kStatuses), status) == std::end(kStatuses)) {
    return fail("未知的查验状态: " + status);
  }
  const std::string note = trim(message);
  // The message is trimmed first, so a note of only spaces counts as missing for "failed"; the
  // other statuses may have no note.
  if (status == "failed" && note.empty()) return fail("请填写查验异常的说明");
  auto id = store_->InvoiceIDBySource(sourcePath);
  if (!id) return wrap("保存查验状态失败", id.error());
  // An empty id means no stored record for this path, so only invoices already recognised and
  // saved can be marked.
  if (!*id) return fail("保存查验状态失败: 该发票尚未解析保存");
  if (auto done = store_->UpdateVerifyStatus(**id, status, note); !done) return wrap("保存查验状态失败", done.error());
  // The row is read again after the update, so the reply shows what was actually stored; a record
  // deleted in between is reported.
  auto row = store_->GetInvoice(**id);
  if (!row) return wrap("保存查验状态失败", row.error());
  if (!*row) return fail("保存查验状态失败: 该发票已被删除");
  return verification(**row);
}

Result<std::string> App::GetVerifySiteURL() {
  if (!store_) return fail("数据库未初始化");
  return store_->GetVerifySiteURL();
}

void registerCheckMethods(shell::Dispatcher& d, App& app) {
  d.bind("GetInvoiceChecks", [&app](const std::string& root) { return app.GetInvoiceChecks(root); });
  d.bind("GetMyCompanies", [&app] { return app.GetMyCompanies(); });
  d.bind("SetMyCompanies",
         [&app](const std::vector<store::Company>& companies) { return app.SetMyCompanies(companies); });
  d.bind("SetVerifyStatus", [&app](const std::string& path, const std::string& status, const std::string& message) {
    return app.SetVerifyStatus(path, status, message);
  });
  d.bind("GetVerifySiteURL", [&app] { return app.GetVerifySiteURL(); });
}

}  // namespace ivbk::app
