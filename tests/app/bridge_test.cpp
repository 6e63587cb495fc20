#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "app/bindings.h"
#include "store/convert.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace ivbk::app {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(IVBK_FIXTURES_DIR) / "pdf/digital_normal.pdf";

Json call(shell::Dispatcher& d, const char* method, Json args) {
  auto r = d.call(method, args);
  EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().message);
  return r ? *r : Json();
}

// Recognised records of the named files in root/subDir, each sold by "销售方".
std::vector<store::InvoiceRecord> sellerRows(const std::string& root, const std::string& subDir,
                                             std::initializer_list<const char*> names) {
  std::vector<store::InvoiceRecord> rows;
  for (const char* name : names) {
    parser::InvoiceData inv;
    inv.SourceFile = root + (subDir.empty() ? "" : "/" + subDir) + "/" + name;
    inv.FileName = name;
    inv.SellerName = "销售方";
    inv.ParseMethod = "pdf-text";
    rows.push_back(store::FromParserInvoiceData(inv, 10, "2024-03-05 09:07", subDir, root));
  }
  return rows;
}

TEST(BridgeTest, WithoutAStoreEveryMethodGivesItsFixedAnswer) {
  testing::FakeHome home;
  App app;  // never started: no store
  shell::Dispatcher d;
  registerBindings(d, app);
  const struct {
    const char* method;
    Json args;
    const char* want;
  } cases[] = {
      {"QueryInvoices", {"{}", "{}"}, R"({"items":[],"total":0})"},
      {"GetSummaryByRootDir", {"/lib"}, R"({"count":0})"},
      {"GetMonthlyTrendByRootDir", {"/lib", 12}, "[]"},
      {"GetSellerTopByRootDir", {"/lib", 10}, "[]"},
      {"GetDistinctValues", {"seller_name", "/lib"}, "[]"},
      {"GetDirectoryStats", {"/lib"}, R"({"totalFiles":0,"parsedFiles":0,"failedFiles":0,"duplicateFiles":0})"},
      {"GetDuplicateInvoices", {"/lib"}, "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(d, c.method, c.args), c.want) << c.method;
  // The records travel as a list, not as text holding one.
  EXPECT_EQ(call(d, "LoadParsedInvoices", Json::array({"/lib"})), Json::array());
  EXPECT_EQ(d.call("UpdateInvoiceField", Json::array({"/a.pdf", "sellerName", "x"})).error().message, "数据库未初始化");
  EXPECT_TRUE(call(d, "DeleteInvoicesByDB", Json::array({Json::array({1, 2})})).is_null());
  EXPECT_TRUE(call(d, "DeleteInvoicesBySourcePaths", Json::array({Json::array({"/a.pdf"})})).is_null());
  EXPECT_TRUE(call(d, "ParseInvoiceFiles", Json::array({Json::array()})).is_null());
  // The page learns the bound methods from the backend itself, this one included.
  const Json methods = call(d, "ListBoundMethods", Json::array());
  for (const char* name : {"ListBoundMethods", "GetLibraryDir", "ReadFileBase64", "StartAppUpdate", "RenderOFDPreview"}) {
    EXPECT_NE(std::find(methods.begin(), methods.end(), name), methods.end()) << name;
  }
}

TEST(BridgeTest, QueriesAndCorrectionsThroughTheStore) {
  testing::FakeHome home;
  testing::RecordingShell shell;
  App app;
  app.startup(shell);
  shell::Dispatcher d;
  registerBindings(d, app);

  const std::string root = (home.home() / "lib").string();
  auto rows = sellerRows(root, "x", {"b.pdf", "a.pdf"});
  ASSERT_TRUE(app.store()->BatchUpsertInvoices(rows));

  // Upper-case filter keys are accepted; a filter inside the options text has no effect.
  const Json all = Json::parse(call(d, "QueryInvoices", Json::array({R"({"ROOTDIR":")" + root + R"("})",
                                                                     R"({"sortBy":"file_name","sortAsc":true})"}))
                                   .get<std::string>());
  ASSERT_EQ(all["total"], 2);
  EXPECT_EQ(all["items"][0]["fileName"], "a.pdf");
  EXPECT_EQ(all["items"][0]["subDir"], "x");
  const Json unfiltered = Json::parse(
      call(d, "QueryInvoices", Json::array({"", R"({"filter":{"rootDir":"/elsewhere"}})"})).get<std::string>());
  EXPECT_EQ(unfiltered["total"], 2);
  EXPECT_EQ(d.call("QueryInvoices", Json::array({"{", ""})).error().message.rfind("解析筛选条件失败: ", 0), 0u);
  EXPECT_EQ(d.call("QueryInvoices", Json::array({"", "[1"})).error().message.rfind("解析查询选项失败: ", 0), 0u);

  EXPECT_EQ(call(d, "LoadParsedInvoices", Json::array({root})).size(), 2u);
  EXPECT_TRUE(call(d, "GetDuplicateInvoices", Json::array({root})).get<std::string>() == "null");

  ASSERT_TRUE(d.call("UpdateInvoiceField", Json::array({root + "/x/a.pdf", "sellerName", "改过的销售方"})));
  const Json after =
      Json::parse(call(d, "QueryInvoices", Json::array({R"({"search":"改过的"})", ""})).get<std::string>());
  EXPECT_EQ(after["total"], 1);
  EXPECT_EQ(d.call("UpdateInvoiceField", Json::array({root + "/x/a.pdf", "id", "1"})).error().message,
            "不允许编辑的字段: id");
  EXPECT_TRUE(call(d, "DeleteInvoicesBySourcePaths", Json::array({Json::array({root + "/x/a.pdf"})})).is_null());
  EXPECT_EQ(Json::parse(call(d, "GetDirectoryStats", Json::array({root})).get<std::string>())["totalFiles"], 1);
  app.shutdown();
}

// The library's table is written as the program starts, for the page's first call; a
// correction made after it was written is in the answer all the same.
TEST(BridgeTest, TheLibraryTableWrittenAtStartNeverHidesALaterCorrection) {
  testing::FakeHome home;
  testing::RecordingShell shell;
  std::string root;
  {
    App app;
    app.startup(shell);
    root = *app.GetLibraryDir();
    auto rows = sellerRows(root, "", {"a.pdf", "b.pdf"});
    ASSERT_TRUE(app.store()->BatchUpsertInvoices(rows));
    app.shutdown();
  }
  const auto sellerOfA = [&](const Json& table) {
    const auto& keys = table["keys"];
    const auto at = [&](const char* key) { return std::find(keys.begin(), keys.end(), key) - keys.begin(); };
    for (const auto& row : table["rows"]) {
      if (row[at("sourceFile")] == root + "/a.pdf") return row[at("sellerName")].get<std::string>();
    }
    return std::string("(none)");
  };
  for (const bool corrected : {false, true}) {
    App app;
    app.startup(shell);
    shell::Dispatcher d;
    registerBindings(d, app);
    app.waitForBackgroundTasks();  // the table is written
    if (corrected) ASSERT_TRUE(app.UpdateInvoiceField(root + "/a.pdf", "sellerName", "改过的销售方"));
    const Json first = call(d, "LoadParsedInvoiceTable", Json::array());
    EXPECT_EQ(first["rows"].size(), 2u);
    EXPECT_EQ(sellerOfA(first), corrected ? "改过的销售方" : "销售方");
    // Taken once: the next call writes the table afresh, the same.
    EXPECT_EQ(call(d, "LoadParsedInvoiceTable", Json::array()), first);
    app.shutdown();
  }
}

// The library's listing is written as the program starts too; a file put there afterwards,
// even from outside the program, is in the answer all the same.
TEST(BridgeTest, TheListingWrittenAtStartNeverHidesALaterFile) {
  testing::FakeHome home;
  testing::RecordingShell shell;
  std::filesystem::path lib;
  {
    App app;
    lib = *app.GetLibraryDir();
  }
  fs::create_directories(lib / "2024");
  fs::copy_file(kFixture, lib / "2024/a.pdf");
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& dir : {lib, lib / "2024"}) fs::last_write_time(dir, past);
  const auto names = [](const Json& listing) {
    std::vector<std::string> out;
    for (const auto& f : listing) out.push_back(f["subDir"].get<std::string>() + "/" + f["name"].get<std::string>());
    return out;
  };
  for (const bool added : {false, true}) {
    App app;
    app.startup(shell);
    shell::Dispatcher d;
    registerBindings(d, app);
    app.waitForBackgroundTasks();  // the listing is written
    if (added) fs::copy_file(kFixture, lib / "2024/b.pdf");
    const Json first = call(d, "ListLibraryFiles", Json::array());
    const std::vector<std::string> want =
        added ? std::vector<std::string>{"2024/a.pdf", "2024/b.pdf"} : std::vector<std::string>{"2024/a.pdf"};
    EXPECT_EQ(names(first), want);
    EXPECT_EQ(call(d, "ListLibraryFiles", Json::array()), first);
    app.shutdown();
  }
}

TEST(BridgeTest, ParseAndSaveStoresFileFactsAndQueriesReadThemBack) {
  testing::FakeHome home;
  testing::RecordingShell shell;
  App app;
  app.startup(shell);
  shell::Dispatcher d;
  registerBindings(d, app);

  const fs::path root = home.home() / "lib";
  fs::create_directories(root / "a/b");
  fs::copy_file(kFixture, root / "top.pdf");
  fs::copy_file(kFixture, root / "a/b/deep.pdf");
  // The system would read the last path only up to its NUL, which is top.pdf.
  const std::string withNul = (root / "top.pdf").string() + std::string("\0x", 2);
  const Json paths = {(root / "top.pdf").string(), (root / "a/b/deep.pdf").string(), (root / "gone.pdf").string(),
                      withNul};

  const Json results = call(d, "ParseAndSaveInvoices", Json::array({paths, root.string()}));
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[2]["sourceFile"], (root / "gone.pdf").string());
  EXPECT_NE(results[2]["parseError"], "");
  EXPECT_EQ(results[3]["parseError"], "路径中含有空字符");

  const Json all = Json::parse(call(d, "QueryInvoices", Json::array({R"({"rootDir":")" + root.string() + R"("})",
                                                                     R"({"sortBy":"file_name","sortAsc":true})"}))
                                   .get<std::string>());
  ASSERT_EQ(all["total"], 2);
  EXPECT_EQ(all["items"][0]["fileName"], "deep.pdf");
  EXPECT_EQ(all["items"][0]["subDir"], "a/b");
  EXPECT_EQ(all["items"][1]["subDir"], "");
  EXPECT_GT(all["items"][1]["fileSize"].get<int64_t>(), 0);
  const Json loaded = call(d, "LoadParsedInvoices", Json::array({root.string()}));
  EXPECT_EQ(loaded.size(), 2u);

  // A correction goes through and survives the next save of fresh recognition results.
  ASSERT_TRUE(d.call("UpdateInvoiceField", Json::array({(root / "top.pdf").string(), "sellerName", "改过的销售方"})));
  call(d, "ParseAndSaveInvoices", Json::array({Json::array({(root / "top.pdf").string()}), root.string()}));
  const Json after = Json::parse(
      call(d, "QueryInvoices", Json::array({R"({"search":"改过的"})", ""})).get<std::string>());
  EXPECT_EQ(after["total"], 1);

  // A failed save is logged; the page still gets what was recognised.
  {
    auto db = app.store()->DB();
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->exec("CREATE TRIGGER refuse BEFORE INSERT ON invoices BEGIN SELECT RAISE(ABORT, '磁盘已满'); END"));
  }
  fs::copy_file(kFixture, root / "new.pdf");
  const Json unsaved =
      call(d, "ParseAndSaveInvoices", Json::array({Json::array({(root / "new.pdf").string()}), root.string()}));
  ASSERT_EQ(unsaved.size(), 1u);
  EXPECT_EQ(unsaved[0]["parseError"], "");
  EXPECT_EQ(shell.logLines().back(),
            "error 保存发票到数据库失败: 插入发票失败 (" + (root / "new.pdf").string() + "): 磁盘已满");

  // Recognition cut short by closing says so, and is not stored over the file's record.
  app.beginShutdown();
  const Json cancelled =
      call(d, "ParseAndSaveInvoices", Json::array({Json::array({(root / "top.pdf").string()}), root.string()}));
  EXPECT_EQ(cancelled[0]["parseError"], "解析异常: 程序正在退出，识别已取消");
  const Json kept = Json::parse(call(d, "QueryInvoices", Json::array({R"({"search":"改过的"})", ""})).get<std::string>());
  ASSERT_EQ(kept["total"], 1);
  EXPECT_EQ(kept["items"][0]["parseError"], "");
  app.shutdown();
}

// A call whose client has gone (a closed connection, a reloaded page) recognises and
// stores nothing more: here the client is gone after the first two files were taken.
TEST(BridgeTest, ACallWhoseClientLeftStopsRecognisingAndStoring) {
  testing::FakeHome home;
  testing::RecordingShell shell;
  App app;
  app.startup(shell);
  shell::Dispatcher d;
  registerBindings(d, app);
  const fs::path root = home.home() / "lib";
  fs::create_directories(root);
  Json paths = Json::array();
  for (int i = 0; i < 12; ++i) {
    fs::copy_file(kFixture, root / (std::to_string(i) + ".pdf"));
    paths.push_back((root / (std::to_string(i) + ".pdf")).string());
  }
  std::atomic<int> checks{0};
  // Asked once before the list, then once per file.
  const shell::CallWatch watch([&checks] { return ++checks > 3; });
  const Json results = call(d, "ParseAndSaveInvoices", Json::array({paths, root.string()}));
  ASSERT_EQ(results.size(), 12u);
  const Json stats = Json::parse(call(d, "GetDirectoryStats", Json::array({root.string()})).get<std::string>());
  EXPECT_EQ(stats["totalFiles"], 2);
  app.shutdown();
}

}  // namespace
}  // namespace ivbk::app
