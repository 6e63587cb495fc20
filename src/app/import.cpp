
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "app/confine.h"
#include "app/library.h"
#include "common/paths.h"
#include "common/text.h"
#include "parser/einvoice_xml.h"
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
    // The system would read the path only up to the NUL: another file than the one named.
    if (p.find('\0') != std::string::npos) {
      result.Errors.push_back(fmt::format("无法访问 {}: 路径中含有空字符", shownText(p)));
      continue;
    }
    auto facts = platform::fileFacts(p);
    if (!facts) {
      result.Errors.push_back(wrapped("无法访问 " + p, facts.error()));
      continue;
    }
    const fs::path path(p);
    if (facts->isDir) {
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

// The sub-folder with each of its steps made usable as a name (see usableName).
std::string usableSubDir(const std::string& subDir) {
  std::string out;
  size_t start = 0;
  while (start <= subDir.size()) {
    size_t end = subDir.find('/', start);
    if (end == std::string::npos) end = subDir.size();
    if (start > 0) out += '/';
    out += usableName(subDir.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A sub-folder that starts at a root or whose ".." steps climb out of the library.
bool isUnsafeSubDir(const std::string& subDir) { return startsAtRoot(subDir) || !pathSteps(subDir); }

// Whether two files hold the same bytes.
bool sameContent(const fs::path& a, const fs::path& b) {
  auto fa = platform::fileFacts(a), fb = platform::fileFacts(b);
  if (!fa || !fb || fa->size != fb->size) return false;
  std::ifstream ia(a, std::ios::binary), ib(b, std::ios::binary);
  std::vector<char> ba(64 * 1024), bb(64 * 1024);
  while (ia && ib) {
    ia.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    ib.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (ia.gcount() != ib.gcount() || !std::equal(ba.begin(), ba.begin() + ia.gcount(), bb.begin())) return false;
  }
  return ia.eof() && ib.eof();
}

// The name the n-th file of one name gets: name, then name(2), name(3), ...
std::string numberedName(const std::string& name, int n) {
  if (n == 1) return name;
  const std::string ext = fileExtension(name);
  return fmt::format("{}({}){}", name.substr(0, name.size() - ext.size()), n, ext);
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
    result.Errors.push_back(wrapped("创建应用库目录失败", ec.message()));
    return result;
  }
  result.Imported.emplace();

  std::vector<PendingImportFile> work;
  collect(paths, work, result);

  // Duplicates are told by the names as the files carry them (their bytes): a name made
  // usable (see usableName) may meet another file's own name, and then takes the next free
  // numbered name; it never takes a name a file of this import carries itself.
  std::set<fs::path> seen, given, claimed;
  for (const auto& item : work) {
    const std::string raw = item.srcPath.filename().string();
    if (usableSubDir(item.subDir) == item.subDir && usableName(raw) == raw) claimed.insert(lib / item.subDir / raw);
  }
  for (const auto& item : work) {
    if (isUnsafeSubDir(item.subDir)) {
      result.Errors.push_back(fmt::format("非法路径，已忽略: {}", item.srcPath.string()));
      continue;
    }
    // Names that are not UTF-8 could never be shown or named back by the page.
    const std::string subDir = usableSubDir(item.subDir);
    const std::string rawName = item.srcPath.filename().string();
    const fs::path rawTarget = lib / item.subDir / rawName;
    fs::path targetDir = lib;
    if (!subDir.empty()) targetDir /= fs::path(subDir);
    if (seen.contains(rawTarget)) {
      result.Skipped.push_back({item.srcPath.string(), "本次导入中重复"});
      continue;
    }
    const bool converted = subDir != item.subDir || usableName(rawName) != rawName;
    std::string name;
    bool inLibrary = false;
    for (int n = 1;; ++n) {
      name = numberedName(usableName(rawName), n);
      const fs::path candidate = targetDir / name;
      if (converted && (given.contains(candidate) || claimed.contains(candidate))) continue;
      if (!platform::fileFacts(candidate, platform::Links::Keep)) break;
      // The same file imported before under its converted name is in the library already.
      if (!converted || sameContent(item.srcPath, candidate)) {
        inLibrary = true;
        break;
      }
    }
    if (inLibrary) {
      seen.insert(rawTarget);
      result.Skipped.push_back({item.srcPath.string(), "已在库中"});
      continue;
    }
    const fs::path target = targetDir / name;
    // Only the XML of a fully digital invoice is an invoice file; other XML stays out.
    if (toLowerAscii(item.srcPath.extension().string()) == ".xml") {
      if (auto r = parser::checkEInvoiceXmlFile(item.srcPath); !r) {
        result.Errors.push_back(wrapped("未导入 " + item.srcPath.filename().string(), r.error()));
        continue;
      }
    }
    fs::create_directories(targetDir, ec);
    if (ec) {
      result.Errors.push_back(wrapped("创建目录失败 " + targetDir.string(), ec.message()));
      continue;
    }
    if (auto r = copyFileInto(item.srcPath, target); !r) {
      result.Errors.push_back(wrapped("复制失败 " + item.srcPath.string(), r.error()));
      continue;
    }
    seen.insert(rawTarget);
    given.insert(target);
    if (converted) result.Renamed.push_back({item.srcPath.string(), target.string()});
    InvoiceFileItem file;
    file.Name = name;
    file.Path = target.string();
    file.SubDir = subDir;
    file.Extension = toLowerAscii(fileExtension(file.Name));
    fillFileFacts(target, file);
    result.Imported->push_back(std::move(file));
  }
  sortInvoiceItems(*result.Imported);
  return result;
}

}  // namespace ivbk::app
