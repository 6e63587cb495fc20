#pragma once
// Finding the invoice QR code in one image: a fixed sequence of attempts on prepared copies.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
// The same for a page drawn without smoothing, which is black and white already: a fixed
// threshold reads it without the local averaging a photo or a scan needs.
Result<std::string> tryDecodeDrawnQR(const Image& image);

// Grey from the 16-bit premultiplied colour: (19595 R + 38470 G + 7471 B) >> 24.
ImagePtr enhanceQRContrast(const ImagePtr& image);

// An 8-bit RGBA copy with the same bounds; an RGBA image comes back as it is.
ImagePtr normalizeToRGBA(const ImagePtr& image);

// The size a width × height image is reduced to: each side scaled by the square root of
// budget / area, so that the area meets the budget, but no side below kMinReducedSide; the
// same size when the image is within the budget or a reduction would not make it smaller.
Size reducedSize(int width, int height, uint64_t budget);

// Enlarged so that the longer side is minLongSide when both sides are shorter than that.
// The image itself when nothing changes.
ImagePtr upscaleIfNeeded(const ImagePtr& image, int minLongSide);

// Nearest-neighbour resampling to an 8-bit RGBA image of width × height starting at 0,0.
ImagePtr resampleNearest(const Image& image, int width, int height);

// ---- Photos and scans (image files) --------------------------------------------------------
//
// A picture file is searched in three steps, one attempt each, each only when the one before
// failed:
//   1. the whole picture reduced to the pixel budget by area averaging, as grey;
//   2. its upper-left quarter (where an invoice carries its QR code) reduced to the budget the
//      same way, and enlarged twice by bilinear interpolation when that still fits the budget
//      or the quarter needed no reduction;
//   3. the whole picture at full size (up to kFullSizePixelLimit), as grey, once a full-size
//      slot is had (see FullSizeGate).
// Area averaging keeps modules of two or three pixels that nearest-neighbour sampling by a
// ratio that is not a whole number breaks, by dropping whole rows and columns.

// The largest picture step 3 decodes; a larger one is reduced to it (by area averaging).
inline constexpr uint64_t kFullSizePixelLimit = 24'000'000;

// Grey of the region (bound coordinates) at width × height starting at 0,0, each new pixel
// the mean of the source pixels it covers (pixels on its edges by the share covered). The
// grey of a colour is that of enhanceQRContrast. A Gray8 image asked for whole at its own
// size comes back as it is.
ImagePtr reduceToGrey(const ImagePtr& image, Rect region, int width, int height);

// A grey image twice as wide and high, by bilinear interpolation between pixel centres.
ImagePtr enlargeTwice(const Image& grey);

// A full-size decode holds the picture and the reader's copies of it at once; no more than
// kFullSizeSlots of them run at a time in this process and, through the main process, across
// the recognition workers. acquire() waits for a slot and hands back a token that keeps it
// until dropped; null when no slot can be had (the step is then left out).
inline constexpr int kFullSizeSlots = 2;
using FullSizeToken = std::shared_ptr<void>;
using FullSizeGate = std::function<FullSizeToken()>;
// Replaces this process's gate (a worker asks its main process); an empty one restores the
// process-local one.
void setFullSizeGate(FullSizeGate gate);
FullSizeToken acquireFullSizeSlot();
// A slot of this process's own (the main process's for its workers), waiting no later than
// the deadline; null when none came free by then.
FullSizeToken acquireLocalFullSizeSlot(std::chrono::steady_clock::time_point deadline);

// The three steps; the error of the last attempt made when all fail.
Result<std::string> decodeQRFromPhoto(const ImagePtr& image, const QRAttempt& attempt = tryDecodeQR);
// The same, parsed as an invoice payload (as decodeQRFromImageWithDetail).
Result<QRFields> decodeQRFromPhotoWithDetail(const ImagePtr& image);

}  // namespace ivbk::parser
