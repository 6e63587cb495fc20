#pragma once
// Upload batches of browser mode: each one a staging folder that uploaded files land in
// until the batch is finished and imported. Abandoned batches do not pile up: there is a
// cap on open batches, a batch unused for a while is removed, and staging folders left by
// a process that ended without cleaning up are swept at the next start.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"

namespace ivbk::shell {

// The name every staging folder starts with, in the temporary folder.
inline constexpr const char* kStagingPrefix = "ivbk-upload-";

struct UploadLimits {
  size_t maxOpen = 16;
  // A batch no upload has touched for this long is given up.
  std::chrono::steady_clock::duration idleExpiry = std::chrono::minutes(10);
  // How often given-up batches are looked for.
  std::chrono::steady_clock::duration sweepInterval = std::chrono::seconds(30);
};

// n random bytes from the system's cryptographic source, as lower-case hex. Without such a
// source nothing here is safe to serve: the process ends.
std::string randomHex(size_t n);

// A relative upload path ("2024/a/b.pdf") made safe to join under a staging folder:
// refused when empty, absolute, or when any part is empty, "." or "..", or holds a
// backslash or NUL.
Result<std::filesystem::path> stagingRelativePath(std::string_view relative);

class UploadBatch {
 public:
  explicit UploadBatch(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }

  // Where the file at a relative path of entry n goes. One entry is one chosen file or
  // folder, so all its paths share their first part.
  Result<std::filesystem::path> target(int entry, std::string_view relative);
  // The top-level files and folders of the entries, in entry order.
  std::vector<std::string> importPaths();

 private:
  const std::filesystem::path dir_;
  std::mutex mu_;
  // Entry number → the top-level name of what was chosen, in first-seen order.
  std::vector<std::pair<int, std::string>> entries_;
};

class UploadBatches {
 public:
  using Clock = std::chrono::steady_clock;

  // Staging folders are made in root. Batches are given up by a thread of this object.
  explicit UploadBatches(std::filesystem::path root, UploadLimits limits = {});
  ~UploadBatches();
  UploadBatches(const UploadBatches&) = delete;

  // Keeps a batch from being given up while an upload into it runs.
  class Lease {
   public:
    Lease() = default;
    Lease(UploadBatches* owner, std::string id, std::shared_ptr<UploadBatch> batch)
        : owner_(owner), id_(std::move(id)), batch_(std::move(batch)) {}
    Lease(Lease&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), id_(std::move(other.id_)), batch_(std::move(other.batch_)) {}
    Lease(const Lease&) = delete;
    ~Lease();
    explicit operator bool() const { return batch_ != nullptr; }
    UploadBatch* operator->() const { return batch_.get(); }

   private:
    UploadBatches* owner_ = nullptr;
    std::string id_;
    std::shared_ptr<UploadBatch> batch_;
  };

  // A new batch with its own staging folder, by its id; refused while maxOpen are open.
  Result<std::string> begin();
  // The open batch with this id, or nothing.
  Lease use(const std::string& id);
  // Takes the batch out of the open ones for its import; the caller removes its folder.
  std::shared_ptr<UploadBatch> finish(const std::string& id);
  // Removes the batches no upload has touched since before now - idleExpiry.
  void expireIdle(Clock::time_point now);
  // Removes every open batch.
  void clear();
  size_t openCount();

  // Removes the staging folders in root, of this user, in which nothing has changed for
  // longer than maxAge: what a process that ended without cleaning up left behind.
  static void sweepStale(const std::filesystem::path& root, std::chrono::seconds maxAge);

 private:
  struct Open {
    std::shared_ptr<UploadBatch> batch;
    Clock::time_point lastUsed;
    int uploading = 0;
  };
  void release(const std::string& id);

  const std::filesystem::path root_;
  const UploadLimits limits_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, Open> open_;
  std::thread sweeper_;
};

}  // namespace ivbk::shell
