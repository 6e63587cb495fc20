// The page's road to recognition and to the invoice store. Store answers travel as JSON
// texts; without a store every method gives its fixed empty answer.

#include <map>

#include "app/app.h"
#include "app/bindings.h"
#include "app/folders.h"
#include "app/library.h"
#include "parser/parser.h"
#include "parser/pool.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "store/convert.h"
#include "store/records_json.h"

namespace ivbk::app {

namespace fs = std::filesystem;

namespace {

struct FileInfo {
  int64_t size = 0;
  std::string modTime;
  std::string subDir;
};

Result<std::string> jsonText(const Json& j) { return dumpJson(j); }

bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Paths are recognised a slice at a time and what a slice gives is written out (and
// stored) before the next begins, so that a call's memory does not grow with its list.
constexpr size_t kSlice = 256;

// The record of a file left unrecognised because the call's client has gone; nobody reads
// it and nothing is stored from it.
constexpr const char* kAbandoned = "解析异常: 调用方已不再等待，识别已取消";

// Recognises paths slice by slice, handing each slice's records (in input order) to done;
// stops once the call's client has gone. The system would read a path only up to a NUL,
// which names another file; such a path is not read at all.
void recogniseInSlices(parser::RecognitionPool& pool, const std::vector<std::string>& paths,
                       const std::function<void(std::vector<parser::InvoiceData>&&, const std::vector<std::string>&)>& done) {
  const shell::Abandoned gone = shell::currentCallWatch();
  for (size_t at = 0; at < paths.size() && !gone(); at += kSlice) {
    const std::vector<std::string> slice(paths.begin() + static_cast<ptrdiff_t>(at),
                                         paths.begin() + static_cast<ptrdiff_t>(std::min(at + kSlice, paths.size())));
    auto records = parser::ParseFiles(slice, [&pool, &gone](const std::string& path) {
      if (!hasNul(path) && !gone()) return pool.recognise(path);
      parser::InvoiceData record = parser::newInvoiceRecord(path);
      record.ParseError = hasNul(path) ? "路径中含有空字符" : kAbandoned;
      return record;
    });
    done(std::move(records), slice);
  }
}

}  // namespace

shell::JsonText App::ParseInvoiceFiles(const std::vector<std::string>& paths) {
  parser::RecordsJsonText out;
  recogniseInSlices(recognition_, paths, [&](std::vector<parser::InvoiceData>&& records, const auto&) {
    for (const auto& r : records) out.add(r);
  });
  return shell::JsonText{std::move(out).finish("null")};
}

shell::JsonText App::ParseAndSaveInvoices(const std::vector<std::string>& paths, const std::string& rootDir) {
  parser::RecordsJsonText out;
  recogniseInSlices(recognition_, paths, [&](std::vector<parser::InvoiceData>&& results, const auto& slice) {
    for (const auto& r : results) out.add(r);
    if (!store_) return;
    std::map<std::string, FileInfo> infos;
    for (const auto& p : slice) {
      if (hasNul(p)) continue;
      auto facts = platform::fileFacts(p);
      if (!facts) continue;
      infos[p] = FileInfo{static_cast<int64_t>(facts->size), platform::formatLocalMinute(facts->modifiedSeconds),
                          subDirOf(fs::path(p), fs::path(rootDir))};
    }
    std::vector<store::InvoiceRecord> records;
    for (const auto& r : results) {
      // Cut short by closing or by a client that left: nothing learnt about the file, so its
      // stored record stays.
      if (r.ParseError == parser::kRecognitionCancelled || r.ParseError == kAbandoned) continue;
      auto it = infos.find(r.SourceFile);
      if (it == infos.end()) continue;
      records.push_back(store::FromParserInvoiceData(r, it->second.size, it->second.modTime, it->second.subDir, rootDir));
    }
    if (records.empty()) return;
    if (auto saved = store_->BatchUpsertInvoices(records); !saved) {
      if (auto* sh = shell_.load()) sh->logError(wrapped("保存发票到数据库失败", saved.error()));
    }
  });
  return shell::JsonText{std::move(out).finish("null")};
}

namespace {

template <class Text>
Result<shell::JsonText> storedRecordsText(store::Store* store, const std::string& rootDir, Text out) {
  if (store) {
    auto done = store->EachRecognisedRecord(rootDir, [&](store::InvoiceRecord&& r) { out.add(store::ToParserInvoiceData(r)); });
    if (!done) return wrap("加载已解析发票失败", done.error());
  }
  return shell::JsonText{std::move(out).finish()};
}

}  // namespace

Result<shell::JsonText> App::LoadParsedInvoices(const std::string& rootDir) {
  return storedRecordsText(store_.get(), rootDir, parser::RecordsJsonText{});
}

Result<shell::JsonText> App::LoadParsedInvoiceTable() {
  auto dir = libraryDir();
  if (!dir) return wrap("加载已解析发票失败", dir.error());
  if (auto prepared = preparedRecords_.take(dir->string())) return std::move(*prepared);
  return recordsTable(dir->string());
}

Result<shell::JsonText> App::recordsTable(const std::string& rootDir) {
  return storedRecordsText(store_.get(), rootDir, parser::RecordsTableText{});
}

Result<std::string> App::QueryInvoices(const std::string& filterText, const std::string& optionsText) {
  if (!store_) return std::string(R"({"items":[],"total":0})");
  store::Filter filter;
  if (!filterText.empty()) {
    auto f = store::parseFilter(filterText);
    if (!f) return wrap("解析筛选条件失败", f.error());
    filter = std::move(*f);
  }
  store::QueryOption option;
  if (!optionsText.empty()) {
    auto o = store::parseQueryOption(optionsText);
    if (!o) return wrap("解析查询选项失败", o.error());
    option = std::move(*o);
  }
  option.Filter = std::move(filter);
  auto result = store_->QueryInvoices(option);
  if (!result) return wrap("查询发票失败", result.error());
  return jsonText(store::toJson(*result));
}

Result<std::string> App::GetSummaryByRootDir(const std::string& rootDir) {
  if (!store_) return std::string(R"({"count":0})");
  auto s = store_->GetSummary(rootDir);
  if (!s) return std::unexpected(s.error());
  return jsonText(store::toJson(*s));
}

Result<std::string> App::GetMonthlyTrendByRootDir(const std::string& rootDir, int64_t months) {
  if (!store_) return std::string("[]");
  auto s = store_->GetMonthlyTrend(rootDir, months);
  if (!s) return std::unexpected(s.error());
  return jsonText(store::monthlyTrendJson(*s));
}

Result<std::string> App::GetSellerTopByRootDir(const std::string& rootDir, int64_t limit) {
  if (!store_) return std::string("[]");
  auto s = store_->GetSellerTop(rootDir, limit);
  if (!s) return std::unexpected(s.error());
  return jsonText(store::sellerTopJson(*s));
}

Result<std::string> App::GetDistinctValues(const std::string& column, const std::string& rootDir) {
  if (!store_) return std::string("[]");
  auto s = store_->GetDistinctValues(column, rootDir);
  if (!s) return std::unexpected(s.error());
  return jsonText(store::distinctValuesJson(*s));
}

Result<std::string> App::GetDirectoryStats(const std::string& rootDir) {
  if (!store_) return std::string(R"({"totalFiles":0,"parsedFiles":0,"failedFiles":0,"duplicateFiles":0})");
  auto s = store_->GetDirectoryStats(rootDir);
  if (!s) return std::unexpected(s.error());
  return jsonText(store::toJson(*s));
}

Result<std::string> App::GetDuplicateInvoices(const std::string& rootDir) {
  if (!store_) return std::string("[]");
  auto s = store_->GetDuplicateInvoices(rootDir);
  if (!s) return std::unexpected(s.error());
  return jsonText(store::duplicatesJson(*s));
}

Result<> App::UpdateInvoiceField(const std::string& sourcePath, const std::string& key, const std::string& value) {
  if (!store_) return fail("数据库未初始化");
  return store_->UpdateInvoiceFieldBySource(sourcePath, key, value);
}

Result<> App::DeleteInvoicesByDB(const std::vector<int64_t>& ids) {
  if (!store_) return {};
  return store_->DeleteInvoices(ids);
}

Result<> App::DeleteInvoicesBySourcePaths(const std::vector<std::string>& paths) {
  if (!store_) return {};
  // Only the records of files that are gone: between the page seeing a file go and this
  // call, another call may have moved a different file, with its record, to that path.
  const std::lock_guard held(libraryMu_);
  std::vector<std::string> gone;
  for (const auto& p : paths) {
    if (hasNul(p) || !platform::fileFacts(p, platform::Links::Keep)) gone.push_back(p);
  }
  return store_->DeleteInvoicesBySourcePaths(gone);
}

void registerBridgeMethods(shell::Dispatcher& d, App& app) {
  using Paths = std::vector<std::string>;
  d.bind("ParseInvoiceFiles", [&app](const Paths& paths) { return app.ParseInvoiceFiles(paths); });
  d.bind("ParseAndSaveInvoices",
         [&app](const Paths& paths, const std::string& root) { return app.ParseAndSaveInvoices(paths, root); });
  d.bind("LoadParsedInvoices", [&app](const std::string& root) { return app.LoadParsedInvoices(root); });
  d.bind("LoadParsedInvoiceTable", [&app] { return app.LoadParsedInvoiceTable(); });
  d.bind("QueryInvoices",
         [&app](const std::string& filter, const std::string& options) { return app.QueryInvoices(filter, options); });
  d.bind("GetSummaryByRootDir", [&app](const std::string& root) { return app.GetSummaryByRootDir(root); });
  d.bind("GetMonthlyTrendByRootDir",
         [&app](const std::string& root, int64_t months) { return app.GetMonthlyTrendByRootDir(root, months); });
  d.bind("GetSellerTopByRootDir",
         [&app](const std::string& root, int64_t limit) { return app.GetSellerTopByRootDir(root, limit); });
  d.bind("GetDistinctValues",
         [&app](const std::string& column, const std::string& root) { return app.GetDistinctValues(column, root); });
  d.bind("GetDirectoryStats", [&app](const std::string& root) { return app.GetDirectoryStats(root); });
  d.bind("GetDuplicateInvoices", [&app](const std::string& root) { return app.GetDuplicateInvoices(root); });
  d.bind("UpdateInvoiceField", [&app](const std::string& path, const std::string& key, const std::string& value) {
    return app.UpdateInvoiceField(path, key, value);
  });
  d.bind("DeleteInvoicesByDB", [&app](const std::vector<int64_t>& ids) { return app.DeleteInvoicesByDB(ids); });
  d.bind("DeleteInvoicesBySourcePaths", [&app](const Paths& paths) { return app.DeleteInvoicesBySourcePaths(paths); });
}

}  // namespace ivbk::app
