#pragma once
// Writes the rows the page shows into an .xlsx workbook in the output folder.
#include <filesystem>
#include <string>

#include "common/error.h"
#include "common/json.h"
#include "shell/shell.h"

namespace ivbk::app {

// rowsText: JSON array of objects; columnsText: JSON array of {"key","title"}.
// Logs through shell when given; returns the saved path. The caller reveals the file.
Result<std::string> exportToExcel(const std::string& rowsText, const std::string& columnsText,
                                  const std::filesystem::path& outputDir, shell::Shell* shell);

// The printed form of a cell value used for column widths: shortest round-trip numbers,
// exponent form from 1e21 down to 1e6 and below 1e-4, "<nil>" for null.
std::string printedForm(const Json& value);
// Column letters: 1 → A, 27 → AA.
std::string columnName(int column);

}  // namespace ivbk::app
