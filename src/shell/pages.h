#pragma once
// The page files the shells serve: a table of path → bytes. The program's table is
// generated from frontend/dist at build time and carried inside the executable; tests
// hand in their own.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/mime.h"  // the content type a page file is served with

namespace ivbk::shell {

struct PageFile {
  std::string_view path;  // "/index.html", "/assets/index-3f2a.js", "/cmaps/GBK-EUC-H.bcmap"
  std::string_view data;
};

class Pages {
 public:
  explicit Pages(std::span<const PageFile> files) : files_(files) {}
  // "/" and "" mean "/index.html"; query and fragment are ignored. None when absent.
  std::optional<PageFile> find(std::string_view path) const;
  std::span<const PageFile> files() const { return files_; }

 private:
  std::span<const PageFile> files_;
};

// The table built into the program (defined by the generated source; absent from tests).
std::span<const PageFile> embeddedPageFiles();

}  // namespace ivbk::shell
