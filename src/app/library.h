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

struct ImportResult {
  std::string LibraryDir;
  std::optional<std::vector<InvoiceFileItem>> Imported;  // null only after an early failure
  std::vector<ImportSkipItem> Skipped;
  std::vector<std::string> Errors;
};

bool isSupportedExt(std::string_view name);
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

// Lists every supported file under dir (recursively, lexical order).
Result<std::optional<std::vector<InvoiceFileItem>>> listLibrary(const std::filesystem::path& dir);

// The whole import; the caller holds the import lock.
ImportResult importInto(const Result<std::filesystem::path>& libraryDir, const std::vector<std::string>& paths);

Json toJson(const InvoiceFileItem& item);
Json toJson(const ImportResult& result);
Json toJson(const std::optional<std::vector<InvoiceFileItem>>& items);

}  // namespace ivbk::app
