#pragma once
// The shown invoices merged into one PDF to print and hand in: a summary sheet first, then
// every printed page of every invoice, one, two or four to a sheet, with cut lines and each
// slot's number. The page prepares the summary's texts; the files' pages are made by the
// recognition workers (printPagesOf), so a hostile file costs only its own slot.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/confine.h"
#include "common/error.h"
#include "common/json.h"

namespace ivbk::app {

// One row of the summary table, as shown.
struct SummaryRow {
  std::string no, date, number, seller, type, total, mark;
};

struct SummaryTypeSum {
  std::string type, count, total;
};

// The summary sheet's texts, prepared by the page; the table is already split into sheets.
struct PrintSummary {
  std::string dateRange, count, amount, tax, total, totalWords;
  std::vector<SummaryTypeSum> byType;
  std::vector<std::vector<SummaryRow>> pages;
};

struct PrintOptions {
  int perSheet = 2;          // 1, 2 or 4
  std::string paper = "A4";  // "A4" or "A5"
  bool cutLines = true;
  bool numbers = true;
  std::optional<PrintSummary> summary;
};

// The options as the page sends them (a JSON object); "合并打印参数无效: <cause>" otherwise.
Result<PrintOptions> readPrintOptions(const Json& json);

struct PrintSkip {
  std::string path;
  std::string reason;
};

struct PrintOutcome {
  std::string path;  // the PDF written
  std::vector<PrintSkip> skipped;
  int sheets = 0;
};

// The PDF of a file's printed pages, or why there is none (a worker's PrintPages job).
using PrintPagesOf = std::function<Result<std::string>(const std::string& path)>;
// Called after each file: how many are done of how many.
using PrintProgress = std::function<void(size_t done, size_t total)>;

// Writes "发票合并_<local time>.pdf" into outputDir (a new hidden file moved over the name).
// Files outside the library are skipped like unreadable ones; when every file is skipped,
// nothing is written and the error is "没有可打印的发票" with the reasons.
Result<PrintOutcome> composeInvoicePdf(const FolderGuard& library, const std::vector<std::string>& paths,
                                       const PrintOptions& options, const std::filesystem::path& outputDir,
                                       const PrintPagesOf& pagesOf, const PrintProgress& progress = {});

}  // namespace ivbk::app
