/*
 * Tests the text layer read through the PDFium engine: isHan against the regex engine,
 * groupCharsToItems turning laid-out characters into pieces, groupLines gathering pieces into
 * lines, extractPDFItems on generated and damaged files, and the shared engine pool. The helpers
 * ch, word and join build character boxes from plain coordinates, so each case spells out the gaps
 * and baselines that decide a split. File tests write their bytes into a per-test temporary
 * directory and check either the items and page width or the exact error message.
 */
#include "parser/pdfium.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "common/text.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace ivbk::parser {
namespace {

using testing::PdfBuilder;
using testing::PdfPageSpec;
using testing::pdfText;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

// A character of 10 points height on the baseline oy, starting at left, 8 points wide.
pdfChar ch(char32_t r, double left, double oy = 700, double width = 8) {
  // The box spans oy − 2 to oy + 8, a height of 10; ch('a', 10) covers x 10 to 18 and y 698 to
  // 708.
  return pdfChar{static_cast<int32_t>(r), left, left + width, oy + 8, oy - 2, oy};
}

// Characters laid out left to right from x, each 8 wide with `gap` between them.
std::vector<pdfChar> word(std::u32string_view text, double x, double oy = 700, double gap = 1) {
  std::vector<pdfChar> out;
  for (char32_t c : text) {
    out.push_back(ch(c, x, oy));
    // Each character advances 8 + gap, so with the default gap of 1 the n-th character starts at x
    // + 9n; in "Hello World" from 10 the space, index 5, starts at 55.
    x += 8 + gap;
  }
  return out;
}

std::vector<std::string> texts(const std::vector<textItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.str);
  return out;
}

// The fold expression appends each part in argument order, so the result is stored in the order
// the parts are given.
template <class... Parts>
std::vector<pdfChar> join(Parts... parts) {
  std::vector<pdfChar> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

// Walks every code point up to 0x10FFFF, so isHan must agree with \p{Han} on the whole range, not
// only on common characters.
TEST(HanTest, SameSetAsThePatternEngine) {
  const RE2 han(R"(^\p{Han}$)");
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are skipped because UTF-8 cannot encode them.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s;
    appendUtf8(s, c);
    ASSERT_EQ(isHan(c), RE2::FullMatch(s, han)) << std::hex << static_cast<uint32_t>(c);
  }
}

// The gap cases hinge on the height of 10: "名称：" from 10 ends at 10 + 2 × 9 + 8 = 36, so a next
// word at 46.5 leaves 10.5 and splits, while one at 46 leaves exactly 10 and joins.
TEST(GroupCharsToItemsTest, SplitsAndJoins) {
  const struct {
    const char* name;
    std::vector<pdfChar> chars;
    std::vector<std::string> want;
  } cases[] = {
      {"empty", {}, {}},
      {"letter-spaced Han label", word(U"购 买 方", 10), {"购买方"}},
      {"space between Latin words", word(U"Hello World", 10), {"Hello", "World"}},
      {"space between Han and Latin", word(U"名 A", 10), {"名", "A"}},
      {"trailing space after Han", word(U"名 ", 10), {"名"}},
      {"gap wider than the height", join(word(U"名称：", 10), word(U"云帆有限公司", 46.5)), {"名称：", "云帆有限公司"}},
      {"gap equal to the height", join(word(U"名称：", 10), word(U"云帆", 46)), {"名称：云帆"}},
      {"right-to-left storage", {ch(U'方', 28), ch(U'买', 19), ch(U'购', 10)}, {"购买方"}},
      {"only spaces", word(U"   ", 10), {}},
      {"other white space kept inside, trimmed outside", word(U"\u3000a\tb\u3000", 10), {"a\tb"}},
      {"tolerance 3.5 joins", {ch(U'a', 10, 700), ch(U'b', 19, 696.5)}, {"ab"}},
      {"tolerance 3.6 splits", {ch(U'a', 10, 700), ch(U'b', 19, 696.4)}, {"a", "b"}},
      // c is 3.0 below b but 6.0 below a, the run's first character: it starts a new run.
      {"run compares with its first character", {ch(U'a', 10, 700), ch(U'b', 19, 697), ch(U'c', 28, 694)}, {"ab", "c"}},
      {"runs top to bottom", {ch(U'l', 10, 100), ch(U'h', 10, 700)}, {"h", "l"}},
      {"invalid code points", {ch(0xD800, 10), pdfChar{-5, 19, 27, 708, 698, 700}}, {"\uFFFD\uFFFD"}},
  };
  // Only the strings are compared here; the positions of pieces are checked in the next test.
  for (const auto& c : cases) EXPECT_EQ(texts(groupCharsToItems(c.chars)), c.want) << c.name;
}

TEST(GroupCharsToItemsTest, PiecePositionIsItsFirstCharacter) {
  // The space that separates World is the first character of its piece and gives its x.
  const auto items = groupCharsToItems(word(U"Hello World", 10));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (textItem{"Hello", 10, 700}));
  EXPECT_EQ(items[1], (textItem{"World", 10 + 5 * 9, 700}));

  // b is 3 below a and still joins, and the piece keeps a's baseline 700, not the lower one.
  const auto low = groupCharsToItems({ch(U'a', 10, 700), ch(U'b', 19, 697)});
  ASSERT_EQ(low.size(), 1u);
  EXPECT_EQ(low[0].y, 700);
}

// The input is unordered on purpose: lines come out top to bottom and pieces left to right. c at
// 695 is only 3 below b but 5 below a1, which opened the line at 700, so c starts a line of its
// own.
TEST(GroupLinesTest, ComparesWithTheLineOpener) {
  const std::vector<textItem> items = {
      {"c", 50, 695}, {"b", 30, 698}, {"a2", 40, 700}, {"a1", 10, 700}, {"d", 5, 100},
  };
  const auto lines = groupLines(items, kBaselineTolerance);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].y, 700);
  EXPECT_EQ(texts(lines[0].items), (std::vector<std::string>{"a1", "b", "a2"}));
  EXPECT_EQ(lines[1].y, 695);
  EXPECT_EQ(texts(lines[1].items), (std::vector<std::string>{"c"}));
  EXPECT_EQ(texts(lines[2].items), (std::vector<std::string>{"d"}));
  EXPECT_TRUE(groupLines({}, kBaselineTolerance).empty());
}

// Each test gets its own TempDir, so files written under the same name in different tests do not
// meet.
class ExtractPDFItemsTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    writeFile(p, bytes);
    return p;
  }
  TempDir dir_;
};

TEST_F(ExtractPDFItemsTest, ReadsOnlyPageOne) {
  std::vector<PdfPageSpec> pages;
  // 200 pages, each with its own text, so any read beyond page one would show up as extra items.
  for (int i = 1; i <= 200; ++i) pages.push_back({pdfText("Page " + std::to_string(i)), 0, 612, 792});
  const auto r = extractPDFItems(write("many.pdf", PdfBuilder(pages).build()));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->pageWidth, 612);
  EXPECT_EQ(texts(r->items), (std::vector<std::string>{"Page", "1"}));
  // A tolerance of 2 allows for the glyph's side bearing, while the baseline must match within
  // 0.01.
  EXPECT_NEAR(r->items[0].x, 72, 2);  // the glyph box, not the pen position
  EXPECT_NEAR(r->items[0].y, 720, 0.01);
}

TEST_F(ExtractPDFItemsTest, DropsLineBreaksAndNulls) {
  // The PDF string escapes put a NUL, a newline and a carriage return between the letters; all are
  // removed and A to D end up in a single piece.
  const auto r = extractPDFItems(write("breaks.pdf", PdfBuilder({{pdfText("A\\000B\\nC\\rD")}}).build()));
  ASSERT_TRUE(r) << r.error().message;
  for (const auto& it : r->items) EXPECT_EQ(it.str.find_first_of(std::string("\0\n\r", 3)), std::string::npos) << it.str;
  EXPECT_EQ(r->items.size(), 1u);
}

TEST_F(ExtractPDFItemsTest, PageWithoutTextGivesNoItems) {
  const auto r = extractPDFItems(write("blank.pdf", PdfBuilder({{"0 0 m 100 100 l S\n"}}).build()));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->items.empty());
  // A page built without a size reports width 595.
  EXPECT_EQ(r->pageWidth, 595);
}

TEST_F(ExtractPDFItemsTest, RotatedPagesReadAsShown) {
  // Text drawn along the page's y axis on a page shown turned reads left to right.
  const struct {
    int rotate;
    const char* matrix;
  } cases[] = {
      {0, "1 0 0 1 100 500"},
      {90, "0 1 -1 0 300 100"},
      {180, "-1 0 0 -1 500 300"},
      {270, "0 -1 1 0 300 700"},
  };
  for (const auto& c : cases) {
    const auto pdf = PdfBuilder({{pdfText("Hello World", 12, c.matrix), c.rotate, 595, 842}}).build();
    const auto r = extractPDFItems(write("rot.pdf", pdf));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(texts(r->items), (std::vector<std::string>{"Hello", "World"})) << c.rotate;
    // For 90 and 270 the width reported is 842, the width of the page as shown after turning.
    EXPECT_EQ(r->pageWidth, c.rotate % 180 ? 842 : 595) << c.rotate;
    if (r->items.size() == 2) {
      EXPECT_LT(r->items[0].x, r->items[1].x) << c.rotate;
    }
  }
}

// Each case checks the exact message, so a change in error wording fails here.
TEST_F(ExtractPDFItemsTest, BadInputFailsCleanly) {
  const std::string good = PdfBuilder({{pdfText("Hello")}}).build();
  const PdfBuilder noPages(std::vector<PdfPageSpec>{});

  const struct {
    const char* name;
    std::string bytes;
    const char* want;
  } cases[] = {
      {"empty.pdf", "", "打开 PDF 失败: 文件不是 PDF 或已损坏"},
      {"text.pdf", "this is not a PDF at all", "打开 PDF 失败: 文件不是 PDF 或已损坏"},
      {"truncated.pdf", good.substr(0, 40), "打开 PDF 失败: 文件不是 PDF 或已损坏"},
      {"garbage.pdf", "%PDF-1.7\n" + std::string(5000, '\x9c'), "打开 PDF 失败: 文件不是 PDF 或已损坏"},
      {"encrypted.pdf", testing::passwordProtectedPdf("Secret"), "打开 PDF 失败: 需要密码"},
      {"nopages.pdf", noPages.build(), "读取第 1 页尺寸失败"},
  };
  for (const auto& c : cases) {
    const auto r = extractPDFItems(write(c.name, c.bytes));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.want) << c.name;
  }

  const auto missing = extractPDFItems(dir_ / "missing.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "读取文件失败: No such file or directory");
  // A directory fails at reading; only the prefix is pinned since the rest comes from the
  // operating system.
  const auto folder = extractPDFItems(dir_.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().message.starts_with("读取文件失败: ")) << folder.error().message;

  // The engine is given back after every failure.
  EXPECT_TRUE(extractPDFItems(write("good.pdf", good)));
}

// Only asks for a result or a non-empty message: any crash or empty error fails the test.
TEST_F(ExtractPDFItemsTest, DamagedInvoicesNeverCrash) {
  const std::string invoice = testing::readFile(fs::path(IVBK_FIXTURES_DIR) / "pdf" / "digital_normal.pdf");
  ASSERT_GT(invoice.size(), 1000u);
  for (size_t cut : {size_t{9}, invoice.size() / 8, invoice.size() / 2, invoice.size() - 200}) {
    std::string bytes = invoice.substr(0, cut);
    const auto r = extractPDFItems(write("cut.pdf", bytes));
    EXPECT_TRUE(r || !r.error().message.empty()) << cut;
    // The same length with every 97th byte overwritten.
    for (size_t i = 50; i < bytes.size(); i += 97) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    // Appending the rest of the file after flipping bytes brings the length back to the original,
    // so the damage is inside an otherwise whole file.
    const auto flipped = extractPDFItems(write("flipped.pdf", bytes + invoice.substr(cut)));
    EXPECT_TRUE(flipped || !flipped.error().message.empty()) << cut;
  }
}

// getPdfiumPool hands out the same pool each time, and only one lease exists at a time.
TEST(PdfiumPoolTest, OneEngineUnderATimedLock) {
  auto pool = getPdfiumPool();
  ASSERT_TRUE(pool) << pool.error().message;
  EXPECT_EQ(*getPdfiumPool(), *pool);
  {
    auto lease = (*pool)->acquire();
    ASSERT_TRUE(lease);
    // The second acquire runs on another thread while the first lease is held, and gives up after
    // 50 ms with the timeout message.
    auto other = std::async(std::launch::async, [&] { return (*pool)->acquire(std::chrono::milliseconds(50)); });
    const auto r = other.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "等待 PDF 引擎超时");
  }
  // The first lease ended with its block, so acquiring succeeds again.
  EXPECT_TRUE((*pool)->acquire(std::chrono::milliseconds(50)));
}

TEST(PdfiumPoolDeathTest, AFailedCreationIsKeptAndNeverRetried) {
  // The engine is made once per process, so the failure is staged in a fresh process: with no
  // file descriptor to spare, the library cannot be opened. Once descriptors are back the
  // library loads, yet the process keeps the first result.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With the threadsafe style the child re-runs the binary for this test alone, so no earlier test
  // has created the engine in it. A soft limit of 0 leaves no descriptor for opening the library.
  // The flags are printed to stderr and matched, and _Exit(0) ends the child without running exit
  // handlers.
  EXPECT_EXIT(
      {
        rlimit saved{};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit none = saved;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_NOFILE, &none);
        const auto first = getPdfiumPool();
        ::setrlimit(RLIMIT_NOFILE, &saved);
        const auto again = getPdfiumPool();
        const bool failed = !first && first.error().message.starts_with("加载 PDF 引擎失败: ");
        const bool kept = failed && !again && again.error().message == first.error().message;
        const bool loadable = PdfiumPool::create(IVBK_PDFIUM_PATH).has_value();
        std::fprintf(stderr, "failed=%d kept=%d loadable=%d\n", failed, kept, loadable);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "failed=1 kept=1 loadable=1");
}

// Only the load-failure prefix is checked; the text after it depends on the system loader.
TEST(PdfiumPoolTest, MissingLibraryIsAnError) {
  const auto r = PdfiumPool::create("/nonexistent/libpdfium.so");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("加载 PDF 引擎失败: ")) << r.error().message;
}

}  // namespace
}  // namespace ivbk::parser
