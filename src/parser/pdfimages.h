#pragma once
// Candidate QR images inside a PDF: the images its pages draw, or else any JPEG or PNG data
// found in the file's bytes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "parser/image.h"
#include "parser/pdfium.h"

namespace ivbk::parser {

// Embedded images smaller than this on either side are passed over by the page scan, except
// roughly square one-bit pictures, which are enlarged four times (a QR code stored at one pixel
// a module).
inline constexpr int kMinPdfImageSide = 50;
// Collecting stops once the images gathered from one file hold this many pixels: a scanned
// book must not fill the memory with page pictures.
inline constexpr uint64_t kMaxPdfImagePixels = 100'000'000;

// The images drawn on the pages (also inside form objects), pages in order, at least
// 50 × 50 each (small one-bit ones enlarged). When there is none, or the engine cannot read the file, the result of the
// byte sweep. Empty when the file cannot be read. Never fails.
std::vector<ImagePtr> scanPDFImages(const std::filesystem::path& path);

// The candidate images as scanPDFImages finds them and page 1's text as extractPDFItems
// reads it, from one opening of the file with the engine.
struct PdfContents {
  std::vector<ImagePtr> images;
  Result<PdfPageText> text;
  // Why the file could not be read or opened at all: the system's or the engine's
  // reason ("Permission denied", "需要密码"); empty when it was opened.
  std::string unreadable;
  // Page 1's upper-left quarter as drawPageOneCorner draws it, when it was asked for.
  ImagePtr corner;
  // The XML files attached to the document (railway e-tickets carry their XBRL so), each
  // at most kMaxPdfAttachmentBytes, in the document's order.
  std::vector<std::string> xmlAttachments;
};
inline constexpr unsigned long kMaxPdfAttachmentBytes = 16ul << 20;
// wantCorner: asked, while page 1 is still open, whether to draw its corner too, when the
// pages hold no image at all; it gets page 1's text.
using WantCorner = std::function<bool(const PdfPageText&)>;
PdfContents readPDFContents(const std::filesystem::path& path, const WantCorner& wantCorner = {});

// Images that can be a QR code (roughly square: a seal or a logo is not) first, in their
// order, then the others in theirs. An invoice carries one QR code, so the first success
// is the same; it just comes before the seals' failed attempts.
void putSquareImagesFirst(std::vector<ImagePtr>& images);

// Drawing scale for a QR code drawn as shapes: 8 pixels per millimetre gives a module of
// 0.375 mm (a 41-module code 15 mm wide) 3 pixels.
inline constexpr double kVectorQrPixelsPerMm = 8.0;
// The drawing is no larger than this; a bigger page is drawn at a smaller scale.
inline constexpr uint64_t kVectorQrMaxPixels = 4'000'000;

// The upper-left quarter of page 1 drawn (page and annotations, white paper) at
// kVectorQrPixelsPerMm, as grey: where an invoice's QR code is when it is drawn as filled
// rectangles rather than stored as an image.
Result<ImagePtr> drawPageOneCorner(const std::filesystem::path& path);

// Every JPEG (FF D8 FF … FF D9) and then every PNG (signature … IEND) in the file's bytes
// that decodes, each kind in file order.
std::vector<ImagePtr> scanRawPDFImages(const std::filesystem::path& path);
std::vector<ImagePtr> scanRawImageBytes(std::span<const uint8_t> bytes);

}  // namespace ivbk::parser
