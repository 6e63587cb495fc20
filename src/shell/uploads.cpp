/*
 * Hands out upload batches, each a private staging folder known by a random hex id, and removes
 * them when finished, idle or left over. begin creates a batch, use wraps it in a Lease that
 * counts a running upload so expireIdle passes it over, and finish takes it out for import. A
 * background thread calls expireIdle every sweepInterval until the destructor sets stopping_;
 * expireIdle and clear remove folders only after releasing mu_. UploadBatch::target places each
 * entry's paths under a folder named by the entry number and records each entry's top-level name
 * for importPaths.
 */
#include "shell/uploads.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "common/numbers.h"
#include "common/paths.h"
#include "platform/files.h"

namespace ivbk::shell {

namespace fs = std::filesystem;

std::string randomHex(size_t n) {
  std::string raw(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(n)) != 1) {
    std::fputs("应用启动失败: 无法生成随机令牌\n", stderr);
    std::abort();
  }
  // Each byte becomes two characters, so begin's 16 bytes give a 32-character id.
  return hexEncode({reinterpret_cast<const unsigned char*>(raw.data()), raw.size()});
}

Result<fs::path> stagingRelativePath(std::string_view relative) {
  // A browser names a file below the folder the user chose, always in plain form: a path
  // is taken only when resolving its steps leaves it as it was, so any empty, "." or ".."
  // step, a leading separator or a "\" (a separator elsewhere) is refused, not resolved.
  const auto steps = pathSteps(relative);
  if (relative.empty() || relative.find('\0') != std::string_view::npos || !steps || joinSteps(*steps) != relative) {
    return fail(fmt::format("非法的上传路径: {}", relative));
  }
  fs::path out;
  for (const auto& step : *steps) out /= step;
  return out;
}

Result<fs::path> UploadBatch::target(int entry, std::string_view relative) {
  auto rel = stagingRelativePath(relative);
  if (!rel) return std::unexpected(rel.error());
  // The first step is the entry's top-level name, which every later path of the same entry must
  // share.
  const std::string top = rel->begin()->string();
  std::lock_guard lock(mu_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == entry; });
  // The first path seen for an entry fixes its top; entry 3 sent "a/x.pdf" and then "b/y.pdf" has
  // the second refused.
  if (it == entries_.end()) {
    entries_.emplace_back(entry, top);
  } else if (it->second != top) {
    return fail(fmt::format("非法的上传路径: {}", relative));
  }
  // Each entry gets its own numbered subfolder, so two entries with the same top-level name do not
  // collide: entry 1's "a.pdf" goes to dir/1/a.pdf.
  return dir_ / std::to_string(entry) / *rel;
}

std::vector<std::string> UploadBatch::importPaths() {
  std::lock_guard lock(mu_);
  // There is one pair per entry, so sorting the pairs orders them by entry number instead of
  // first-seen order.
  std::sort(entries_.begin(), entries_.end());
  std::vector<std::string> paths;
  for (const auto& [entry, top] : entries_) paths.push_back((dir_ / std::to_string(entry) / top).string());
  return paths;
}

namespace {

void removeFolder(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The newest modification time of dir and everything below it; links are not followed.
int64_t newestChange(const fs::path& dir) {
  // A path whose facts cannot be read counts as time 0, so it never makes a folder look recent.
  auto changed = [](const fs::path& p) -> int64_t {
    auto facts = platform::fileFacts(p, platform::Links::Keep);
    return facts ? facts->modifiedSeconds : 0;
  };
  int64_t newest = changed(dir);
  std::error_code ec;
  // Unreadable subfolders are skipped, and a failed step ends the walk with the newest time seen
  // so far.
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    newest = std::max(newest, changed(it->path()));
  }
  return newest;
}

}  // namespace

// A default-made or moved-from lease has no owner and releases nothing.
UploadBatches::Lease::~Lease() {
  if (owner_ != nullptr) owner_->release(id_);
}

UploadBatches::UploadBatches(fs::path root, UploadLimits limits) : root_(std::move(root)), limits_(limits) {
  sweeper_ = std::thread([this] {
    std::unique_lock lock(mu_);
    // wait_for returns true only once stopping_ is set, which ends the loop; after each timeout
    // the lock is dropped while expireIdle runs, because expireIdle takes mu_ itself.
    while (!cv_.wait_for(lock, limits_.sweepInterval, [this] { return stopping_; })) {
      lock.unlock();
      expireIdle(Clock::now());
      lock.lock();
    }
  });
}

UploadBatches::~UploadBatches() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // The thread is joined before clear, so it cannot expire batches while clear is removing them.
  sweeper_.join();
  clear();
}

Result<std::string> UploadBatches::begin() {
  // Expiring first frees the slots held by idle batches before the maxOpen check.
  expireIdle(Clock::now());
  std::lock_guard lock(mu_);
  if (open_.size() >= limits_.maxOpen) {
    return fail(fmt::format("上传批次过多: 已有 {} 个未完成的上传，请稍后再试", open_.size()));
  }
  auto dir = platform::makePrivateTempDir(root_, kStagingPrefix);
  if (!dir) return wrap("创建上传暂存目录失败", dir.error());
  std::string id = randomHex(16);
  // A new batch starts with no upload running and lastUsed set to now, so it expires after
  // idleExpiry unless it is used.
  open_[id] = Open{std::make_shared<UploadBatch>(std::move(*dir)), Clock::now(), 0};
  return id;
}

UploadBatches::Lease UploadBatches::use(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = open_.find(id);
  if (it == open_.end()) return {};
  // The count keeps expireIdle from removing the batch's folder until the Lease releases it.
  ++it->second.uploading;
  it->second.lastUsed = Clock::now();
  return Lease(this, id, it->second.batch);
}

void UploadBatches::release(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = open_.find(id);
  // A batch finished or cleared while leased is no longer here, and the release does nothing.
  if (it == open_.end()) return;
  --it->second.uploading;
  it->second.lastUsed = Clock::now();
}

std::shared_ptr<UploadBatch> UploadBatches::finish(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = open_.find(id);
  if (it == open_.end()) return nullptr;
  // Once out of open_, the batch's folder is no longer removed by expiry or clear.
  auto batch = std::move(it->second.batch);
  open_.erase(it);
  return batch;
}

void UploadBatches::expireIdle(Clock::time_point now) {
  std::vector<std::shared_ptr<UploadBatch>> gone;
  {
    std::lock_guard lock(mu_);
    for (auto it = open_.begin(); it != open_.end();) {
      // A leased batch is kept however old its lastUsed; release refreshes lastUsed, so the idle
      // time counts from the last upload's end.
      if (it->second.uploading == 0 && now - it->second.lastUsed >= limits_.idleExpiry) {
        gone.push_back(std::move(it->second.batch));
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& batch : gone) removeFolder(batch->dir());
}

void UploadBatches::clear() {
  std::map<std::string, Open> all;
  {
    std::lock_guard lock(mu_);
    all.swap(open_);
  }
  for (const auto& [id, open] : all) removeFolder(open.batch->dir());
}

size_t UploadBatches::openCount() {
  std::lock_guard lock(mu_);
  return open_.size();
}

void UploadBatches::sweepStale(const fs::path& root, std::chrono::seconds maxAge) {
  // Wall-clock seconds, since modification times are compared with it: with maxAge of one hour, a
  // folder whose newest change is two hours old is removed.
  const int64_t cutoff = static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(maxAge.count());
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& dir = it->path();
    if (!dir.filename().string().starts_with(kStagingPrefix)) continue;
    // Only real folders of this user: a link or another user's folder is none of ours.
    auto facts = platform::fileFacts(dir, platform::Links::Keep);
    if (!facts || !facts->isDir || !facts->ownedByCurrentUser) continue;
    if (newestChange(dir) < cutoff) removeFolder(dir);
  }
}

}  // namespace ivbk::shell
