/*
 * Maps a path's extension to a content type by a linear search of a fixed table. The extension is
 * lower-cased first, so "SCAN.PDF" finds application/pdf.
 */
#include "common/mime.h"

#include <string>
#include <utility>

#include "common/text.h"

namespace ivbk {

std::string_view mimeTypeFor(std::string_view path) {
  // Each extension appears once, so the order of entries does not change any result.
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      // Page files
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".bcmap", kOctetStream},
      {".txt", "text/plain; charset=utf-8"},
      // Invoice files (the pictures are page files too)
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ofd", "application/ofd"},
      {".xml", "application/xml"},
  };
  // An empty extension, as for "README" or "a.d/file", matches no entry and falls through to
  // octet-stream.
  const std::string ext = toLowerAscii(fileExtension(path));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return kOctetStream;
}

}  // namespace ivbk
