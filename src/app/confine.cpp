#include "app/confine.h"

#include <algorithm>

namespace ivbk::app {

namespace fs = std::filesystem;

namespace {

// Whether p lies in base or below it, step by step on the text (both already normal).
bool within(const fs::path& p, const fs::path& base) {
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
    // A trailing separator leaves an empty last step; it names the same folder.
    if (bi->empty() && std::next(bi) == base.end()) break;
    if (pi == p.end() || *pi != *bi) return false;
  }
  return true;
}

std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string shownText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

std::unexpected<Error> FolderGuard::refuse(std::string_view path) const {
  return fail(refusal_ + ": " + shownText(path));
}

bool FolderGuard::insideByText(const fs::path& p) const {
  const fs::path normal = p.lexically_normal();
  if (within(normal, root_.lexically_normal())) return true;
  auto real = platform::realPath(root_);
  return real && within(normal, *real);
}

Result<> FolderGuard::checkInside(const platform::File& dir, std::string_view shownPath) const {
  // The root is resolved afresh each time: it may have been made since the last call, and
  // a root that is itself reached through a link counts where it really is.
  auto rootReal = platform::realPath(root_);
  auto real = platform::realPathOf(dir);
  if (!rootReal || !real || !within(*real, *rootReal)) return refuse(shownPath);
  return {};
}

Result<FolderEntry> FolderGuard::entry(const std::string& path) const {
  if (hasNul(path)) return fail("路径中含有空字符: " + shownText(path));
  const fs::path p(withoutTrailingSeparators(path));
  const std::string name = p.filename().string();
  if (name.empty() || name == "." || name == ".." || !p.has_parent_path()) return refuse(path);
  auto dir = platform::openDir(p.parent_path());
  if (!dir) {
    if (insideByText(p)) return std::unexpected(dir.error());
    return refuse(path);
  }
  if (auto ok = checkInside(*dir, path); !ok) return std::unexpected(ok.error());
  return FolderEntry{std::move(*dir), p.parent_path(), name};
}

Result<platform::File> FolderGuard::openRegular(const std::string& path) const {
  if (hasNul(path)) return fail("路径中含有空字符: " + shownText(path));
  // Links are resolved first, so a link inside the folder to a file inside it still
  // reads; what it really leads to is then opened without following anything further.
  auto real = platform::realPath(path);
  if (!real) {
    if (insideByText(path)) return std::unexpected(real.error());
    return refuse(path);
  }
  auto e = entry(real->string());
  if (!e) {
    if (e.error().message.starts_with(refusal_)) return refuse(path);
    return std::unexpected(e.error());
  }
  return platform::openRegularFileAt(e->dir, e->name);
}

Result<platform::File> FolderGuard::folder(const std::string& path, bool create) const {
  if (hasNul(path)) return fail("路径中含有空字符: " + shownText(path));
  if (auto dir = platform::openDir(path)) {
    if (auto ok = checkInside(*dir, path); !ok) return std::unexpected(ok.error());
    return std::move(*dir);
  } else if (!create || !insideByText(path)) {
    if (insideByText(path)) return std::unexpected(dir.error());
    return refuse(path);
  }
  // Missing but inside by its text: make it step by step from the root, each step checked.
  const fs::path normal = fs::path(path).lexically_normal();
  fs::path rel = normal.lexically_relative(root_.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") {
    auto real = platform::realPath(root_);
    if (!real) return std::unexpected(real.error());
    rel = normal.lexically_relative(*real);
  }
  std::vector<std::string> parts;
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return refuse(path);
    parts.push_back(part.string());
  }
  auto root = platform::openDir(root_);
  if (!root) return std::unexpected(root.error());
  if (auto ok = checkInside(*root, path); !ok) return std::unexpected(ok.error());
  return descend(std::move(*root), parts, true, path);
}

Result<platform::File> FolderGuard::descend(platform::File from, const std::vector<std::string>& parts, bool create,
                                            const std::string& shownPath) const {
  platform::File dir = std::move(from);
  for (const auto& part : parts) {
    if (part.empty() || part == "." || part == ".." || hasNul(part) || part.find('/') != std::string::npos) {
      return refuse(shownPath);
    }
    auto next = platform::openSubDir(dir, part, create, 0755);
    if (!next) return std::unexpected(next.error());
    // A step may be a link; where it leads must still be inside.
    if (auto ok = checkInside(*next, shownPath); !ok) return std::unexpected(ok.error());
    dir = std::move(*next);
  }
  return dir;
}

}  // namespace ivbk::app
