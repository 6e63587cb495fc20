/*
 * Opens an OFD's ZIP from bytes held in memory, indexes its entries by normalised name and hands
 * out part contents on demand. open builds the index once; read looks names up in it, unpacks a
 * part in 16 KB chunks, caches it and charges its size to a running total shared by all reads.
 * Once that total would pass kMaxUnpackedBytes, the package refuses every later read of a part not
 * yet cached.
 */
#include "parser/ofd/package.h"

#include <algorithm>

#include "common/paths.h"
#include "platform/files.h"

namespace ivbk::parser::ofd {

std::string resolvePart(std::string_view baseDir, std::string_view ref) {
  if (ref.empty()) return "";
  // A reference from the root starts at the package's top; any other at baseDir.
  std::string path;
  if (!startsAtRoot(ref)) {
    path = baseDir;
    path += '/';
  }
  path += ref;
  const auto steps = pathSteps(path);
  return steps ? joinSteps(*steps) : "";
}

std::string partDir(std::string_view part) {
  const size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

namespace {
constexpr const char* kOverLimit = "OFD 文件解压后超过 64 MB";
}  // namespace

Package::~Package() = default;

Result<Package> Package::open(std::vector<uint8_t> bytes) {
  Package pkg;
  // The bytes live behind a unique_ptr so their address survives moves of the Package; the zip
  // source points into them and, with freep 0, never frees them.
  pkg.bytes_ = std::make_unique<std::vector<uint8_t>>(std::move(bytes));
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(pkg.bytes_->data(), pkg.bytes_->size(), 0, &err);
  if (src == nullptr) {
    const std::string cause = zip_error_strerror(&err);
    zip_error_fini(&err);
    return wrap("不是有效的 OFD 文件", cause);
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (z == nullptr) {
    // When opening fails, the source still belongs to the caller, so it is freed here.
    zip_source_free(src);
    zip_error_fini(&err);
    return fail("不是有效的 OFD 文件: 不是 ZIP 压缩包");
  }
  zip_error_fini(&err);
  pkg.zip_.reset(z);
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (name == nullptr) continue;
    // Names are looked up in their normalised form only; one that climbs out of the
    // package has none and is never read.
    std::string key = resolvePart("", name);
    // Folder entries (trailing '/') are skipped; if two names normalise alike, emplace keeps the
    // first.
    if (key.empty() || std::string_view(name).ends_with('/')) continue;
    pkg.index_.emplace(std::move(key), static_cast<zip_uint64_t>(i));
  }
  return pkg;
}

Result<Package> Package::openFile(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // When the size cannot be read, the check is skipped and the file is read anyway; the unpacked
  // budget still applies.
  if (!ec && size > kMaxPackageBytes) return fail("OFD 文件过大");
  auto bytes = platform::readAllBytes(path);
  if (!bytes) return wrap("读取文件失败", bytes.error());
  return open(std::vector<uint8_t>(bytes->begin(), bytes->end()));
}

bool Package::has(std::string_view part) const { return index_.find(part) != index_.end(); }

Result<std::shared_ptr<const std::string>> Package::read(std::string_view part) {
  // Cached parts return before the budget check, so they stay readable after overLimit_ is set and
  // are never counted twice.
  if (auto hit = cache_.find(part); hit != cache_.end()) return hit->second;
  const auto it = index_.find(part);
  if (it == index_.end()) return fail("缺少 " + std::string(part));
  if (overLimit_) return fail(kOverLimit);
  zip_file_t* f = zip_fopen_index(zip_.get(), it->second, 0);
  if (f == nullptr) return wrap("无法读取 " + std::string(part), zip_strerror(zip_.get()));
  // The declared size may lie; the budget is checked against what actually comes out.
  auto out = std::make_shared<std::string>();
  char buf[16384];
  Result<> status;
  for (;;) {
    const zip_int64_t got = zip_fread(f, buf, sizeof buf);
    if (got < 0) {
      status = wrap("无法读取 " + std::string(part), zip_file_strerror(f));
      break;
    }
    if (got == 0) break;
    // Example: with 60 MB already unpacked, a part yielding 5 MB fails at the chunk that would
    // pass 64 MB, and nothing of it is kept.
    if (unpacked_ + out->size() + static_cast<uint64_t>(got) > kMaxUnpackedBytes) {
      status = fail(kOverLimit);
      break;
    }
    out->append(buf, static_cast<size_t>(got));
  }
  zip_fclose(f);
  if (!status) {
    // The over-limit case is told apart by its message; other read errors leave the package
    // readable.
    if (status.error().message == kOverLimit) overLimit_ = true;  // nothing more comes out of it
    return std::unexpected(status.error());
  }
  // Only a fully read part is charged to the shared total.
  unpacked_ += out->size();
  cache_.emplace(std::string(part), out);
  return std::shared_ptr<const std::string>(std::move(out));
}

}  // namespace ivbk::parser::ofd
