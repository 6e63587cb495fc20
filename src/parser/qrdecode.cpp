#include "parser/qrdecode.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <type_traits>
#include <vector>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include "common/text.h"

namespace ivbk::parser {

namespace {

// The 8-bit RGBA of pixel x of a row (x counted from the left of the bounds).
template <PixelFormat F>
inline void rgba8At(const uint8_t* row, int x, uint8_t* out) {
  if constexpr (F == PixelFormat::Gray8) {
    out[0] = out[1] = out[2] = row[x];
    out[3] = 255;
  } else if constexpr (F == PixelFormat::Rgb8) {
    const uint8_t* p = row + static_cast<size_t>(x) * 3;
    out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255;
  } else {
    std::copy_n(row + static_cast<size_t>(x) * 4, 4, out);
  }
}

// Calls f with the pixel format as a compile-time constant, so that pixel loops carry no
// per-pixel branch.
template <class Fn>
void withFormat(PixelFormat f, Fn&& fn) {
  switch (f) {
    case PixelFormat::Gray8: fn(std::integral_constant<PixelFormat, PixelFormat::Gray8>{}); return;
    case PixelFormat::Rgb8: fn(std::integral_constant<PixelFormat, PixelFormat::Rgb8>{}); return;
    case PixelFormat::Rgba8: fn(std::integral_constant<PixelFormat, PixelFormat::Rgba8>{}); return;
  }
}

ZXing::ImageFormat readerFormat(PixelFormat f) {
  switch (f) {
    case PixelFormat::Gray8: return ZXing::ImageFormat::Lum;
    case PixelFormat::Rgb8: return ZXing::ImageFormat::RGB;
    case PixelFormat::Rgba8: return ZXing::ImageFormat::RGBX;  // premultiplied: alpha is already in
  }
  return ZXing::ImageFormat::None;
}

}  // namespace

namespace {

Result<std::string> readQR(const Image& image, ZXing::Binarizer binarizer) {
  if (image.width() <= 0 || image.height() <= 0) return fail("图片为空");
  try {
    const ZXing::ImageView view(image.row(0), image.width(), image.height(), readerFormat(image.format()),
                                static_cast<int>(image.stride()));
    const auto hints = ZXing::DecodeHints()
                           .setFormats(ZXing::BarcodeFormat::QRCode)
                           .setTryHarder(true)
                           .setBinarizer(binarizer)
                           .setIsPure(false);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) return fail("未识别到二维码");
    std::string text = trim(result.text());
    if (text.empty()) return fail("二维码内容为空");
    return text;
  } catch (const std::exception& e) {
    return wrap("二维码识别出错", e.what());
  }
}

}  // namespace

Result<std::string> tryDecodeQR(const Image& image) { return readQR(image, ZXing::Binarizer::LocalAverage); }

Result<std::string> tryDecodeDrawnQR(const Image& image) { return readQR(image, ZXing::Binarizer::FixedThreshold); }

Result<std::string> decodeQRFromImage(const ImagePtr& image, const QRAttempt& attempt) {
  if (auto r = attempt(*image)) return r;
  if (auto r = attempt(*enhanceQRContrast(image))) return r;
  auto third = attempt(*normalizeToRGBA(image));
  if (third) return third;
  const ImagePtr up = upscaleIfNeeded(image, kUpscaleLongSide);
  if (up == image) return third;
  return attempt(*up);
}

Result<std::string> decodeQRFromImage(const ImagePtr& image) { return decodeQRFromImage(image, tryDecodeQR); }

Result<QRFields> decodeQRFromImageWithDetail(const ImagePtr& image) {
  auto text = decodeQRFromImage(image);
  if (!text) return std::unexpected(text.error());
  if (text->empty()) return fail("二维码内容为空");
  return parseQRText(*text);
}

namespace {

// The grey of pixels [x0, x0 + n) of a source row, by greyOf.
void greyRow(const Image& src, int y, int x0, int n, uint8_t* out) {
  const uint8_t* s = src.row(y);
  if (src.format() == PixelFormat::Gray8) {
    std::copy_n(s + x0, n, out);
    return;
  }
  const int step = Image::bytesPerPixel(src.format());
  s += static_cast<size_t>(x0) * step;
  for (int x = 0; x < n; ++x, s += step) out[x] = greyOf(s[0], s[1], s[2]);
}

}  // namespace

ImagePtr enhanceQRContrast(const ImagePtr& image) {
  const Image& src = *image;
  auto out = std::make_shared<Image>(PixelFormat::Gray8, src.bounds());
  for (int y = 0; y < src.height(); ++y) greyRow(src, y, 0, src.width(), out->row(y));
  return out;
}

ImagePtr normalizeToRGBA(const ImagePtr& image) {
  if (image->format() == PixelFormat::Rgba8) return image;
  const Image& src = *image;
  auto out = std::make_shared<Image>(PixelFormat::Rgba8, src.bounds());
  withFormat(src.format(), [&](auto f) {
    for (int y = 0; y < src.height(); ++y) {
      const uint8_t* s = src.row(y);
      uint8_t* d = out->row(y);
      for (int x = 0; x < src.width(); ++x, d += 4) rgba8At<f()>(s, x, d);
    }
  });
  return out;
}

ImagePtr resampleNearest(const Image& src, int width, int height) {
  const int64_t w = src.width(), h = src.height();
  auto out = std::make_shared<Image>(PixelFormat::Rgba8, Rect{0, 0, width, height});
  std::vector<int> columns(static_cast<size_t>(width));
  for (int i = 0; i < width; ++i) columns[i] = static_cast<int>(std::min<int64_t>(i * w / width, w - 1));
  withFormat(src.format(), [&](auto f) {
    for (int j = 0; j < height; ++j) {
      const int sy = static_cast<int>(std::min<int64_t>(j * h / height, h - 1));
      const uint8_t* s = src.row(sy);
      uint8_t* d = out->row(j);
      for (int i = 0; i < width; ++i, d += 4) rgba8At<f()>(s, columns[i], d);
    }
  });
  return out;
}

Size reducedSize(int w, int h, uint64_t budget) {
  const Size same{w, h};
  if (w <= 0 || h <= 0) return same;
  const uint64_t area = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  if (area <= budget) return same;
  // Scaling each side by the area ratio itself would shrink the area by its square: a
  // 12-megapixel photo would end at 345 × 240 and its QR code would be unreadable.
  const double scale = std::sqrt(std::min(1.0, static_cast<double>(budget) / static_cast<double>(area)));
  int64_t nw = static_cast<int64_t>(scale * w);
  int64_t nh = static_cast<int64_t>(scale * h);
  if (nw < kMinReducedSide) {
    nw = kMinReducedSide;
    nh = static_cast<int64_t>(static_cast<double>(kMinReducedSide) / w * h);
  }
  if (nh < kMinReducedSide) {
    nw = static_cast<int64_t>(w * (static_cast<double>(kMinReducedSide) / h));
    nh = kMinReducedSide;
  }
  if (nw <= 0 || nh <= 0) return same;
  // The side floors stretch a long, thin picture; a reduction never makes it bigger.
  if (static_cast<uint64_t>(nw) * static_cast<uint64_t>(nh) > area) return same;
  return {static_cast<int>(nw), static_cast<int>(nh)};
}

ImagePtr upscaleIfNeeded(const ImagePtr& image, int minLongSide) {
  const int w = image->width(), h = image->height();
  if (w >= minLongSide && h >= minLongSide) return image;
  if (w <= 0 || h <= 0) return image;
  const double s = static_cast<double>(minLongSide) / std::max(w, h);
  if (s < 1) return image;
  const int nw = std::max(1, static_cast<int>(w * s));
  const int nh = std::max(1, static_cast<int>(h * s));
  if (nw == w && nh == h) return image;
  return resampleNearest(*image, nw, nh);
}

namespace {

// For each new position along one axis, the source positions it covers and their shares.
struct Taps {
  std::vector<int> first;  // per new position: index into at/share; one more at the end
  std::vector<int> at;
  std::vector<float> share;
};

Taps areaTaps(int from, int to) {
  Taps t;
  t.first.reserve(static_cast<size_t>(to) + 1);
  const double scale = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    t.first.push_back(static_cast<int>(t.at.size()));
    const double a = i * scale, b = std::min<double>(from, (i + 1) * scale);
    for (int x = static_cast<int>(a); x < from && x < b; ++x) {
      const double covered = std::min<double>(b, x + 1) - std::max<double>(a, x);
      if (covered <= 1e-9) continue;
      t.at.push_back(x);
      t.share.push_back(static_cast<float>(covered / (b - a)));
    }
  }
  t.first.push_back(static_cast<int>(t.at.size()));
  return t;
}

std::mutex gateMu;
FullSizeGate customGate;

// The process-local gate: a counting semaphore whose slots come back when the token goes.
struct LocalSlots {
  std::mutex mu;
  std::condition_variable cv;
  int free = kFullSizeSlots;
};

FullSizeToken localSlot(std::chrono::steady_clock::time_point deadline) {
  static LocalSlots* slots = new LocalSlots();  // never destroyed: tokens may outlive statics
  std::unique_lock lock(slots->mu);
  if (!slots->cv.wait_until(lock, deadline, [] { return slots->free > 0; })) return nullptr;
  --slots->free;
  return FullSizeToken(slots, [](void* p) {
    auto* s = static_cast<LocalSlots*>(p);
    {
      std::lock_guard l(s->mu);
      ++s->free;
    }
    s->cv.notify_one();
  });
}

}  // namespace

ImagePtr reduceToGrey(const ImagePtr& image, Rect region, int width, int height) {
  const Image& src = *image;
  const Rect& b = src.bounds();
  region.minX = std::clamp(region.minX, b.minX, b.maxX);
  region.maxX = std::clamp(region.maxX, region.minX, b.maxX);
  region.minY = std::clamp(region.minY, b.minY, b.maxY);
  region.maxY = std::clamp(region.maxY, region.minY, b.maxY);
  const int rw = region.width(), rh = region.height();
  if (src.format() == PixelFormat::Gray8 && rw == src.width() && rh == src.height() && width == rw && height == rh) {
    return image;
  }
  auto out = std::make_shared<Image>(PixelFormat::Gray8, Rect{0, 0, std::max(width, 0), std::max(height, 0)});
  if (width <= 0 || height <= 0 || rw <= 0 || rh <= 0) {
    for (int y = 0; y < out->height(); ++y) std::fill_n(out->row(y), out->width(), 255);
    return out;
  }
  const Taps cols = areaTaps(rw, width);
  const Taps rows = areaTaps(rh, height);
  std::vector<uint8_t> grey(static_cast<size_t>(rw));
  std::vector<float> across(static_cast<size_t>(width)), sum(static_cast<size_t>(width));
  int cachedRow = -1;  // the source row `across` holds: a row on the edge of two new rows
  for (int j = 0; j < height; ++j) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (int k = rows.first[j]; k < rows.first[j + 1]; ++k) {
      const int sy = rows.at[k];
      if (sy != cachedRow) {
        greyRow(src, region.minY - b.minY + sy, region.minX - b.minX, rw, grey.data());
        for (int i = 0; i < width; ++i) {
          float v = 0;
          for (int t = cols.first[i]; t < cols.first[i + 1]; ++t) v += cols.share[t] * grey[cols.at[t]];
          across[i] = v;
        }
        cachedRow = sy;
      }
      const float share = rows.share[k];
      for (int i = 0; i < width; ++i) sum[i] += share * across[i];
    }
    uint8_t* d = out->row(j);
    for (int i = 0; i < width; ++i) d[i] = static_cast<uint8_t>(std::clamp(std::lround(sum[i]), 0L, 255L));
  }
  return out;
}

ImagePtr enlargeTwice(const Image& grey) {
  const int w = grey.width(), h = grey.height();
  auto out = std::make_shared<Image>(PixelFormat::Gray8, Rect{0, 0, 2 * w, 2 * h});
  if (w <= 0 || h <= 0) return out;
  // New pixel i sits at source position (i + 0.5) / 2 - 0.5: a quarter before or after a
  // source centre, so the weights are 3/4 and 1/4 of the two nearest source pixels.
  auto near = [](int i, int n, int& a, int& c) {
    const int s = i / 2;
    a = s;
    c = (i % 2 == 0) ? std::max(s - 1, 0) : std::min(s + 1, n - 1);
  };
  for (int j = 0; j < 2 * h; ++j) {
    int y0, y1;
    near(j, h, y0, y1);
    const uint8_t* r0 = grey.row(y0);
    const uint8_t* r1 = grey.row(y1);
    uint8_t* d = out->row(j);
    for (int i = 0; i < 2 * w; ++i) {
      int x0, x1;
      near(i, w, x0, x1);
      const int v = 9 * r0[x0] + 3 * r0[x1] + 3 * r1[x0] + r1[x1];
      d[i] = static_cast<uint8_t>((v + 8) / 16);
    }
  }
  return out;
}

void setFullSizeGate(FullSizeGate gate) {
  std::lock_guard lock(gateMu);
  customGate = std::move(gate);
}

FullSizeToken acquireFullSizeSlot() {
  FullSizeGate gate;
  {
    std::lock_guard lock(gateMu);
    gate = customGate;
  }
  return gate ? gate() : localSlot(std::chrono::steady_clock::time_point::max());
}

FullSizeToken acquireLocalFullSizeSlot(std::chrono::steady_clock::time_point deadline) { return localSlot(deadline); }

Result<std::string> decodeQRFromPhoto(const ImagePtr& image, const QRAttempt& attempt) {
  const int w = image->width(), h = image->height();
  if (w <= 0 || h <= 0) return fail("图片为空");
  const Rect all = image->bounds();
  const uint64_t area = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);

  const Size reduced = reducedSize(w, h, kImagePixelBudget);
  auto last = attempt(*reduceToGrey(image, all, reduced.width, reduced.height));
  if (last) return last;

  const Rect quarter{all.minX, all.minY, all.minX + std::max(1, w / 2), all.minY + std::max(1, h / 2)};
  const Size q = reducedSize(quarter.width(), quarter.height(), kImagePixelBudget);
  ImagePtr part = reduceToGrey(image, quarter, q.width, q.height);
  // Enlarged when that still fits the budget, and also when the quarter is at its own size (a
  // photo of up to four times the budget): a blurred code of four or five pixels a module in
  // a two-megapixel phone photo is read only at twice that. A larger picture's quarter is
  // reduced, so the 12-megapixel path costs what it did.
  const bool ownSize = q.width == quarter.width() && q.height == quarter.height();
  if (ownSize || 4 * static_cast<uint64_t>(q.width) * static_cast<uint64_t>(q.height) <= kImagePixelBudget) {
    part = enlargeTwice(*part);
  }
  last = attempt(*part);
  part.reset();
  if (last) return last;

  // A picture within the budget was read whole at its own size in step 1 already.
  if (area <= kImagePixelBudget) return last;
  const FullSizeToken slot = acquireFullSizeSlot();
  if (!slot) return last;
  const Size full = reducedSize(w, h, kFullSizePixelLimit);
  return attempt(*reduceToGrey(image, all, full.width, full.height));
}

Result<QRFields> decodeQRFromPhotoWithDetail(const ImagePtr& image) {
  auto text = decodeQRFromPhoto(image);
  if (!text) return std::unexpected(text.error());
  if (text->empty()) return fail("二维码内容为空");
  return parseQRText(*text);
}

}  // namespace ivbk::parser
