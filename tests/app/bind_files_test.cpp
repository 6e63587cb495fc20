/*
 * Drives the file bindings through a Dispatcher the way the page calls them: the arguments go in
 * as a JSON array, and each answer or error message is compared with its exact wire form. One
 * library subfolder takes a file through read, rename, a move into nested folders, and delete.
 * Generated files land in the Downloads output folder, and the revealer is replaced by one that
 * does nothing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/bindings.h"
#include "support/temp_dir.h"

namespace ivbk::app {
namespace {

namespace fs = std::filesystem;

// The file methods as the page sees them: JSON in, JSON out.
TEST(FileBindingsTest, WireShapes) {
  testing::FakeHome home;
  App app;
  app.setRevealer([](const fs::path&) {});
  shell::Dispatcher d;
  registerBindings(d, app);
  const fs::path dir = fs::path(*app.GetLibraryDir()) / "2024";
  testing::writeFile(dir / "a.pdf", "hello");

  const auto read = d.call("ReadFileBase64", Json::array({(dir / "a.pdf").string()}));
  ASSERT_TRUE(read);
  // The file holds the five bytes hello, which aGVsbG8= encodes; the mime type follows the .pdf
  // extension.
  EXPECT_EQ(dumpJson(*read), R"({"name":"a.pdf","mimeType":"application/pdf","content":"aGVsbG8="})");
  // A folder opens but cannot be read: the method's own error, not a failed call.
  EXPECT_EQ(d.call("ReadFileBase64", Json::array({dir.string()})).error().message, "读取文件失败: Is a directory");
  // A pipe is refused at once rather than waited on.
  ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
  EXPECT_EQ(d.call("ReadFileBase64", Json::array({(dir / "pipe.pdf").string()})).error().message,
            "读取文件失败: 不是普通文件（可能是管道或设备）");

  // Record keys match without regard to letter case.
  const auto renamed =
      d.call("BatchRename", Json::parse(R"([[{"OLDPATH":")" + (dir / "a.pdf").string() + R"(","newname":"b"}]])"));
  ASSERT_TRUE(renamed);
  // The answer uses camelCase keys whatever case came in, and the new name b keeps the old .pdf
  // extension.
  EXPECT_EQ(dumpJson(*renamed), R"([{"oldPath":")" + (dir / "a.pdf").string() + R"(","newPath":")" +
                                    (dir / "b.pdf").string() + R"("}])");

  const auto moved = d.call("OrganizeToFolders", Json::parse(R"([[{"oldPath":")" + (dir / "b.pdf").string() +
                                                             R"(","subDir":"2024/03","baseDir":")" + dir.string() +
                                                             R"("}]])"));
  ASSERT_TRUE(moved);
  // A subDir of several levels is created under baseDir, and the file keeps its name inside it.
  EXPECT_EQ((*moved)[0]["newPath"], (dir / "2024/03/b.pdf").string());

  const fs::path output = home.home() / "Downloads/票簿-下载";
  // With an empty third argument, the file goes to Downloads/票簿-下载 under the fake home.
  const auto saved = d.call("SaveGeneratedFile", Json::array({"x.txt", "aGVsbG8=", ""}));
  ASSERT_TRUE(saved);
  EXPECT_EQ(testing::readFile(output / "x.txt"), "hello");
  EXPECT_EQ(d.call("SaveGeneratedFile", Json::array({"y.txt", "***", ""})).error().message,
            "保存文件失败: Base64 内容不正确");

  const auto deleted =
      d.call("DeleteFiles", Json::array({Json::array({(dir / "2024/03/b.pdf").string(), (dir / "none.pdf").string()})}));
  ASSERT_TRUE(deleted);
  EXPECT_FALSE((*deleted)[0].contains("error"));
  EXPECT_EQ((*deleted)[1]["error"], "删除失败: No such file or directory");

  // Empty rows are refused before anything is written.
  EXPECT_EQ(d.call("ExportToExcel", Json::array({"[]", "[]"})).error().message, "没有可导出的数据");
}

}  // namespace
}  // namespace ivbk::app
