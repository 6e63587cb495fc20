// Renaming and organizing keep what the user corrected: the stored record moves with the
// file, in the same call.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "app/bindings.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace ivbk::app {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(IVBK_FIXTURES_DIR) / "pdf/digital_normal.pdf";

class RecordMovesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.startup(shell);
    registerBindings(d, app);
    lib = *app.GetLibraryDir();
    fs::create_directories(lib);
    for (const char* name : {"a.pdf", "b.pdf"}) fs::copy_file(kFixture, lib / name);
    call("ParseAndSaveInvoices", {Json::array({path("a.pdf"), path("b.pdf")}), lib.string()});
    call("UpdateInvoiceField", {path("a.pdf"), "sellerName", "改过的销售方"});
    call("UpdateInvoiceField", {path("b.pdf"), "totalAmount", ""});
  }
  void TearDown() override { app.shutdown(); }

  std::string path(const std::string& rel) const { return (lib / rel).string(); }
  Json call(const char* method, Json args) {
    auto r = d.call(method, args);
    EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  // The stored records of the library as the page loads them, by path.
  std::map<std::string, Json> loaded() {
    std::map<std::string, Json> out;
    for (const auto& r : call("LoadParsedInvoices", {lib.string()})) {
      out[r["sourceFile"].get<std::string>()] = r;
    }
    return out;
  }

  testing::FakeHome home;
  testing::RecordingShell shell;
  App app;
  shell::Dispatcher d;
  fs::path lib;
};

TEST_F(RecordMovesTest, RenamedAndOrganizedFilesKeepTheirCorrections) {
  const Json renamed = call("BatchRename", {Json::array({{{"oldPath", path("a.pdf")}, {"newName", "发票A"}}})});
  EXPECT_EQ(renamed[0]["newPath"], path("发票A.pdf"));
  const Json moved = call("OrganizeToFolders", {Json::array({{{"oldPath", path("b.pdf")}, {"subDir", "2024/03"},
                                                             {"baseDir", lib.string()}}})});
  EXPECT_EQ(moved[0]["newPath"], path("2024/03/b.pdf"));

  auto check = [&](const char* when) {
    auto records = loaded();
    ASSERT_EQ(records.size(), 2u) << when;
    const Json& a = records[path("发票A.pdf")];
    EXPECT_EQ(a["sellerName"], "改过的销售方") << when;
    EXPECT_EQ(a["fileName"], "发票A.pdf") << when;
    EXPECT_EQ(a["manualFields"], "[\"sellerName\"]") << when;
    const Json& b = records[path("2024/03/b.pdf")];
    EXPECT_TRUE(b["totalAmount"].is_null()) << when;
    EXPECT_EQ(b["manualFields"], "[\"totalAmount\"]") << when;
  };
  check("after the moves");
  // Recognised again under the new paths, the corrections are applied again.
  call("ParseAndSaveInvoices", {Json::array({path("发票A.pdf"), path("2024/03/b.pdf")}), lib.string()});
  check("after recognition");

  // The folder filter sees the new folder; the log holds one entry per move.
  EXPECT_EQ(call("GetDistinctValues", {"sub_dir", lib.string()}).get<std::string>(), R"(["2024/03"])");
  auto renames = app.store()->QueryAuditLogsByType("rename", 10, 0);
  auto organizes = app.store()->QueryAuditLogsByType("organize", 10, 0);
  ASSERT_EQ(renames->size(), 1u);
  ASSERT_EQ(organizes->size(), 1u);
  EXPECT_EQ(Json::parse((*renames)[0].Detail), Json({{"from", path("a.pdf")}, {"to", path("发票A.pdf")}}));
  EXPECT_TRUE((*organizes)[0].InvoiceID.has_value());
}

TEST_F(RecordMovesTest, AMoveThatFailsKeepsTheRecordUnderTheOldPath) {
  fs::copy_file(kFixture, lib / "taken.pdf");
  fs::create_directories(lib / "2024");
  fs::copy_file(kFixture, lib / "2024/b.pdf");
  EXPECT_EQ(d.call("RenameFile", Json::array({path("a.pdf"), "taken"})).error().message, "目标文件已存在: taken.pdf");
  const Json moved = call("OrganizeToFolders", {Json::array({{{"oldPath", path("b.pdf")}, {"subDir", "2024"},
                                                             {"baseDir", lib.string()}}})});
  EXPECT_EQ(moved[0]["error"], "目标文件已存在");

  // The file moves but its record cannot: the file goes back, so the two stay together.
  {
    auto db = app.store()->DB();
    ASSERT_TRUE((*db)->exec(
        "CREATE TRIGGER locked BEFORE UPDATE OF source_path ON invoices BEGIN SELECT RAISE(ABORT, '数据库已锁定'); END"));
  }
  auto refused = d.call("RenameFile", Json::array({path("a.pdf"), "c"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "迁移发票记录失败: 数据库已锁定");
  EXPECT_TRUE(fs::exists(lib / "a.pdf"));
  EXPECT_FALSE(fs::exists(lib / "c.pdf"));

  auto records = loaded();
  EXPECT_EQ(records[path("a.pdf")]["sellerName"], "改过的销售方");
  EXPECT_EQ(records[path("b.pdf")]["manualFields"], "[\"totalAmount\"]");
  EXPECT_EQ(*app.store()->GetAuditLogCount(), 0);
}

// A delete takes the file's record with it; a page that saw a path go and asks to forget
// its record later keeps the record of a file another call has moved there meanwhile.
TEST_F(RecordMovesTest, DeletesTakeOnlyTheRecordsOfFilesThatAreGone) {
  const Json deleted = call("DeleteFiles", Json::array({Json::array({path("a.pdf")})}));
  EXPECT_FALSE(deleted[0].contains("error"));
  EXPECT_EQ(loaded().count(path("a.pdf")), 0u);
  call("RenameFile", {path("b.pdf"), "a"});
  call("DeleteInvoicesBySourcePaths", Json::array({Json::array({path("a.pdf"), path("b.pdf")})}));
  auto records = loaded();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[path("a.pdf")]["manualFields"], "[\"totalAmount\"]");
}

// Two windows (or any two clients) renaming and organizing the same files at once, into
// names and folders that collide: afterwards every file still has exactly its own record
// with its own correction, whichever call won each race.
TEST_F(RecordMovesTest, ConcurrentRenamesAndOrganizesKeepEachRecordWithItsFile) {
  constexpr int kFiles = 6;
  for (int i = 0; i < kFiles; ++i) {
    const std::string p = path("f" + std::to_string(i) + ".pdf");
    testing::writeFile(p, "file-" + std::to_string(i));
    store::InvoiceRecord r;
    r.SourcePath = p;
    r.FileName = fs::path(p).filename().string();
    r.RootDir = lib.string();
    r.ParseVersion = store::kParseVersion;
    ASSERT_TRUE(app.store()->UpsertInvoice(r));
    call("UpdateInvoiceField", {p, "sellerName", "卖方-" + std::to_string(i)});
  }
  auto libraryFiles = [&] {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(lib, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file(ec) && it->path().filename().string().starts_with("f")) out.push_back(it->path().string());
    }
    return out;
  };
  // a.pdf and b.pdf of the fixture are left alone; the f*.pdf files wander.
  std::vector<std::jthread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      std::mt19937 pick(static_cast<unsigned>(t));
      for (int step = 0; step < 80; ++step) {
        const auto files = libraryFiles();
        if (files.empty()) continue;
        const std::string& p = files[pick() % files.size()];
        if (pick() % 2 == 0) {
          app.BatchRename({{p, "f-" + std::to_string(pick() % 3)}, {p, "f" + std::to_string(pick() % kFiles)}});
        } else {
          static const char* kFolders[] = {"", "x", "x/y"};
          app.OrganizeToFolders({{p, kFolders[pick() % 3], lib.string()}});
        }
      }
    });
  }
  clients.clear();

  const auto files = libraryFiles();
  ASSERT_EQ(files.size(), static_cast<size_t>(kFiles));
  auto records = loaded();
  EXPECT_EQ(records.size(), static_cast<size_t>(kFiles) + 2);
  for (const auto& f : files) {
    const std::string mark = testing::readFile(f).substr(5);
    EXPECT_EQ(records[f]["sellerName"], "卖方-" + mark) << f;
    EXPECT_EQ(records[f]["fileName"], fs::path(f).filename().string()) << f;
  }
  EXPECT_TRUE(app.store()->PendingMoves()->empty());
}

// A move cut short between the file step and the record step (the process killed there)
// is put right at the next start by what is on disk: the record follows a file that did
// move, stays with a file that did not, and no note is left.
TEST_F(RecordMovesTest, AnInterruptedMoveIsFinishedOrUndoneAtTheNextStart) {
  const struct {
    const char* from;
    const char* to;
    bool fileMoved;
  } cases[] = {{"a.pdf", "2024/发票A.pdf", true}, {"b.pdf", "c.pdf", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(app.store()->NoteMove(path(c.from), path(c.to), "organize"));
    if (c.fileMoved) {
      fs::create_directories(fs::path(path(c.to)).parent_path());
      fs::rename(path(c.from), path(c.to));
    }
  }
  app.shutdown();

  App restarted;
  restarted.startup(shell);
  EXPECT_TRUE(restarted.store()->PendingMoves()->empty());
  auto parsed = restarted.LoadParsedInvoices(lib.string());
  ASSERT_TRUE(parsed);
  std::map<std::string, Json> records;
  for (const auto& r : Json::parse(parsed->text)) records[r["sourceFile"].get<std::string>()] = r;
  ASSERT_EQ(records.size(), 2u);
  const Json& a = records[path("2024/发票A.pdf")];
  EXPECT_EQ(a["sellerName"], "改过的销售方");
  EXPECT_EQ(a["fileName"], "发票A.pdf");
  EXPECT_EQ(*restarted.GetDistinctValues("sub_dir", lib.string()), R"(["2024"])");
  EXPECT_EQ(records[path("b.pdf")]["manualFields"], "[\"totalAmount\"]");
  EXPECT_EQ(restarted.store()->QueryAuditLogsByType("organize", 10, 0)->size(), 1u);
  restarted.shutdown();
}

}  // namespace
}  // namespace ivbk::app
