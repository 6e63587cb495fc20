/*
 * Splits a path given as text into normalised steps and joins steps back with forward slashes.
 */
#include "common/paths.h"

namespace ivbk {

std::optional<std::vector<std::string>> pathSteps(std::string_view path) {
  std::vector<std::string> steps;
  size_t start = 0;
  // The loop runs up to and including size(), so the step after the last separator is seen. e.g.
  // "a/./b/../c" gives [a, c], and "a/../../x" gives none.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view step = path.substr(start, end - start);
    if (step == "..") {
      if (steps.empty()) return std::nullopt;
      steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.emplace_back(step);
    }
    start = end + 1;
  }
  return steps;
}

bool startsAtRoot(std::string_view path) { return !path.empty() && (path.front() == '/' || path.front() == '\\'); }

std::string joinSteps(const std::vector<std::string>& steps) {
  std::string out;
  for (const auto& s : steps) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

}  // namespace ivbk
