// The file methods as a hostile caller sees them: every path that leads out of the
// library (or out of the output folder, for saved files) is refused and touches nothing.
#include <gtest/gtest.h>

#include "app/bindings.h"
#include "support/temp_dir.h"

namespace ivbk::app {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// Appends a real NUL byte and some trailing text. The explicit length 5 is what keeps the NUL,
// because a plain literal would end at it.
std::string withNul(const fs::path& p) { return p.string() + std::string("\0junk", 5); }
// Gives the form the error messages are expected to show: the NUL written as the two characters
// backslash and zero, followed by the same trailing text.
std::string shownNul(const fs::path& p) { return p.string() + "\\0junk"; }

// Each test gets a fake home and an App whose library lives under it. It also gets a folder
// outside the library that holds one file and can be reached from inside only through the two
// links made in SetUp.
class ConfinementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The revealer is set to do nothing, so no call in these tests has a visible effect beyond the
    // file system.
    app.setRevealer([](const fs::path&) {});
    registerBindings(d, app);
    // The library path is taken from the App itself, so every path built below sits in the same
    // folder the bound methods confine to.
    lib = *app.GetLibraryDir();
    outside = home.home() / "outside";
    writeFile(outside / "secret.pdf", "secret");
    writeFile(lib / "a.pdf", "A");
    fs::create_directory_symlink(outside, lib / "out");              // a folder that leads out
    fs::create_symlink(outside / "secret.pdf", lib / "secret.pdf");  // a file that leads out
  }
  // Runs after every test, so each refused row is also proven harmless. The secret keeps its text,
  // and the outside folder still holds exactly one entry, so nothing was moved, written or created
  // there.
  void TearDown() override {
    // Whatever was refused left the folder outside as it was.
    EXPECT_EQ(readFile(outside / "secret.pdf"), "secret");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(outside)) ++entries;
    EXPECT_EQ(entries, 1u);
  }

  // What went wrong in a call: its error, or the error of its first row; "" for none.
  std::string outcome(const char* method, const Json& args) {
    // A failed call yields its own message. Batch methods answer with an array of rows and only
    // the first row's "error" is read, so each batch case below passes exactly one item.
    auto r = d.call(method, args);
    if (!r) return r.error().message;
    if (r->is_array() && !r->empty()) return (*r)[0].value("error", "");
    return "";
  }

  // kind only labels a case in failure output. want is the whole expected message, or "" when the
  // call must succeed.
  struct Row {
    const char* kind;
    const char* method;
    Json args;
    std::string want;
  };
  // Rows run in order against one shared library, so a row that succeeds and changes the library
  // (removing a link, replacing one) is placed last in its list.
  void run(const std::vector<Row>& rows) {
    for (const auto& row : rows) EXPECT_EQ(outcome(row.method, row.args), row.want) << row.method << ": " << row.kind;
  }

  testing::FakeHome home;
  App app;
  shell::Dispatcher d;
  fs::path lib, outside;
};

TEST_F(ConfinementTest, Reading) {
  const std::string refused = "读取文件失败: 路径不在发票库中: ";
  // The text starts with the library's path yet is refused, because the check goes by where the
  // path leads rather than by its prefix.
  const fs::path climbing = lib / "../../../outside/secret.pdf";
  // A link whose target is inside the library is allowed. The last row shows links are judged by
  // their target, not refused for being links.
  fs::create_symlink(lib / "a.pdf", lib / "alias.pdf");
  run({
      {"outside", "ReadFileBase64", {(outside / "secret.pdf").string()}, refused + (outside / "secret.pdf").string()},
      {"file link out", "ReadFileBase64", {(lib / "secret.pdf").string()}, refused + (lib / "secret.pdf").string()},
      {"folder link out", "ReadFileBase64", {(lib / "out/secret.pdf").string()},
       refused + (lib / "out/secret.pdf").string()},
      {"climbing text", "ReadFileBase64", {climbing.string()}, refused + climbing.string()},
      {"NUL", "ReadFileBase64", {withNul(lib / "a.pdf")}, "读取文件失败: 路径中含有空字符: " + shownNul(lib / "a.pdf")},
      {"wrong type", "ReadFileBase64", {123}, "调用 ReadFileBase64 失败: 第 1 个参数应为文本"},
      {"link inside the library", "ReadFileBase64", {(lib / "alias.pdf").string()}, ""},
  });
}

TEST_F(ConfinementTest, RenamingAndMoving) {
  const std::string a = (lib / "a.pdf").string();
  // Builds the single argument of OrganizeToFolders: an array of rows holding one row object with
  // oldPath, subDir and baseDir.
  const auto organize = [](const std::string& oldPath, const std::string& subDir, const std::string& baseDir) {
    return Json::array({Json::array({{{"oldPath", oldPath}, {"subDir", subDir}, {"baseDir", baseDir}}})});
  };
  run({
      {"outside", "RenameFile", {(outside / "secret.pdf").string(), "x"},
       "重命名失败: 路径不在发票库中: " + (outside / "secret.pdf").string()},
      {"folder link out", "RenameFile", {(lib / "out/secret.pdf").string(), "x"},
       "重命名失败: 路径不在发票库中: " + (lib / "out/secret.pdf").string()},
      {"NUL", "RenameFile", {withNul(lib / "a.pdf"), "x"},
       "重命名失败: 路径中含有空字符: " + shownNul(lib / "a.pdf")},
      {"wrong type", "BatchRename", Json::array({Json::array({{{"oldPath", 123}, {"newName", "x"}}})}),
       "调用 BatchRename 失败: 第 1 个参数的第 1 项的字段 oldPath 应为文本"},
      {"outside", "OrganizeToFolders", organize((outside / "secret.pdf").string(), "", lib.string()),
       "移动文件失败: 路径不在发票库中: " + (outside / "secret.pdf").string()},
      {"base folder outside", "OrganizeToFolders", organize(a, "", outside.string()),
       "创建目录失败: 路径不在发票库中: " + outside.string()},
      {"base folder link out", "OrganizeToFolders", organize(a, "2024", (lib / "out").string()),
       "创建目录失败: 路径不在发票库中: " + (lib / "out").string()},
      {"sub-folder link out", "OrganizeToFolders", organize(a, "out/2024", lib.string()),
       "创建目录失败: 路径不在发票库中: " + (lib / "out/2024").string()},
      {"NUL", "OrganizeToFolders", organize(a, std::string("x\0y", 3), lib.string()),
       "创建目录失败: 路径中含有空字符: x\\0y"},
      {"wrong type", "OrganizeToFolders",
       Json::array({Json::array({{{"oldPath", a}, {"subDir", "x"}, {"baseDir", Json::array()}}})}),
       "调用 OrganizeToFolders 失败: 第 1 个参数的第 1 项的字段 baseDir 应为文本"},
  });
  // Every organize row that named a.pdf was refused, and the file still holds its text.
  EXPECT_EQ(readFile(lib / "a.pdf"), "A");
}

TEST_F(ConfinementTest, Deleting) {
  run({
      {"outside", "DeleteFiles", Json::array({Json::array({(outside / "secret.pdf").string()})}),
       "删除失败: 路径不在发票库中: " + (outside / "secret.pdf").string()},
      {"folder link out", "DeleteFiles", Json::array({Json::array({(lib / "out/secret.pdf").string()})}),
       "删除失败: 路径不在发票库中: " + (lib / "out/secret.pdf").string()},
      {"the library itself", "DeleteFiles", Json::array({Json::array({lib.string()})}),
       "删除失败: 路径不在发票库中: " + lib.string()},
      {"a last step of ..", "DeleteFiles", Json::array({Json::array({(lib / "out/..").string()})}),
       "删除失败: 路径不在发票库中: " + (lib / "out/..").string()},
      {"NUL", "DeleteFiles", Json::array({Json::array({withNul(lib / "a.pdf")})}),
       "删除失败: 路径中含有空字符: " + shownNul(lib / "a.pdf")},
      {"wrong type", "DeleteFiles", Json::array({Json::array({123})}), "调用 DeleteFiles 失败: 第 1 个参数的第 1 项应为文本"},
      // A link in the library is removed itself; what it leads to stays.
      {"file link out", "DeleteFiles", Json::array({Json::array({(lib / "secret.pdf").string()})}), ""},
  });
  // The link was removed rather than followed. a.pdf is untouched, and TearDown confirms the
  // link's target still reads "secret".
  EXPECT_EQ(readFile(lib / "a.pdf"), "A");
  EXPECT_FALSE(fs::is_symlink(lib / "secret.pdf"));
}

TEST_F(ConfinementTest, SavingIntoTheOutputFolder) {
  const fs::path output = home.home() / "Downloads/票簿-下载";
  fs::create_directories(output);
  // These two links mirror the ones in the library: one folder and one file in the output folder
  // that lead outside.
  fs::create_directory_symlink(outside, output / "out");
  fs::create_symlink(outside / "secret.pdf", output / "report.pdf");
  const std::string refused = "创建保存目录失败: 路径不在输出目录中: ";
  run({
      {"outside", "SaveGeneratedFile", {"x.pdf", "eA==", outside.string()}, refused + outside.string()},
      {"folder link out", "SaveGeneratedFile", {"x.pdf", "eA==", (output / "out").string()},
       refused + (output / "out").string()},
      {"climbing text", "SaveGeneratedFile", {"x.pdf", "eA==", (output / "../..").string()},
       refused + (output / "../..").string()},
      {"NUL in the folder", "SaveGeneratedFile", {"x.pdf", "eA==", withNul(output)},
       "创建保存目录失败: 路径中含有空字符: " + shownNul(output)},
      {"NUL in the name", "SaveGeneratedFile", {std::string("x\0.pdf", 6), "eA==", ""}, "文件名不合法: x\\0.pdf"},
      {"wrong type", "SaveGeneratedFile", {5, "eA==", ""}, "调用 SaveGeneratedFile 失败: 第 1 个参数应为文本"},
      // A link at the name is replaced by the new file, never written through.
      {"file link out", "SaveGeneratedFile", {"report.pdf", "eA==", ""}, ""},
  });
  // The link at report.pdf became a plain file holding "x", which is what "eA==" decodes to.
  // TearDown checks that the old target kept its text.
  EXPECT_FALSE(fs::is_symlink(output / "report.pdf"));
  EXPECT_EQ(readFile(output / "report.pdf"), "x");
}

// A configuration folder (or Downloads folder) that is itself a link is still the
// program's own: the real paths are compared.
TEST(ConfinementThroughLinksTest, FoldersReachedThroughALinkStillWork) {
  testing::FakeHome home;
  fs::create_directories(home.home() / "real/config");
  fs::create_directories(home.home() / "real/downloads");
  fs::create_directories(home.configBase());
  // Both the configuration folder and Downloads are links to folders under real/. The checks at
  // the end compare against those real folders.
  fs::create_directory_symlink(home.home() / "real/config", home.configBase() / "kt_ivbk");
  fs::create_directory_symlink(home.home() / "real/downloads", home.home() / "Downloads");
  App app;
  app.setRevealer([](const fs::path&) {});
  shell::Dispatcher d;
  registerBindings(d, app);
  const fs::path lib = *app.GetLibraryDir();
  writeFile(lib / "a.pdf", "A");
  writeFile(lib / "gone.pdf", "G");

  // Expects each call to succeed and prints its message when it does not. On failure it returns an
  // empty Json so the remaining checks still run.
  auto call = [&](const char* method, Json args) {
    auto r = d.call(method, args);
    EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  };
  // "QQ==" is the base64 form of the single byte "A" written above.
  EXPECT_EQ(call("ReadFileBase64", {(lib / "a.pdf").string()})["content"], "QQ==");
  // The new name is given without an extension; the old ".pdf" is kept.
  EXPECT_EQ(call("RenameFile", {(lib / "a.pdf").string(), "b"}), (lib / "b.pdf").string());
  const Json moved = call("OrganizeToFolders", {Json::array({{{"oldPath", (lib / "b.pdf").string()},
                                                             {"subDir", "2024/03"}, {"baseDir", lib.string()}}})});
  EXPECT_EQ(moved[0]["newPath"], (lib / "2024/03/b.pdf").string());
  // A deleted row carries no "error" key when it succeeds.
  EXPECT_FALSE(call("DeleteFiles", {Json::array({(lib / "gone.pdf").string()})})[0].contains("error"));
  EXPECT_EQ(call("SaveGeneratedFile", {"x.txt", "eA==", ""}), (home.home() / "Downloads/票簿-下载/x.txt").string());
  // Reading through the real folder proves the moves landed under real/config, with the library at
  // library/ inside the configuration folder.
  EXPECT_EQ(readFile(home.home() / "real/config/library/2024/03/b.pdf"), "A");
  EXPECT_EQ(readFile(home.home() / "real/downloads/票簿-下载/x.txt"), "x");
}

}  // namespace
}  // namespace ivbk::app
