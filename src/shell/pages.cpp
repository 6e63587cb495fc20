/*
 * Looks a path up by a linear scan after cutting query and fragment: "/?x=1" becomes "/", then
 * "/index.html".
 */
#include "shell/pages.h"

namespace ivbk::shell {

std::optional<PageFile> Pages::find(std::string_view path) const {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& f : files_) {
    if (f.path == path) return f;
  }
  return std::nullopt;
}

}  // namespace ivbk::shell
