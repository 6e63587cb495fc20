#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "app/library.h"
#include "common/text.h"
#include "platform/files.h"

namespace ivbk::app {

namespace fs = std::filesystem;

namespace {

struct PendingImportFile {
  fs::path srcPath;
  std::string subDir;  // "/"-separated, empty for the library's top level
};

std::string slashRelative(const fs::path& dir, const fs::path& base) {
  std::string out;
  for (const auto& part : dir.lexically_relative(base)) {
    if (part == ".") continue;
    if (!out.empty()) out += '/';
    out += part.string();
  }
  return out;
}

void collect(const std::vector<std::string>& paths, std::vector<PendingImportFile>& work, ImportResult& result) {
  for (const auto& given : paths) {
    const std::string p = trim(given);
    if (p.empty()) continue;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      result.Errors.push_back(fmt::format("无法访问 {}: {}", p, std::strerror(errno)));
      continue;
    }
    const fs::path path(p);
    if (S_ISDIR(st.st_mode)) {
      // A path like "a/b/" has an empty file name; its folder name is the last real part.
      const std::string folderName = path.has_filename() ? path.filename().string()
                                                         : path.parent_path().filename().string();
      const fs::path root = path;
      (void)platform::walkSorted(root, [&](const fs::path& entry, const platform::WalkEntry& info) {
        if (info.isDir || !isSupportedExt(info.name)) return;
        std::string sub = folderName;
        const std::string deeper = slashRelative(entry.parent_path(), root);
        if (!deeper.empty()) sub += "/" + deeper;
        work.push_back({entry, std::move(sub)});
      });
    } else if (isSupportedExt(path.filename().string())) {
      work.push_back({path, ""});
    } else {
      result.Errors.push_back(fmt::format("不支持的文件类型: {}", path.filename().string()));
    }
  }
}

bool isUnsafeSubDir(const std::string& subDir) {
  return subDir.find("..") != std::string::npos || (!subDir.empty() && (subDir[0] == '/' || subDir[0] == '\\'));
}

}  // namespace

ImportResult importInto(const Result<fs::path>& libraryDir, const std::vector<std::string>& paths) {
  ImportResult result;
  if (!libraryDir) {
    result.Errors.push_back(libraryDir.error().message);
    return result;
  }
  const fs::path& lib = *libraryDir;
  result.LibraryDir = lib.string();
  std::error_code ec;
  fs::create_directories(lib, ec);
  if (ec) {
    result.Errors.push_back("创建应用库目录失败: " + ec.message());
    return result;
  }
  result.Imported.emplace();

  std::vector<PendingImportFile> work;
  collect(paths, work, result);

  std::set<fs::path> seen;
  for (const auto& item : work) {
    if (isUnsafeSubDir(item.subDir)) {
      result.Errors.push_back(fmt::format("非法路径，已忽略: {}", item.srcPath.string()));
      continue;
    }
    fs::path targetDir = lib;
    if (!item.subDir.empty()) targetDir /= fs::path(item.subDir);
    const fs::path target = targetDir / item.srcPath.filename();
    if (seen.contains(target)) {
      result.Skipped.push_back({item.srcPath.string(), "本次导入中重复"});
      continue;
    }
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
      seen.insert(target);
      result.Skipped.push_back({item.srcPath.string(), "已在库中"});
      continue;
    }
    fs::create_directories(targetDir, ec);
    if (ec) {
      result.Errors.push_back(fmt::format("创建目录失败 {}: {}", targetDir.string(), ec.message()));
      continue;
    }
    if (auto r = copyFileInto(item.srcPath, target); !r) {
      result.Errors.push_back(fmt::format("复制失败 {}: {}", item.srcPath.string(), r.error().message));
      continue;
    }
    seen.insert(target);
    InvoiceFileItem file;
    file.Name = target.filename().string();
    file.Path = target.string();
    file.SubDir = item.subDir;
    file.Extension = toLowerAscii(fileExtension(file.Name));
    fillFileFacts(target, file);
    result.Imported->push_back(std::move(file));
  }
  sortInvoiceItems(*result.Imported);
  return result;
}

}  // namespace ivbk::app
