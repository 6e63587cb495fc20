#pragma once
// Reads one entry of a ZIP file (xlsx parts, update packages) into memory.
#include <zip.h>

#include <optional>
#include <string>

namespace ivbk::testing {

inline std::optional<std::string> readZipEntry(const std::string& zipPath, const std::string& entry) {
  int err = 0;
  zip_t* z = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
  if (z == nullptr) return std::nullopt;
  std::optional<std::string> out;
  zip_stat_t st;
  if (zip_stat(z, entry.c_str(), 0, &st) == 0) {
    if (zip_file_t* f = zip_fopen(z, entry.c_str(), 0)) {
      std::string data(st.size, '\0');
      if (zip_fread(f, data.data(), st.size) == static_cast<zip_int64_t>(st.size)) out = std::move(data);
      zip_fclose(f);
    }
  }
  zip_close(z);
  return out;
}

}  // namespace ivbk::testing
