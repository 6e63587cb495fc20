/*
 * Downloads, checks and installs an application update, reporting progress to the shell.
 * performAppUpdate runs the steps inside a private temporary folder, which WorkDir removes on
 * every way out. downloadUpdateFile streams the package under size limits, and verifyFileSHA256
 * compares its digest. applyUpdate then unpacks a ZIP if needed, stages the executable and swaps
 * it for the running one, keeping a backup. The new program is kept only after it answers a
 * version query and then reports that its start-up finished. Once the program has been moved
 * aside, later failures rename the backup back.
 */
#include "app/update.h"

#include <openssl/evp.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "app/library.h"
#include "clientlib/auth/util.h"
#include "common/numbers.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/target.h"

namespace ivbk::app {

namespace fs = std::filesystem;

// Sets only the executable-path and exit hooks; the timeouts and the restart pause keep the
// defaults declared with UpdateEnvironment.
UpdateEnvironment defaultUpdateEnvironment() {
  return UpdateEnvironment{
      .executablePath = [] { return platform::executablePath(); },
      .exitProcess = [](int code) { platform::exitProcess(code); },
  };
}

// Maps bytes received onto 5–90 % of the bar, leaving the rest for the checking and installing
// steps. For example, 40 MB of 80 MB gives 5 + 42 = 47. An unknown or zero total stays at 5.
int downloadPercentage(int64_t received, int64_t total) {
  if (total <= 0) return 5;
  const int64_t p = 5 + received * 85 / total;
  return static_cast<int>(std::clamp<int64_t>(p, 5, 90));
}

// Takes the last segment of the URL path after dropping trailing slashes, e.g. "/dl/app.zip/"
// gives "app.zip". An empty path falls back to "update".
std::string packageFileName(const std::string& decodedPath) {
  std::string_view p = decodedPath;
  while (p.ends_with('/')) p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  std::string name(slash == std::string_view::npos ? p : p.substr(slash + 1));
  // ".." would name the folder above the work folder.
  if (name.empty() || name == "." || name == "..") return "update";
  return name;
}

// ---- download -------------------------------------------------------------------------

namespace {

// State shared by downloadUpdateFile and the curl write callback. Each failure in the callback
// sets one error field and returns 0, which makes curl abort the transfer. downloadUpdateFile then
// reports the field that was set.
struct Transfer {
  CURL* handle = nullptr;
  fs::path packagePath;
  const DownloadProgress* progress = nullptr;
  platform::File file;
  bool started = false;  // the 200 answer's body is being written
  long badStatus = 0;
  std::optional<Error> createError;
  std::optional<Error> writeError;
  std::optional<Error> sizeError;
  int64_t received = 0;
  // -1 until the first block arrives; after that, the announced length, or -1 when the server
  // announced none.
  int64_t total = -1;
  // Lowered to the announced length once that is known, so a body longer than announced is
  // refused.
  int64_t maxBytes = kMaxPackageBytes;
};

std::string tooLarge(int64_t limit) { return fmt::format("更新包过大: 超过 {}", formatFileSize(limit)); }

Result<> createPackage(Transfer& t) {
  auto file = platform::createFile(t.packagePath, 0666, platform::Create::Replace);
  if (!file) return std::unexpected(file.error());
  t.file = std::move(*file);
  t.started = true;
  return {};
}

// The status is read only on the first block. The package file is therefore created only for a 200
// answer, and the announced length is checked against the limit before any byte is written.
size_t writeBlock(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t.started) {
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      t.badStatus = status;
      return 0;
    }
    if (auto r = createPackage(t); !r) {
      t.createError = r.error();
      return 0;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.total = length;
    if (t.total > t.maxBytes) {
      t.sizeError = Error{tooLarge(t.maxBytes)};
      return 0;
    }
    // What the server announced is all it may send.
    if (t.total > 0) t.maxBytes = t.total;
  }
  // Checked before writing, so the file never holds more than maxBytes. For example, with 1000
  // bytes announced, a block that would bring the total to 1001 is refused whole.
  if (t.received + static_cast<int64_t>(n) > t.maxBytes) {
    t.sizeError = Error{tooLarge(t.maxBytes)};
    return 0;
  }
  if (auto written = platform::writeAll(t.file, data, n); !written) {
    t.writeError = written.error();
    return 0;
  }
  t.received += static_cast<int64_t>(n);
  // Progress is reported only when the length is known and the callback is not empty.
  if (t.total > 0 && *t.progress) (*t.progress)(t.received, t.total);
  return n;
}

}  // namespace

// The URL is parsed and its transport checked before any request is made. The package is saved in
// workDir under the name taken from its URL path, replacing any file of that name.
Result<fs::path> downloadUpdateFile(const std::string& url, const fs::path& workDir, const DownloadProgress& progress,
                                    int64_t maxBytes) {
  auto parsed = auth::parseURL(url);
  if (!parsed) return wrap("下载地址不合法", parsed.error());
  if (auto ok = auth::checkTransport(*parsed); !ok) return wrap("下载地址不合法", ok.error());

  Transfer t;
  t.packagePath = workDir / packageFileName(parsed->path);
  t.progress = &progress;
  t.maxBytes = maxBytes;
  auth::CurlHandle h = auth::newCurlHandle();
  if (!h) return wrap("网络请求失败", "无法创建 HTTP 请求");
  t.handle = h.get();
  // curl writes its detail text for a failed transfer into this buffer, and curlErrorText receives
  // it along with the code.
  char detail[CURL_ERROR_SIZE] = {};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  auth::applyCommonOptions(c, *parsed, auth::Context::Background());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Packages often live behind a redirect; only HTTPS targets are followed.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // No overall limit, but a connection that delivers nothing for a minute is given up
  // rather than leaving the page waiting for ever.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // Also the block size used later for hashing and extraction.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadBlockSize));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeBlock);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);

  // The callback's own errors are checked before curl's code, since an abort from the write
  // callback reaches curl_easy_perform only as a generic write error. This order decides which
  // message a failure gets.
  const CURLcode rc = curl_easy_perform(c);
  if (t.badStatus != 0) return fail(fmt::format("服务返回状态码 {}", t.badStatus));
  if (t.createError) return wrap("创建临时文件失败", *t.createError);
  if (t.writeError) return wrap("写入文件失败", *t.writeError);
  if (t.sizeError) return std::unexpected(*t.sizeError);
  if (rc != CURLE_OK) {
    return wrap(t.started ? "下载中断" : "网络请求失败", auth::curlErrorText(rc, detail));
  }
  if (!t.started) {
    // An answer without a body never reached the block writer.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return fail(fmt::format("服务返回状态码 {}", status));
    // A 200 answer with an empty body still gets an empty package file, so on success the returned
    // path exists.
    if (auto r = createPackage(t); !r) return wrap("创建临时文件失败", r.error());
  }
  return t.packagePath;
}

// ---- verification ---------------------------------------------------------------------

Result<> verifyFileSHA256(const fs::path& path, const std::string& expectedHex) {
  // Hashes the file in blocks, then compares the hex digest with the expected value after that
  // value is trimmed and lowercased.
  auto f = platform::openForReading(path);
  if (!f) return wrap("打开文件失败", f.error());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return wrap("读取文件失败", "无法计算 SHA256");
  std::vector<char> buf(kDownloadBlockSize);
  for (;;) {
    auto n = platform::readSome(*f, buf.data(), buf.size());
    if (!n) return wrap("读取文件失败", n.error());
    // A read of 0 bytes is the end of the file.
    if (*n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), *n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  const std::string actual = hexEncode({digest, len});
  if (toLowerAscii(trim(expectedHex)) != actual) return fail("SHA256 不匹配");
  return {};
}

// ---- extraction -----------------------------------------------------------------------

namespace {

// Copies libzip's message into a string.
std::string zipErrorText(zip_error_t* err) { return zip_error_strerror(err); }

// Creates the parent folders, then writes one entry to target. The mode is the entry's Unix
// permission bits, taken from the upper 16 bits of its external attributes when they are recorded;
// otherwise it is 0666. For example, attributes 0100755 << 16 give 0755.
Result<> extractFile(zip_t* za, zip_uint64_t index, const fs::path& target) {
  if (auto r = platform::makeDirs(target.parent_path(), 0755); !r) return r;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  unsigned mode = 0666;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
    const unsigned recorded = (attributes >> 16) & 0777;
    if (recorded != 0) mode = recorded;
  }
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(za, index, 0), &zip_fclose);
  if (!entry) return fail(zipErrorText(zip_get_error(za)));
  auto out = platform::createFile(target, mode, platform::Create::ReplaceNoFollow);
  if (!out) return std::unexpected(out.error());
  std::vector<char> buf(kDownloadBlockSize);
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buf.data(), buf.size());
    // A read of 0 bytes ends the entry successfully.
    if (n == 0) return {};
    if (n < 0) return fail(zipErrorText(zip_file_get_error(entry.get())));
    if (auto r = platform::writeAll(*out, buf.data(), static_cast<size_t>(n)); !r) return r;
  }
}

}  // namespace

// Opens the archive read-only and extracts every entry under target, in index order. Entries
// without a name, or whose steps leave the target, are skipped. The first entry that fails ends
// the extraction and leaves the earlier ones in place.
Result<> extractZip(const fs::path& archive, const fs::path& target) {
  int code = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> za(zip_open(archive.c_str(), ZIP_RDONLY, &code), &zip_discard);
  if (!za) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string text = zipErrorText(&err);
    zip_error_fini(&err);
    return fail(text);
  }
  // The target is normalized and stripped of trailing slashes, except for a root "/".
  std::string base = target.lexically_normal().string();
  while (base.size() > 1 && base.ends_with('/')) base.pop_back();

  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) continue;
    const std::string name(raw);
    // A leading separator is only dropped: every entry lands inside the target folder.
    // One whose ".." steps climb out of it is skipped.
    const auto steps = pathSteps(name);
    if (!steps) continue;
    std::string destText = base;
    // An entry with no steps maps to the target folder itself.
    if (!steps->empty()) destText = (fs::path(base) / joinSteps(*steps)).string();

    // A directory is recognised from the raw entry name, which ends in a slash or a backslash.
    const bool isDir = name.ends_with('/') || name.ends_with('\\');
    Result<> r = isDir ? platform::makeDirs(destText, 0755)
                       : extractFile(za.get(), static_cast<zip_uint64_t>(i), destText);
    if (!r) return r;
  }
  return {};
}

// ---- installation ---------------------------------------------------------------------

Result<> checkExecutableStarts(const fs::path& exe, std::chrono::milliseconds timeout) {
  // Runs the program with the version flag in its own folder. It passes only by exiting normally
  // with code 0 within the timeout and printing a first line that is not blank.
  auto ran = platform::runWithTimeout(exe, {kVersionFlag}, exe.parent_path(), timeout);
  if (!ran) return std::unexpected(ran.error());
  if (ran->timedOut) {
    // The timeout is shown in seconds, e.g. 5000 ms as "5".
    return fail(fmt::format("{:g} 秒内未应答版本查询", std::chrono::duration<double>(timeout).count()));
  }
  if (ran->signal != 0) return fail(fmt::format("版本查询时被信号 {} 终止", ran->signal));
  if (ran->exitCode != 0) return fail(fmt::format("版本查询的退出码为 {}", ran->exitCode));
  const std::string_view output = ran->output;
  if (trim(output.substr(0, output.find('\n'))).empty()) return fail("版本查询没有输出版本号");
  return {};
}

namespace {

// What the package must hold on this platform.
struct PackageRules {
  std::string executableSuffix;  // compared without regard to letter case
  // The file name in workDir that the new executable is copied to before the swap.
  std::string stagedName;
  std::string wrongKindMessage;
};

// Case folding covers ASCII letters only.
bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && toLowerAscii(text.substr(text.size() - suffix.size())) == toLowerAscii(suffix);
}

// Fails when no hook is set or the hook returns nothing. A relative path is made absolute against
// the current directory.
Result<fs::path> runningExecutable(const UpdateEnvironment& env) {
  const auto exe = env.executablePath ? env.executablePath() : std::nullopt;
  if (!exe) return wrap("获取程序路径失败", "无法确定当前程序的位置");
  std::error_code ec;
  fs::path absolute = fs::absolute(*exe, ec);
  if (ec) return wrap("解析程序路径失败", ec.message());
  return absolute;
}

// Every swap step renames through this one helper, so the target of a rename is replaced.
Result<> renamePath(const fs::path& from, const fs::path& to) { return platform::renameReplacing(from, to); }

// Puts the old program back after the new one was copied in its place; the restored
// program is what runs from now on, so a failure to restore is named in the message.
Error restoreOldProgram(const fs::path& exe, const fs::path& backup, const std::string& prefix, const Error& cause,
                        const std::string& restoredPrefix) {
  // When restoring fails, the message names both failures and where the backup lies. When it
  // succeeds, the message is only the cause under restoredPrefix.
  if (auto r = renamePath(backup, exe); !r) {
    return Error{fmt::format("{}; {}，原版本保存在 {}", wrapped(prefix, cause), wrapped("恢复原版本失败", r.error()),
                             backup.string())};
  }
  return Error{wrapped(restoredPrefix, cause)};
}

// Starts the installed program and waits until it reports that its start-up finished. A
// start that fails at once is the start's own error (outer); one that ends or stays
// silent is ended and reported as not starting (inner).
struct StartFailure {
  // True when the program started but then exited or stayed silent; false when the start call
  // itself failed.
  bool notStarted;
  Error cause;
};

// Passes the ready flag and the ready file's path to the new program, then polls every 50 ms until
// the file's first line, trimmed, equals kReadyText.
std::optional<StartFailure> startAndAwaitReady(const fs::path& exe, const fs::path& workDir,
                                               std::chrono::milliseconds timeout) {
  const fs::path readyFile = workDir / "ready";
  auto started = platform::startWatched(exe, {kReadyFlag, readyFile.string()}, exe.parent_path());
  if (!started) return StartFailure{false, started.error()};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto ready = [&] {
    std::ifstream in(readyFile);
    std::string line;
    return std::getline(in, line) && trim(line) == kReadyText;
  };
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return std::nullopt;
    if (!started->running()) {
      // Checked once more after the program is seen to have ended, since it may have written the
      // file between the two checks.
      if (ready()) return std::nullopt;
      return StartFailure{true, Error{"新版本启动后随即退出"}};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On timeout the program is ended before the failure is returned.
  started->end();
  return StartFailure{true, Error{fmt::format("{:g} 秒内未报告启动完成", std::chrono::duration<double>(timeout).count())}};
}

// A ZIP is unpacked into workDir/extracted, and the first file with the executable suffix in
// sorted walk order is taken. Any other package is used as it is, provided its name has that
// suffix.
Result<> installPackage(const fs::path& package, const fs::path& workDir, const fs::path& exe,
                        const PackageRules& rules, const UpdateEnvironment& env) {
  fs::path candidate = package;
  if (endsWithNoCase(package.filename().string(), ".zip")) {
    const fs::path extracted = workDir / "extracted";
    if (auto r = platform::makeDirs(extracted, 0755); !r) return wrap("创建解压目录失败", r.error());
    if (auto r = extractZip(package, extracted); !r) return wrap("解压失败", r.error());
    std::optional<fs::path> found;
    (void)platform::walkSorted(extracted, [&](const fs::path& path, const platform::WalkEntry& e) {
      if (!found && !e.isDir && endsWithNoCase(e.name, rules.executableSuffix)) found = path;
    });
    if (!found) return fail("ZIP 包中未找到可执行文件");
    candidate = *found;
  }
  if (!endsWithNoCase(candidate.filename().string(), rules.executableSuffix)) return fail(rules.wrongKindMessage);

  const fs::path staged = workDir / rules.stagedName;
  // The new file is staged first, so a failed copy leaves the running program untouched.
  if (auto r = copyFile(candidate, staged); !r) return wrap("复制新版本文件失败", r.error());

  // Named after the program with ".bak" appended; the rename replaces any earlier file of that
  // name.
  const fs::path backup = exe.string() + ".bak";
  // The permissions are read while exe still names the old program; 0755 is used when they cannot
  // be read.
  const auto old = platform::fileFacts(exe);
  if (auto r = renamePath(exe, backup); !r) return wrap("重命名当前程序失败", r.error());

  auto copied = copyFile(staged, exe);
  // A copy is a plain file; the new program gets the old one's permission bits.
  if (copied) copied = platform::setPermissions(exe, old ? old->permissions : 0755);
  if (!copied) {
    (void)renamePath(backup, exe);
    return wrap("复制新版本失败", copied.error());
  }

  // A package can match its digest and still not run (cut short when it was published,
  // built for another machine); the old program ends only once the new one has answered.
  if (auto r = checkExecutableStarts(exe, env.startCheckTimeout); !r) {
    return std::unexpected(restoreOldProgram(exe, backup, "新版本无法启动", r.error(), "新版本无法启动，已恢复原版本"));
  }
  // Answering its version is not yet running: the old program gives way only once the
  // new one has said that its start-up finished.
  if (auto failed = startAndAwaitReady(exe, workDir, env.readyTimeout)) {
    if (failed->notStarted) {
      return std::unexpected(
          restoreOldProgram(exe, backup, "新版本无法启动", failed->cause, "新版本无法启动，已恢复原版本"));
    }
    return std::unexpected(restoreOldProgram(exe, backup, "启动新版本失败", failed->cause, "启动新版本失败"));
  }
  // On success the new program is running, and the backup stays next to it.
  return {};
}

}  // namespace

// Where the platform has an executable suffix, the package name must end in it. Where the suffix
// is empty, the expected ending is the running program's own file name, and the staged copy is
// named just "new_version".
Result<> applyUpdate(const fs::path& package, const fs::path& workDir, const UpdateEnvironment& env) {
  auto exe = runningExecutable(env);
  if (!exe) return std::unexpected(exe.error());
  const std::string suffix = platform::kExecutableSuffix;
  const std::string expected = suffix.empty() ? exe->filename().string() : suffix;
  return installPackage(package, workDir, *exe,
                        PackageRules{expected, "new_version" + suffix, fmt::format("更新包格式不正确，预期 {} 文件", expected)},
                        env);
}

// Write failures go unreported here; the waiting side then ends up with its timeout.
void reportStarted(const fs::path& readyFile) { std::ofstream(readyFile) << kReadyText << '\n'; }

// ---- the run --------------------------------------------------------------------------

void emitUpdateFailed(shell::Shell& shell, const std::string& message) {
  // The log gets the wrapped message, while the event carries the message as given.
  shell.logError(wrapped("更新失败", message));
  shell.emit(kUpdateFailedEvent, Json{{"message", message}});
}

namespace {

void emitProgress(shell::Shell& shell, int percentage, const std::string& message) {
  shell.emit(kUpdateProgressEvent, Json{{"percentage", percentage}, {"message", message}});
}

// Removes the work folder with everything in it on every way out of the run.
class WorkDir {
 public:
  explicit WorkDir(fs::path p) : path_(std::move(p)) {}
  WorkDir(const WorkDir&) = delete;
  ~WorkDir() { remove(); }
  const fs::path& path() const { return path_; }
  // Removal errors are ignored, and the path is cleared so that the destructor does not remove the
  // folder again.
  void remove() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    path_.clear();
  }

 private:
  fs::path path_;
};

}  // namespace

// Progress runs from 5 up to 90 while downloading, then 92 while checking, 95 while installing and
// 100 when done. Each failure emits one update-failed event and returns, and the work folder goes
// with WorkDir.
void performAppUpdate(shell::Shell& shell, const std::string& url, const std::string& sha256,
                      const UpdateEnvironment& env) {
  shell.logInfo("开始更新: " + url);
  auto dir = platform::makePrivateTempDir("kt_ivbk_update_");
  if (!dir) return emitUpdateFailed(shell, wrapped("创建临时目录失败", dir.error()));
  WorkDir work(*dir);

  emitProgress(shell, 5, "正在下载更新包");
  auto package = downloadUpdateFile(url, work.path(), [&shell](int64_t received, int64_t total) {
    emitProgress(shell, downloadPercentage(received, total),
                 fmt::format("正在下载 {} / {}", formatFileSize(received), formatFileSize(total)));
  });
  if (!package) return emitUpdateFailed(shell, wrapped("下载失败", package.error()));

  // A package nobody can vouch for is never installed.
  if (trim(sha256).empty()) return emitUpdateFailed(shell, "文件校验失败: 缺少 SHA256 校验值，无法确认更新包完整");
  emitProgress(shell, 92, "正在校验文件完整性");
  if (auto r = verifyFileSHA256(*package, sha256); !r) {
    return emitUpdateFailed(shell, wrapped("文件校验失败", r.error()));
  }

  emitProgress(shell, 95, "正在安装更新");
  auto installed = applyUpdate(*package, work.path(), env);
  if (!installed) return emitUpdateFailed(shell, wrapped("安装失败", installed.error()));

  emitProgress(shell, 100, "更新完成，应用即将重启");
  // The folder is removed explicitly before exitProcess, so it is gone even if the process ends
  // without unwinding this frame.
  std::this_thread::sleep_for(env.restartPause);
  work.remove();
  if (env.exitProcess) env.exitProcess(0);
}

}  // namespace ivbk::app
