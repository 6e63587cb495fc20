#pragma once
// One decoder per image format; the caller has recognised the format from its signature.
#include <cstdint>
#include <span>
#include <string>

#include "parser/image.h"

namespace ivbk::parser::codecs {

// grey: a colour JPEG comes back Gray8, its luma as stored (no colour conversion, a third of
// the memory).
Result<ImagePtr> decodeJpeg(std::span<const uint8_t> data, const SizeNeeded& needed = {}, bool grey = false);
Result<ImagePtr> decodePng(std::span<const uint8_t> data);
Result<ImagePtr> decodeTiff(std::span<const uint8_t> data);
Result<ImagePtr> decodeWebp(std::span<const uint8_t> data);
// Both formats of the JBIG2 file (with its header); a stream that does not finish its page
// is refused.
Result<ImagePtr> decodeJbig2(std::span<const uint8_t> data);
// The first frame.
Result<ImagePtr> decodeGif(std::span<const uint8_t> data);

// A PNG of the image (straight alpha), compressed for speed.
Result<std::string> encodePng(const Image& image);
// Rgba8 pixels as stored (colour premultiplied by alpha) to straight alpha, as PNG and PDF
// pictures hold them.
void unpremultiply(const uint8_t* premultiplied, uint8_t* straight, size_t pixels);

}  // namespace ivbk::parser::codecs
