/*
 * Exercises the file operations directly, each given a FolderGuard over a temporary folder instead
 * of going through the dispatcher. kOutsideLibrary lets that folder play the library, and
 * kOutsideOutput plays the output folder for saving. Single operations return an expected-like
 * result whose error message starts with what failed, followed by the system's text. Batch
 * operations (rename, organize, delete) return one row per input, in input order, and a row whose
 * Error is empty is a success. Moves can also take a RecordKeeper: note is called under its lock
 * before the file is touched, then carry or forget afterwards.
 */
#include "app/files.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "support/temp_dir.h"

namespace ivbk::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeHome;
using testing::TempDir;
using testing::writeFile;

// The MIME type is chosen from the extension regardless of case (scan.JPEG, b.PDF). An unknown
// extension or none at all gives application/octet-stream. "aGVsbG8=" is the base64 of "hello".
TEST(FilesTest, ReadFileBase64WithContentTypes) {
  TempDir tmp;
  const struct {
    const char* name;
    const char* mime;
  } cases[] = {{"scan.JPEG", "image/jpeg"}, {"a.jpg", "image/jpeg"}, {"b.PDF", "application/pdf"},
               {"c.png", "image/png"},      {"d.ofd", "application/ofd"}, {"notes.txt", "application/octet-stream"},
               {"noext", "application/octet-stream"}};
  for (const auto& c : cases) {
    writeFile(tmp / c.name, "hello");
    auto r = readFileBase64(FolderGuard(tmp.path(), kOutsideLibrary), (tmp / c.name).string());
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->mimeType, c.mime) << c.name;
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->content, "aGVsbG8=");
  }
  const FolderGuard lib(tmp.path(), kOutsideLibrary);
  auto missing = readFileBase64(lib, (tmp / "none.pdf").string());
  ASSERT_FALSE(missing);
  // A missing file gives the operation prefix plus the system message, without the path.
  EXPECT_EQ(missing.error().message, "读取文件失败: No such file or directory");
  // The JSON form keeps the field order name, mimeType, content.
  EXPECT_EQ(toJson(*readFileBase64(lib, (tmp / "c.png").string())).dump(),
            R"({"name":"c.png","mimeType":"image/png","content":"aGVsbG8="})");
}

TEST(FilesTest, Base64RoundTrip) {
  // Covers the empty string, lengths of each remainder modulo 3, and bytes including NUL and 0xff.
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    auto back = base64Decode(base64Encode(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  // Three characters is not a whole base64 group, and "*" is outside the alphabet; both are
  // rejected.
  EXPECT_FALSE(base64Decode("abc"));
  EXPECT_FALSE(base64Decode("a*c="));
}

TEST(FilesTest, RenameKeepsExtensionAndRefusesTakenOrPathNames) {
  TempDir tmp;
  const FolderGuard lib(tmp.path(), kOutsideLibrary);
  writeFile(tmp / "a.pdf", "A");
  writeFile(tmp / "noext", "N");
  // The new name is given without an extension and the old one is appended: a.pdf with "b" gives
  // b.pdf, while noext with "b" gives plain b.
  auto b = renameFile(lib, (tmp / "a.pdf").string(), "b");
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (tmp / "b.pdf").string());
  auto n = renameFile(lib, (tmp / "noext").string(), "b");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, (tmp / "b").string());

  writeFile(tmp / "c.pdf", "C");
  const struct {
    std::string newName;
    const char* error;
  } refused[] = {
      {"c", "目标文件已存在: c.pdf"},
      {"", "文件名不能为空"},
      {"../up", "文件名不能包含路径: ../up"},
      {"sub/x", "文件名不能包含路径: sub/x"},
      {"sub\\x", "文件名不能包含路径: sub\\x"},
      {"..", "文件名不能包含路径: .."},
      {std::string("x\0y", 3), "文件名中含有空字符: x\\0y"},
  };
  for (const auto& c : refused) {
    auto r = renameFile(lib, (tmp / "b.pdf").string(), c.newName);
    ASSERT_FALSE(r) << c.newName;
    EXPECT_EQ(r.error().message, c.error);
  }
  // Every refused case targeted b.pdf; neither it nor the clashing c.pdf changed.
  EXPECT_EQ(testing::readFile(tmp / "b.pdf"), "A");
  EXPECT_EQ(testing::readFile(tmp / "c.pdf"), "C");
  auto gone = renameFile(lib, (tmp / "gone.pdf").string(), "z");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "重命名失败: No such file or directory");
}

TEST(FilesTest, BatchRenameRowsInOrderWithErrorOnlyWhenFailed) {
  TempDir tmp;
  writeFile(tmp / "a.pdf");
  writeFile(tmp / "b.pdf");
  // Rows run in order: a.pdf becomes x.pdf, then b.pdf clashes with that new x.pdf, and x.pdf
  // renamed to its own name succeeds.
  const auto rows = batchRename(FolderGuard(tmp.path(), kOutsideLibrary),
                                {{(tmp / "a.pdf").string(), "x"}, {(tmp / "b.pdf").string(), "x"},
                                 {(tmp / "x.pdf").string(), "x"}});
  const Json j = toJson(rows);
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0]["newPath"], (tmp / "x.pdf").string());
  EXPECT_FALSE(j[0].contains("error"));
  // A failed row has an empty newPath. Successful rows leave the "error" key out of the JSON
  // entirely.
  EXPECT_EQ(j[1]["newPath"], "");
  EXPECT_EQ(j[1]["error"], "目标文件已存在: x.pdf");
  // The name a file already has is no clash with itself: a success, nothing moved.
  EXPECT_EQ(j[2]["newPath"], (tmp / "x.pdf").string());
  EXPECT_FALSE(j[2].contains("error"));
}

// Twenty threads rename twenty different files to the same name at once. If any rename replaced an
// existing file, fewer than twenty files would remain.
TEST(FilesTest, RacingRenamesNeverReplaceAFile) {
  TempDir tmp;
  const FolderGuard lib(tmp.path(), kOutsideLibrary);
  for (int i = 0; i < 20; ++i) writeFile(tmp / ("f" + std::to_string(i) + ".pdf"), std::to_string(i));
  std::vector<std::jthread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] { (void)renameFile(lib, (tmp / ("f" + std::to_string(i) + ".pdf")).string(), "same"); });
  }
  // Destroying each jthread joins it, so every rename has finished before the files are counted.
  threads.clear();
  int files = 0;
  for (const auto& e : fs::directory_iterator(tmp.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 20);
}

TEST(FilesTest, OrganizeIntoSubFoldersStaysInsideTheBase) {
  TempDir tmp;
  const fs::path lib = tmp / "lib";
  writeFile(lib / "a.pdf", "1");
  writeFile(lib / "again/a.pdf", "2");
  writeFile(lib / "top.pdf", "3");
  writeFile(lib / "c.pdf", "4");
  // A backslash in subDir counts as a separator, so row 2 targets the same 2024/03 folder and
  // clashes with row 1's a.pdf. Rows 4 to 6 are refused and leave c.pdf in place, so row 7 can
  // move it. "x/../y" stays inside and resolves to y.
  const auto rows = organizeToFolders(FolderGuard(lib, kOutsideLibrary),
                                      {
                                          {(lib / "a.pdf").string(), "2024/03", lib.string()},
                                          {(lib / "again/a.pdf").string(), "2024\\03", lib.string()},
                                          {(lib / "top.pdf").string(), "", lib.string()},
                                          {(lib / "c.pdf").string(), "../out", lib.string()},
                                          {(lib / "c.pdf").string(), "/etc", lib.string()},
                                          {(lib / "c.pdf").string(), "x/../../y", lib.string()},
                                          {(lib / "c.pdf").string(), "x/../y", lib.string()},
                                      });
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].NewPath, (lib / "2024/03/a.pdf").string());
  EXPECT_EQ(rows[1].Error, "目标文件已存在");
  // Already where it belongs: a success, nothing moved.
  EXPECT_EQ(rows[2].NewPath, (lib / "top.pdf").string());
  EXPECT_EQ(rows[2].Error, "");
  EXPECT_EQ(testing::readFile(lib / "top.pdf"), "3");
  EXPECT_EQ(rows[3].Error, "子目录超出目标文件夹: ../out");
  EXPECT_EQ(rows[4].Error, "子目录不能是绝对路径: /etc");
  EXPECT_EQ(rows[5].Error, "子目录超出目标文件夹: x/../../y");
  EXPECT_EQ(rows[6].NewPath, (lib / "y/c.pdf").string());
  // Refused rows created no folder, not even one above the base.
  EXPECT_FALSE(fs::exists(tmp / "out"));
  EXPECT_EQ(testing::readFile(lib / "again/a.pdf"), "2");
}

// What follows a file when it moves: every move is noted before the file is touched, a
// good move carries the record and clears its note, a move that cannot happen only clears
// it, and a record that cannot follow puts the file back.
TEST(FilesTest, MovesAreNotedCarriedOrUndone) {
  TempDir tmp;
  const FolderGuard lib(tmp.path(), kOutsideLibrary);
  writeFile(tmp / "a.pdf", "A");
  writeFile(tmp / "b.pdf", "B");
  std::vector<std::string> seen;
  // Records paths relative to tmp so the expected sequences stay fixed.
  auto rel = [&](const std::string& p) { return fs::path(p).lexically_relative(tmp.path()).string(); };
  std::mutex mu;
  RecordKeeper record{.lock = &mu};
  // try_lock failing proves the operation holds the lock while noting. The returned id is seen's
  // size after the push: the first note gets 1, and the second, after one carry entry, gets 3.
  record.note = [&](const std::string& from, const std::string& to) -> Result<int64_t> {
    EXPECT_FALSE(mu.try_lock()) << "the library lock is held across the steps";
    seen.push_back("note " + rel(from) + ">" + rel(to));
    return static_cast<int64_t>(seen.size());
  };
  // Logs whether the target already exists, so "on disk" shows carry runs after the file has
  // moved.
  record.carry = [&](int64_t noted, const std::string& to) -> Result<> {
    seen.push_back(fmt::format("carry {} {} {}", noted, rel(to), fs::exists(to) ? "on disk" : "missing"));
    return {};
  };
  record.forget = [&](int64_t noted) { seen.push_back(fmt::format("forget {}", noted)); };
  // A copy of the same hooks whose carry always fails, standing for a record that cannot follow
  // its file.
  RecordKeeper refuse = record;
  refuse.carry = [](int64_t, const std::string&) -> Result<> { return fail("数据库已锁定"); };

  ASSERT_TRUE(renameFile(lib, (tmp / "a.pdf").string(), "x", record));
  const auto moved = organizeToFolders(lib, {{(tmp / "b.pdf").string(), "2024", tmp.path().string()}}, record);
  EXPECT_EQ(moved[0].Error, "");
  EXPECT_EQ(seen, (std::vector<std::string>{"note a.pdf>x.pdf", "carry 1 x.pdf on disk", "note b.pdf>2024/b.pdf",
                                            "carry 3 2024/b.pdf on disk"}));

  seen.clear();
  auto r = renameFile(lib, (tmp / "x.pdf").string(), "y", refuse);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "迁移发票记录失败: 数据库已锁定");
  const auto back = organizeToFolders(lib, {{(tmp / "2024/b.pdf").string(), "2025", tmp.path().string()}}, refuse);
  EXPECT_EQ(back[0].Error, "迁移发票记录失败: 数据库已锁定");
  EXPECT_EQ(back[0].NewPath, "");
  // seen was cleared, so the ids restart: the first note is 1 and the second is 3, and each failed
  // carry is answered by forget with the same id.
  EXPECT_EQ(seen, (std::vector<std::string>{"note x.pdf>y.pdf", "forget 1", "note 2024/b.pdf>2025/b.pdf", "forget 3"}));
  EXPECT_EQ(testing::readFile(tmp / "x.pdf"), "A");
  EXPECT_EQ(testing::readFile(tmp / "2024/b.pdf"), "B");
  EXPECT_FALSE(fs::exists(tmp / "y.pdf"));
  EXPECT_FALSE(fs::exists(tmp / "2025/b.pdf"));
  // A file that is not there is noted and its note cleared; a name already taken is
  // refused before anything is noted.
  seen.clear();
  EXPECT_FALSE(renameFile(lib, (tmp / "none.pdf").string(), "z", record));
  writeFile(tmp / "taken.pdf", "T");
  EXPECT_FALSE(renameFile(lib, (tmp / "x.pdf").string(), "taken", record));
  // Its own name is no move at all: nothing noted.
  EXPECT_TRUE(renameFile(lib, (tmp / "x.pdf").string(), "x", record));
  EXPECT_EQ(seen, (std::vector<std::string>{"note none.pdf>z.pdf", "forget 1"}));
}

TEST(FilesTest, DeleteReportsMissingPaths) {
  TempDir tmp;
  writeFile(tmp / "a.pdf");
  fs::create_directories(tmp / "empty");
  // An empty folder is deleted like a file. A missing file, or a missing parent folder, reports
  // the system message on its row only.
  const auto rows = deleteFiles(FolderGuard(tmp.path(), kOutsideLibrary),
                                {(tmp / "a.pdf").string(), (tmp / "none.pdf").string(), (tmp / "empty").string(),
                                 (tmp / "no/such.pdf").string()});
  EXPECT_EQ(rows[0].Error, "");
  EXPECT_EQ(rows[1].Error, "删除失败: No such file or directory");
  EXPECT_EQ(rows[2].Error, "");
  EXPECT_EQ(rows[3].Error, "删除失败: No such file or directory");
  EXPECT_FALSE(fs::exists(tmp / "a.pdf"));
  EXPECT_FALSE(fs::exists(tmp / "empty"));
  // Successful rows leave the error key out of the JSON rather than writing an empty one.
  EXPECT_EQ(toJson(rows).dump().find("\"error\":\"\""), std::string::npos);
}

TEST(FilesTest, SaveGeneratedFileDefaultsToTheOutputFolderAndRefusesPaths) {
  FakeHome home;
  const fs::path outDir = home.home() / "Downloads/票簿-下载";
  const FolderGuard out(outDir, kOutsideOutput);
  // A folder argument of only spaces counts as none, so the file goes to the output folder.
  auto saved = saveGeneratedFile(out, "报表.txt", "data", "  ");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (outDir / "报表.txt").string());
  EXPECT_EQ(testing::readFile(*saved), "data");
  EXPECT_EQ(fs::status(*saved).permissions(), fs::perms(0644));
  // Saving under an existing name replaces the earlier content.
  auto again = saveGeneratedFile(out, "报表.txt", "new", outDir.string());
  ASSERT_TRUE(again);
  EXPECT_EQ(testing::readFile(*again), "new");
  // A sub-folder of the output folder is made on the way.
  auto nested = saveGeneratedFile(out, "n.txt", "n", (outDir / "2024/03").string());
  ASSERT_TRUE(nested);
  EXPECT_EQ(testing::readFile(outDir / "2024/03/n.txt"), "n");
  // The empty name, "..", and names holding a separator are refused, and the name is echoed in the
  // message.
  for (const char* bad : {"../x.txt", "a/b.txt", "", ".."}) {
    auto r = saveGeneratedFile(out, bad, "x", "");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, std::string("文件名不合法: ") + bad);
  }
  // Nothing but the saved files was left in the folder.
  int entries = 0;
  // Counts names starting with "." to show no hidden leftover remains beside the saved files.
  for (const auto& e : fs::directory_iterator(outDir)) entries += e.path().filename().string().starts_with(".");
  EXPECT_EQ(entries, 0);
}

}  // namespace
}  // namespace ivbk::app
