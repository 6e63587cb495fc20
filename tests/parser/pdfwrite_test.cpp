/*
 * Builds a PDF with PdfWriter through a pdfium lease and checks it by reading it back: the text
 * through extractPageOneText and the placement through pixels rendered by Drawn. One page carries
 * CJK text, a dashed line, an embedded JPEG, raw pixels and a flattened invoice page fitted into
 * the lower half. Further tests cover the inputs the writer refuses and the fitInto matrix for a
 * page turned a quarter.
 */
#include "parser/pdfwrite.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/pdf_builder.h"

namespace ivbk::parser {
namespace {

using namespace pdfium;

struct Pixel {
  int r, g, b;
  bool red() const { return r > 200 && g < 80 && b < 80; }
  bool dark() const { return r < 100 && g < 100 && b < 100; }
};

// Page 1 drawn at 1 pixel per point (annotations included, as a viewer prints), read at
// points (x, y) from the bottom left.
class Drawn {
 public:
  // The bitmap draws into px_ at 4 bytes a pixel with a stride of w_ * 4. It is filled white first
  // so unpainted points read light, and FPDF_ANNOT draws the annotations too.
  Drawn(const PdfiumPool::Lease& lease, const PdfDocument& doc) {
    const Api& api = lease.api();
    const PdfPage page(api, api.FPDF_LoadPage(doc.get(), 0));
    w_ = static_cast<int>(api.FPDF_GetPageWidthF(page.get()));
    h_ = static_cast<int>(api.FPDF_GetPageHeightF(page.get()));
    px_.assign(static_cast<size_t>(w_) * h_ * 4, 0);
    const PdfBitmap bmp(api, api.FPDFBitmap_CreateEx(w_, h_, FPDFBitmap_BGRx, px_.data(), w_ * 4));
    api.FPDFBitmap_FillRect(bmp.get(), 0, 0, w_, h_, 0xFFFFFFFF);
    api.FPDF_RenderPageBitmap(bmp.get(), page.get(), 0, 0, w_, h_, 0, FPDF_ANNOT);
  }
  Pixel at(double x, double y) const {
    // PDF y grows upward while bitmap rows run top down, so row h_ - 1 - y holds y; on an 842-tall
    // page, y 100 is row 741. Bytes run B, G, R, x, hence red at i + 2.
    const size_t i = (static_cast<size_t>(h_ - 1 - static_cast<int>(y)) * w_ + static_cast<int>(x)) * 4;
    return {px_[i + 2], px_[i + 1], px_[i]};
  }

 private:
  int w_ = 0, h_ = 0;
  std::vector<unsigned char> px_;
};

// Joins the extracted strings with blanks; a failed extraction gives "".
std::string pageText(const PdfiumPool::Lease& lease, const PdfDocument& doc) {
  auto text = extractPageOneText(lease, doc);
  std::string all;
  if (text) {
    for (const auto& item : text->items) all += item.str + " ";
  }
  return all;
}

std::vector<unsigned char> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

TEST(PdfWriterTest, WritesTextLinesPicturesAndPagesThatReadBack) {
  auto lease = (*getPdfiumPool())->acquire();
  ASSERT_TRUE(lease);
  auto font = cjkFontFor("发票汇总合计");
  ASSERT_TRUE(font) << font.error().message;
  auto photo = platform::readAllBytes(IVBK_FIXTURES_DIR "/images/no_qr_800x600.jpg");
  ASSERT_TRUE(photo);
  auto sealed = openPdfDocument(*lease, bytesOf(testing::sealedPdf("No 12345678")));
  ASSERT_TRUE(sealed);
  // Flattening the sealed page's annotations gives its box, 595 wide, for fitInto below.
  auto box = flattenAnnotations(*lease, *sealed, 0);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->box.width(), 595);

  std::string saved;
  {
    auto writer = PdfWriter::create(*lease);
    ASSERT_TRUE(writer);
    auto cjk = writer->loadTrueTypeFont(*font);
    ASSERT_TRUE(cjk) << cjk.error().message;
    auto page = writer->addPage(595, 842);
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->text(*cjk, 20, 50, 800, "发票汇总 合计"));
    EXPECT_GT(page->textWidth(*cjk, 20, "发票汇总"), 70);
    // A dashed line across the middle: 6 on, 6 off.
    ASSERT_TRUE(page->line(0, 421, 595, 421, {.width = 2, .dash = {6, 6}}));
    // The photo in the upper half, the invoice page fitted into the lower half.
    ASSERT_TRUE(page->jpeg(*photo, {200, 0, 0, 150, 50, 600}));
    // Bytes run B, G, R, A, so this pixel is blue. The matrix scales the 1×1 image to 40×40 at
    // (400, 700), which covers the probe at (420, 720).
    const unsigned char blue[4] = {255, 0, 0, 255};
    ASSERT_TRUE(page->pixels(blue, 1, 1, 4, {40, 0, 0, 40, 400, 700}));
    ASSERT_TRUE(page->placePage(*sealed, 0, fitInto(*box, {0, 0, 595, 420})));
    ASSERT_TRUE(page->finish());
    EXPECT_EQ(writer->pageCount(), 1);
    auto bytes = writer->save();
    ASSERT_TRUE(bytes);
    saved = std::move(*bytes);
  }

  // The JPEG went in as it is.
  EXPECT_NE(saved.find(std::string(photo->begin(), photo->end())), std::string::npos);
  auto doc = openPdfDocument(*lease, bytesOf(saved));
  ASSERT_TRUE(doc);
  const std::string text = pageText(*lease, *doc);
  EXPECT_NE(text.find("发票汇总"), std::string::npos) << text;
  EXPECT_NE(text.find("No 12345678"), std::string::npos) << text;
  const Drawn drawn(*lease, *doc);
  EXPECT_TRUE(drawn.at(440, 100).red()) << "the seal of the annotation";
  EXPECT_TRUE(drawn.at(420, 720).b > 200 && drawn.at(420, 720).r < 80) << "the pixels";
  int dark = 0, light = 0;
  // Takes 570 samples along y 421. Dashes of 6 on and 6 off make about half of them dark, so each
  // count must exceed 150.
  for (int x = 10; x < 580; ++x) (drawn.at(x, 421).dark() ? dark : light)++;
  EXPECT_GT(dark, 150) << "a dashed line";
  EXPECT_GT(light, 150) << "a dashed line";
}

TEST(PdfWriterTest, RefusesWhatCannotBeWritten) {
  auto lease = (*getPdfiumPool())->acquire();
  ASSERT_TRUE(lease);
  auto src = openPdfDocument(*lease, bytesOf(testing::sealedPdf("x")));
  ASSERT_TRUE(src);
  auto writer = PdfWriter::create(*lease);
  ASSERT_TRUE(writer);
  // Each input here is refused: a page of zero width, bytes that are no font, a GIF header passed
  // as JPEG, page index 3 of the source, and a zero-width pixel image.
  EXPECT_FALSE(writer->addPage(0, 100));
  EXPECT_FALSE(writer->loadTrueTypeFont(bytesOf("not a font")));
  auto page = writer->addPage(100, 100);
  ASSERT_TRUE(page);
  const std::vector<unsigned char> notJpeg = bytesOf("GIF89a....");
  EXPECT_FALSE(page->jpeg(notJpeg, {10, 0, 0, 10, 0, 0}));
  EXPECT_FALSE(page->placePage(*src, 3, {}));
  EXPECT_FALSE(page->pixels(notJpeg.data(), 0, 1, 4, {}));
}

// Turned, the page is 100×200. A scale of 300 / 200 = 1.5 makes it 150×300, centred across 300
// from x 75 to x 225.
TEST(PdfWriterTest, FitsTurnedPagesIntoTheirSlot) {
  // A 200 × 100 page shown turned a quarter: 100 wide and 200 tall, into a 300 × 300 slot.
  const PdfPageBox page{{0, 0, 200, 100}, 1};
  const PdfMatrix m = fitInto(page, {0, 0, 300, 300});
  auto map = [&](double x, double y) { return std::pair{m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; };
  // Turned clockwise: the page's top left corner goes to the top right.
  EXPECT_EQ(map(0, 100), (std::pair{225.0, 300.0}));
  EXPECT_EQ(map(200, 0), (std::pair{75.0, 0.0}));
}

}  // namespace
}  // namespace ivbk::parser
