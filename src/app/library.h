#pragma once
// The library folder: the files imported into it and how they are listed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace ivbk::app {

struct InvoiceFileItem {
  std::string Name;
  std::string Path;
  int64_t Size = 0;
  std::string SizeText;
  std::string ModTime;
  std::string Extension;
  std::string SubDir;
};

struct ImportSkipItem {
  std::string Path;
  std::string Reason;
};

// A file imported under another name because its own was not UTF-8.
struct ImportNameChange {
  std::string Path;     // the source path as given
  std::string NewPath;  // where it is in the library
};

struct ImportResult {
  std::string LibraryDir;
  std::optional<std::vector<InvoiceFileItem>> Imported;  // null only after an early failure
  std::vector<ImportSkipItem> Skipped;
  std::vector<std::string> Errors;
  std::vector<ImportNameChange> Renamed;  // in processing order
};

bool isSupportedExt(std::string_view name);
// A file or folder name the page can show and send back: valid UTF-8 stays as it is;
// otherwise its GB18030 reading (names from archives made on Windows) when the bytes are
// clean GB18030, else the name with every byte that is not UTF-8 replaced by "_".
std::string usableName(const std::string& raw);
// A path for a log line, each byte that is not UTF-8 written as \xNN.
std::string loggablePath(std::string_view path);
std::string formatFileSize(int64_t bytes);
void sortInvoiceItems(std::vector<InvoiceFileItem>& items);
// Copies all bytes of a regular source file into target, creating or truncating it; pipes
// and devices are refused without waiting on them.
Result<> copyFile(const std::filesystem::path& source, const std::filesystem::path& target);
// Copies to a temporary name beside target and renames it into place only when complete;
// never replaces an existing target.
Result<> copyFileInto(const std::filesystem::path& source, const std::filesystem::path& target);

// Fills Size, SizeText and ModTime from the file's information; false when unreadable.
bool fillFileFacts(const std::filesystem::path& file, InvoiceFileItem& item);

// The folder of file relative to root with "/" separators; empty at the top of root or
// when no relative path exists.
std::string subDirOf(const std::filesystem::path& file, const std::filesystem::path& root);

// Lists every supported file under dir (recursively, lexical order). A file whose path
// below dir is not valid UTF-8 could not be named by the page: it is left out and its
// path added to unlistable when given.
Result<std::optional<std::vector<InvoiceFileItem>>> listLibrary(const std::filesystem::path& dir,
                                                                std::vector<std::string>* unlistable = nullptr);

// The whole import; the caller holds the import lock.
ImportResult importInto(const Result<std::filesystem::path>& libraryDir, const std::vector<std::string>& paths);

Json toJson(const InvoiceFileItem& item);
Json toJson(const ImportResult& result);
Json toJson(const std::optional<std::vector<InvoiceFileItem>>& items);
// The same list as JSON text, written without a tree: a library's listing is long.
std::string filesJsonText(const std::optional<std::vector<InvoiceFileItem>>& items);

}  // namespace ivbk::app
