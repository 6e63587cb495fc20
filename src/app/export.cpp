#include "app/export.h"

#include <xlsxwriter.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/files.h"
#include "platform/local_time.h"

namespace ivbk::app {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxColumns = 16384;
constexpr double kMaxColumnWidth = 255;

struct Column {
  std::string key;
  std::string title;
};

bool isMoneyKey(const std::string& key) { return key == "amount" || key == "tax" || key == "total"; }

// The workbook being built. The writer opens its file by name, so it writes into a fresh
// folder of our own in the temporary folder where nothing can be slipped in its way; the
// finished file is then put into the output folder without following anything there.
// However the export ends, the scratch folder goes.
class PendingWorkbook {
 public:
  PendingWorkbook() {
    if (auto dir = platform::makePrivateTempDir("ivbk-export-")) {
      scratch_ = std::move(*dir);
      wb_ = workbook_new((scratch_ / "book.xlsx").c_str());
    }
  }
  PendingWorkbook(const PendingWorkbook&) = delete;
  PendingWorkbook& operator=(const PendingWorkbook&) = delete;
  ~PendingWorkbook() {
    if (wb_ != nullptr) lxw_workbook_free(wb_);
    if (!scratch_.empty()) {
      std::error_code ec;
      fs::remove_all(scratch_, ec);
    }
  }

  lxw_workbook* get() const { return wb_; }

  // Writes the file and puts it into dir as name, replacing what had that name.
  Result<> saveAs(const platform::File& dir, const std::string& name) {
    const lxw_error saved = workbook_close(std::exchange(wb_, nullptr));
    if (saved != LXW_NO_ERROR) return fail(lxw_strerror(saved));
    auto bytes = platform::readAllBytes(scratch_ / "book.xlsx");
    if (!bytes) return std::unexpected(bytes.error());
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return platform::replaceFileAt(dir, name, view, 0644);
  }

 private:
  fs::path scratch_;
  lxw_workbook* wb_ = nullptr;
};

void logInfo(shell::Shell* sh, const std::string& m) {
  if (sh != nullptr) sh->logInfo(m);
}
void logError(shell::Shell* sh, const std::string& m) {
  if (sh != nullptr) sh->logError(m);
}

std::string exportFileName() {
  return fmt::format("发票导出_{}.xlsx", platform::formatLocalTime(std::time(nullptr), "%Y%m%d_%H%M%S"));
}

Result<std::vector<Column>> readColumns(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return fail("列定义不是 JSON 数组");
  std::vector<Column> cols;
  for (const auto& c : parsed) {
    if (!c.is_object()) return fail("列定义的元素不是对象");
    Column col;
    // A missing key or title is an empty cell; one of another kind is a mistake of the
    // caller's and is refused like any other malformed definition.
    for (auto [name, into] : {std::pair{"key", &col.key}, std::pair{"title", &col.title}}) {
      const Json* v = findKeyNoCase(c, name);
      if (v == nullptr || v->is_null()) continue;
      if (!v->is_string()) return fail(fmt::format("列定义的 {} 不是文本", name));
      *into = v->get<std::string>();
    }
    cols.push_back(std::move(col));
  }
  return cols;
}

}  // namespace

std::string columnName(int column) {
  std::string name;
  while (column > 0) {
    const int rem = (column - 1) % 26;
    name.insert(name.begin(), static_cast<char>('A' + rem));
    column = (column - 1) / 26;
  }
  return name;
}

namespace {

// Cells never hold arrays or objects from the page, but one that does must not take the
// process down: printing recurses once per level, so levels below kMaxPrintedDepth are
// written as "…".
constexpr int kMaxPrintedDepth = 32;

void printBounded(const Json& value, int depth, std::string& out) {
  if (!value.is_array() && !value.is_object()) {
    out += dumpJson(value);
    return;
  }
  const bool isArray = value.is_array();
  out += isArray ? '[' : '{';
  if (depth >= kMaxPrintedDepth) {
    if (!value.empty()) out += "…";
  } else {
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ',';
      first = false;
      if (!isArray) {
        out += dumpJson(Json(it.key()));
        out += ':';
      }
      printBounded(*it, depth + 1, out);
    }
  }
  out += isArray ? ']' : '}';
}

}  // namespace

std::string printedForm(const Json& value) {
  if (value.is_null()) return "<nil>";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float()) {
    const double v = value.get<double>();
    if (!std::isfinite(v)) return v > 0 ? "+Inf" : (v < 0 ? "-Inf" : "NaN");
    // Shortest digits in scientific form tell the decimal exponent.
    char sci[64];
    auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const std::string s(sci, res.ptr);
    const int exp = std::stoi(s.substr(s.find('e') + 1));
    if (exp < -4 || exp >= 21 || (exp >= 6)) {
      // mantissa, "e", sign, at least two exponent digits
      const std::string mant = s.substr(0, s.find('e'));
      return fmt::format("{}e{}{:02d}", mant, exp < 0 ? '-' : '+', std::abs(exp));
    }
    char fixed[400];
    auto fr = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed);
    return std::string(fixed, fr.ptr);
  }
  std::string out;
  printBounded(value, 1, out);
  return out;
}

Result<std::string> exportToExcel(const std::string& rowsText, const std::string& columnsText,
                                  const fs::path& outputDir, shell::Shell* sh) {
  logInfo(sh, "ExportToExcel 被调用");
  Json rows = Json::parse(rowsText, nullptr, false);
  if (rows.is_discarded() || !rows.is_array() ||
      std::any_of(rows.begin(), rows.end(), [](const Json& r) { return !r.is_object() && !r.is_null(); })) {
    const std::string cause = rows.is_discarded() ? "JSON 格式不正确" : "行数据不是对象数组";
    auto failed = wrap("解析行数据失败", cause);
    logError(sh, failed.error().message);
    return failed;
  }
  auto columns = readColumns(columnsText);
  if (!columns) {
    auto failed = wrap("解析列定义失败", columns.error());
    logError(sh, failed.error().message);
    return failed;
  }
  logInfo(sh, fmt::format("收到 {} 行 {} 列", rows.size(), columns->size()));
  if (rows.empty()) return fail("没有可导出的数据");

  if (auto made = platform::makeDirs(outputDir, 0755); !made) return wrap("创建输出目录失败", made.error());
  auto dir = platform::openDir(outputDir);
  if (!dir) return wrap("创建输出目录失败", dir.error());
  const std::string fileName = exportFileName();
  const fs::path target = outputDir / fileName;
  PendingWorkbook wb;
  if (wb.get() == nullptr) return wrap("保存 Excel 文件失败", "无法创建工作簿");
  lxw_worksheet* ws = workbook_add_worksheet(wb.get(), "Sheet1");
  if (ws == nullptr) return wrap("保存 Excel 文件失败", "无法创建工作表");

  lxw_format* header = workbook_add_format(wb.get());
  if (header == nullptr) return wrap("创建表头样式失败", "内存不足");
  format_set_bold(header);
  format_set_pattern(header, LXW_PATTERN_SOLID);
  format_set_bg_color(header, 0xF0F0F0);
  format_set_align(header, LXW_ALIGN_CENTER);
  format_set_align(header, LXW_ALIGN_VERTICAL_CENTER);
  lxw_format* money = workbook_add_format(wb.get());
  if (money == nullptr) return wrap("创建金额样式失败", "内存不足");
  format_set_num_format(money, "\"¥\"#,##0.00");

  const int ncols = static_cast<int>(columns->size());
  for (int n = 1; n <= ncols; ++n) {
    if (n > kMaxColumns) return wrap("表头坐标计算失败", fmt::format("列号 {} 超出工作表范围", n));
    const auto& title = (*columns)[n - 1].title;
    if (worksheet_write_string(ws, 0, static_cast<lxw_col_t>(n - 1), title.c_str(), header) != LXW_NO_ERROR) {
      logError(sh, "写入表头失败: 无法写入单元格");
    }
  }

  std::vector<size_t> widths(columns->size());
  for (int n = 0; n < ncols; ++n) widths[n] = countCodePoints((*columns)[n].title);

  for (size_t r = 0; r < rows.size(); ++r) {
    const Json& row = rows[r];
    const auto rowIndex = static_cast<lxw_row_t>(r + 1);
    for (int n = 0; n < ncols && n < kMaxColumns; ++n) {
      const auto& key = (*columns)[n].key;
      if (!row.is_object()) continue;
      auto it = row.find(key);
      if (it == row.end()) continue;
      const Json& v = *it;
      widths[n] = std::max(widths[n], countCodePoints(printedForm(v)));
      const auto col = static_cast<lxw_col_t>(n);
      if (v.is_null()) continue;
      if (v.is_number()) {
        worksheet_write_number(ws, rowIndex, col, v.get<double>(), isMoneyKey(key) ? money : nullptr);
      } else if (v.is_string()) {
        worksheet_write_string(ws, rowIndex, col, v.get_ref<const std::string&>().c_str(), nullptr);
      } else {
        worksheet_write_string(ws, rowIndex, col, printedForm(v).c_str(), nullptr);
      }
    }
  }

  worksheet_freeze_panes(ws, 1, 0);
  for (int n = 0; n < ncols && n < kMaxColumns; ++n) {
    const double width = static_cast<double>(widths[n]) + 3;
    if (width <= kMaxColumnWidth) {
      // The writer adds its cell padding (5 px of a 7 px digit) to what it stores; take it
      // off so the file records the width itself.
      worksheet_set_column(ws, static_cast<lxw_col_t>(n), static_cast<lxw_col_t>(n), width - 5.0 / 7.0, nullptr);
    }
  }

  if (auto saved = wb.saveAs(*dir, fileName); !saved) return wrap("保存 Excel 文件失败", saved.error());
  logInfo(sh, fmt::format("导出成功: {} ({} 行)", target.string(), rows.size()));
  return target.string();
}

}  // namespace ivbk::app
