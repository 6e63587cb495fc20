#pragma once
// The geometry of a merged print: paper, the slots of a sheet, and the summary sheets.
#include <string>
#include <vector>

#include "app/print.h"
#include "common/error.h"
#include "parser/pdfwrite.h"

namespace ivbk::app {

// Room kept free at every edge of the paper; printers cannot print up to the edge.
inline constexpr double kPaperMargin = 8 * parser::kPointsPerMm;

struct SheetLayout {
  double width = 0, height = 0;           // the sheet, in points
  std::vector<parser::PdfRect> slots;     // in reading order
  std::vector<double> cutX, cutY;         // dashed cut lines across the whole sheet
};

// The sheet for perSheet invoices on the paper: 1 and 2 on portrait paper (2 one above the
// other), 4 as 2 × 2 on landscape paper.
SheetLayout sheetLayout(int perSheet, const std::string& paper, bool cutLines);

// Portrait size of the paper, in points.
parser::PdfRect paperSize(const std::string& paper);

// Every character the summary sheets write, for cutting the font down to them.
std::string summaryText(const PrintSummary& summary, const std::string& madeAt);

// Draws the summary sheets (title, sums, per-type sums, the table continued over its pages
// with "第 n 页 / 共 m 页", the signature lines on the last).
Result<> drawSummary(parser::PdfWriter& out, const parser::PdfFont& font, const PrintSummary& summary,
                     const std::string& paper, const std::string& madeAt);

}  // namespace ivbk::app
