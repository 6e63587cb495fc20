#pragma once
// Reading, renaming, moving, deleting and saving files on the page's behalf.
#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace ivbk::app {

struct RenameItem {
  std::string OldPath;
  std::string NewName;  // base name without extension
};

struct OrganizeItem {
  std::string OldPath;
  std::string SubDir;   // relative, "/" or "\" separated
  std::string BaseDir;
};

struct RenameResult {
  std::string OldPath;
  std::string NewPath;
  std::string Error;
};

struct DeleteResult {
  std::string Path;
  std::string Error;
};

struct FileContent {
  std::string name;
  std::string mimeType;
  std::string content;  // standard Base64 with padding
};

std::string mimeTypeFor(const std::string& path);
Result<FileContent> readFileBase64(const std::string& path);
Result<std::string> renameFile(const std::string& oldPath, const std::string& newName);
std::vector<RenameResult> batchRename(const std::vector<RenameItem>& items);
std::vector<RenameResult> organizeToFolders(const std::vector<OrganizeItem>& items);
std::vector<DeleteResult> deleteFiles(const std::vector<std::string>& paths);
// Writes content into folder (the output folder when blank); the caller reveals the file.
Result<std::string> saveGeneratedFile(const std::string& fileName, const std::string& content,
                                      const std::string& folder);

std::string base64Encode(std::string_view bytes);
Result<std::string> base64Decode(std::string_view text);

Json toJson(const FileContent& c);
Json toJson(const std::vector<RenameResult>& rows);
Json toJson(const std::vector<DeleteResult>& rows);
RenameItem renameItemFromJson(const Json& j);
OrganizeItem organizeItemFromJson(const Json& j);

}  // namespace ivbk::app
