#pragma once
// Download, verification and installation of a new executable, reported to the page as
// "app:update:progress" and "app:update:failed" events.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "shell/shell.h"

namespace ivbk::app {

// What a run needs of the process it replaces; tests stand in a copy of a small program
// and keep their own process alive.
struct UpdateEnvironment {
  std::function<std::optional<std::filesystem::path>()> executablePath;
  std::function<void(int code)> exitProcess;
  std::chrono::milliseconds restartPause{800};
  // How long the new executable has to answer its version before it counts as broken.
  std::chrono::milliseconds startCheckTimeout{10000};
  // How long the started new program has to report that it is up.
  std::chrono::milliseconds readyTimeout{15000};
};

UpdateEnvironment defaultUpdateEnvironment();

inline constexpr const char* kUpdateProgressEvent = "app:update:progress";
inline constexpr const char* kUpdateFailedEvent = "app:update:failed";
inline constexpr size_t kDownloadBlockSize = 64 * 1024;
// The most a package may weigh when the server announces no length; an announced length
// above it is refused before anything is written.
inline constexpr int64_t kMaxPackageBytes = int64_t{512} << 20;
// The argument a program answers with its version and nothing else.
inline constexpr const char* kVersionFlag = "--version";
// "--update-ready <file>": started so by an update, the program writes "ready" to the file
// once its window or server is up, and keeps the old program's backup.
inline constexpr const char* kReadyFlag = "--update-ready";
inline constexpr const char* kReadyText = "ready";

// Tells the update that started this program that it is up.
void reportStarted(const std::filesystem::path& readyFile);

// 5 plus the share of 85 received, held between 5 and 90.
int downloadPercentage(int64_t received, int64_t total);

// The package's file name: the last segment of the address's decoded path; "update" when
// the path names no file.
std::string packageFileName(const std::string& decodedPath);

using DownloadProgress = std::function<void(int64_t received, int64_t total)>;

// Streams the package at url into workDir in blocks of up to 64 KiB; progress is called
// after each block when the server announced a length. No overall time-out; at most
// maxBytes (and never more than the announced length) are written.
Result<std::filesystem::path> downloadUpdateFile(const std::string& url, const std::filesystem::path& workDir,
                                                 const DownloadProgress& progress, int64_t maxBytes = kMaxPackageBytes);

// Runs the executable with the version flag; it must print a version and end with code 0
// within timeout.
Result<> checkExecutableStarts(const std::filesystem::path& exe, std::chrono::milliseconds timeout);

Result<> verifyFileSHA256(const std::filesystem::path& path, const std::string& expectedHex);

// Extracts every entry that stays inside target, in archive order.
Result<> extractZip(const std::filesystem::path& archive, const std::filesystem::path& target);

// Puts the new executable from the package in place of the running one, keeps the old
// one beside it with ".bak" appended, checks that the new one answers its version, starts
// it and waits until it reports that it is up (kReadyFlag); a program that ends or stays
// silent is ended again. The running executable is back in place on every failure
// after it was moved.
// The package, or the file taken from a ZIP, must be a program of this platform: named
// "*.exe" on Windows, and carrying the running executable's own name where programs have
// no extension.
Result<> applyUpdate(const std::filesystem::path& package, const std::filesystem::path& workDir,
                     const UpdateEnvironment& env);

void emitUpdateFailed(shell::Shell& shell, const std::string& message);

// One whole run, from the download to the end of this process.
void performAppUpdate(shell::Shell& shell, const std::string& url, const std::string& sha256,
                      const UpdateEnvironment& env);

}  // namespace ivbk::app
