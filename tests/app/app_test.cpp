/*
 * Tests App's startup and shutdown against a fake home directory, with a shell that records what
 * it is given. Startup opens the store in the config folder, moves a legacy folder when the new
 * one is absent, deletes a leftover update backup, and logs each step through the shell. Other
 * tests cover the library-folder getter, the import dialog (which needs startup's shell first),
 * and dropped files imported in the background. For those imports, waitForBackgroundTasks must
 * return before the emitted events are read.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/folders.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace ivbk::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeHome;
using testing::RecordingShell;
using testing::writeFile;

// On a clean home, startup and shutdown produce exactly two log lines; no migration line comes
// before the store's.
TEST(AppTest, StartupOpensTheStoreAndShutdownLogsExit) {
  FakeHome home;
  RecordingShell shell;
  App app;
  app.startup(shell);
  EXPECT_NE(app.store(), nullptr);
  EXPECT_TRUE(fs::exists(home.configBase() / "kt_ivbk/ivbk.db"));
  ASSERT_NE(app.client(), nullptr);
  EXPECT_EQ(app.client()->config().CurrentVersion, "26.10.301526");
  EXPECT_EQ(app.client()->timeout(), std::chrono::seconds(8));
  app.shutdown();
  EXPECT_EQ(shell.logLines(), (std::vector<std::string>{"info 数据库已初始化", "info 应用退出"}));
}

TEST(AppTest, StoreFailureIsLoggedAndStartupGoesOn) {
  FakeHome home;
  writeFile(home.configBase() / "kt_ivbk/ivbk.db", std::string(4096, 'z'));
  RecordingShell shell;
  App app;
  app.startup(shell);
  EXPECT_EQ(app.store(), nullptr);
  ASSERT_FALSE(shell.logLines().empty());
  // rfind at position 0 tests for a prefix: it returns 0 only when the line starts with the
  // message, since the database's own detail follows it.
  EXPECT_EQ(shell.logLines()[0].rfind("error 初始化数据库失败: 设置 PRAGMA 失败", 0), 0u);
}

// First block: only the legacy folder exists, so it is renamed whole, its move is the first log
// line, and the listing finds the moved file. Second block: both folders exist, so nothing moves.
TEST(AppTest, LegacyFolderMovesOnlyWhenTheNewOneIsAbsent) {
  {
    FakeHome home;
    writeFile(home.configBase() / "kt_invoice/library/a.pdf", "a");
    RecordingShell shell;
    App app;
    app.startup(shell);
    EXPECT_FALSE(fs::exists(home.configBase() / "kt_invoice"));
    EXPECT_TRUE(fs::exists(home.configBase() / "kt_ivbk/library/a.pdf"));
    EXPECT_EQ(shell.logLines()[0], "info 已将旧配置目录 kt_invoice 迁移为 kt_ivbk");
    auto list = app.ListLibraryFiles();
    // The listing result wraps an inner value, so both levels are checked before dereferencing
    // twice.
    ASSERT_TRUE(list && list->has_value());
    EXPECT_EQ((**list).size(), 1u);
  }
  {
    FakeHome home;
    writeFile(home.configBase() / "kt_invoice/old.txt");
    // With kt_ivbk already present, the legacy folder stays and the store's line is logged first.
    fs::create_directories(home.configBase() / "kt_ivbk");
    RecordingShell shell;
    App app;
    app.startup(shell);
    EXPECT_TRUE(fs::exists(home.configBase() / "kt_invoice/old.txt"));
    EXPECT_EQ(shell.logLines()[0], "info 数据库已初始化");
  }
}

TEST(AppTest, LeftoverUpdateBackupIsRemoved) {
  FakeHome home;
  const auto exe = platform::executablePath();
  ASSERT_TRUE(exe);
  // The backup name is the running executable's path with .bak appended; here that is the test
  // binary's own path.
  const fs::path backup = exe->string() + ".bak";
  writeFile(backup);
  RecordingShell shell;
  App app;
  app.startup(shell);
  EXPECT_FALSE(fs::exists(backup));
}

// This works without startup: GetLibraryDir creates the config folder but not library itself, and
// listing a library that does not exist yet gives an empty list rather than an error.
TEST(AppTest, GetLibraryDirCreatesOnlyTheConfigFolder) {
  FakeHome home;
  App app;
  auto dir = app.GetLibraryDir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, (home.configBase() / "kt_ivbk/library").string());
  EXPECT_TRUE(fs::is_directory(home.configBase() / "kt_ivbk"));
  EXPECT_FALSE(fs::exists(*dir));
  EXPECT_EQ(app.GetAppVersion(), "26.10.301526");
  auto list = app.ListLibraryFiles();
  ASSERT_TRUE(list && list->has_value());
  EXPECT_TRUE((*list)->empty());
}

TEST(AppTest, DialogNeedsTheShellAndPassesTitleAndFilters) {
  FakeHome home;
  App app;
  // Before startup there is no shell, so the dialog call fails with the uninitialised-context
  // error.
  auto before = app.OpenImportFilesDialog();
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().message, "应用上下文未初始化");

  RecordingShell shell;
  shell.setDialogAnswer({"/x/a.pdf"});
  app.startup(shell);
  auto chosen = app.OpenImportFilesDialog();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::vector<std::string>{"/x/a.pdf"});
  const auto opts = shell.lastDialog();
  EXPECT_EQ(opts.title, "选择要导入的发票文件");
  ASSERT_EQ(opts.filters.size(), 2u);
  EXPECT_EQ(opts.filters[0].displayName, "发票文件");
  EXPECT_EQ(opts.filters[0].pattern, "*.pdf;*.png;*.jpg;*.jpeg;*.ofd;*.xml");
  EXPECT_EQ(opts.filters[1].displayName, "所有文件");
  EXPECT_EQ(opts.filters[1].pattern, "*.*");
}

TEST(AppTest, DropsImportInTheBackgroundWithStartAndDoneEvents) {
  FakeHome home;
  writeFile(home.home() / "in/a.pdf", "a");
  writeFile(home.home() / "in/b.pdf", "b");
  RecordingShell shell;
  App app;
  app.startup(shell);

  // An empty drop emits nothing, not even a start event.
  shell.drop({});
  EXPECT_TRUE(shell.events().empty());

  shell.drop({(home.home() / "in/a.pdf").string()});
  shell.drop({(home.home() / "in/b.pdf").string(), (home.home() / "in/a.pdf").string()});
  app.waitForBackgroundTasks();
  const auto events = shell.events();
  // Each of the two non-empty drops emits a start and a done, giving four events; only the first
  // is pinned as a start because the two background imports may interleave.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "app:import:start");
  EXPECT_TRUE(events[0].payload.is_null());
  int imported = 0, skipped = 0;
  for (const auto& e : events) {
    if (e.name != "app:import:done") continue;
    imported += static_cast<int>(e.payload["imported"].size());
    skipped += static_cast<int>(e.payload["skipped"].size());
  }
  // The lock serialises the two imports: a.pdf is copied once and skipped once.
  EXPECT_EQ(imported, 2);
  EXPECT_EQ(skipped, 1);
}

}  // namespace
}  // namespace ivbk::app
