// Preparing images for the QR reader and the sequence of decoding attempts.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/qrdecode.h"
#include "support/images.h"

namespace ivbk::parser {
namespace {

using namespace ivbk::testing;

// Makes an all-white test image whose bounds start at the corner given by `at`, so a test can see
// whether a result is moved to 0,0 or keeps the source's origin. The memset fills the whole stride
// of each row, so an Rgba8 image comes out opaque white.
ImagePtr blank(PixelFormat format, int w, int h, Rect at = {}) {
  auto image = std::make_shared<Image>(format, Rect{at.minX, at.minY, at.minX + w, at.minY + h});
  for (int y = 0; y < h; ++y) std::memset(image->row(y), 0xFF, image->stride());
  return image;
}

TEST(ResizeTest, SizesOfReductionAndEnlargement) {
  // Down rows scale both sides by the square root of budget over area and truncate: 3000 × 4000 is
  // 12 million pixels, the factor is about 0.283, giving 848.5 × 1131.4, hence 848 × 1131. For
  // 10000 × 300 that factor leaves a short side near 170, so it is raised to 200 and the long side
  // becomes 10000 × 200 / 300 = 6666.
  const struct {
    int w, h;
    bool down;  // reducedSize with 960000, else upscaleIfNeeded with 600
    // In the up rows a zero means the very same pointer comes back, not an equal copy.
    int wantW, wantH;  // 0: the size (or the image) itself
  } cases[] = {
      {3000, 4000, true, 848, 1131},  // a phone photo: the area meets the budget
      {4000, 3000, true, 1131, 848},
      {1200, 1000, true, 1073, 894},
      {5000, 5000, true, 979, 979},
      {2480, 3508, true, 823, 1165},  // an A4 scan at 300 dpi
      {1240, 827, true, 1199, 800},
      {1000, 960, true, 0, 0},        // exactly the budget
      {1200, 800, true, 0, 0},
      {10000, 300, true, 6666, 200},  // the short side stays at 200
      {300, 10000, true, 200, 6666},
      {20000, 100, true, 0, 0},       // the 200 floor would enlarge it: left as it is
      {300, 200, false, 600, 400},
      {150, 150, false, 600, 600},
      {599, 10, false, 600, 10},
      {500, 700, false, 0, 0},        // the longer side is already beyond 600
      {600, 300, false, 0, 0},
      {600, 600, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " × " << c.h << (c.down ? " down" : " up"));
    if (c.down) {
      const Size got = reducedSize(c.w, c.h, kImagePixelBudget);
      EXPECT_EQ(got.width, c.wantW == 0 ? c.w : c.wantW);
      EXPECT_EQ(got.height, c.wantW == 0 ? c.h : c.wantH);
      continue;
    }
    // Bounds start at 5,7, so an enlarged result shows that it restarts at 0,0 and is turned into
    // Rgba8. For 599 × 10 the height becomes 10 × 600 / 599 ≈ 10.02, truncated to 10.
    const ImagePtr image = blank(PixelFormat::Gray8, c.w, c.h, Rect{5, 7});
    const ImagePtr got = upscaleIfNeeded(image, kUpscaleLongSide);
    if (c.wantW == 0) {
      EXPECT_EQ(got, image);
      continue;
    }
    ASSERT_NE(got, image);
    EXPECT_EQ(got->format(), PixelFormat::Rgba8);
    EXPECT_EQ(got->bounds().minX, 0);
    EXPECT_EQ(got->bounds().minY, 0);
    EXPECT_EQ(got->width(), c.wantW);
    EXPECT_EQ(got->height(), c.wantH);
  }
}

TEST(ResizeTest, NearestNeighbourTakesTruncatedSourcePositions) {
  // Each source pixel's value names its position; the bounds do not start at 0,0.
  auto src = makeImage(PixelFormat::Gray8, 5, 3, [](int x, int y) { return std::array<int, 4>{x * 40 + y, 0, 0, 0}; });
  auto shifted = std::make_shared<Image>(PixelFormat::Gray8, Rect{10, 20, 15, 23});
  for (int y = 0; y < 3; ++y) std::memcpy(shifted->row(y), src->row(y), 5);

  // Height is 3 × 12 / 5 = 7.2, truncated to 7.
  const ImagePtr up = upscaleIfNeeded(shifted, 12);  // 5 × 3 → 12 × 7
  ASSERT_EQ(up->width(), 12);
  ASSERT_EQ(up->height(), 7);
  for (int j = 0; j < 7; ++j) {
    for (int i = 0; i < 12; ++i) {
      // The expected source pixel is found by integer division, e.g. i = 5 gives 25 / 12 = 2;
      // pixel values reach at most 4 × 40 + 2 = 162, so each fits in a byte.
      const int sx = i * 5 / 12, sy = j * 3 / 7;
      const Color16 c = up->at(i, j);
      // at() returns 16-bit channels, so shifting by 8 gives the stored byte back; alpha is opaque
      // because a grey source has none.
      EXPECT_EQ(c.r >> 8, static_cast<uint32_t>(sx * 40 + sy)) << i << "," << j;
      EXPECT_EQ(c.a >> 8, 255u);
    }
  }
}

// The weights 19595, 38470 and 7471 add up to 65536; they multiply the 16-bit channels and the sum
// is shifted right by 24 with truncation. For 200,30,40: (19595 × 51400 + 38470 × 7710 + 7471 ×
// 10280) >> 24 = 1380588580 >> 24 = 82. Rgba8 channels are used as stored, without dividing by
// alpha.
TEST(PrepareTest, ContrastGreyIsTheIntegerLuminanceOfPremultipliedColour) {
  const struct {
    PixelFormat format;
    std::array<int, 4> pixel;
    int want;
  } cases[] = {
      {PixelFormat::Rgb8, {255, 255, 255, 255}, 255},
      {PixelFormat::Rgb8, {0, 0, 0, 255}, 0},
      {PixelFormat::Rgb8, {255, 0, 0, 255}, 76},   // 19595 × 65535 >> 24 = 76.5…
      {PixelFormat::Rgb8, {0, 255, 0, 255}, 150},
      {PixelFormat::Rgb8, {0, 0, 255, 255}, 29},
      {PixelFormat::Rgb8, {1, 0, 0, 255}, 0},      // no rounding term
      {PixelFormat::Rgb8, {200, 30, 40, 255}, 82},
      {PixelFormat::Rgba8, {100, 50, 25, 128}, 62},  // already premultiplied
      {PixelFormat::Gray8, {137, 0, 0, 0}, 137},
  };
  for (const auto& c : cases) {
    const auto image = makeImage(c.format, 1, 1, [&](int, int) { return c.pixel; });
    const ImagePtr grey = enhanceQRContrast(image);
    EXPECT_EQ(grey->format(), PixelFormat::Gray8);
    EXPECT_EQ(grey->row(0)[0], c.want) << c.pixel[0] << "," << c.pixel[1] << "," << c.pixel[2];
  }
  // Unlike an enlargement, the grey copy keeps the source's bounds.
  auto shifted = blank(PixelFormat::Rgb8, 3, 2, Rect{4, 9});
  EXPECT_EQ(enhanceQRContrast(shifted)->bounds().minY, 9);
}

TEST(PrepareTest, RgbaCopyKeepsBoundsAndAnRgbaImageItself) {
  const auto rgba = blank(PixelFormat::Rgba8, 4, 4);
  // An Rgba8 input is returned as the same pointer; a grey value v becomes v, v, v, 255.
  EXPECT_EQ(normalizeToRGBA(rgba), rgba);
  const auto grey = makeImage(PixelFormat::Gray8, 2, 1, [](int x, int) { return std::array<int, 4>{x ? 200 : 7, 0, 0, 0}; });
  const ImagePtr copy = normalizeToRGBA(grey);
  ASSERT_NE(copy, grey);
  EXPECT_EQ(copy->format(), PixelFormat::Rgba8);
  EXPECT_EQ(std::vector<uint8_t>(copy->row(0), copy->row(0) + 8), (std::vector<uint8_t>{7, 7, 7, 255, 200, 200, 200, 255}));
}

// The image pointer tells a test whether an attempt was handed the caller's own image or one
// derived from it.
struct Seen {
  PixelFormat format;
  int w, h;
  const Image* image;
};

// Records each attempt and fails it with its number, or succeeds at attempt `succeedAt`.
QRAttempt recorder(std::vector<Seen>& seen, int succeedAt = 0) {
  // The vector is captured by reference and must outlive the attempt. Attempts are counted from 1,
  // so the default succeedAt of 0 never succeeds.
  return [&seen, succeedAt](const Image& image) -> Result<std::string> {
    seen.push_back({image.format(), image.width(), image.height(), &image});
    const int n = static_cast<int>(seen.size());
    if (n == succeedAt) return "found";
    return fail("attempt " + std::to_string(n));
  };
}

// The order shown: the input itself, a Gray8 copy, an Rgba8 copy, and, only when the long side is
// below 600, an Rgba8 copy enlarged to 600. When all fail, the last attempt's error is returned.
TEST(DecodeAttemptsTest, EachAttemptWorksOnACopyOfTheInput) {
  {
    SCOPED_TRACE("small grey image: four attempts, the last enlarged");
    std::vector<Seen> seen;
    const auto image = blank(PixelFormat::Gray8, 300, 300);
    const auto r = decodeQRFromImage(image, recorder(seen));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].image, image.get());
    EXPECT_EQ(seen[1].format, PixelFormat::Gray8);
    EXPECT_EQ(seen[2].format, PixelFormat::Rgba8);
    EXPECT_EQ(seen[3].format, PixelFormat::Rgba8);
    EXPECT_EQ(seen[3].w, 600);
    EXPECT_EQ(seen[3].h, 600);
    EXPECT_EQ(r.error().message, "attempt 4");
  }
  // Long sides of 800 and 700 already reach 600, so the enlarged attempt is skipped.
  for (auto [w, h] : {std::pair{800, 600}, std::pair{700, 300}}) {
    SCOPED_TRACE(::testing::Message() << w << " × " << h << ": no enlargement, the third attempt's error");
    std::vector<Seen> seen;
    const auto r = decodeQRFromImage(blank(PixelFormat::Rgb8, w, h), recorder(seen));
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(r.error().message, "attempt 3");
  }
  {
    SCOPED_TRACE("an RGBA image: the third attempt repeats the first");
    std::vector<Seen> seen;
    const auto image = blank(PixelFormat::Rgba8, 100, 100);
    decodeQRFromImage(image, recorder(seen));
    ASSERT_EQ(seen.size(), 4u);
    // normalizeToRGBA hands back an Rgba8 input itself, so the third attempt sees the caller's
    // image again.
    EXPECT_EQ(seen[2].image, image.get());
  }
  {
    SCOPED_TRACE("the first success ends the sequence");
    std::vector<Seen> seen;
    const auto r = decodeQRFromImage(blank(PixelFormat::Rgb8, 100, 100), recorder(seen, 2));
    EXPECT_EQ(seen.size(), 2u);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "found");
  }
}

TEST(DecodeQRTest, ReadsTrimmedTextAndParsesThePayload) {
  const std::string payload = "01,10,044001900111,12345678,100.00,20240105,,";
  {
    // Leading spaces and the trailing newline are gone from the returned text.
    auto text = tryDecodeQR(*qrCode("  " + payload + "\n"));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, payload);
  }
  {
    // Colour and transparency reach the reader too: a red code on a white, opaque RGBA image.
    auto grey = qrCode(payload);
    // The red's grey is (19595 × 41120) >> 24 = 48, so the modules stay dark after the grey
    // conversion.
    auto red = makeImage(PixelFormat::Rgba8, grey->width(), grey->height(), [&](int x, int y) {
      return grey->row(y)[x] ? std::array<int, 4>{255, 255, 255, 255} : std::array<int, 4>{160, 0, 0, 255};
    });
    auto fields = decodeQRFromImageWithDetail(red);
    ASSERT_TRUE(fields) << fields.error().message;
    EXPECT_EQ(fields->InvoiceNumber, "12345678");
    EXPECT_EQ(fields->ParsedDate, "2024-01-05");
  }
  const struct {
    const char* name;
    ImagePtr image;
    std::string want;
  } failures[] = {
      {"white only", blank(PixelFormat::Gray8, 200, 200), "未识别到二维码"},
      {"blank text", qrCode(" \t　 "), "二维码内容为空"},
      {"five fields", qrCode("01,10,044001900111,12345678,100.00"),
       "发票二维码字段数量不足，需要至少6个字段，当前5个: 01,10,044001900111,12345678,100.00"},
  };
  // Each failure stops at a different stage: no code found, text empty after trimming (the
  // ideographic space included), and fewer than six fields, whose message quotes the count and the
  // text.
  for (const auto& f : failures) {
    auto r = decodeQRFromImageWithDetail(f.image);
    ASSERT_FALSE(r) << f.name;
    EXPECT_EQ(r.error().message, f.want) << f.name;
  }
}

TEST(PhotoReductionTest, EachNewPixelIsTheMeanOfTheAreaItCovers) {
  // Source values name their position; bounds not at 0,0.
  auto src = std::make_shared<Image>(PixelFormat::Gray8, Rect{10, 20, 16, 24});
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) src->row(y)[x] = static_cast<uint8_t>(10 * x + 60 * y);
  }
  const auto pixels = [](const ImagePtr& image) {
    std::vector<int> v;
    for (int y = 0; y < image->height(); ++y) {
      for (int x = 0; x < image->width(); ++x) v.push_back(image->row(y)[x]);
    }
    return v;
  };
  const struct {
    const char* name;
    // The region is in the source's own coordinates: {12,22,14,24} picks local columns 2–3 and
    // rows 2–3, values 140, 150, 200 and 210, mean 175.
    Rect region;
    int w, h;
    std::vector<int> want;
  } cases[] = {
      // 6 × 4 to 3 × 2: blocks of 2 × 2.
      {"whole numbers", Rect{10, 20, 16, 24}, 3, 2, {35, 55, 75, 155, 175, 195}},
      // 6 to 4 across: each new pixel covers 1.5 source pixels; 4 to 1 down.
      {"fractions", Rect{10, 20, 16, 24}, 4, 1, {93, 107, 123, 137}},
      {"a region", Rect{12, 22, 14, 24}, 1, 1, {175}},
      {"grey at its own size", Rect{10, 20, 16, 21}, 6, 1, {0, 10, 20, 30, 40, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImagePtr got = reduceToGrey(src, c.region, c.w, c.h);
    EXPECT_EQ(got->format(), PixelFormat::Gray8);
    EXPECT_EQ(got->bounds().minX, 0);
    EXPECT_EQ(pixels(got), c.want);
  }
  // Gray8 at its own size over its whole bounds comes back as the same pointer.
  EXPECT_EQ(reduceToGrey(src, src->bounds(), 6, 4), src);

  // Dark lines one pixel wide, every third column, reduced by a ratio that is not whole:
  // every line stays dark where its middle lands (sampling drops whole columns), and the
  // ink is kept.
  auto lines = makeImage(PixelFormat::Gray8, 30, 1, [](int x, int) { return std::array<int, 4>{x % 3 ? 255 : 0, 0, 0, 0}; });
  const ImagePtr reduced = reduceToGrey(lines, lines->bounds(), 29, 1);
  int ink = 0;
  for (int x = 0; x < 29; ++x) ink += 255 - reduced->row(0)[x];
  // Ten dark columns of 255 ink each, times 29/30 for the narrower row, give about 2465; the
  // tolerance allows one unit per output pixel.
  EXPECT_NEAR(ink, 10 * 255 * 29 / 30, 29);
  // The middle of source column x lands at (x + 0.5) × 29 / 30 = (2x + 1) × 29 / 60.
  for (int x = 0; x < 30; x += 3) EXPECT_LT(reduced->row(0)[(2 * x + 1) * 29 / 60], 140) << x;

  // Colour becomes grey as the contrast grey computes it.
  auto red = makeImage(PixelFormat::Rgb8, 2, 2, [](int, int) { return std::array<int, 4>{200, 30, 40, 255}; });
  EXPECT_EQ(pixels(reduceToGrey(red, red->bounds(), 1, 1)), std::vector<int>{82});
}

TEST(PhotoReductionTest, EnlargingTwiceInterpolatesBetweenCentres) {
  auto src = makeImage(PixelFormat::Gray8, 2, 1, [](int x, int) { return std::array<int, 4>{x ? 200 : 0, 0, 0, 0}; });
  const ImagePtr big = enlargeTwice(*src);
  ASSERT_EQ(big->width(), 4);
  ASSERT_EQ(big->height(), 2);
  for (int y = 0; y < 2; ++y) {
    // Outer pixels keep the edge value, inner ones lie a quarter of the way across.
    EXPECT_EQ(std::vector<int>(big->row(y), big->row(y) + 4), (std::vector<int>{0, 50, 150, 200}));
  }
}

// The sequence: the whole picture reduced to the budget, then its upper-left quarter (half width,
// half height, truncated), reduced when over the budget and otherwise enlarged twice, then the
// full picture only when it exceeds the budget, itself reduced beyond a size limit. For 1240 × 827
// the quarter is 620 × 413, enlarged to 1240 × 826. Every attempt is Gray8.
TEST(PhotoSearchTest, ReducedWholeThenUpperLeftQuarterThenFullSize) {
  const struct {
    int w, h;
    std::vector<std::array<int, 2>> sizes;  // the attempts, in order
  } cases[] = {
      {4000, 3000, {{1131, 848}, {1131, 848}, {4000, 3000}}},
      // a quarter at its own size is enlarged twice, also beyond the budget
      {1240, 827, {{1199, 800}, {1240, 826}, {1240, 827}}},
      {1600, 1200, {{1131, 848}, {1600, 1200}, {1600, 1200}}},
      {2400, 1800, {{1131, 848}, {1131, 848}, {2400, 1800}}},  // a reduced quarter is not
      {1200, 800, {{1200, 800}, {1200, 800}}},             // within the budget: no full-size step
      {800, 600, {{800, 600}, {800, 600}}},
      {7000, 5000, {{1159, 828}, {1159, 828}, {5796, 4140}}},  // beyond the full-size limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " × " << c.h);
    std::vector<Seen> seen;
    const auto image = blank(PixelFormat::Gray8, c.w, c.h, Rect{3, 4});
    const auto r = decodeQRFromPhoto(image, recorder(seen));
    ASSERT_EQ(seen.size(), c.sizes.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].format, PixelFormat::Gray8) << i;
      EXPECT_EQ((std::array<int, 2>{seen[i].w, seen[i].h}), c.sizes[i]) << i;
    }
    // The returned error is the last attempt's.
    EXPECT_EQ(r.error().message, "attempt " + std::to_string(seen.size()));
  }
  {
    SCOPED_TRACE("the quarter shows the upper left of the picture");
    auto marked = makeImage(PixelFormat::Gray8, 400, 300, [](int x, int y) {
      return std::array<int, 4>{x < 200 && y < 150 ? 0 : 255, 0, 0, 0};
    });
    std::vector<int> means;
    decodeQRFromPhoto(marked, [&](const Image& image) -> Result<std::string> {
      long sum = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) sum += image.row(y)[x];
      }
      means.push_back(static_cast<int>(sum / (image.width() * image.height())));
      return fail("no");
    });
    // One quarter of the picture is black, so the whole mean is 255 × 3 / 4 = 191.25, truncated by
    // integer division to 191; the quarter is all black. 400 × 300 is within the budget, so there
    // is no third attempt.
    EXPECT_EQ(means, (std::vector<int>{191, 0}));
  }
  {
    SCOPED_TRACE("the first success ends the search");
    std::vector<Seen> seen;
    EXPECT_TRUE(decodeQRFromPhoto(blank(PixelFormat::Gray8, 4000, 3000), recorder(seen, 2)));
    EXPECT_EQ(seen.size(), 2u);
  }
  {
    SCOPED_TRACE("no full-size slot: that step is left out");
    int asked = 0;
    // The gate is global: a default-constructed token counts as no slot, so 2000 × 1500 loses its
    // full-size step. It is consulted once, and reset with an empty function right after so later
    // tests get the normal path.
    setFullSizeGate([&] {
      ++asked;
      return FullSizeToken();
    });
    std::vector<Seen> seen;
    const auto r = decodeQRFromPhoto(blank(PixelFormat::Gray8, 2000, 1500), recorder(seen));
    setFullSizeGate({});
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(r.error().message, "attempt 2");
  }
}

}  // namespace
}  // namespace ivbk::parser

