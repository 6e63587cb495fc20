/*
 * Tests composeInvoicePdf, which merges library files into one PDF with optional summary pages in
 * front and several invoice pages per sheet, skipping files it cannot print with a reason. The
 * fixture copies good, broken, hostile and non-PDF files into a temporary library and renders
 * pages through a RecognitionPool. ReadBack then opens the written file with pdfium to read each
 * character with its box and to draw pages to pixels, so tests check where text lies, which
 * colours appear and that cut lines are dashed. Error paths check that nothing, or no partial
 * file, is left in the output folder.
 */
#include "app/print.h"

#include <sys/resource.h>

#include <array>
#include <cmath>
#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/print_sheet.h"
#include "parser/pool.h"
#include "platform/files.h"
#include "support/hostile_pdfs.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace ivbk::app {
namespace {

namespace fs = std::filesystem;
using namespace parser::pdfium;
using parser::PdfRect;
using ::testing::HasSubstr;
using testing::TempDir;

// The text of a page with each character's box, for finding where a text was put.
struct PageChars {
  std::u32string text;
  std::vector<PdfRect> boxes;

  // The box around the first occurrence of needle; none when absent.
  std::optional<PdfRect> find(std::u32string_view needle) const {
    // Boxes are stored in the same order as text, so the index of the match also indexes its first
    // box; the result is the union of the boxes of every character of the needle.
    const size_t at = text.find(needle);
    if (at == std::u32string::npos) return std::nullopt;
    PdfRect r = boxes[at];
    for (size_t i = at; i < at + needle.size(); ++i) {
      r = {std::min(r.left, boxes[i].left), std::min(r.bottom, boxes[i].bottom), std::max(r.right, boxes[i].right),
           std::max(r.top, boxes[i].top)};
    }
    return r;
  }

  // Whether needle is written somewhere inside area.
  bool writtenIn(std::u32string_view needle, const PdfRect& area) const {
    // Every occurrence is tried, since an earlier one may fall outside the area while a later one
    // is inside. Unlike inside(), there is no tolerance: each character box must lie fully within
    // the area.
    for (size_t at = text.find(needle); at != std::u32string::npos; at = text.find(needle, at + 1)) {
      bool in = true;
      for (size_t i = at; i < at + needle.size() && in; ++i) {
        in = boxes[i].left >= area.left && boxes[i].right <= area.right && boxes[i].bottom >= area.bottom &&
             boxes[i].top <= area.top;
      }
      if (in) return true;
    }
    return false;
  }
};

bool inside(const PdfRect& r, const PdfRect& slot) {
  // Half a point of slack on each side absorbs rounding in the engine's character boxes.
  return r.left >= slot.left - 0.5 && r.right <= slot.right + 0.5 && r.bottom >= slot.bottom - 0.5 && r.top <= slot.top + 0.5;
}

std::u32string u32(std::string_view s) {
  std::u32string out;
  // Each byte becomes one code point, so this only suits ASCII text such as the slot labels.
  for (char c : s) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// The written document read back with the engine.
class ReadBack {
 public:
  // The lease is held for the object's whole life and is declared before doc_, so the document is
  // closed before the engine is handed back. EXPECT is used rather than ASSERT because gtest's
  // fatal assertions cannot appear in a constructor.
  explicit ReadBack(const std::string& path) : lease_(*(*parser::getPdfiumPool())->acquire()) {
    auto bytes = platform::readAllBytes(path);
    EXPECT_TRUE(bytes);
    auto doc = parser::openPdfDocument(lease_, std::move(*bytes));
    EXPECT_TRUE(doc) << doc.error().message;
    doc_ = std::move(*doc);
  }
  const Api& api() const { return lease_.api(); }
  int pages() const { return api().FPDF_GetPageCount(doc_.get()); }
  std::pair<double, double> size(int page) const {
    FS_SIZEF s{};
    api().FPDF_GetPageSizeByIndexF(doc_.get(), page, &s);
    return {s.width, s.height};
  }

  PageChars chars(int page) const {
    const parser::PdfPage p(api(), api().FPDF_LoadPage(doc_.get(), page));
    const parser::PdfTextPage t(api(), api().FPDFText_LoadPage(p.get()));
    PageChars out;
    for (int i = 0, n = api().FPDFText_CountChars(t.get()); i < n; ++i) {
      double l = 0, r = 0, b = 0, top = 0;
      api().FPDFText_GetCharBox(t.get(), i, &l, &r, &b, &top);
      out.text.push_back(api().FPDFText_GetUnicode(t.get(), i));
      out.boxes.push_back({l, b, r, top});
    }
    return out;
  }

  // The page drawn at 1 pixel per point; at(x, y) in points from the bottom left as RGB.
  struct Drawn {
    int w, h;
    std::vector<unsigned char> px;
    std::array<int, 3> at(double x, double y) const {
      // Bitmap rows run top down while y runs up from the bottom, hence h - 1 - y; for an
      // 842-point page, at(0, 0) reads row 841. Pixels are BGRx, so the bytes are reversed to
      // return red, green, blue.
      const size_t i = (static_cast<size_t>(h - 1 - static_cast<int>(y)) * w + static_cast<int>(x)) * 4;
      return {px[i + 2], px[i + 1], px[i]};
    }
  };
  Drawn draw(int page) const {
    const parser::PdfPage p(api(), api().FPDF_LoadPage(doc_.get(), page));
    Drawn d{static_cast<int>(api().FPDF_GetPageWidthF(p.get())), static_cast<int>(api().FPDF_GetPageHeightF(p.get())), {}};
    d.px.assign(static_cast<size_t>(d.w) * d.h * 4, 0);
    const parser::PdfBitmap bmp(api(), api().FPDFBitmap_CreateEx(d.w, d.h, FPDFBitmap_BGRx, d.px.data(), d.w * 4));
    // The bitmap is filled white first, so anything the page leaves unpainted reads 255 in every
    // channel.
    api().FPDFBitmap_FillRect(bmp.get(), 0, 0, d.w, d.h, 0xFFFFFFFF);
    api().FPDF_RenderPageBitmap(bmp.get(), p.get(), 0, 0, d.w, d.h, 0, 0);
    return d;
  }

 private:
  parser::PdfiumPool::Lease lease_;
  parser::PdfDocument doc_;
};

// Rows are split into pages of perPage; row i totals 100.5 + i, and row 2 carries the 重复 mark. For
// 45 rows and 30 per page, that gives two pages of 30 and 15, and a sum of 45 × 100.5 + 990 =
// 5512.50, the figure the layout test looks for.
PrintSummary summaryOf(int rows, int perPage) {
  PrintSummary s{"2024-01-03 至 2024-02-28", std::to_string(rows), "¥0.00", "¥0.00", "¥0.00", "零元整", {{"电子发票（普通发票）", "1", "¥1.00"}}, {}};
  double sum = 0;
  for (int i = 0; i < rows; ++i) {
    if (i % perPage == 0) s.pages.emplace_back();
    const double total = 100.5 + i;
    sum += total;
    s.pages.back().push_back({std::to_string(i + 1), "2024-01-03", fmt::format("ROW{:04d}", i + 1), "某某科技有限公司",
                              "电子发票（普通发票）", fmt::format("¥{:.2f}", total), i == 1 ? "重复" : ""});
  }
  s.total = fmt::format("¥{:.2f}", sum);
  return s;
}

class PrintTest : public ::testing::Test {
 protected:
  PrintTest() : pool_(options()) {
    fs::create_directories(lib_.path() / "sub");
    auto copy = [&](const fs::path& from, const std::string& name) { fs::copy_file(from, lib_ / name); };
    copy(IVBK_FIXTURES_DIR "/pdf/digital_normal.pdf", "normal.pdf");
    copy(IVBK_FIXTURES_DIR "/pdf/vat_e_special.pdf", "sub/special.pdf");
    testing::writeFile(lib_ / "sealed.pdf", testing::sealedPdf("SEAL90000001"));
    copy(IVBK_FIXTURES_DIR "/page/qr_on_page2.pdf", "three_pages.pdf");
    copy(IVBK_FIXTURES_DIR "/images/photo_1200x800.jpg", "photo.jpg");
    copy(IVBK_FIXTURES_DIR "/images/screenshot_1280x720.png", "screen.png");
    testing::writeFile(lib_ / "broken.pdf", "%PDF-1.7\nnot really\n");
    testing::writeFile(lib_ / "invoice.xml", "<EInvoice/>");
    testing::writeFile(lib_ / "bomb.pdf", testing::contentBombPdf(2048));
  }
  // Two workers with ten seconds per file; the content bomb written in the constructor is what the
  // time limit has to stop.
  static parser::PoolOptions options() {
    parser::PoolOptions o;
    o.workers = 2;
    o.timePerFile = std::chrono::seconds(10);
    return o;
  }
  Result<PrintOutcome> compose(const std::vector<std::string>& names, const PrintOptions& o) {
    std::vector<std::string> paths;
    // A name starting with / is used as it stands, which lets a test hand over a file outside the
    // library; any other name is taken relative to it. Output goes to out_/out, which does not
    // exist beforehand.
    for (const auto& n : names) paths.push_back(n.starts_with("/") ? n : (lib_ / n).string());
    return composeInvoicePdf(FolderGuard(lib_.path(), kOutsideLibrary), paths, o, out_ / "out",
                             [this](const std::string& p) { return pool_.printPages(p); });
  }

  TempDir lib_, out_;
  parser::RecognitionPool pool_;
};

TEST_F(PrintTest, PlacesEveryPageInItsSlotOnEveryLayoutAndPaper) {
  // Files are numbered 1 to 8 by their place in this list. broken.pdf and invoice.xml are skipped,
  // so their numbers 3 and 6 never appear, and three_pages.pdf fills three slots, which gives
  // eight slots in all.
  const std::vector<std::string> files = {"normal.pdf", "sub/special.pdf", "broken.pdf", "sealed.pdf",
                                          "three_pages.pdf", "invoice.xml", "photo.jpg", "screen.png"};
  // Slot by slot: which file (its number in the list) and which text must lie inside it.
  const struct {
    int file;
    std::u32string text;
  } slots[] = {{1, U"24442000000012345678"}, {2, U"00008006"}, {4, U"SEAL90000001"}, {5, U""},
               {5, U"24442000000066600001"}, {5, U""}, {7, U""}, {8, U""}};
  for (const int perSheet : {1, 2, 4}) {
    for (const std::string paper : {"A4", "A5"}) {
      SCOPED_TRACE(fmt::format("{} per sheet on {}", perSheet, paper));
      PrintOptions o{perSheet, paper, true, true, summaryOf(45, 30)};
      auto made = compose(files, o);
      ASSERT_TRUE(made) << made.error().message;
      ASSERT_EQ(made->skipped.size(), 2u);
      EXPECT_EQ(made->skipped[0].path, (lib_ / "broken.pdf").string());
      EXPECT_THAT(made->skipped[0].reason, HasSubstr("文件不是 PDF 或已损坏"));
      EXPECT_EQ(made->skipped[1].reason, "XML 发票没有版式文件");
      EXPECT_THAT(fs::path(made->path).filename().string(), ::testing::MatchesRegex("发票合并_[0-9]{8}_[0-9]{6}\\.pdf"));

      const ReadBack pdf(made->path);
      const int summaryPages = 2;
      // The number of sheets is eight slots rounded up per sheet: 8, 4 and 2 sheets for 1, 2 and 4
      // per sheet.
      const int sheets = (std::size(slots) + perSheet - 1) / perSheet;
      ASSERT_EQ(pdf.pages(), summaryPages + sheets);
      EXPECT_EQ(made->sheets, pdf.pages());
      const SheetLayout layout = sheetLayout(perSheet, paper, true);
      const auto [w, h] = pdf.size(summaryPages);
      EXPECT_NEAR(w, layout.width, 0.5);
      EXPECT_NEAR(h, layout.height, 0.5);
      EXPECT_EQ(perSheet == 4, w > h) << "4 to a sheet on landscape paper";

      // The summary: the first sheet's sums and rows, the second sheet's rows and page foot.
      const PageChars first = pdf.chars(0), second = pdf.chars(1);
      EXPECT_TRUE(first.find(U"发票汇总"));
      EXPECT_TRUE(first.find(U"价税合计：¥5512.50")) << "the sum of the 45 rows";
      EXPECT_TRUE(first.find(U"ROW0030"));
      EXPECT_TRUE(first.find(U"第 1 页 / 共 2 页"));
      EXPECT_TRUE(second.find(U"ROW0045"));
      EXPECT_TRUE(second.find(U"审核人"));

      for (size_t s = 0; s < std::size(slots); ++s) {
        SCOPED_TRACE(fmt::format("slot {}", s + 1));
        // Slot s lies on sheet s / perSheet after the two summary pages, at position s % perSheet
        // of the layout; with 4 per sheet, slot 6 is position 2 on page 3.
        const int page = summaryPages + static_cast<int>(s) / perSheet;
        const PdfRect slot = layout.slots[s % perSheet];
        const PageChars chars = pdf.chars(page);
        if (!slots[s].text.empty()) {
          auto at = chars.find(slots[s].text);
          ASSERT_TRUE(at);
          EXPECT_TRUE(inside(*at, slot));
        }
        // The slot's number, as in the summary table ("5-2" for a second page).
        const std::string label = slots[s].file == 5 ? fmt::format("5-{}", s - 2) : std::to_string(slots[s].file);
        // The label is looked for in a band 12 points high and 20 wide at the slot's top left
        // corner.
        EXPECT_TRUE(chars.writtenIn(u32(label), {slot.left, slot.top - 12, slot.left + 20, slot.top})) << label;
      }

      // The seal, drawn by an annotation in its file, is red in its slot.
      PdfRect sealSlot = layout.slots[2 % perSheet];
      // The top 12 points of the slot hold the label, so the page itself is fitted into what is
      // left, mapping a 595 × 420 page. Only the scale (a, d) and offset (e, f) terms are used to
      // map the source point (440, 100).
      sealSlot.top -= 12;
      const parser::PdfMatrix m = parser::fitInto({{0, 0, 595, 420}, 0}, sealSlot);
      const auto drawn = pdf.draw(summaryPages + 2 / perSheet);
      const auto seal = drawn.at(m.a * 440 + m.e, m.d * 100 + m.f);
      EXPECT_TRUE(seal[0] > 200 && seal[1] < 80 && seal[2] < 80) << seal[0] << "," << seal[1] << "," << seal[2];
      // The pictures are there: the photo's slot is not blank in its middle.
      const auto photo = pdf.draw(summaryPages + 6 / perSheet);
      const PdfRect photoSlot = layout.slots[6 % perSheet];
      int marked = 0;
      // Nineteen points across the middle of the photo's slot are sampled, and each that is not
      // near white counts as marked.
      for (int i = 1; i < 20; ++i) {
        const auto p = photo.at(photoSlot.left + photoSlot.width() * i / 20, (photoSlot.bottom + photoSlot.top) / 2);
        marked += p[0] + p[1] + p[2] < 3 * 240;
      }
      EXPECT_GT(marked, 5);
      // Cut lines: dashed, across the whole sheet, in the gaps between slots.
      for (double y : layout.cutY) {
        int dark = 0, light = 0;
        for (int x = 1; x + 1 < drawn.w; ++x) (drawn.at(x, y)[0] < 200 ? dark : light)++;
        EXPECT_GT(dark, drawn.w / 4);
        EXPECT_GT(light, drawn.w / 4);
      }
      // One slot per sheet has no cuts, two have one horizontal cut, and four have one horizontal
      // and one vertical cut.
      EXPECT_EQ(layout.cutY.size(), perSheet == 1 ? 0u : 1u);
      EXPECT_EQ(layout.cutX.size(), perSheet == 4 ? 1u : 0u);
    }
  }
}

TEST_F(PrintTest, AnOfdPrintsEveryPageAsTheProgramDrawsIt) {
  fs::copy_file(IVBK_FIXTURES_DIR "/ofd/ofdrw_test_5pages_2020.ofd", lib_ / "five.ofd");
  fs::copy_file(IVBK_FIXTURES_DIR "/ofd/ofdrw_test_sample_2020.ofd", lib_ / "sample.ofd");
  // Five pages plus one page make six sheets, with no summary in front; the fifth page of file 1
  // is labelled 1-5.
  auto made = compose({"five.ofd", "sample.ofd"}, PrintOptions{1, "A4", false, true, {}});
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(made->skipped.empty()) << made->skipped.front().reason;
  const ReadBack pdf(made->path);
  ASSERT_EQ(pdf.pages(), 6);
  const PdfRect slot = sheetLayout(1, "A4", false).slots[0];
  EXPECT_TRUE(pdf.chars(0).writtenIn(U"12235358", slot));
  EXPECT_TRUE(pdf.chars(4).writtenIn(u32("1-5"), slot));
  EXPECT_TRUE(pdf.chars(5).writtenIn(U"99999951", slot));
  // The seal of its signature is drawn in.
  const auto drawn = pdf.draw(5);
  int red = 0;
  // Every pixel of the last page is checked, and more than 500 strongly red ones count as the
  // signature seal having been drawn.
  for (int y = 0; y < drawn.h; ++y) {
    for (int x = 0; x < drawn.w; ++x) {
      const auto p = drawn.at(x, y);
      red += p[0] > 200 && p[1] < 80 && p[2] < 80;
    }
  }
  EXPECT_GT(red, 500);
}

TEST_F(PrintTest, HostileAndRefusedFilesAreSkippedWithTheirReason) {
  // This file sits in the output folder and not in the library, so the folder guard refuses it
  // with kOutsideLibrary.
  const std::string outside = (out_ / "elsewhere.pdf").string();
  testing::writeFile(outside, testing::sealedPdf("X"));
  // Skipped entries keep the order of the input: the bomb, the outside file and the missing file;
  // only normal.pdf is printed.
  auto made = compose({"bomb.pdf", outside, "missing.pdf", "normal.pdf"}, PrintOptions{2, "A4", true, false, {}});
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_EQ(made->skipped.size(), 3u);
  EXPECT_FALSE(made->skipped[0].reason.empty());
  EXPECT_THAT(made->skipped[1].reason, HasSubstr(kOutsideLibrary));
  EXPECT_FALSE(made->skipped[2].reason.empty());
  EXPECT_EQ(ReadBack(made->path).pages(), 1) << "no summary, one invoice";
}

TEST_F(PrintTest, NothingIsWrittenWhenNothingCanBePrinted) {
  // The error joins each skipped file as name: reason, separated by ；, and the output folder must
  // not have been created.
  auto made = compose({"broken.pdf", "invoice.xml"}, PrintOptions{});
  ASSERT_FALSE(made);
  EXPECT_THAT(made.error().message, HasSubstr("没有可打印的发票: broken.pdf: "));
  EXPECT_THAT(made.error().message, HasSubstr("；invoice.xml: XML 发票没有版式文件"));
  EXPECT_FALSE(fs::exists(out_ / "out"));

  // An output folder that cannot be made: the error, and no file anywhere.
  testing::writeFile(out_ / "out", "a file where the folder should be");
  auto blocked = compose({"normal.pdf"}, PrintOptions{});
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().message, HasSubstr("创建输出目录失败"));
}

TEST_F(PrintTest, AFullDiskLeavesNoHalfWrittenFile) {
  // Writes beyond 16 KB fail as on a full disk (the signal that would end the process is
  // ignored, so the write itself reports the error).
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto made = compose({"normal.pdf", "sub/special.pdf"}, PrintOptions{});
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);

  ASSERT_FALSE(made);
  EXPECT_THAT(made.error().message, HasSubstr("保存 PDF 失败"));
  // Any entry left in the output folder, a partial PDF or a temporary file, fails the test.
  for (const auto& e : fs::directory_iterator(out_ / "out")) ADD_FAILURE() << "left behind: " << e.path();
}

TEST(PrintOptionsTest, ReadsThePagesOptionsAndRefusesOthers) {
  auto ok = readPrintOptions(Json::parse(R"({"perSheet":4,"paper":"A5","cutLines":false,"numbers":false,
      "summary":{"count":2,"total":"¥3.00","byType":[{"type":"t","count":"2","total":"¥3.00"}],
                 "pages":[[{"no":"1","number":"N1","total":"¥1.00"}],[{"no":"2","mark":"重复"}]]}})"));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->perSheet, 4);
  EXPECT_EQ(ok->paper, "A5");
  EXPECT_FALSE(ok->cutLines);
  ASSERT_TRUE(ok->summary);
  EXPECT_EQ(ok->summary->count, "2");
  ASSERT_EQ(ok->summary->pages.size(), 2u);
  EXPECT_EQ(ok->summary->pages[1][0].mark, "重复");
  // In turn: not an object, a perSheet of 3, paper A3, cutLines as a string, summary pages that
  // are not arrays of rows, and a row field that is not a string.
  for (const char* bad : {R"([])", R"({"perSheet":3})", R"({"paper":"A3"})", R"({"cutLines":"yes"})",
                          R"({"summary":{"pages":[{"no":"1"}]}})", R"({"summary":{"pages":[[{"no":[1]}]]}})"}) {
    auto r = readPrintOptions(Json::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().message, ::testing::StartsWith("合并打印参数无效: ")) << bad;
  }
}

}  // namespace
}  // namespace ivbk::app
