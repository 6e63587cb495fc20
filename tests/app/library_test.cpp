/*
 * Covers the library helpers and the import path. formatFileSize, isSupportedExt and
 * sortInvoiceItems give sizes, file types and list order. importInto copies dropped files and
 * folders into a library folder and reports four lists: Imported (null only on early failure),
 * Skipped with reasons, Errors as text, and Renamed for names converted to UTF-8. Imported items
 * follow the same order sortInvoiceItems gives. copyFileInto does a single copy that never
 * replaces a file. listLibrary and App::ListLibraryFiles read the library back, leaving out names
 * the page cannot use.
 */
#include "app/library.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace ivbk::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// Below 1024 the size is in bytes. KB values are rounded to a whole number with ties to even: 2560
// is 2.5 KB and gives 2, while 3584 is 3.5 KB and gives 4. 1048575 stays in KB and rounds to 1024.
// From 1048576 upward, MB with one decimal is used, with no larger unit: 1 GiB shows as 1024.0 MB.
TEST(LibraryTest, FormatFileSizeRoundsHalfToEven) {
  const struct {
    int64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 B"},          {1023, "1023 B"},      {1024, "1 KB"},         {2560, "2 KB"},
      {3584, "4 KB"},      {1048575, "1024 KB"},  {1048576, "1.0 MB"},    {1572864, "1.5 MB"},
      {1048576LL * 1024, "1024.0 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFileSize(c.bytes), c.want) << c.bytes;
}

TEST(LibraryTest, SupportedExtensions) {
  // Only the final extension counts, in any case. A trailing space, a .bak ending, a bare "pdf"
  // and an extension on a folder part are all refused.
  for (const char* yes : {"a.pdf", "b.PDF", "c.Png", "d.jpg", "e.JPEG", "f.ofd", "g.XML"}) EXPECT_TRUE(isSupportedExt(yes)) << yes;
  for (const char* no : {"invoice", "scan.PDF.bak", "a.txt", "pdf", "dir.pdf/x", "a.pdf "}) {
    EXPECT_FALSE(isSupportedExt(no)) << no;
  }
}

// Items with an empty SubDir come first. Within them, y.pdf precedes Z.pdf, so names compare
// lower-cased. Folders follow by lower-cased path, with "2024" before "2024/a".
TEST(LibraryTest, SortPutsTopLevelFirstThenFoldersByLowerCasedPath) {
  std::vector<InvoiceFileItem> items = {
      {.Name = "b.pdf", .SubDir = "2024/a"}, {.Name = "Z.pdf", .SubDir = ""},
      {.Name = "a.pdf", .SubDir = "2024"},   {.Name = "y.pdf", .SubDir = ""},
      {.Name = "c.pdf", .SubDir = "2023"},
  };
  sortInvoiceItems(items);
  std::vector<std::string> order;
  for (const auto& i : items) order.push_back(i.SubDir + "|" + i.Name);
  EXPECT_EQ(order, (std::vector<std::string>{"|y.pdf", "|Z.pdf", "2023|c.pdf", "2024|a.pdf", "2024/a|b.pdf"}));
}

std::vector<std::string> skipReasons(const ImportResult& r) {
  std::vector<std::string> out;
  for (const auto& s : r.Skipped) out.push_back(s.Reason);
  return out;
}

TEST(ImportTest, DroppedFolderKeepsStructureAndSkipsOtherTypesSilently) {
  TempDir tmp;
  writeFile(tmp / "src/2024/a/b.pdf", "b");
  writeFile(tmp / "src/2024/c.txt");
  writeFile(tmp / "src/2024/d.PDF", "d");
  const fs::path lib = tmp / "lib";
  // A dropped folder keeps its own name as the top of SubDir. c.txt raises no error, while
  // Extension is lower-cased and Name keeps its case. "1 B" is the one-byte content "b".
  const auto r = importInto(lib, {(tmp / "src/2024").string()});
  EXPECT_TRUE(r.Errors.empty());
  ASSERT_EQ(r.Imported->size(), 2u);
  EXPECT_EQ((*r.Imported)[0].Path, (lib / "2024/d.PDF").string());
  EXPECT_EQ((*r.Imported)[0].Extension, ".pdf");
  EXPECT_EQ((*r.Imported)[0].SubDir, "2024");
  EXPECT_EQ((*r.Imported)[1].SubDir, "2024/a");
  EXPECT_EQ((*r.Imported)[1].SizeText, "1 B");
  EXPECT_EQ(testing::readFile(lib / "2024/a/b.pdf"), "b");
  EXPECT_EQ(r.LibraryDir, lib.string());
}

TEST(ImportTest, DuplicatesWithinOneImportAndAlreadyInLibrary) {
  TempDir tmp;
  writeFile(tmp / "x/a.pdf", "one");
  writeFile(tmp / "y/a.pdf", "two");
  writeFile(tmp / "lib/c.png", "old");
  writeFile(tmp / "z/c.png", "new");
  // The same path twice, and another file with the same name, are both duplicates within this
  // import. Skipped[1] is y/a.pdf, so the name decides, not the content. Existing library files
  // are never replaced.
  const auto r = importInto(tmp / "lib", {(tmp / "x/a.pdf").string(), (tmp / "x/a.pdf").string(),
                                          (tmp / "y/a.pdf").string(), (tmp / "z/c.png").string()});
  EXPECT_EQ(r.Imported->size(), 1u);
  EXPECT_EQ(skipReasons(r), (std::vector<std::string>{"本次导入中重复", "本次导入中重复", "已在库中"}));
  EXPECT_EQ(r.Skipped[1].Path, (tmp / "y/a.pdf").string());
  EXPECT_EQ(testing::readFile(tmp / "lib/a.pdf"), "one");
  EXPECT_EQ(testing::readFile(tmp / "lib/c.png"), "old");
}

TEST(ImportTest, ErrorsForMissingUnsupportedAndClimbingPaths) {
  TempDir tmp;
  writeFile(tmp / "notes.txt");
  writeFile(tmp / "src/a..b/in.pdf");  // ".." inside a name climbs nowhere
  writeFile(tmp / "src/ok.pdf");
  writeFile(tmp / "up/c.pdf");
  fs::create_directories(tmp / "up/in");
  // A folder given as "up/in/.." is named "..": its files would land beside the library.
  const auto r = importInto(tmp / "lib", {"  ", (tmp / "gone.pdf").string(), (tmp / "notes.txt").string(),
                                          (tmp / "src").string(), (tmp / "up/in/..").string()});
  ASSERT_EQ(r.Errors.size(), 3u);
  EXPECT_EQ(r.Errors[0], "无法访问 " + (tmp / "gone.pdf").string() + ": No such file or directory");
  EXPECT_EQ(r.Errors[1], "不支持的文件类型: notes.txt");
  EXPECT_EQ(r.Errors[2], "非法路径，已忽略: " + (tmp / "up/in/../c.pdf").string());
  ASSERT_EQ(r.Imported->size(), 2u);
  EXPECT_EQ((*r.Imported)[0].SubDir, "src");
  EXPECT_EQ((*r.Imported)[1].SubDir, "src/a..b");
  EXPECT_EQ(testing::readFile(tmp / "lib/src/a..b/in.pdf"), "x");
  EXPECT_FALSE(fs::exists(tmp / "c.pdf"));
}

TEST(ImportTest, EarlyFailureLeavesImportedNull) {
  TempDir tmp;
  writeFile(tmp / "blocker");
  // The library path lies under a regular file, so the library folder cannot be made and Imported
  // stays null.
  const auto r = importInto(tmp / "blocker" / "lib", {});
  EXPECT_FALSE(r.Imported.has_value());
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0].rfind("创建应用库目录失败: ", 0), 0u);
  // An error passed in place of the library path is reported as it is, and the JSON shows null for
  // imported.
  const auto noLib = importInto(std::unexpected(Error{"创建配置目录失败: x"}), {});
  EXPECT_EQ(noLib.Errors, std::vector<std::string>{"创建配置目录失败: x"});
  EXPECT_EQ(toJson(noLib).dump(),
            R"({"libraryDir":"","imported":null,"skipped":[],"errors":["创建配置目录失败: x"],"renamed":[]})");
}

TEST(ImportTest, HostileTreesFinishAndNeverLeaveAPartialCopy) {
  TempDir tmp;
  writeFile(tmp / "src/a.pdf", "a");
  fs::create_directory_symlink(tmp / "src", tmp / "src/loop");            // a loop back to the top
  fs::create_symlink(tmp / "src/nowhere.pdf", tmp / "src/dangling.pdf");  // vanished target
  writeFile(tmp / "src/\xff\xfe.pdf", "bad name");                        // neither UTF-8 nor GB18030
  ASSERT_EQ(::mkfifo((tmp / "src/pipe.pdf").c_str(), 0644), 0);          // would wait for a writer
  ASSERT_EQ(::mkfifo((tmp / "loose.pdf").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", tmp / "src/zero.pdf");      // would never end
  fs::create_symlink("/proc/self/mem", tmp / "src/mem.pdf");  // opens, then fails on the first read
  writeFile(tmp / "src/locked/x.pdf", "x");
  ::chmod((tmp / "src/locked").c_str(), 0);
  // Root reads the folder anyway; then x.pdf is simply imported.
  DIR* probe = ::opendir((tmp / "src/locked").c_str());
  // When opendir fails, the locked folder yields neither an import nor an error. When it succeeds,
  // its file is simply imported.
  const bool locked = probe == nullptr;
  if (probe != nullptr) ::closedir(probe);
  // The drop itself is a link to the folder: imported like the folder, under the link's name.
  fs::create_directory_symlink(tmp / "src", tmp / "linked");
  const fs::path lib = tmp / "lib";
  const auto r = importInto(lib, {(tmp / "linked").string(), (tmp / "loose.pdf").string()});
  ::chmod((tmp / "src/locked").c_str(), 0755);

  std::vector<std::string> names;
  for (const auto& i : *r.Imported) names.push_back(i.SubDir + "/" + i.Name);
  // The undecodable name becomes "__.pdf", one underscore per undecodable byte, matching
  // "bad_.pdf" below. The loop link produced neither an import nor an error.
  std::vector<std::string> expected{"linked/__.pdf", "linked/a.pdf"};
  if (!locked) expected.push_back("linked/locked/x.pdf");
  EXPECT_EQ(names, expected);
  const std::string notRegular = ": 打开源文件失败: 不是普通文件（可能是管道或设备）";
  const auto failed = [&](const std::string& src, const std::string& cause) {
    return "复制失败 " + (tmp / src).string() + cause;
  };
  // Errors come in path order, with the loose pipe after the files of the dropped folder. Pipes
  // and device links are refused before any read, so neither hangs.
  EXPECT_EQ(r.Errors, (std::vector<std::string>{
                          failed("linked/dangling.pdf", ": 打开源文件失败: No such file or directory"),
                          failed("linked/mem.pdf", ": 复制文件内容失败: Input/output error"),
                          failed("linked/pipe.pdf", notRegular),
                          failed("linked/zero.pdf", notRegular),
                          failed("loose.pdf", notRegular),
                      }));

  // The name is taken while the copy is written: the copy goes, the other file stays.
  writeFile(lib / "taken.pdf", "other");
  // The single-copy step refuses an existing target with the system's "File exists" and leaves
  // that file's content alone.
  const auto taken = copyFileInto(tmp / "src/a.pdf", lib / "taken.pdf");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "File exists");
  EXPECT_EQ(testing::readFile(lib / "taken.pdf"), "other");

  // Nothing half-written stays behind, neither under a temporary name nor the final one.
  for (const auto& entry : fs::recursive_directory_iterator(lib)) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
  EXPECT_FALSE(fs::exists(lib / "linked/mem.pdf"));
  EXPECT_FALSE(fs::exists(lib / "linked/dangling.pdf"));
  // The JSON form survives a name that is not UTF-8.
  EXPECT_NO_THROW(dumpJson(toJson(r)));
}

TEST(ImportTest, NamesThatAreNotUtf8AreImportedUnderNamesThePageCanUse) {
  TempDir tmp;
  // 发票 and 年 in GBK, as archives made on Windows carry them.
  const std::string gbkInvoice = "\xB7\xA2\xC6\xB1", gbkYear = "\xC4\xEA";
  writeFile(tmp / (gbkInvoice + ".pdf"), "gbk");
  writeFile(tmp / ("2024" + gbkYear) / "a.pdf", "in a gbk folder");
  writeFile(tmp / "bad\xFF.pdf", "undecodable");
  writeFile(tmp / "好.pdf", "utf-8");
  const fs::path lib = tmp / "lib";
  const auto r = importInto(lib, {(tmp / (gbkInvoice + ".pdf")).string(), (tmp / ("2024" + gbkYear)).string(),
                                  (tmp / "bad\xFF.pdf").string(), (tmp / "好.pdf").string()});
  EXPECT_TRUE(r.Errors.empty());
  std::vector<std::string> names;
  for (const auto& i : *r.Imported) names.push_back(i.SubDir + "|" + i.Name);
  // The converted names sort with the others. The GBK folder name is converted too, so its file's
  // SubDir changes.
  EXPECT_EQ(names, (std::vector<std::string>{"|bad_.pdf", "|发票.pdf", "|好.pdf", "2024年|a.pdf"}));
  EXPECT_EQ(testing::readFile(lib / "发票.pdf"), "gbk");
  EXPECT_EQ(testing::readFile(lib / "2024年/a.pdf"), "in a gbk folder");
  EXPECT_EQ(testing::readFile(lib / "bad_.pdf"), "undecodable");

  // Every conversion is listed, in processing order; a UTF-8 name is not one.
  const Json renamed = toJson(r)["renamed"];
  ASSERT_EQ(renamed.size(), 3u);
  EXPECT_EQ(renamed[0]["newPath"], (lib / "发票.pdf").string());
  EXPECT_EQ(renamed[1]["newPath"], (lib / "2024年/a.pdf").string());
  EXPECT_EQ(renamed[2]["newPath"], (lib / "bad_.pdf").string());
  EXPECT_EQ(r.Renamed[0].Path, (tmp / (gbkInvoice + ".pdf")).string());
}

// Only the same name bytes make a duplicate: a converted name that meets another file's
// own name (in this import or in the library) takes the next numbered name, whichever
// comes first; the same converted file imported again is in the library already.
TEST(ImportTest, AConvertedNameNeverTakesAnotherFilesName) {
  TempDir tmp;
  const std::string gbkInvoice = "\xB7\xA2\xC6\xB1";  // 发票 in GBK
  writeFile(tmp / "gbk" / (gbkInvoice + ".pdf"), "gbk");
  writeFile(tmp / "utf8/发票.pdf", "the user's own");
  writeFile(tmp / "lib/发票(2).pdf", "already there");
  const fs::path lib = tmp / "lib";
  // The converted file comes first, yet the user's own file takes the plain name. Number (2) is
  // already in the library, so the converted copy takes (3).
  const auto r = importInto(lib, {(tmp / "gbk" / (gbkInvoice + ".pdf")).string(), (tmp / "utf8/发票.pdf").string()});
  EXPECT_TRUE(r.Skipped.empty());
  EXPECT_EQ(testing::readFile(lib / "发票.pdf"), "the user's own");
  EXPECT_EQ(testing::readFile(lib / "发票(3).pdf"), "gbk");
  ASSERT_EQ(r.Renamed.size(), 1u);
  EXPECT_EQ(r.Renamed[0].NewPath, (lib / "发票(3).pdf").string());

  // Importing both again skips them as already in the library. Imported is then an empty list, not
  // null.
  const auto again = importInto(lib, {(tmp / "gbk" / (gbkInvoice + ".pdf")).string(), (tmp / "utf8/发票.pdf").string()});
  EXPECT_EQ(skipReasons(again), (std::vector<std::string>{"已在库中", "已在库中"}));
  EXPECT_TRUE(again.Imported->empty());
}

TEST(ListTest, NamesThePageCannotUseAreLeftOutAndLoggedOnce) {
  testing::FakeHome home;
  testing::RecordingShell shell;
  App app;
  // startup is given a RecordingShell so the warnings written to the log can be read back.
  app.startup(shell);
  const fs::path lib = *app.GetLibraryDir();
  writeFile(lib / "ok.pdf");
  writeFile(lib / "\xB7\xA2.pdf");
  writeFile(lib / "\xC4\xEA/x.pdf");
  // Listing twice still logs each left-out name once, as the report check below shows. A folder
  // whose name is not UTF-8 hides the files inside it.
  for (int i = 0; i < 2; ++i) {
    auto list = app.ListLibraryFiles();
    ASSERT_TRUE(list && list->has_value());
    ASSERT_EQ((*list)->size(), 1u);
    EXPECT_EQ((**list)[0].Name, "ok.pdf");
  }
  std::vector<std::string> reported;
  for (const auto& line : shell.logLines()) {
    if (line.find("未列出") != std::string::npos) reported.push_back(line);
  }
  // Each logged path shows the raw bytes as escaped text, so the log line itself stays readable.
  EXPECT_EQ(reported, (std::vector<std::string>{
                          "warning 发票库中的文件名不是 UTF-8，未列出: " + (lib / "\\xB7\\xA2.pdf").string(),
                          "warning 发票库中的文件名不是 UTF-8，未列出: " + (lib / "\\xC4\\xEA/x.pdf").string(),
                      }));
  app.shutdown();
}

TEST(ListTest, MissingLibraryIsEmptyAndEmptyLibraryIsNull) {
  TempDir tmp;
  // A library folder that does not exist yet lists as an empty array. A folder holding only
  // unsupported files lists as null, which the JSON writes as null.
  auto missing = listLibrary(tmp / "none");
  ASSERT_TRUE(missing);
  ASSERT_TRUE(missing->has_value());
  EXPECT_TRUE((*missing)->empty());

  writeFile(tmp / "lib/readme.txt");
  auto empty = listLibrary(tmp / "lib");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());
  EXPECT_EQ(toJson(*empty).dump(), "null");
}

TEST(ListTest, ListsSupportedFilesWithFacts) {
  TempDir tmp;
  // 2560 bytes shows as "2 KB", since 2.5 rounds to even.
  writeFile(tmp / "lib/2024/03/B.JPG", std::string(2560, 'x'));
  writeFile(tmp / "lib/a.pdf", "pdf");
  writeFile(tmp / "lib/2024/c.ofd", "ofd");
  auto list = listLibrary(tmp / "lib");
  ASSERT_TRUE(list && list->has_value());
  const auto& items = **list;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Name, "a.pdf");
  EXPECT_EQ(items[1].SubDir, "2024");
  EXPECT_EQ(items[2].SubDir, "2024/03");
  EXPECT_EQ(items[2].Extension, ".jpg");
  EXPECT_EQ(items[2].SizeText, "2 KB");
  // ModTime is text of a fixed 16 characters.
  EXPECT_EQ(items[2].ModTime.size(), 16u);
  const auto j = toJson(items[0]);
  // The JSON object starts with "name" and has seven fields.
  EXPECT_EQ(j.begin().key(), "name");
  EXPECT_EQ(j.size(), 7u);
}

}  // namespace
}  // namespace ivbk::app
