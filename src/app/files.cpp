#include "app/files.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/folders.h"
#include "common/text.h"
#include "platform/files.h"

namespace ivbk::app {

namespace fs = std::filesystem;

namespace {

bool existsAt(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// A plain file name: not empty of meaning as a path step and free of separators.
bool isPlainName(const std::string& name) {
  return name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Joins base with a relative sub-folder given with "/" or "\" separators; refuses an
// absolute sub-folder or one whose ".." steps would climb out of base.
Result<fs::path> joinInside(const fs::path& base, const std::string& subDir) {
  if (!subDir.empty() && (subDir[0] == '/' || subDir[0] == '\\')) return fail("子目录不能是绝对路径: " + subDir);
  fs::path out = base;
  int depth = 0;
  size_t start = 0;
  while (start <= subDir.size()) {
    size_t end = subDir.find_first_of("/\\", start);
    if (end == std::string::npos) end = subDir.size();
    const std::string part = subDir.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return fail("子目录超出目标文件夹: " + subDir);
      out = out.parent_path();
    } else if (!part.empty() && part != ".") {
      ++depth;
      out /= part;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string mimeTypeFor(const std::string& path) {
  const std::string ext = toLowerAscii(fileExtension(fs::path(path).filename().string()));
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".ofd") return "application/ofd";
  return "application/octet-stream";
}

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

Result<FileContent> readFileBase64(const std::string& path) {
  auto bytes = platform::readAllBytes(path);
  if (!bytes) return wrap("读取文件失败", bytes.error());
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return FileContent{fs::path(path).filename().string(), mimeTypeFor(path), base64Encode(view)};
}

Result<std::string> renameFile(const std::string& oldPath, const std::string& newName) {
  if (newName.empty()) return fail("文件名不能为空");
  if (!isPlainName(newName)) return fail("文件名不能包含路径: " + newName);
  const fs::path old(oldPath);
  const std::string targetName = newName + fileExtension(old.filename().string());
  const fs::path target = old.parent_path() / targetName;
  if (existsAt(target)) return fail("目标文件已存在: " + targetName);
  if (auto r = platform::renameNoReplace(old, target); !r) {
    // Someone took the name between the check and the rename.
    if (existsAt(target) && existsAt(old)) return fail("目标文件已存在: " + targetName);
    return wrap("重命名失败", r.error());
  }
  return target.string();
}

std::vector<RenameResult> batchRename(const std::vector<RenameItem>& items) {
  std::vector<RenameResult> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    RenameResult row{item.OldPath, "", ""};
    if (auto r = renameFile(item.OldPath, item.NewName)) {
      row.NewPath = *r;
    } else {
      row.Error = r.error().message;
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<RenameResult> organizeToFolders(const std::vector<OrganizeItem>& items) {
  std::vector<RenameResult> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    RenameResult row{item.OldPath, "", ""};
    auto folder = joinInside(fs::path(item.BaseDir), item.SubDir);
    if (!folder) {
      row.Error = folder.error().message;
      out.push_back(std::move(row));
      continue;
    }
    const fs::path target = *folder / fs::path(item.OldPath).filename();
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) {
      row.Error = "创建目录失败: " + ec.message();
    } else if (existsAt(target)) {
      row.Error = "目标文件已存在";
    } else if (auto r = platform::renameNoReplace(item.OldPath, target); !r) {
      row.Error = (existsAt(target) && existsAt(item.OldPath)) ? "目标文件已存在" : "移动文件失败: " + r.error().message;
    } else {
      row.NewPath = target.string();
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<DeleteResult> deleteFiles(const std::vector<std::string>& paths) {
  std::vector<DeleteResult> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    DeleteResult row{p, ""};
    if (std::remove(p.c_str()) != 0) row.Error = std::string("删除失败: ") + std::strerror(errno);
    out.push_back(std::move(row));
  }
  return out;
}

Result<std::string> saveGeneratedFile(const std::string& fileName, const std::string& content,
                                      const std::string& folder) {
  if (fileName.empty() || !isPlainName(fileName)) return fail("文件名不合法: " + fileName);
  const std::string trimmed = trim(folder);
  const fs::path dir = trimmed.empty() ? downloadDir() : fs::path(trimmed);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return wrap("创建保存目录失败", ec.message());
  const fs::path target = dir / fileName;
  std::ofstream outFile(target, std::ios::binary | std::ios::trunc);
  if (!outFile) return wrap("保存文件失败", std::strerror(errno));
  outFile.write(content.data(), static_cast<std::streamsize>(content.size()));
  outFile.close();
  if (!outFile) return wrap("保存文件失败", std::strerror(errno));
  fs::permissions(target, fs::perms(0644), fs::perm_options::replace, ec);
  return target.string();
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

static std::string stringField(const Json& j, const char* key) {
  if (const Json* v = findKeyNoCase(j, key); v != nullptr && v->is_string()) return v->get<std::string>();
  return {};
}

RenameItem renameItemFromJson(const Json& j) { return {stringField(j, "oldPath"), stringField(j, "newName")}; }
OrganizeItem organizeItemFromJson(const Json& j) {
  return {stringField(j, "oldPath"), stringField(j, "subDir"), stringField(j, "baseDir")};
}

}  // namespace ivbk::app
