#pragma once
// Finding the invoice QR code in one image: a fixed sequence of attempts on prepared copies.
#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"
#include "parser/image.h"
#include "parser/qrtext.h"

namespace ivbk::parser {

// Image files are reduced to about this many pixels before the QR search.
inline constexpr uint64_t kImagePixelBudget = 960000;
// Small images get a last attempt enlarged to this many pixels on the longer side.
inline constexpr int kUpscaleLongSide = 600;
// A reduction keeps each side at least this long.
inline constexpr int kMinReducedSide = 200;

// Decodes the QR code and parses it as an invoice payload. "二维码内容为空" for a code
// without text, the payload's own error when it is no invoice payload.
Result<QRFields> decodeQRFromImageWithDetail(const ImagePtr& image);

// Up to four attempts, each on a copy made from the input: the image itself, its contrast
// grey, its RGBA copy, and its enlargement when it is small. The first success wins; when
// all fail, the last attempt's error is returned.
Result<std::string> decodeQRFromImage(const ImagePtr& image);

// The same with the single attempt supplied by the caller (tests watch the sequence).
using QRAttempt = std::function<Result<std::string>(const Image&)>;
Result<std::string> decodeQRFromImage(const ImagePtr& image, const QRAttempt& attempt);

// One reading: QR codes only, hybrid binarisation, trying harder, not a pure code. The text
// comes back trimmed; "二维码内容为空" when nothing is left.
Result<std::string> tryDecodeQR(const Image& image);

// Grey from the 16-bit premultiplied colour: (19595 R + 38470 G + 7471 B) >> 24.
ImagePtr enhanceQRContrast(const ImagePtr& image);

// An 8-bit RGBA copy with the same bounds; an RGBA image comes back as it is.
ImagePtr normalizeToRGBA(const ImagePtr& image);

// Each side scaled by the square root of budget / area, so that the area meets the budget,
// but no side below kMinReducedSide. The image itself when nothing changes.
ImagePtr downscaleIfNeeded(const ImagePtr& image, uint64_t budget);

// The size downscaleIfNeeded reduces a width × height image to; the same size when it
// leaves such an image as it is.
Size reducedSize(int width, int height, uint64_t budget);

// Enlarged so that the longer side is minLongSide when both sides are shorter than that.
// The image itself when nothing changes.
ImagePtr upscaleIfNeeded(const ImagePtr& image, int minLongSide);

// Nearest-neighbour resampling to an 8-bit RGBA image of width × height starting at 0,0.
ImagePtr resampleNearest(const Image& image, int width, int height);

}  // namespace ivbk::parser
