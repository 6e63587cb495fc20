#include "app/update.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/app.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "support/service_stub.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace ivbk::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeHome;
using testing::readFile;
using testing::RecordingShell;
using testing::ScopedEnv;
using testing::ServiceStub;
using testing::TempDir;
using testing::writeFile;
using testing::writeZip;
using testing::ZipEntry;

// One-shot OpenSSL digest written as two lowercase hex digits per byte, which gives 64 characters
// for SHA-256; the tests pass this to StartAppUpdate as the published digest.
std::string sha256Hex(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", d[i]);
  return hex;
}

// A program that answers its version, and otherwise leaves a marker in its working folder
// when it starts and reports to the update that it is up.
const std::string kAnswersVersion = "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 26.11.1; exit 0; fi\n";
// Builds a shell script. With --version it prints a version and exits. Otherwise it writes the
// marker by relative path, so the marker lands in whatever folder it was started in, and with
// --update-ready it writes "ready" to the path given as its second argument. Comment lines are
// appended until the text reaches padding bytes, so a 200 KB package is large enough to produce
// several download steps.
std::string program(const std::string& marker, size_t padding = 0) {
  std::string text = kAnswersVersion + "echo started > " + marker +
                     "\nif [ \"$1\" = --update-ready ]; then echo ready > \"$2\"; fi\nexit 0\n";
  while (text.size() < padding) text += "# padding padding padding padding padding padding\n";
  return text;
}

// Masks with 0777 so that comparisons against 0755 or 0750 ignore the file-type bits.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// A copy of a small program stands in for the running executable; the temporary folder
// and the process exit are the test's own.
class UpdateRun : public ::testing::Test {
 protected:
  // The old program is made executable because a failed install restores it and the tests then
  // check it is runnable. The environment must be set before startup. exitProcess only records the
  // code, so an update that reports success leaves the test process running.
  void SetUp() override {
    fs::create_directories(root_ / "tmp");
    writeFile(exe_, oldProgram_);
    fs::permissions(exe_, fs::perms(0755));
    app_.setUpdateEnvironment(UpdateEnvironment{
        .executablePath = [this] { return std::optional<fs::path>(exe_); },
        .exitProcess = [this](int code) { exitCode_ = code; },
        .restartPause = std::chrono::milliseconds(0),
    });
    app_.startup(shell_);
  }

  // StartAppUpdate does its work in a background task; waiting for that task is what makes the
  // events, files and exit code safe to inspect afterwards.
  void run(const std::string& url, const std::string& digest) {
    app_.StartAppUpdate(url, digest);
    app_.waitForBackgroundTasks();
  }

  // The update events as "percentage message" and "failed message".
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (const auto& e : shell_.events()) {
      // Events other than progress and failure are ignored, so the list holds only the update's
      // own steps.
      if (e.name == kUpdateProgressEvent) {
        out.push_back(std::to_string(e.payload["percentage"].get<int>()) + " " + e.payload["message"].get<std::string>());
      } else if (e.name == kUpdateFailedEvent) {
        out.push_back("failed " + e.payload["message"].get<std::string>());
      }
    }
    return out;
  }

  // The new program runs as a separate process and may write its marker after the update returns,
  // so this polls every 10 ms up to 500 times, about five seconds in all.
  bool waitFor(const fs::path& p) {
    for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(p);
  }

  // An exit code of -1 is the initial value, so it means exitProcess was never called.
  void expectUntouched() {
    EXPECT_EQ(readFile(exe_), oldProgram_);
    EXPECT_FALSE(fs::exists(exe_.string() + ".bak"));
    EXPECT_EQ(exitCode_.load(), -1);
    expectNoLeftovers();
  }

  // TMPDIR points here, so any work folder that the update creates and fails to remove shows up in
  // this check.
  void expectNoLeftovers() {
    EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "work folder left behind";
  }

  FakeHome home_;
  TempDir root_;
  // Members are built in declaration order, so root_ exists before TMPDIR is pointed into it. On
  // teardown app_ is destroyed before the variable is restored.
  ScopedEnv tmp_{"TMPDIR", (root_ / "tmp").string()};
  fs::path exe_ = root_ / "bin/ivbk";
  const std::string oldProgram_ = program("old-started");
  // Atomic because the exit hook may run on the update's background thread while the test reads
  // the value.
  std::atomic<int> exitCode_{-1};
  ServiceStub stub_;
  RecordingShell shell_;
  App app_;
};

TEST_F(UpdateRun, PlainPackageReplacesTheProgramKeepsABackupAndStartsIt) {
  // The padding makes the package big enough for several intermediate download steps between 5 and
  // 90.
  const std::string next = program("new-started", 200 * 1024);
  stub_.addPackage("/releases/ivbk", next);
  run(stub_.url("/releases/ivbk"), sha256Hex(next));

  const auto s = steps();
  // At least six steps are expected: the first, one or more download steps ending at 90, and the
  // three fixed steps that follow.
  ASSERT_GE(s.size(), 6u);
  EXPECT_EQ(s.front(), "5 正在下载更新包");
  // Download steps between 5 and 90, never going back, ending on the whole size.
  int last = 5;
  // Walks every download step up to and including the 90 step, which sits four from the end, and
  // requires the percentage never to fall.
  for (size_t i = 1; i + 3 < s.size(); ++i) {
    const int p = std::stoi(s[i]);
    EXPECT_GE(p, last);
    EXPECT_LE(p, 90);
    last = p;
  }
  EXPECT_EQ(s[s.size() - 4], "90 正在下载 " + formatFileSize(next.size()) + " / " + formatFileSize(next.size()));
  EXPECT_EQ(std::vector<std::string>(s.end() - 3, s.end()),
            (std::vector<std::string>{"92 正在校验文件完整性", "95 正在安装更新", "100 更新完成，应用即将重启"}));

  EXPECT_EQ(readFile(exe_), next);
  EXPECT_EQ(modeOf(exe_), 0755u);
  EXPECT_EQ(readFile(exe_.string() + ".bak"), oldProgram_);
  // Because the marker is written by relative path, finding it in bin shows the new program was
  // started with bin as its working folder. No old-started marker means the old program was never
  // run.
  EXPECT_TRUE(waitFor(root_ / "bin/new-started")) << "the new program ran in its own folder";
  EXPECT_FALSE(fs::exists(root_ / "bin/old-started"));
  EXPECT_EQ(exitCode_.load(), 0);
  expectNoLeftovers();
  const auto logs = shell_.logLines();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "info 开始更新应用: " + stub_.url("/releases/ivbk")), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "info 开始更新: " + stub_.url("/releases/ivbk")), logs.end());

  // Started by the update, the new program keeps the backup; the next start removes it.
  {
    // keepUpdateBackup marks this start as the one launched by the update, so the .bak file
    // survives it. The later plain startup then removes the backup.
    App started;
    started.setUpdateEnvironment(UpdateEnvironment{.executablePath = [this] { return std::optional(exe_); }});
    started.keepUpdateBackup();
    RecordingShell again;
    started.startup(again);
    EXPECT_TRUE(fs::exists(exe_.string() + ".bak"));
  }
  App restarted;
  restarted.setUpdateEnvironment(UpdateEnvironment{.executablePath = [this] { return std::optional(exe_); }});
  RecordingShell again;
  restarted.startup(again);
  EXPECT_FALSE(fs::exists(exe_.string() + ".bak"));
}

// Without a Content-Length header no intermediate percentages can be computed, so only the fixed
// steps are reported.
TEST_F(UpdateRun, WithoutLengthOnlyTheFixedStepsAppear) {
  const std::string next = program("new-started", 150 * 1024);
  stub_.addPackage("/dl/IVBK", next, /*withLength=*/false);
  // Query and fragment play no part in the name; the digest's case and spaces neither.
  std::string digest = sha256Hex(next);
  // The digest is sent uppercased and padded with spaces and a newline; the update still accepts
  // it, which shows it trims and ignores case before comparing.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  run(stub_.url("/dl/IVBK?x=1#top"), "  " + digest + " \n");

  EXPECT_EQ(steps(), (std::vector<std::string>{"5 正在下载更新包", "92 正在校验文件完整性", "95 正在安装更新",
                                               "100 更新完成，应用即将重启"}));
  EXPECT_EQ(readFile(exe_), next);
  EXPECT_TRUE(waitFor(root_ / "bin/new-started"));
}

// The readme is not a program and ../evil-ivbk would leave the folder. Of the two programs,
// "app/Helper-ivbk" sorts before "app/Main-ivbk", so Helper is the one installed.
TEST_F(UpdateRun, ZipPackageInstallsTheFirstProgramInLexicalOrder) {
  const fs::path zip = root_ / "pkg.zip";
  writeZip(zip, {
                    {.name = "readme.txt", .content = "read me"},
                    {.name = "../evil-ivbk", .content = "escaped"},
                    {.name = "app/Main-ivbk", .content = program("main-started"), .mode = 0755},
                    {.name = "app/Helper-ivbk", .content = program("helper-started"), .mode = 0755},
                });
  const std::string bytes = readFile(zip);
  stub_.addPackage("/dl/ivbk-26.11.zip", bytes);
  run(stub_.url("/dl/ivbk-26.11.zip"), sha256Hex(bytes));

  EXPECT_EQ(steps().back(), "100 更新完成，应用即将重启");
  EXPECT_EQ(readFile(exe_), program("helper-started"));
  EXPECT_TRUE(waitFor(root_ / "bin/helper-started"));
  EXPECT_EQ(readFile(exe_.string() + ".bak"), oldProgram_);
  expectNoLeftovers();
}

TEST_F(UpdateRun, FailuresLeaveTheProgramAsItWas) {
  const std::string next = program("new-started");
  const fs::path emptyZip = root_ / "empty.zip";
  writeZip(emptyZip, {{.name = "docs/readme.txt", .content = "x"}});
  stub_.addPackage("/dl/ivbk", next);
  stub_.addPackage("/dl/package.msi", next);
  stub_.addPackage("/", next);
  stub_.addPackage("/dl/noprogram.zip", readFile(emptyZip));
  stub_.addPackage("/dl/broken.zip", "PK not really");
  stub_.addPackage("/bad/ivbk", "neither a script nor a binary");
  // Sends a body that stops short of its announced length, to simulate a download cut off part
  // way.
  stub_.setReply("/cut/ivbk", {.body = std::string(300000, 'x'), .contentType = "application/octet-stream",
                               .truncated = true});

  const std::string good = sha256Hex(next);
  // A case with a single expected step checks only the outcome, together with the install step
  // just before it. Longer cases must match the whole event sequence.
  struct Case {
    std::string url;
    std::string digest;
    std::vector<std::string> steps;
  } cases[] = {
      {stub_.url("/dl/ivbk"), std::string(64, '0'),
       {"5 正在下载更新包", "90 正在下载 " + formatFileSize(next.size()) + " / " + formatFileSize(next.size()),
        "92 正在校验文件完整性", "failed 文件校验失败: SHA256 不匹配"}},
      {stub_.url("/dl/ivbk"), " \t",
       {"5 正在下载更新包", "90 正在下载 " + formatFileSize(next.size()) + " / " + formatFileSize(next.size()),
        "failed 文件校验失败: 缺少 SHA256 校验值，无法确认更新包完整"}},
      {stub_.url("/missing/ivbk"), good, {"5 正在下载更新包", "failed 下载失败: 服务返回状态码 404"}},
      {"http://updates.example/ivbk", good, {"5 正在下载更新包", "failed 下载失败: 下载地址不合法: 仅允许使用 HTTPS 地址"}},
      {stub_.url("/dl/package.msi"), good, {"failed 安装失败: 更新包格式不正确，预期 ivbk 文件"}},
      {stub_.url("/"), good, {"failed 安装失败: 更新包格式不正确，预期 ivbk 文件"}},
      {stub_.url("/dl/noprogram.zip"), sha256Hex(readFile(emptyZip)), {"failed 安装失败: ZIP 包中未找到可执行文件"}},
      {stub_.url("/dl/broken.zip"), sha256Hex("PK not really"), {"failed 安装失败: 解压失败: Not a zip archive"}},
      {stub_.url("/bad/ivbk"), sha256Hex("neither a script nor a binary"),
       {"failed 安装失败: 新版本无法启动，已恢复原版本: Exec format error"}},
  };
  // Each case gets a fresh App and shell so that only its own events are counted. All cases share
  // exe_ and exitCode_, so expectUntouched confirms the same file survived every failure in turn.
  for (const auto& c : cases) {
    RecordingShell shell;
    App app;
    app.setUpdateEnvironment(UpdateEnvironment{
        .executablePath = [this] { return std::optional<fs::path>(exe_); },
        .exitProcess = [this](int code) { exitCode_ = code; },
        .restartPause = std::chrono::milliseconds(0),
    });
    app.startup(shell);
    app.StartAppUpdate(c.url, c.digest);
    app.waitForBackgroundTasks();

    std::vector<std::string> got;
    int failed = 0;
    for (const auto& e : shell.events()) {
      if (e.name == kUpdateFailedEvent) {
        ++failed;
        got.push_back("failed " + e.payload["message"].get<std::string>());
      } else if (e.name == kUpdateProgressEvent) {
        got.push_back(std::to_string(e.payload["percentage"].get<int>()) + " " + e.payload["message"].get<std::string>());
      }
    }
    EXPECT_EQ(failed, 1) << c.url;
    // Install failures come after the usual download and verify steps, which depend on package
    // size, so only the step just before the outcome is pinned here.
    if (c.steps.size() == 1) {
      // Only the outcome matters here; the steps before it are the usual ones.
      EXPECT_EQ(got.back(), c.steps[0]) << c.url;
      EXPECT_EQ(got[got.size() - 2], "95 正在安装更新") << c.url;
    } else {
      EXPECT_EQ(got, c.steps) << c.url;
    }
    const auto logs = shell.logLines();
    // The last log line repeats the failure message under an "error 更新失败: " prefix.
    EXPECT_EQ(logs.back(), "error 更新失败: " + got.back().substr(std::string("failed ").size())) << c.url;
    expectUntouched();
    EXPECT_FALSE(fs::exists(root_ / "bin/new-started")) << c.url;
  }

  // A body cut short after its announced length is an interrupted download.
  run(stub_.url("/cut/ivbk"), good);
  const std::string cut = steps().back();
  EXPECT_TRUE(cut.starts_with("failed 下载失败: 下载中断: ")) << cut;
  expectUntouched();
}

// The digest proves the package is the one published, not that it runs: a new program
// that does not answer its version, or does not report that its start-up finished, is
// taken out again before this one ends.
TEST_F(UpdateRun, AProgramThatDoesNotStartIsRolledBackAndThisOneKeepsRunning) {
  // The front of a real executable: the loader finds its segments missing.
  const std::string realProgram = readFile("/bin/true");
  // A third of a real executable keeps its header but loses its segments, so exec fails with a
  // message that varies by loader; this is why that case leaves its cause empty.
  const std::string truncated = realProgram.substr(0, realProgram.size() / 3);
  struct Case {
    std::string name;
    std::string bytes;
    std::string cause;  // empty: any cause
  } cases[] = {
      {"truncated executable", truncated, ""},
      {"exits with an error", "#!/bin/sh\nexit 3\n", "版本查询的退出码为 3"},
      {"killed by a signal", "#!/bin/sh\nkill -SEGV $$\n", "版本查询时被信号 11 终止"},
      {"prints no version", "#!/bin/sh\nexit 0\n", "版本查询没有输出版本号"},
      {"never answers", "#!/bin/sh\nsleep 30\necho 26.11.1\n", "2 秒内未应答版本查询"},
      {"interpreter missing", "#!/nonexistent/sh\necho 26.11.1\n", "No such file or directory"},
      {"answers its version, then crashes on start", kAnswersVersion + "kill -SEGV $$\n", "新版本启动后随即退出"},
      {"answers its version, never reports start-up", kAnswersVersion + "sleep 30\n", "2 秒内未报告启动完成"},
  };
  for (const auto& c : cases) {
    // The case's index in the array gives each package its own URL on the shared stub.
    const std::string path = "/dl/" + std::to_string(&c - cases) + "/ivbk";
    stub_.addPackage(path, c.bytes);
    RecordingShell shell;
    App app;
    // The two 2000 ms timeouts cut short the cases that sleep 30 seconds and match the "2 秒"
    // wording in their expected causes.
    app.setUpdateEnvironment(UpdateEnvironment{
        .executablePath = [this] { return std::optional<fs::path>(exe_); },
        .exitProcess = [this](int code) { exitCode_ = code; },
        .restartPause = std::chrono::milliseconds(0),
        .startCheckTimeout = std::chrono::milliseconds(2000),
        .readyTimeout = std::chrono::milliseconds(2000),
    });
    app.startup(shell);
    app.StartAppUpdate(stub_.url(path), sha256Hex(c.bytes));
    app.waitForBackgroundTasks();

    std::vector<std::string> failures;
    std::string lastProgress;
    for (const auto& e : shell.events()) {
      if (e.name == kUpdateFailedEvent) failures.push_back(e.payload["message"].get<std::string>());
      if (e.name == kUpdateProgressEvent) lastProgress = e.payload["message"].get<std::string>();
    }
    ASSERT_EQ(failures.size(), 1u) << c.name;
    const std::string lead = "安装失败: 新版本无法启动，已恢复原版本: ";
    EXPECT_TRUE(failures[0].starts_with(lead)) << c.name << ": " << failures[0];
    if (!c.cause.empty()) {
      EXPECT_EQ(failures[0], lead + c.cause) << c.name;
    }
    // No 100 step follows the install step, so success is never announced before the rollback.
    EXPECT_EQ(lastProgress, "正在安装更新") << c.name;
    // The old program is back, runnable, and this process was never told to end.
    EXPECT_EQ(readFile(exe_), oldProgram_) << c.name;
    EXPECT_EQ(modeOf(exe_), 0755u) << c.name;
    // The backup is consumed by the restore, and the exit hook was never called.
    EXPECT_FALSE(fs::exists(exe_.string() + ".bak")) << c.name;
    EXPECT_EQ(exitCode_.load(), -1) << c.name;
    expectNoLeftovers();
  }
  // The old-started marker is checked once, after all cases, to show no rollback left a marker in
  // bin.
  EXPECT_FALSE(fs::exists(root_ / "bin/old-started"));
}

// HTTPS alone is not enough: a server whose certificate no authority vouches for gets no
// request, and nothing is installed.
TEST_F(UpdateRun, AServerWithAnUntrustedCertificateIsRefused) {
  // The stub is served over HTTPS with a self-signed certificate. The TLS handshake fails, so the
  // stub records no request and only two steps appear.
  ServiceStub untrusted(ServiceStub::Scheme::HttpsSelfSigned);
  const std::string next = program("new-started");
  untrusted.addPackage("/dl/ivbk", next);
  run(untrusted.url("/dl/ivbk"), sha256Hex(next));

  const auto s = steps();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], "5 正在下载更新包");
  EXPECT_TRUE(s[1].starts_with("failed 下载失败: 网络请求失败: SSL certificate problem: ")) << s[1];
  EXPECT_TRUE(untrusted.requests().empty());
  expectUntouched();
}

TEST(UpdatePartsTest, PackageNamesAndPercentages) {
  struct NameCase {
    const char* path;
    const char* name;
  } names[] = {{"/dl/setup.EXE", "setup.EXE"}, {"/dl/ivbk/", "ivbk"}, {"/", "update"},
               {"", "update"},                {"///", "update"},          {"/dl/..", "update"},
               {"/dl/.", "update"},           {"/a b/新版 ivbk", "新版 ivbk"}};
  // The name is the last non-empty path segment, so a trailing slash is ignored and spaces and
  // Chinese characters are kept. Empty paths and segments of "." or ".." fall back to "update".
  for (const auto& c : names) EXPECT_EQ(packageFileName(c.path), c.name) << c.path;

  struct PercentCase {
    int64_t received, total;
    int percent;
  } percents[] = {{0, 100, 5}, {1, 100, 5}, {50, 100, 47}, {99, 100, 89}, {100, 100, 90}, {150, 100, 90}};
  for (const auto& c : percents) EXPECT_EQ(downloadPercentage(c.received, c.total), c.percent) << c.received;
}

// A hostile or broken server cannot fill the disk before the digest is checked: the
// download stops at the announced length or at the cap, whichever is smaller.
TEST(UpdatePartsTest, TheDownloadStopsAtItsLimit) {
  ServiceStub stub;
  const int64_t limit = 100 * 1024;
  const std::string atLimit(limit, 'a');
  const std::string over(limit + 1, 'b');
  stub.addPackage("/announced/at-limit", atLimit);
  stub.addPackage("/unannounced/at-limit", atLimit, /*withLength=*/false);
  stub.addPackage("/announced/over", over);
  stub.addPackage("/unannounced/over", std::string(3 * limit, 'c'), /*withLength=*/false);
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {{"/announced/at-limit", true},
               {"/unannounced/at-limit", true},
               {"/announced/over", false},
               {"/unannounced/over", false}};
  for (const auto& c : cases) {
    TempDir work;
    // Exactly limit bytes pass whether or not the length is announced. One byte more is refused,
    // and the error states the cap in KB.
    auto got = downloadUpdateFile(stub.url(c.path), work.path(), {}, limit);
    ASSERT_EQ(got.has_value(), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(fs::file_size(*got), static_cast<uintmax_t>(limit)) << c.path;
      continue;
    }
    EXPECT_EQ(got.error().message, "更新包过大: 超过 100 KB") << c.path;
    const fs::path written = work / fs::path(c.path).filename();
    // A refused download may leave a partial file behind, but never one larger than the cap.
    EXPECT_TRUE(!fs::exists(written) || fs::file_size(written) <= static_cast<uintmax_t>(limit)) << c.path;
  }
}

TEST(UpdatePartsTest, ExtractionNeverLeavesTheTargetFolder) {
  TempDir dir;
  const fs::path zip = dir / "p.zip";
  writeZip(zip, {
                    {.name = "readme.txt", .content = "r"},
                    {.name = "../evil", .content = "e"},
                    {.name = "a/../../evil2", .content = "e"},
                    {.name = "..\\evil3", .content = "e"},
                    {.name = "ok..name", .content = "n"},  // ".." inside a name climbs nowhere
                    {.name = "/rooted.txt", .content = "inside"},
                    {.name = "x/./y//z.txt", .content = "z"},
                    {.name = "bin/", .content = ""},
                    {.name = "bin/tool", .content = "t", .mode = 0750},
                });
  const fs::path target = dir / "out/extracted";
  fs::create_directories(target);
  // Entries that climb out of the folder through "..", including the backslash form, are dropped.
  // A leading "/" is stripped so the entry lands inside, "." and doubled slashes collapse, and the
  // "bin/" entry yields no file.
  ASSERT_TRUE(extractZip(zip, target));

  std::vector<std::string> inside;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (e.is_regular_file()) inside.push_back(fs::relative(e.path(), dir.path()).generic_string());
  }
  std::sort(inside.begin(), inside.end());
  EXPECT_EQ(inside, (std::vector<std::string>{"out/extracted/bin/tool", "out/extracted/ok..name",
                                              "out/extracted/readme.txt", "out/extracted/rooted.txt",
                                              "out/extracted/x/y/z.txt", "p.zip"}));
  // Modes stored in the archive are applied, so a 0750 entry stays 0750 rather than taking a
  // default.
  EXPECT_EQ(modeOf(target / "bin/tool"), 0750u);
  EXPECT_EQ(readFile(target / "rooted.txt"), "inside");
}

}  // namespace
}  // namespace ivbk::app
