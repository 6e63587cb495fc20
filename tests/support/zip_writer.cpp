/*
 * Writes a ZIP archive from a list of entries, adding folders for names ending in a slash and
 * files otherwise, and stamps each entry with Unix type and permission bits.
 */
#include "support/zip_writer.h"

#include <zip.h>

#include <stdexcept>

namespace ivbk::testing {

void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_int64_t index = -1;
    if (e.name.ends_with('/')) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The buffer is not copied; libzip reads it at zip_close, while entries is still alive. If
      // the add fails, the source stays unowned and is freed here.
      zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) zip_source_free(src);
    }
    if (index < 0) throw std::runtime_error("zip add failed: " + e.name);
    // The high 16 bits of the external attributes hold the Unix mode, so a 0644 file is stored as
    // 0100644 << 16.
    const unsigned type = e.name.ends_with('/') ? 0040000u : 0100000u;
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     (type | e.mode) << 16);
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    throw std::runtime_error("zip_close failed");
  }
}

}  // namespace ivbk::testing
