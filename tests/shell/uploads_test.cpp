/*
 * Tests UploadBatches, which creates a staging folder under a root for each begun batch and caps
 * how many are open at once. A batch is removed once idle, either when expireIdle is given a later
 * time or by a background sweep. While the guard returned by use is alive, the batch counts as
 * busy and is kept. finish hands the batch over and takes it off the open count. A static
 * sweepStale removes old staging folders by age.
 */
#include "shell/uploads.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_dir.h"

namespace ivbk::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Adds 1 for each entry whose name starts with kStagingPrefix.
size_t stagingFolders(const fs::path& root) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(root)) n += e.path().filename().string().starts_with(kStagingPrefix);
  return n;
}

TEST(UploadBatchesTest, OpenBatchesAreCappedAndGivenUpWhenIdle) {
  TempDir root;
  // With maxOpen 2 the third begin is refused. The one-hour sweepInterval keeps the background
  // sweep out of the test, so only explicit expireIdle calls remove batches.
  const UploadLimits limits{.maxOpen = 2, .idleExpiry = 1min, .sweepInterval = 1h};
  UploadBatches batches(root.path(), limits);
  auto first = batches.begin();
  auto second = batches.begin();
  ASSERT_TRUE(first && second);
  auto refused = batches.begin();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "上传批次过多: 已有 2 个未完成的上传，请稍后再试");
  EXPECT_EQ(stagingFolders(root.path()), 2u);

  {
    // An upload still running keeps its batch however long it takes.
    auto uploading = batches.use(*second);
    ASSERT_TRUE(uploading);
    // Two minutes ahead is past the one-minute expiry: first goes, and second stays because the
    // uploading guard holds it.
    batches.expireIdle(UploadBatches::Clock::now() + 2min);
    EXPECT_FALSE(batches.use(*first));
    EXPECT_TRUE(batches.use(*second));
    EXPECT_EQ(stagingFolders(root.path()), 1u);
    EXPECT_TRUE(batches.begin()) << "room again once the idle one is gone";
  }
  // Touched just now by the upload that ended: not idle yet.
  batches.expireIdle(UploadBatches::Clock::now() + 30s);
  // Ending the upload counts as a touch, so 30 s later the batch is not yet past the one-minute
  // expiry.
  EXPECT_TRUE(batches.use(*second));
  batches.expireIdle(UploadBatches::Clock::now() + 2min);
  EXPECT_EQ(batches.openCount(), 0u);
  EXPECT_EQ(stagingFolders(root.path()), 0u);

  // A finished batch is the importer's; it no longer counts as open.
  auto third = batches.begin();
  ASSERT_TRUE(third);
  // finish succeeds only once per batch, and the folder it returns still exists.
  auto taken = batches.finish(*third);
  ASSERT_TRUE(taken);
  EXPECT_EQ(batches.openCount(), 0u);
  EXPECT_TRUE(fs::is_directory(taken->dir()));
  EXPECT_FALSE(batches.finish(*third));
}

// A batch's folder is open to this user alone; one that cannot be made says why.
TEST(UploadBatchesTest, StagingFoldersArePrivateAndAFailureGivesTheCause) {
  TempDir root;
  const UploadLimits limits{.maxOpen = 4, .idleExpiry = 1min, .sweepInterval = 1h};
  UploadBatches batches(root.path(), limits);
  ASSERT_TRUE(batches.begin());
  ASSERT_EQ(stagingFolders(root.path()), 1u);
  for (const auto& e : fs::directory_iterator(root.path())) {
    // owner_all only: read, write and search for the owner, nothing for group or others.
    EXPECT_EQ(fs::status(e.path()).permissions(), fs::perms::owner_all) << e.path();
  }

  // The root does not exist, so the folder cannot be made. The system error text ends the message,
  // and the failed begin takes no open slot.
  UploadBatches nowhere(root / "missing", limits);
  auto refused = nowhere.begin();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "创建上传暂存目录失败: No such file or directory");
  EXPECT_EQ(nowhere.openCount(), 0u);
}

// Nobody has to come back for an abandoned batch to be removed.
TEST(UploadBatchesTest, IdleBatchesGoWithoutFurtherRequests) {
  TempDir root;
  // With a zero expiry and a 10 ms sweep, the batch goes without any further call; the loop waits
  // up to 500 × 10 ms = 5 s.
  UploadBatches batches(root.path(), {.maxOpen = 4, .idleExpiry = 0s, .sweepInterval = 10ms});
  ASSERT_TRUE(batches.begin());
  for (int i = 0; i < 500 && stagingFolders(root.path()) > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stagingFolders(root.path()), 0u);
}

TEST(UploadBatchesTest, StagingFoldersLeftByAnEarlierRunAreSwept) {
  TempDir root;
  TempDir elsewhere;
  // Two hours back is past the one-hour age given to sweepStale below.
  const auto old = fs::file_time_type::clock::now() - 2h;
  auto makeOld = [&](const fs::path& p) {
    testing::writeFile(p / "0/a.pdf");
    fs::last_write_time(p / "0/a.pdf", old);
    fs::last_write_time(p / "0", old);
    fs::last_write_time(p, old);
  };
  const std::string prefix = kStagingPrefix;
  makeOld(root / (prefix + "stale"));
  // Still being written by another run: one file is new.
  makeOld(root / (prefix + "busy"));
  testing::writeFile(root / (prefix + "busy/1/b.pdf"));
  fs::create_directories(root / (prefix + "fresh"));
  makeOld(root / "other-stale");
  makeOld(elsewhere / "target");
  fs::create_directory_symlink(elsewhere / "target", root / (prefix + "link"));

  // Only "stale" goes. "busy" holds a new file, "fresh" is new, "other-stale" lacks the prefix,
  // and the symlink is neither followed nor removed.
  UploadBatches::sweepStale(root.path(), 1h);

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{prefix + "busy", prefix + "fresh", prefix + "link", "other-stale"}));
  EXPECT_TRUE(fs::exists(elsewhere / "target/0/a.pdf")) << "a link is never followed";
}

}  // namespace
}  // namespace ivbk::shell
