// Store: key/value settings.
#include <fmt/format.h>

#include <charconv>

#include "common/json.h"
#include "common/text.h"
#include "store/store.h"

namespace ivbk::store {

namespace {

// Stored as decimal text by SetCurrentCompanyID; GetCurrentCompanyID reads text that does not
// start with an integer as 0.
constexpr std::string_view kCompanyKey = "current_company_id";
// A JSON array of {"name", "taxId"} objects, written by SetMyCompanies and read back by
// GetMyCompanies.
constexpr std::string_view kMyCompaniesKey = "my_companies";
constexpr std::string_view kVerifySiteKey = "verify_site_url";
// The national verification site of the tax administration.
constexpr std::string_view kVerifySiteDefault = "https://inv-veri.chinatax.gov.cn/";

}  // namespace

// A missing key is not an error: firstRow yields an empty optional and the result is an empty
// string, so an absent key and one stored empty look the same. Every failing step names the key in
// its message.
Result<std::string> Store::GetConfig(std::string_view key) {
  auto db = DB();
  if (!db) return wrap(fmt::format("读取配置失败({})", key), db.error());
  auto st = (*db)->query("SELECT value FROM app_config WHERE key = ?", {key});
  if (!st) return wrap(fmt::format("读取配置失败({})", key), st.error());
  auto value = st->firstRow([&] { return st->text(0); });
  if (!value) return wrap(fmt::format("读取配置失败({})", key), value.error());
  return value->value_or(std::string());
}

Result<> Store::SetConfig(std::string_view key, std::string_view value) {
  auto db = DB();
  if (!db) return wrap(fmt::format("写入配置失败({})", key), db.error());
  // The conflict clause keeps one row per key, so setting a key again replaces its value instead
  // of failing.
  auto st = (*db)->query(
      "INSERT INTO app_config (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      {key, value});
  if (!st) return wrap(fmt::format("写入配置失败({})", key), st.error());
  if (auto done = st->run(); !done) return wrap(fmt::format("写入配置失败({})", key), done.error());
  return {};
}

// Unlike GetConfig and SetConfig, errors pass through without a message naming the key; deleting a
// key that is not there changes nothing.
Result<> Store::DeleteConfig(std::string_view key) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  auto st = (*db)->query("DELETE FROM app_config WHERE key = ?", {key});
  if (!st) return std::unexpected(st.error());
  return st->run();
}

Result<std::map<std::string, std::string>> Store::GetAllConfig() {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  auto st = (*db)->prepare("SELECT key, value FROM app_config");
  if (!st) return std::unexpected(st.error());
  std::map<std::string, std::string> out;
  // The map orders the settings by key, whatever order the rows come in.
  auto done = st->eachRow([&] { out[st->text(0)] = st->text(1); });
  if (!done) return std::unexpected(done.error());
  return out;
}

Result<int64_t> Store::GetCurrentCompanyID() {
  auto value = GetConfig(kCompanyKey);
  if (!value) return std::unexpected(value.error());
  // The leading decimal integer counts; text that does not start with one means none.
  std::string_view text = *value;
  // from_chars does not accept a leading '+', so one is dropped first; "+-5" keeps it and fails
  // instead of reading as -5. Examples: "+42" gives 42, "42abc" gives 42, "abc" gives 0.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  int64_t id = 0;
  // Any failure, including a number too large for int64_t, yields 0, meaning no current company.
  if (std::from_chars(text.data(), text.data() + text.size(), id).ec != std::errc()) return 0;
  return id;
}

Result<> Store::SetCurrentCompanyID(int64_t id) { return SetConfig(kCompanyKey, std::to_string(id)); }

Result<std::vector<Company>> Store::GetMyCompanies() {
  auto value = GetConfig(kMyCompaniesKey);
  if (!value) return std::unexpected(value.error());
  // Stored by SetMyCompanies; anything unreadable counts as no company (the check is off).
  const Json list = Json::parse(*value, nullptr, false);
  std::vector<Company> out;
  // With exceptions turned off, unparseable text gives a value that is not an array, so it reads
  // as an empty list.
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    // A missing name or taxId reads as an empty string; elements that are not objects were skipped
    // above.
    out.push_back({item.value("name", std::string()), item.value("taxId", std::string())});
  }
  return out;
}

Result<std::vector<Company>> Store::SetMyCompanies(std::span<const Company> companies) {
  std::vector<Company> clean;
  Json list = Json::array();
  for (const auto& c : companies) {
    // Each entry is trimmed and its tax ID normalised before any check; the first refused tax ID
    // fails the whole call and nothing is stored.
    Company entry{trim(c.Name), {}};
    auto taxId = normaliseCompanyTaxID(c.TaxID);
    if (!taxId) return std::unexpected(taxId.error());
    entry.TaxID = std::move(*taxId);
    // An entry blank in both fields is dropped as an empty form row, while a tax ID without a name
    // is refused.
    if (entry.Name.empty() && entry.TaxID.empty()) continue;
    if (entry.Name.empty()) return fail(fmt::format("请填写单位名称（税号 {}）", entry.TaxID));
    list.push_back({{"name", entry.Name}, {"taxId", entry.TaxID}});
    clean.push_back(std::move(entry));
  }
  // The list replaces the stored one, so an empty input stores an empty array and turns the buyer
  // check off. The result is what was stored, in input order.
  if (auto saved = SetConfig(kMyCompaniesKey, dumpJson(list)); !saved) return std::unexpected(saved.error());
  return clean;
}

Result<std::string> Store::GetVerifySiteURL() {
  auto value = GetConfig(kVerifySiteKey);
  if (!value) return std::unexpected(value.error());
  const std::string url = trim(*value);
  // A blank or whitespace-only setting falls back to the national site.
  return url.empty() ? std::string(kVerifySiteDefault) : url;
}

}  // namespace ivbk::store
