#include "parser/printpages.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace ivbk::parser {
namespace {

// The photo with an Exif segment saying how the camera was held, little or big endian.
std::string withOrientation(const std::vector<unsigned char>& jpeg, int orientation, bool little) {
  auto u16 = [&](int v) { return little ? std::string{char(v & 0xFF), char(v >> 8)} : std::string{char(v >> 8), char(v & 0xFF)}; };
  auto u32 = [&](int v) { return little ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF); };
  const std::string tiff = std::string(little ? "II" : "MM") + u16(42) + u32(8) + u16(1) + u16(0x0112) + u16(3) + u32(1) +
                           u16(orientation) + u16(0) + u32(0);
  const std::string app1 = std::string("Exif\0\0", 6) + tiff;
  const int len = static_cast<int>(app1.size()) + 2;
  std::string out(jpeg.begin(), jpeg.begin() + 2);
  out += std::string{'\xFF', '\xE1', char(len >> 8), char(len & 0xFF)} + app1;
  out.append(jpeg.begin() + 2, jpeg.end());
  return out;
}

TEST(PrintPagesTest, PicturesStandUprightAsTheCameraWasHeld) {
  auto photo = platform::readAllBytes(IVBK_FIXTURES_DIR "/images/photo_1200x800.jpg");
  ASSERT_TRUE(photo);
  testing::TempDir dir;
  const struct {
    int orientation;
    bool little;
    bool portrait;
  } cases[] = {{1, true, false}, {3, false, false}, {6, true, true}, {8, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    const std::string bytes = withOrientation(*photo, c.orientation, c.little);
    EXPECT_EQ(jpegOrientation({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}), c.orientation);
    testing::writeFile(dir / "photo.jpg", bytes);
    auto pdf = printPagesOf(dir / "photo.jpg");
    ASSERT_TRUE(pdf) << pdf.error().message;
    // The JPEG is in the PDF as it was, Exif and all.
    EXPECT_NE(pdf->find(bytes), std::string::npos);
    auto lease = (*getPdfiumPool())->acquire();
    auto doc = openPdfDocument(*lease, {pdf->begin(), pdf->end()});
    ASSERT_TRUE(doc);
    pdfium::FS_SIZEF size{};
    lease->api().FPDF_GetPageSizeByIndexF(doc->get(), 0, &size);
    EXPECT_EQ(size.height > size.width, c.portrait);
  }
  EXPECT_EQ(jpegOrientation(*photo), 1) << "no Exif";

  // Turned a quarter clockwise: the picture's top left corner is shown at the top right.
  const PdfMatrix m = orientationMatrix(6, 80, 120);
  EXPECT_EQ(m.a * 0 + m.c * 1 + m.e, 80);
  EXPECT_EQ(m.b * 0 + m.d * 1 + m.f, 120);
}

}  // namespace
}  // namespace ivbk::parser
