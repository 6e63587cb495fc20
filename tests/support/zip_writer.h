#pragma once
// Builds ZIP archives for tests, entry names taken exactly as given.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ivbk::testing {

struct ZipEntry {
  std::string name;     // a name ending in "/" is a folder
  std::string content;
  unsigned mode = 0644;  // recorded as Unix permission bits
};

void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

}  // namespace ivbk::testing
