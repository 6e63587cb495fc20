#include "app/files.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "app/library.h"
#include "common/mime.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/files.h"

namespace ivbk::app {

namespace fs = std::filesystem;

namespace {

// A plain file name: not empty of meaning as a path step and free of separators.
bool isPlainName(const std::string& name) {
  return name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The steps of a relative sub-folder (see pathSteps); refuses an absolute sub-folder or
// one whose ".." steps would climb out.
Result<std::vector<std::string>> subDirSteps(const std::string& subDir) {
  if (startsAtRoot(subDir)) return fail("子目录不能是绝对路径: " + subDir);
  auto steps = pathSteps(subDir);
  if (!steps) return fail("子目录超出目标文件夹: " + subDir);
  return std::move(*steps);
}

// The library's lock for one file's steps; none without a keeper.
std::unique_lock<std::mutex> hold(const RecordKeeper& keeper) {
  return keeper.lock != nullptr ? std::unique_lock(*keeper.lock) : std::unique_lock<std::mutex>();
}

// One move between its note and its record step. When the file stays, the note is
// cleared; when the record cannot follow, the file goes back, so that a file and its
// record never part.
Result<> keptMove(const RecordKeeper& keeper, const std::string& from, const std::string& to,
                  const std::function<Result<>()>& moveFile, const std::function<Result<>()>& moveBack) {
  std::optional<int64_t> noted;
  if (keeper.note) {
    auto n = keeper.note(from, to);
    if (!n) return wrap("迁移发票记录失败", n.error());
    noted = *n;
  }
  auto forget = [&] {
    if (noted && keeper.forget) keeper.forget(*noted);
  };
  if (auto moved = moveFile(); !moved) {
    forget();
    return moved;
  }
  if (!noted || !keeper.carry) return {};
  auto carried = keeper.carry(*noted, to);
  if (carried) return {};
  if (auto back = moveBack(); !back) {
    // The note stays: the next start finishes the record step by what it finds on disk.
    return fail(fmt::format("{}；{}", wrapped("迁移发票记录失败", carried.error()), wrapped("文件未能移回原处", back.error())));
  }
  forget();
  return wrap("迁移发票记录失败", carried.error());
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != ' ') clean += c;
  }
  if (clean.size() % 4 != 0) return fail("Base64 内容不正确");
  std::string out(clean.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return fail("Base64 内容不正确");
  size_t len = static_cast<size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes.
  if (!clean.empty() && clean.back() == '=') --len;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

Result<FileContent> readFileBase64(const FolderGuard& library, const std::string& path) {
  auto file = library.openRegular(path);
  if (!file) return wrap("读取文件失败", file.error());
  auto bytes = platform::readAll(*file);
  if (!bytes) return wrap("读取文件失败", bytes.error());
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Only an invoice file goes to the page with a type of its own: another file in the
  // library (a page, a drawing) stays opaque bytes that the preview never renders as such.
  const std::string_view type = isSupportedExt(path) ? mimeTypeFor(path) : kOctetStream;
  return FileContent{fs::path(path).filename().string(), std::string(type), base64Encode(view)};
}

Result<std::string> renameFile(const FolderGuard& library, const std::string& oldPath, const std::string& newName,
                               const RecordKeeper& keeper) {
  if (newName.empty()) return fail("文件名不能为空");
  if (hasNul(newName)) return fail("文件名中含有空字符: " + shownText(newName));
  if (!isPlainName(newName)) return fail("文件名不能包含路径: " + newName);
  const auto held = hold(keeper);
  auto src = library.entry(oldPath);
  if (!src) return wrap("重命名失败", src.error());
  const std::string targetName = newName + fileExtension(src->name);
  const std::string target = (src->parent / targetName).string();
  // The name it already has: nothing to move, and not a clash with itself.
  if (targetName == src->name) return target;
  if (platform::entryExistsAt(src->dir, targetName)) return fail("目标文件已存在: " + targetName);
  auto moved = keptMove(
      keeper, oldPath, target,
      [&]() -> Result<> {
        if (auto r = platform::renameNoReplaceAt(src->dir, src->name, src->dir, targetName); !r) {
          // Something outside the program took the name between the check and the rename.
          if (platform::entryExistsAt(src->dir, targetName) && platform::entryExistsAt(src->dir, src->name)) {
            return fail("目标文件已存在: " + targetName);
          }
          return wrap("重命名失败", r.error());
        }
        return {};
      },
      [&] { return platform::renameNoReplaceAt(src->dir, targetName, src->dir, src->name); });
  if (!moved) return std::unexpected(moved.error());
  return target;
}

std::vector<RenameResult> batchRename(const FolderGuard& library, const std::vector<RenameItem>& items,
                                      const RecordKeeper& keeper) {
  std::vector<RenameResult> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    RenameResult row{item.OldPath, "", ""};
    if (auto r = renameFile(library, item.OldPath, item.NewName, keeper)) {
      row.NewPath = *r;
    } else {
      row.Error = r.error().message;
    }
    out.push_back(std::move(row));
  }
  return out;
}

namespace {

// One organize row: the file's new path, or the row's error text.
Result<std::string> organizeOne(const FolderGuard& library, const OrganizeItem& item, const RecordKeeper& keeper) {
  const auto held = hold(keeper);
  auto src = library.entry(item.OldPath);
  if (!src) return wrap("移动文件失败", src.error());
  if (hasNul(item.SubDir)) return wrap("创建目录失败", "路径中含有空字符: " + shownText(item.SubDir));
  auto steps = subDirSteps(item.SubDir);
  if (!steps) return std::unexpected(steps.error());
  fs::path folderText(item.BaseDir);
  for (const auto& s : *steps) folderText /= s;
  // The base folder is the library or a folder in it, and so is every step below it.
  auto base = library.folder(item.BaseDir, true);
  if (!base) return wrap("创建目录失败", base.error());
  auto dst = library.descend(std::move(*base), *steps, true, folderText.string());
  if (!dst) return wrap("创建目录失败", dst.error());

  const std::string target = (folderText / src->name).string();
  // Already in the folder it belongs in: nothing to move.
  if (fs::path(target).lexically_normal() == fs::path(item.OldPath).lexically_normal()) return target;
  if (platform::entryExistsAt(*dst, src->name)) return fail("目标文件已存在");
  auto moved = keptMove(
      keeper, item.OldPath, target,
      [&]() -> Result<> {
        if (auto r = platform::renameNoReplaceAt(src->dir, src->name, *dst, src->name); !r) {
          if (platform::entryExistsAt(*dst, src->name) && platform::entryExistsAt(src->dir, src->name)) {
            return fail("目标文件已存在");
          }
          return wrap("移动文件失败", r.error());
        }
        return {};
      },
      [&] { return platform::renameNoReplaceAt(*dst, src->name, src->dir, src->name); });
  if (!moved) return std::unexpected(moved.error());
  return target;
}

}  // namespace

std::vector<RenameResult> organizeToFolders(const FolderGuard& library, const std::vector<OrganizeItem>& items,
                                            const RecordKeeper& keeper) {
  std::vector<RenameResult> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    RenameResult row{item.OldPath, "", ""};
    if (auto r = organizeOne(library, item, keeper)) {
      row.NewPath = *r;
    } else {
      row.Error = r.error().message;
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<DeleteResult> deleteFiles(const FolderGuard& library, const std::vector<std::string>& paths,
                                      const RecordKeeper& keeper) {
  std::vector<DeleteResult> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    DeleteResult row{p, ""};
    const auto held = hold(keeper);
    auto e = library.entry(p);
    if (!e) {
      row.Error = wrapped("删除失败", e.error());
    } else if (auto r = platform::removeAt(e->dir, e->name); !r) {
      row.Error = wrapped("删除失败", r.error());
    } else if (keeper.removed) {
      keeper.removed(p);
    }
    out.push_back(std::move(row));
  }
  return out;
}

Result<std::string> saveGeneratedFile(const FolderGuard& output, const std::string& fileName,
                                      const std::string& content, const std::string& folder) {
  if (fileName.empty() || !isPlainName(fileName)) return fail("文件名不合法: " + shownText(fileName));
  const std::string trimmed = trim(folder);
  // The output folder itself is the program's own; anything else must lie inside it.
  if (auto made = platform::makeDirs(output.root(), 0755); !made) return wrap("创建保存目录失败", made.error());
  const fs::path dirText = trimmed.empty() ? output.root() : fs::path(trimmed);
  auto dir = output.folder(dirText.string(), true);
  if (!dir) return wrap("创建保存目录失败", dir.error());
  if (auto r = platform::replaceFileAt(*dir, fileName, content, 0644); !r) return wrap("保存文件失败", r.error());
  return (dirText / fileName).string();
}

Json toJson(const FileContent& c) {
  return Json{{"name", c.name}, {"mimeType", c.mimeType}, {"content", c.content}};
}

Json toJson(const std::vector<RenameResult>& rows) {
  Json arr = Json::array();
  for (const auto& r : rows) {
    Json j{{"oldPath", r.OldPath}, {"newPath", r.NewPath}};
    if (!r.Error.empty()) j["error"] = r.Error;
    arr.push_back(std::move(j));
  }
  return arr;
}

Json toJson(const std::vector<DeleteResult>& rows) {
  Json arr = Json::array();
  for (const auto& r : rows) {
    Json j{{"path", r.Path}};
    if (!r.Error.empty()) j["error"] = r.Error;
    arr.push_back(std::move(j));
  }
  return arr;
}

}  // namespace ivbk::app
