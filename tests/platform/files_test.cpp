/*
 * Checks folderTreeStamp. It gives a stamp only once the tree's folders are older than the age it
 * is passed. The stamp stays equal while nothing changes, a file added deep below changes it, and
 * a missing root gets no stamp. ageFolders backdates the folders so that the test's later writes
 * stand out.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace ivbk::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::writeFile;

// Folders last changed an hour ago, so that the next change gives them a time of their own.
void ageFolders(const std::filesystem::path& root) {
  const auto past = std::filesystem::file_time_type::clock::now() - 1h;
  // The root is set on its own because recursive_directory_iterator yields only the entries below
  // it.
  std::filesystem::last_write_time(root, past);
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_directory()) std::filesystem::last_write_time(e.path(), past);
  }
}

TEST(FolderStampTest, ChangesWithAnyFileAddedBelowAndRefusesFreshFolders) {
  TempDir tmp;
  const auto lib = tmp / "lib";
  writeFile(lib / "2024/03/a.pdf");
  writeFile(lib / "top.pdf");
  EXPECT_FALSE(folderTreeStamp(lib, 2s)) << "folders made just now";
  ageFolders(lib);
  const auto before = folderTreeStamp(lib, 2s);
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_EQ(*folderTreeStamp(lib, 2s), *before);

  writeFile(lib / "2024/03/b.pdf");  // deep down
  // Adding b.pdf freshens only 2024/03, yet the whole tree is refused at 2s. With a zero age the
  // stamp is given, and it differs from the earlier one.
  EXPECT_FALSE(folderTreeStamp(lib, 2s));
  const auto after = folderTreeStamp(lib, 0ms);
  ASSERT_TRUE(after);
  EXPECT_NE(*after, *before);
  EXPECT_FALSE(folderTreeStamp(tmp / "missing", 0ms));
}

}  // namespace
}  // namespace ivbk::platform
