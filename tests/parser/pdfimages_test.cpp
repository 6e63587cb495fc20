// Candidate QR images of a PDF: the page images, and the byte sweep when there are none.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "parser/pdfimages.h"
#include "parser/qrdecode.h"
#include "support/images.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace ivbk::parser {
namespace {

using namespace ivbk::testing;
namespace fs = std::filesystem;

const fs::path kPdfDir = fs::path(IVBK_FIXTURES_DIR) / "pdf";

std::string decoded(const ImagePtr& image) {
  auto fields = decodeQRFromImageWithDetail(image);
  return fields ? fields->RawText : "";
}

std::vector<std::string> sizes(const std::vector<ImagePtr>& images) {
  std::vector<std::string> out;
  for (const auto& im : images) out.push_back(fmt::format("{}x{}", im->width(), im->height()));
  return out;
}

// A one-page PDF drawing a grey image XObject of w × h, plus extra objects.
std::string pdfWithImage(int w, int h, const std::vector<std::string>& extra = {}) {
  PdfPageSpec page{"q 100 0 0 100 50 50 cm /Im1 Do Q\n"};
  PdfBuilder probe({page});
  const int image = probe.firstExtraObject();
  page.resources = fmt::format("/XObject << /Im1 {} 0 R >>", image);
  PdfBuilder pdf({page});
  pdf.addObject(fmt::format(
      "<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray /BitsPerComponent 8 /Length {} >>\n"
      "stream\n{}\nendstream",
      w, h, w * h, std::string(static_cast<size_t>(w * h), '\x90')));
  for (const auto& e : extra) pdf.addObject(e);
  return pdf.build();
}

// An unreferenced stream holding a file's bytes as they are.
std::string rawStream(const std::string& bytes) {
  return fmt::format("<< /Length {} >>\nstream\n{}\nendstream", bytes.size(), bytes);
}

TEST(ScanPDFImagesTest, FixturesHidingTheirQRFromThePageScan) {
  const struct {
    const char* file;
    std::vector<std::string> sizes;  // of the images returned, in order
    int qrAt;                        // index of the image carrying the QR code, -1 for none
  } cases[] = {
      {"digital_normal", {"290x290"}, 0},
      {"qr_inline_image", {"290x290"}, 0},
      {"qr_in_form_xobject", {"290x290"}, 0},          // found inside the form object
      {"qr_tiny_images", {"37x37", "44x30"}, 0},       // all below 50 × 50: the byte sweep
      {"qr_png_attachment", {"290x290"}, 0},           // no page image: the PNG in the bytes
      {"scan_no_text", {"1240x827"}, 0},
      {"digital_no_qr", {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto images = scanPDFImages(kPdfDir / (std::string(c.file) + ".pdf"));
    EXPECT_EQ(sizes(images), c.sizes);
    if (c.qrAt >= 0 && c.qrAt < static_cast<int>(images.size())) {
      EXPECT_NE(decoded(images[c.qrAt]), "");
    }
  }
  EXPECT_TRUE(scanPDFImages(kPdfDir / "missing.pdf").empty());
}

TEST(ScanPDFImagesTest, ThePageScanDecidesWhetherTheSweepRuns) {
  TempDir dir;
  const std::string qrPng = encodePng(*qrCode("01,32,,24442000000012345678,106.00,20240315,,72A8"));
  const struct {
    const char* name;
    int w, h;
    std::vector<std::string> want;
  } cases[] = {
      // A page image without QR code stands: the PNG in the bytes is not looked for.
      {"page image 50 × 50", 50, 50, {"50x50"}},
      // Too small to count: the sweep runs and finds the PNG.
      {"page image 50 × 49", 50, 49, {"148x148"}},
      {"page image 49 × 50", 49, 50, {"148x148"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".pdf");
    writeFile(file, pdfWithImage(c.w, c.h, {rawStream(qrPng)}));
    EXPECT_EQ(sizes(scanPDFImages(file)), c.want);
  }
}

TEST(ScanRawPDFImagesTest, SweepsJpegsThenPngsAndSkipsWhatDoesNotDecode) {
  const auto qr = qrCode("01,10,044001900111,12345678,100.00,20240105", 2);
  const std::string png = encodePng(*qr);
  const std::string jpg = encodeJpeg(*qr);
  // A photo whose metadata carries a thumbnail: the segment ends at the thumbnail's end
  // marker, does not decode, and the sweep goes on after it.
  const std::string thumb = encodeJpeg(*makeImage(PixelFormat::Gray8, 8, 8, [](int, int) { return std::array<int, 4>{9}; }));
  std::string photo = encodeJpeg(*makeImage(PixelFormat::Gray8, 64, 64, [](int x, int) { return std::array<int, 4>{x * 4}; }));
  const std::string app1 = "Exif" + std::string(2, '\0') + thumb;
  photo.insert(2, std::string("\xFF\xE1", 2) + char((app1.size() + 2) >> 8) + char((app1.size() + 2) & 0xFF) + app1);

  const std::string bytes = "%PDF-1.4\n" + png + "\nstream\n" + photo + "\nendstream\n" + jpg + "\n%%EOF" +
                            std::string("\xFF\xD8\xFF\x00\x01", 5);  // a start without an end
  const auto images = scanRawImageBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0]->format(), PixelFormat::Gray8);  // the JPEG comes first
  EXPECT_EQ(decoded(images[0]), "01,10,044001900111,12345678,100.00,20240105");
  EXPECT_EQ(decoded(images[1]), "01,10,044001900111,12345678,100.00,20240105");
  EXPECT_EQ(images[1]->width(), qr->width());
}

TEST(PutSquareImagesFirstTest, PossibleQrCodesFirstEachGroupInItsOrder) {
  // A seal (200 × 150) and a logo strip come before the QR code on the page.
  const std::vector<std::pair<int, int>> sizes = {{200, 150}, {300, 60}, {120, 120}, {100, 125}, {126, 100}, {90, 91}};
  std::vector<ImagePtr> images;
  for (auto [w, h] : sizes) images.push_back(std::make_shared<Image>(PixelFormat::Gray8, Rect{0, 0, w, h}));
  const std::vector<ImagePtr> before = images;
  putSquareImagesFirst(images);
  EXPECT_EQ(images, (std::vector<ImagePtr>{before[2], before[3], before[5], before[0], before[1], before[4]}));
}

}  // namespace
}  // namespace ivbk::parser
