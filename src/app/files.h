#pragma once
// Reading, renaming, moving, deleting and saving files on the page's behalf.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/confine.h"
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

// What keeps a library file and its stored record together. Every move and delete runs
// under lock (the library's one lock), file step and record step together, so that two
// calls never interleave between them. A move is noted before the file is touched (note,
// giving the note's id); after it the record follows the file and the note is cleared
// (carry); when the file stayed, the note is cleared alone (forget). A deleted file's
// record goes with it (removed). Each part may be empty.
struct RecordKeeper {
  std::mutex* lock = nullptr;
  std::function<Result<int64_t>(const std::string& from, const std::string& to)> note;
  std::function<Result<>(int64_t noted, const std::string& to)> carry;
  std::function<void(int64_t noted)> forget;
  std::function<void(const std::string& path)> removed;
};

// Every method below acts only inside its guard's folder (the library, or the output
// folder for saved files) and refuses any other path with a text naming it.
Result<FileContent> readFileBase64(const FolderGuard& library, const std::string& path);
Result<std::string> renameFile(const FolderGuard& library, const std::string& oldPath, const std::string& newName,
                               const RecordKeeper& keeper = {});
std::vector<RenameResult> batchRename(const FolderGuard& library, const std::vector<RenameItem>& items,
                                      const RecordKeeper& keeper = {});
std::vector<RenameResult> organizeToFolders(const FolderGuard& library, const std::vector<OrganizeItem>& items,
                                            const RecordKeeper& keeper = {});
std::vector<DeleteResult> deleteFiles(const FolderGuard& library, const std::vector<std::string>& paths,
                                      const RecordKeeper& keeper = {});
// Writes content into folder (the output folder when blank), which must be the output
// folder or lie inside it; the caller reveals the file.
Result<std::string> saveGeneratedFile(const FolderGuard& output, const std::string& fileName,
                                      const std::string& content, const std::string& folder);

std::string base64Encode(std::string_view bytes);
Result<std::string> base64Decode(std::string_view text);

Json toJson(const FileContent& c);
Json toJson(const std::vector<RenameResult>& rows);
Json toJson(const std::vector<DeleteResult>& rows);

}  // namespace ivbk::app
