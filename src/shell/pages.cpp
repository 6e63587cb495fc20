#include "shell/pages.h"

#include <array>
#include <utility>

#include "common/text.h"

namespace ivbk::shell {

std::optional<PageFile> Pages::find(std::string_view path) const {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& f : files_) {
    if (f.path == path) return f;
  }
  return std::nullopt;
}

std::string_view mimeTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".bcmap", "application/octet-stream"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  const std::string ext = toLowerAscii(fileExtension(path));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace ivbk::shell
