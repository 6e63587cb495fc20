#pragma once
// Paths given as text (by the page, inside an archive or a document) resolved on the text
// alone, before anything on disk is touched, so that a folder below a base never turns
// into one beside or above it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ivbk {

// The steps of a relative path: split at "/" and "\" (archives and pages made on Windows
// use either), empty and "." steps dropped, ".." taking back the step before it. None when
// a ".." would climb above the start. A ".." only counts as a whole step: "a..b" is a name.
//
// Nothing here counts as absolute: a leading separator is only an empty first step and a
// drive letter ("C:") an ordinary name. Whether a path that starts at a root is refused,
// resolved from the root or taken as relative is the caller's rule (see startsAtRoot).
std::optional<std::vector<std::string>> pathSteps(std::string_view path);

// The path starts with "/" or "\".
bool startsAtRoot(std::string_view path);

// The steps joined with "/"; empty for none.
std::string joinSteps(const std::vector<std::string>& steps);

}  // namespace ivbk
