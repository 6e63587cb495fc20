#pragma once
// An OFD file is a ZIP package of XML parts and resources. The package is read from memory
// and its parts are handed out as bytes: nothing of it ever reaches the disk, so an entry
// name that climbs out of the package cannot place a file anywhere.
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace ivbk::parser::ofd {

// A package may unpack to at most this many bytes in all: a ZIP bomb of a few kilobytes
// stops here instead of filling the memory.
inline constexpr uint64_t kMaxUnpackedBytes = 64ull << 20;
// Larger files are not read at all.
inline constexpr uint64_t kMaxPackageBytes = 64ull << 20;

// The package part a reference names, as a normalised path from the package root ("Doc_0/
// Pages/Page_0/Content.xml"). A reference starting with "/" is taken from the root, others
// from baseDir; "." steps are dropped and ".." steps go up. "" when the reference is empty
// or climbs above the root.
std::string resolvePart(std::string_view baseDir, std::string_view ref);

// The folder of a part, with its trailing "/" ("Doc_0/" for "Doc_0/Document.xml").
std::string partDir(std::string_view part);

class Package {
 public:
  // Opens the ZIP in bytes; the package keeps its own copy.
  static Result<Package> open(std::vector<uint8_t> bytes);
  static Result<Package> openFile(const std::filesystem::path& path);

  // A package without parts.
  Package() = default;
  Package(Package&&) noexcept = default;
  Package& operator=(Package&&) noexcept = default;
  ~Package();

  bool has(std::string_view part) const;
  // The bytes of a part (a normalised path, see resolvePart). Fails when it is missing,
  // unreadable, or would take the package past kMaxUnpackedBytes. Parts are read once.
  Result<std::shared_ptr<const std::string>> read(std::string_view part);

  // Whether a read went past kMaxUnpackedBytes; nothing more is read from it then.
  bool overLimit() const { return overLimit_; }

 private:
  struct Closer {
    void operator()(zip_t* z) const { zip_discard(z); }
  };
  std::unique_ptr<std::vector<uint8_t>> bytes_;
  std::unique_ptr<zip_t, Closer> zip_;
  std::map<std::string, zip_uint64_t, std::less<>> index_;  // normalised name → entry
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> cache_;
  uint64_t unpacked_ = 0;
  bool overLimit_ = false;
};

}  // namespace ivbk::parser::ofd
