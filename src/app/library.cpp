/*
 * Decides which library files count as invoice files, makes their names showable, and builds their
 * listing entries with size and time text. listLibrary walks the library folder, fills one
 * InvoiceFileItem per supported file, drops entries whose name or sub-folder is not UTF-8, and
 * sorts them with sortInvoiceItems. The import code copies files in through copyFileInto and fills
 * entries through fillFileFacts. The entries then go to the page either through toJson or as text
 * through filesJsonText, both with the same keys.
 */
#include "app/library.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "common/json_text.h"
#include "common/text.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/local_time.h"

namespace ivbk::app {

namespace fs = std::filesystem;

bool isSupportedExt(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kSupported = {".pdf", ".png", ".jpg", ".jpeg", ".ofd", ".xml"};
  // The extension is lowered first, so "a.PDF" matches ".pdf".
  const std::string ext = toLowerAscii(fileExtension(name));
  return std::find(kSupported.begin(), kSupported.end(), ext) != kSupported.end();
}

std::string usableName(const std::string& raw) {
  // Valid UTF-8 is kept; otherwise a GB18030 reading is tried; only if that fails are the bad
  // bytes replaced with "_".
  if (isValidUtf8(raw)) return raw;
  if (auto gb = platform::decodeGb18030(raw)) return *gb;
  return replaceInvalidUtf8(raw, "_");
}

std::string loggablePath(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size();) {
    const size_t start = i;
    const char32_t c = decodeUtf8(path, i);
    // A real U+FFFD takes three bytes in UTF-8; a U+FFFD from any other length marks bytes that
    // did not decode, and only the byte at start is shown as \xNN before decoding goes on from i.
    if (c == 0xFFFD && i - start != 3) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(path[start]));
    } else {
      out.append(path.substr(start, i - start));
    }
  }
  return out;
}

std::string formatFileSize(int64_t bytes) {
  // printf rounds an exact half to the even neighbour, as the sizes are meant to read.
  char buf[64];
  // Worked numbers: 1023 gives "1023 B"; 1536 is 1.5 KB and prints "2 KB"; 2560 is 2.5 KB and
  // prints "2 KB"; 1048576 gives "1.0 MB".
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
  } else if (bytes < 1048576) {
    std::snprintf(buf, sizeof buf, "%.0f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  }
  return buf;
}

void sortInvoiceItems(std::vector<InvoiceFileItem>& items) {
  // Each name is lowered once rather than at every comparison, and the items then move
  // into their places along each cycle of the order, without a second list.
  struct Key {
    std::string subDir;
    std::string name;
    size_t at;
  };
  std::vector<Key> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keys.push_back({toLowerAscii(items[i].SubDir), toLowerAscii(items[i].Name), i});
  // Items with the very same sub-folder order by lowered name; the top level (empty sub-folder)
  // comes before any sub-folder; other sub-folders order by lowered text.
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (items[a.at].SubDir == items[b.at].SubDir) return a.name < b.name;
    if (a.subDir.empty()) return true;
    if (b.subDir.empty()) return false;
    return a.subDir < b.subDir;
  });
  std::vector<size_t> from(keys.size());  // place i takes the item now at from[i]
  for (size_t i = 0; i < keys.size(); ++i) from[i] = keys[i].at;
  // Example: from = [2,0,1]. At start 0, place 0 takes item 2 and place 2 takes item 1. from[1] is
  // 0, so the saved first item lands in place 1. Setting from[at] = at marks each place as done,
  // so later starts skip it.
  for (size_t start = 0; start < from.size(); ++start) {
    if (from[start] == start) continue;
    InvoiceFileItem first = std::move(items[start]);
    size_t at = start;
    while (from[at] != start) {
      const size_t next = from[at];
      items[at] = std::move(items[next]);
      from[at] = at;
      at = next;
    }
    items[at] = std::move(first);
    from[at] = at;
  }
}

Result<> copyFile(const fs::path& source, const fs::path& target) {
  auto in = platform::openRegularFile(source);
  if (!in) return wrap("打开源文件失败", in.error());
  // Replace mode overwrites whatever is at target, which copyFileInto makes a temporary name.
  auto out = platform::createFile(target, 0666, platform::Create::Replace);
  if (!out) return wrap("创建目标文件失败", out.error());
  if (auto r = platform::copyAll(in->fd(), out->fd()); !r) return wrap("复制文件内容失败", r.error());
  return {};
}

Result<> copyFileInto(const fs::path& source, const fs::path& target) {
  // The copy goes to a temporary sibling and is renamed into place without replacing, so the
  // target name only appears once the copy is whole and an existing file there is kept. On either
  // failure the partial file is removed and the first error is returned.
  const fs::path part = platform::temporarySibling(target);
  if (auto r = copyFile(source, part); !r) {
    std::error_code ec;
    fs::remove(part, ec);
    return r;
  }
  if (auto r = platform::renameNoReplace(part, target); !r) {
    std::error_code ec;
    fs::remove(part, ec);
    return r;
  }
  return {};
}

// Takes size and time already known, as the walk gives them, without asking the file system again.
static void fillFileFacts(uint64_t size, int64_t modifiedSeconds, InvoiceFileItem& item) {
  item.Size = static_cast<int64_t>(size);
  item.SizeText = formatFileSize(item.Size);
  item.ModTime = platform::formatLocalMinute(modifiedSeconds);
}

// Returns false when the file's facts cannot be read, leaving the item unchanged.
bool fillFileFacts(const fs::path& file, InvoiceFileItem& item) {
  auto facts = platform::fileFacts(file);
  if (!facts) return false;
  fillFileFacts(facts->size, facts->modifiedSeconds, item);
  return true;
}

static std::string slashPath(const fs::path& relative) {
  std::string out;
  for (const auto& part : relative) {
    if (part == ".") continue;
    if (!out.empty()) out += '/';
    out += part.string();
  }
  return out;
}

std::string subDirOf(const fs::path& file, const fs::path& root) {
  // Example: root /lib and file /lib/a/b/x.pdf give "a/b"; a file directly in /lib gives "".
  const fs::path rel = file.parent_path().lexically_relative(root);
  if (rel.empty() || rel == ".") return {};
  return slashPath(rel);
}

Result<std::optional<std::vector<InvoiceFileItem>>> listLibrary(const fs::path& dir,
                                                                std::vector<std::string>* unlistable) {
  if (auto facts = platform::fileFacts(dir); !facts) {
    // A library folder that does not exist lists as an empty array, while an existing folder with
    // no listed files gives nullopt, which the page receives as null.
    if (platform::isNotFound(facts.error())) return std::vector<InvoiceFileItem>{};
    return wrap("读取应用库失败", facts.error());
  }
  std::vector<InvoiceFileItem> items;
  // The files of one folder come together: its sub-folder is worked out once.
  fs::path folder;
  std::string folderSubDir;
  auto walked = platform::walkSorted(dir, [&](const fs::path& path, const platform::WalkEntry& entry) {
    if (entry.isDir || !isSupportedExt(entry.name)) return;
    InvoiceFileItem item;
    item.Name = entry.name;
    item.Path = path.string();
    // A regular file is known from the walk; a link is followed to what it names.
    if (entry.isRegular) {
      fillFileFacts(entry.size, entry.modifiedSeconds, item);
    } else if (!fillFileFacts(path, item)) {
      // A link whose target cannot be read is left out of the listing.
      return;
    }
    item.Extension = toLowerAscii(fileExtension(entry.name));
    // The sub-folder text is worked out again only when the parent changes.
    if (fs::path parent = path.parent_path(); parent.native() != folder.native()) {
      folderSubDir = slashPath(parent.lexically_relative(dir));
      folder = std::move(parent);
    }
    item.SubDir = folderSubDir;
    // The page would get such a name with replacement characters and could never name
    // the file back; better not to offer it at all.
    if (!isValidUtf8(item.Name) || !isValidUtf8(item.SubDir)) {
      if (unlistable != nullptr) unlistable->push_back(item.Path);
      return;
    }
    items.push_back(std::move(item));
  });
  if (!walked) return wrap("扫描应用库失败", walked.error());
  if (items.empty()) return std::nullopt;
  sortInvoiceItems(items);
  return items;
}

Json toJson(const InvoiceFileItem& item) {
  return Json{{"name", item.Name},       {"path", item.Path},           {"size", item.Size},
              {"sizeText", item.SizeText}, {"modTime", item.ModTime}, {"extension", item.Extension},
              {"subDir", item.SubDir}};
}

std::string filesJsonText(const std::optional<std::vector<InvoiceFileItem>>& items) {
  if (!items) return "null";
  // Room for every entry at once: a library's listing is megabytes, and growing it step by
  // step would copy it again at each step.
  size_t room = 2;
  // The 96 per entry is an estimate for keys, quotes, commas and the size's digits; reserve only
  // sets capacity, so escaped characters still just grow the string.
  for (const auto& item : *items) {
    room += 96 + item.Name.size() + item.Path.size() + item.SizeText.size() + item.ModTime.size() +
            item.Extension.size() + item.SubDir.size();
  }
  std::string out;
  out.reserve(room);
  out += '[';
  for (const auto& item : *items) {
    // A size above one means an entry already follows '['.
    if (out.size() > 1) out += ',';
    // The keys and their order match toJson for a single item.
    out += R"({"name":)";
    appendJsonString(out, item.Name);
    out += R"(,"path":)";
    appendJsonString(out, item.Path);
    out += R"(,"size":)";
    out += std::to_string(item.Size);
    out += R"(,"sizeText":)";
    appendJsonString(out, item.SizeText);
    out += R"(,"modTime":)";
    appendJsonString(out, item.ModTime);
    out += R"(,"extension":)";
    appendJsonString(out, item.Extension);
    out += R"(,"subDir":)";
    appendJsonString(out, item.SubDir);
    out += '}';
  }
  out += ']';
  return out;
}

Json toJson(const std::optional<std::vector<InvoiceFileItem>>& items) {
  if (!items) return nullptr;
  Json arr = Json::array();
  for (const auto& item : *items) arr.push_back(toJson(item));
  return arr;
}

Json toJson(const ImportResult& result) {
  Json skipped = Json::array();
  for (const auto& s : result.Skipped) skipped.push_back(Json{{"path", s.Path}, {"reason", s.Reason}});
  Json renamed = Json::array();
  for (const auto& r : result.Renamed) renamed.push_back(Json{{"path", r.Path}, {"newPath", r.NewPath}});
  // An Imported left empty becomes null rather than [], as when the library folder could not be
  // made.
  return Json{{"libraryDir", result.LibraryDir},
              {"imported", toJson(result.Imported)},
              {"skipped", std::move(skipped)},
              {"errors", result.Errors},
              {"renamed", std::move(renamed)}};
}

}  // namespace ivbk::app
