/*
 * Reads every regular file below a folder that must hold index.html into memory, then builds the
 * PageFile table whose views point into the held strings.
 */
#include "shell/page_dir.h"

#include <system_error>

#include "platform/files.h"

namespace ivbk::shell {

Result<PageDir> PageDir::load(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(dir / "index.html", ec)) {
    return fail("页面目录中没有 index.html: " + dir.string());
  }
  PageDir out;
  // A failed step of the walk stops it with ec set, which is reported below instead of returning a
  // partial table.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto data = platform::readAllBytes(it->path());
    if (!data) return wrap("读取页面文件失败", data.error());
    out.paths_.push_back("/" + it->path().lexically_relative(dir).generic_string());
    out.bytes_.emplace_back(data->begin(), data->end());
  }
  if (ec) return wrap("读取页面目录失败", ec.message());
  // The strings no longer move once both lists are complete.
  for (size_t i = 0; i < out.paths_.size(); ++i) out.table_.push_back({out.paths_[i], out.bytes_[i]});
  return out;
}

}  // namespace ivbk::shell
