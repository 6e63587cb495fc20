/*
 * Tests the Excel export on its own and through App. printedForm gives the text used to size
 * columns, and columnName turns a 1-based column number into letters. exportToExcel parses the row
 * and column texts, writes an xlsx into the given folder, and logs its steps to a shell when one
 * is given. The tests read the workbook parts back out of the ZIP to check the styles, the frozen
 * header, the widths and the cell types. They also check that bad input leaves no file, whether it
 * is refused before the workbook starts or after.
 */
#include "app/export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/zip_reader.h"

namespace ivbk::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

TEST(ExportTest, PrintedFormsForColumnWidths) {
  const struct {
    Json value;
    std::string want;
  } cases[] = {
      {100, "100"},           {123456.78, "123456.78"}, {1234567.5, "1.2345675e+06"}, {0.0001, "0.0001"},
      {0.00001, "1e-05"},     {-2.5, "-2.5"},           {1e21, "1e+21"},              {nullptr, "<nil>"},
      {true, "true"},         {"12.50", "12.50"},       {999999, "999999"},           {1000000, "1e+06"},
      {Json::parse(R"([1,{"k":"v"}])"), R"([1,{"k":"v"}])"},
      // Printing stops 32 levels down, however deep the value goes.
      {Json::parse(std::string(40, '[') + std::string(40, ']')), std::string(32, '[') + "…" + std::string(32, ']')},
  };
  for (const auto& c : cases) EXPECT_EQ(printedForm(c.value), c.want) << c.value.dump();
  // columnName is 1-based, and 16384 is the sheet's last column, XFD.
  EXPECT_EQ(columnName(1), "A");
  EXPECT_EQ(columnName(26), "Z");
  EXPECT_EQ(columnName(27), "AA");
  EXPECT_EQ(columnName(16384), "XFD");
}

// Reads one part of the saved workbook; a missing part fails the expectation and gives empty text.
std::string xlsxPart(const std::string& path, const char* part) {
  auto data = testing::readZipEntry(path, part);
  EXPECT_TRUE(data) << part;
  return data.value_or("");
}

TEST(ExportTest, WritesHeaderStylesMoneyFormatFrozenRowAndWidths) {
  TempDir tmp;
  testing::RecordingShell shell;
  // The second row leaves out some columns, gives total as null, and holds number as a number
  // rather than text.
  const std::string rows = R"([
    {"fileName":"发票一.pdf","seller":"某某科技有限公司","number":"12345678","total":1234567.5,"amount":"12.50"},
    {"fileName":"b.pdf","total":null,"tax":3,"number":100}
  ])";
  const std::string cols = R"([{"key":"fileName","title":"文件名"},{"key":"seller","title":"销售方名称"},
    {"key":"number","title":"发票号码"},{"key":"amount","title":"金额（不含税）"},{"key":"tax","title":"税额"},
    {"key":"total","title":"价税合计"}])";
  // With a shell given, the export logs to it; the output folder is created as the file is
  // written.
  auto saved = exportToExcel(rows, cols, tmp / "out", &shell);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(fs::path(*saved).parent_path(), tmp / "out");
  EXPECT_THAT(fs::path(*saved).filename().string(), ::testing::MatchesRegex("发票导出_[0-9]{8}_[0-9]{6}\\.xlsx"));

  EXPECT_THAT(xlsxPart(*saved, "xl/workbook.xml"), HasSubstr(R"(name="Sheet1")"));
  const std::string styles = xlsxPart(*saved, "xl/styles.xml");
  // Format 164 is the first custom number-format id; the money format puts a yuan sign before a
  // thousands-grouped amount with two decimals.
  EXPECT_THAT(styles, HasSubstr(R"(<numFmt numFmtId="164" formatCode="&quot;¥&quot;#,##0.00"/>)"));
  EXPECT_THAT(styles, HasSubstr(R"(<patternFill patternType="solid"><fgColor rgb="FFF0F0F0"/>)"));
  EXPECT_THAT(styles, HasSubstr(R"(<alignment horizontal="center" vertical="center"/>)"));
  EXPECT_THAT(styles, HasSubstr("<b/>"));

  const std::string sheet = xlsxPart(*saved, "xl/worksheets/sheet1.xml");
  EXPECT_THAT(sheet, HasSubstr(R"(<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>)"));
  // Widths: title vs longest printed value, plus 3.
  EXPECT_THAT(sheet, HasSubstr(R"(<col min="1" max="1" width="10" )"));  // "发票一.pdf": 7 + 3
  EXPECT_THAT(sheet, HasSubstr(R"(<col min="2" max="2" width="11" )"));  // 8 Han characters + 3
  EXPECT_THAT(sheet, HasSubstr(R"(<col min="4" max="4" width="10" )"));  // the 7-character title wins
  // Column 5 takes the two-character title 税额 rather than the one-character value 3, so its width
  // is 2 + 3.
  EXPECT_THAT(sheet, HasSubstr(R"(<col min="5" max="5" width="5" )"));
  EXPECT_THAT(sheet, HasSubstr(R"(<col min="6" max="6" width="16" )"));  // 1.2345675e+06: 13 + 3
  // The total is a number with the money style; the digits under "number" are plain numbers;
  // the text under "amount" stays text; null leaves the cell empty.
  EXPECT_THAT(sheet, HasSubstr(R"(<c r="F2" s="2"><v>1234567.5</v></c>)"));
  EXPECT_THAT(sheet, HasSubstr(R"(<c r="C3"><v>100</v></c>)"));
  EXPECT_THAT(sheet, HasSubstr(R"(<c r="D2" t="s">)"));
  EXPECT_THAT(sheet, Not(HasSubstr(R"(r="F3")")));
  // The number under tax also gets money style 2.
  EXPECT_THAT(sheet, HasSubstr(R"(<c r="E3" s="2"><v>3</v></c>)"));

  const auto logs = shell.logLines();
  // The log opens with the call and the row and column counts and ends with the saved path; the
  // lines in between are not pinned down.
  ASSERT_GE(logs.size(), 3u);
  EXPECT_EQ(logs[0], "info ExportToExcel 被调用");
  EXPECT_EQ(logs[1], "info 收到 2 行 6 列");
  EXPECT_EQ(logs.back(), "info 导出成功: " + *saved + " (2 行)");
}

TEST(ExportTest, RefusesBadInputWithoutWritingAFile) {
  TempDir tmp;
  testing::RecordingShell shell;
  const struct {
    const char* rows;
    const char* cols;
    const char* error;
  } cases[] = {
      {"[]", "[]", "没有可导出的数据"},
      {"{", "[]", "解析行数据失败: JSON 格式不正确"},
      {"[1]", "[]", "解析行数据失败: 行数据不是对象数组"},
      {R"([{"a":1}])", "nope", "解析列定义失败: 列定义不是 JSON 数组"},
      {R"([{"a":1}])", R"([{"key":"a","title":2}])", "解析列定义失败: 列定义的 title 不是文本"},
      {R"([{"a":1}])", R"([{"key":["a"],"title":"t"}])", "解析列定义失败: 列定义的 key 不是文本"},
  };
  for (const auto& c : cases) {
    auto r = exportToExcel(c.rows, c.cols, tmp / "out", &shell);
    ASSERT_FALSE(r) << c.rows;
    EXPECT_EQ(r.error().message, c.error);
  }
  // None of the refusals creates the output folder.
  EXPECT_FALSE(fs::exists(tmp / "out"));
  // Refusals are logged as errors too; the second case's parse error is at index 3 of the recorded
  // lines.
  EXPECT_EQ(shell.logLines()[3], "error 解析行数据失败: JSON 格式不正确");
}

// A failure once the workbook exists (here: one column past the sheet's last) leaves the
// output folder as it was, without the hidden file the workbook is written to.
TEST(ExportTest, FailureAfterTheWorkbookIsStartedLeavesNoFile) {
  TempDir tmp;
  fs::create_directories(tmp / "scratch");
  // TMPDIR points at a scratch folder so that any hidden working file left behind would show
  // there.
  testing::ScopedEnv scratch("TMPDIR", (tmp / "scratch").string());
  Json columns = Json::array();
  // 16385 columns is one past XFD, so the header coordinates fail only after the output folder
  // exists.
  for (int n = 0; n < 16385; ++n) columns.push_back({{"key", "a"}, {"title", "t"}});
  // With nullptr as the shell, the export runs without logging.
  auto r = exportToExcel(R"([{"a":1}])", columns.dump(), tmp / "out", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "表头坐标计算失败: 列号 16385 超出工作表范围");
  ASSERT_TRUE(fs::is_directory(tmp / "out"));
  EXPECT_TRUE(fs::is_empty(tmp / "out"));
  EXPECT_TRUE(fs::is_empty(tmp / "scratch"));
}

// A cell nested far deeper than anything the page sends must not take the process down.
TEST(ExportTest, ADeeplyNestedCellIsWrittenCutShort) {
  TempDir tmp;
  const size_t depth = 100000;
  const std::string rows = R"([{"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}]";
  auto saved = exportToExcel(rows, R"([{"key":"a","title":"A"}])", tmp / "out", nullptr);
  ASSERT_TRUE(saved) << saved.error().message;
  // The cell keeps 32 opening brackets and then the ellipsis, the same cut printedForm makes.
  EXPECT_THAT(xlsxPart(*saved, "xl/sharedStrings.xml"), HasSubstr(std::string(32, '[') + "…"));
}

// App.ExportToExcel writes into Downloads/票簿-下载 under the home and passes the saved path to the
// revealer; SaveGeneratedFile reveals its file too, which makes two revealed paths.
TEST(ExportTest, AppExportGoesToTheOutputFolderAndIsRevealed) {
  testing::FakeHome home;
  App app;
  std::vector<fs::path> revealed;
  app.setRevealer([&](const fs::path& p) { revealed.push_back(p); });
  auto saved = app.ExportToExcel(R"([{"total":1}])", R"([{"key":"total","title":"价税合计"}])");
  ASSERT_TRUE(saved);
  EXPECT_EQ(fs::path(*saved).parent_path(), home.home() / "Downloads/票簿-下载");
  EXPECT_EQ(revealed, std::vector<fs::path>{fs::path(*saved)});
  auto generated = app.SaveGeneratedFile("a.txt", "x", "");
  ASSERT_TRUE(generated);
  EXPECT_EQ(revealed.size(), 2u);
}

}  // namespace
}  // namespace ivbk::app
