#pragma once
// The page files read from a folder at start instead of the copy built into the program,
// so the page can be rebuilt and tried without rebuilding the program (IVBK_PAGE_DIR).
// Every file is read once; nothing outside the folder can be served later.
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"
#include "shell/pages.h"

namespace ivbk::shell {

class PageDir {
 public:
  static Result<PageDir> load(const std::filesystem::path& dir);
  std::span<const PageFile> files() const { return table_; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> bytes_;
  std::vector<PageFile> table_;
};

}  // namespace ivbk::shell
