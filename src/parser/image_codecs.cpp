/*
 * Decodes JPEG, PNG, TIFF and WebP bytes in memory into Image objects through TurboJPEG, libpng,
 * libtiff and libwebp. Each decoder reads the header first and passes the declared sides through
 * checkImageSize before pixel memory is allocated, then decodes straight into the Image's rows.
 * PNG and TIFF read through callbacks over a cursor struct that also records the library's error
 * message for the failure. Colour with transparency ends up premultiplied Rgba8.
 */
#include "parser/image_codecs.h"

#include <bit>
#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>

namespace ivbk::parser::codecs {

namespace {

// libtiff packs each RGBA pixel into a uint32_t with red in the lowest byte; only on a
// little-endian machine do those bytes lie in memory as R, G, B, A, the Rgba8 order.
static_assert(std::endian::native == std::endian::little, "RGBA rasters are read byte by byte");

// Straight alpha to premultiplied, in place, rounding to nearest.
void premultiply(Image& image) {
  // Expects Rgba8, as it steps four bytes per pixel. Adding 127 rounds to nearest: 200 under alpha
  // 128 gives (25600 + 127) / 255 = 100.
  for (int y = 0; y < image.height(); ++y) {
    uint8_t* p = image.row(y);
    for (int x = 0; x < image.width(); ++x, p += 4) {
      const unsigned a = p[3];
      if (a == 255) continue;
      p[0] = static_cast<uint8_t>((p[0] * a + 127) / 255);
      p[1] = static_cast<uint8_t>((p[1] * a + 127) / 255);
      p[2] = static_cast<uint8_t>((p[2] * a + 127) / 255);
    }
  }
}

// ---- JPEG ---------------------------------------------------------------------------------

struct TjHandle {
  // tjInitDecompress can return null; decodeJpeg checks for it, and the destructor frees only a
  // handle that exists.
  tjhandle h = tjInitDecompress();
  ~TjHandle() {
    if (h != nullptr) tjDestroy(h);
  }
};

// A warning still leaves a usable picture (stray bytes before a marker are common in camera
// files), except when the data ended early: the rest of the picture would be made up.
bool acceptable(const TjHandle& tj) {
  // Called only after a decompression returned nonzero: a fatal error is never accepted, and a
  // warning is refused when its message reports truncated data.
  return tjGetErrorCode(tj.h) == TJERR_WARNING &&
         std::strstr(tjGetErrorStr2(tj.h), "Premature end of JPEG file") == nullptr;
}

}  // namespace

Result<ImagePtr> decodeJpeg(std::span<const uint8_t> data, const SizeNeeded& needed, bool wantGrey) {
  TjHandle tj;
  if (tj.h == nullptr) return fail("JPEG 解码器初始化失败");
  // TurboJPEG takes the length as unsigned long, so a longer span could not be passed whole.
  if (data.size() > static_cast<size_t>(ULONG_MAX)) return fail("JPEG 数据过大");
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.h, data.data(), data.size(), &width, &height, &subsamp, &colorspace) != 0) {
    return wrap("JPEG 数据有误", tjGetErrorStr2(tj.h));
  }
  // Tested before checkImageSize so the message names a missing frame rather than a zero size.
  if (width <= 0 || height <= 0) return fail("JPEG 数据有误: 没有图像帧");  // tables only
  if (auto ok = checkImageSize(static_cast<uint64_t>(std::max(width, 0)), static_cast<uint64_t>(std::max(height, 0))); !ok) {
    return std::unexpected(ok.error());
  }
  // Progressive files with thousands of scans cost minutes to decode; no camera writes them.
  const int flags = TJFLAG_LIMITSCANS;
  // The largest reduction the decoder offers that still leaves the size needed.
  if (needed) {
    const Size want = needed(width, height);
    // Tried from 1/8 upward, so the first factor meeting the need is the largest reduction;
    // TJSCALED rounds up. For 4000 × 3000 needing 800 × 600, 1/8 gives 500 × 375, too small, and
    // 1/4 gives 1000 × 750, which is taken. If none fits, the full size stays.
    for (int n : {8, 4, 2}) {
      const tjscalingfactor f{1, n};
      if (TJSCALED(width, f) >= want.width && TJSCALED(height, f) >= want.height) {
        width = TJSCALED(width, f);
        height = TJSCALED(height, f);
        break;
      }
    }
  }
  // Handing these scaled sides to tjDecompress2 makes it decode at the chosen factor.
  const Rect bounds{0, 0, width, height};

  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
    // Print-oriented files. The decoder hands back the ink values as stored, which by the
    // convention of the programs that write such files are inverted (255 = no ink).
    auto cmyk = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(width) * height * 4);
    // Decodes into a four-byte buffer, as the Image keeps three channels; a return that acceptable
    // judges a mere warning still leaves the buffer filled.
    if (tjDecompress2(tj.h, data.data(), data.size(), cmyk.get(), width, width * 4, height, TJPF_CMYK, flags) != 0 &&
        !acceptable(tj)) {
      return wrap("JPEG 数据有误", tjGetErrorStr2(tj.h));
    }
    auto image = std::make_shared<Image>(PixelFormat::Rgb8, bounds);
    const uint8_t* s = cmyk.get();
    for (int y = 0; y < height; ++y) {
      uint8_t* d = image->row(y);
      for (int x = 0; x < width; ++x, s += 4, d += 3) {
        // With inverted inks, each of C, M, Y times K over 255 gives R, G, B: no cyan (255) under
        // k = 128 gives (32640 + 127) / 255 = 128, and full black (k = 0) gives 0.
        const unsigned k = s[3];
        d[0] = static_cast<uint8_t>((s[0] * k + 127) / 255);
        d[1] = static_cast<uint8_t>((s[1] * k + 127) / 255);
        d[2] = static_cast<uint8_t>((s[2] * k + 127) / 255);
      }
    }
    return image;
  }

  // A grey request takes effect only here; CMYK files returned above stay colour.
  const bool grey = colorspace == TJCS_GRAY || wantGrey;
  auto image = std::make_shared<Image>(grey ? PixelFormat::Gray8 : PixelFormat::Rgb8, bounds);
  // The stride is the pitch, and rows follow one another without gaps, so row(0) addresses the
  // whole buffer.
  if (tjDecompress2(tj.h, data.data(), data.size(), image->row(0), width, static_cast<int>(image->stride()), height,
                    grey ? TJPF_GRAY : TJPF_RGB, flags) != 0 &&
      !acceptable(tj)) {
    return wrap("JPEG 数据有误", tjGetErrorStr2(tj.h));
  }
  return image;
}

// ---- PNG ----------------------------------------------------------------------------------
//
// libpng reports errors by longjmp. The functions that call into it with a jump target set
// own no C++ objects, so the jump never skips a destructor.

namespace {

// Holds the libpng structs, a cursor over the input and the message pngError records; the
// destructor frees both structs on every return from decodePng.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  char error[256] = "";
  ~PngReader() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

// libpng needs this handler not to return: the message is copied, truncated to the buffer, and
// control jumps back to the setjmp in pngReadHeader or pngReadRows, which then return false.
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(r->error, sizeof r->error, "%s", message != nullptr ? message : "");
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, size_t length) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  // Comparing the bytes left avoids the overflow pos + length could cause; a short input raises a
  // libpng error instead of copying past the end.
  if (r->size - r->pos < length) png_error(png, "数据不完整");
  std::memcpy(out, r->data + r->pos, length);
  r->pos += length;
}

struct PngHeader {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  bool hasTrns = false;
};

bool pngReadHeader(PngReader& r, PngHeader& h) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &r, pngRead);
  // The size is checked by the caller against its own limit, which is the stricter one.
  png_set_user_limits(r.png, 0x7fffffff, 0x7fffffff);
  png_read_info(r.png, r.info);
  int interlace = 0;
  png_get_IHDR(r.png, r.info, &h.width, &h.height, &h.bitDepth, &h.colorType, &interlace, nullptr, nullptr);
  // A tRNS chunk counts as transparency, since png_set_expand turns it into an alpha channel.
  h.hasTrns = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
  return true;
}

// Reads the pixels as 8-bit grey, RGB or RGBA (straight alpha) into rows.
bool pngReadRows(PngReader& r, const PngHeader& h, int channels, png_bytep* rows) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_expand(r.png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_strip_16(r.png);
  // Grey gains RGB channels only when alpha is wanted, as Image has no grey-with-alpha format.
  if (channels == 4 && (h.colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(r.png);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  // The transformed layout must match what decodePng allocated from channels; otherwise libpng
  // would write rows of another length into the Image.
  if (png_get_channels(r.png, r.info) != channels || png_get_bit_depth(r.png, r.info) != 8) {
    png_error(r.png, "不支持的像素格式");
  }
  png_read_image(r.png, rows);
  return true;
}

}  // namespace

Result<ImagePtr> decodePng(std::span<const uint8_t> data) {
  PngReader r;
  r.data = data.data();
  r.size = data.size();
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, pngError, pngWarning);
  if (r.png == nullptr) return fail("PNG 解码器初始化失败");
  r.info = png_create_info_struct(r.png);
  if (r.info == nullptr) return fail("PNG 解码器初始化失败");

  PngHeader h;
  if (!pngReadHeader(r, h)) return wrap("PNG 数据有误", r.error);
  if (auto ok = checkImageSize(h.width, h.height); !ok) return std::unexpected(ok.error());

  const bool alpha = (h.colorType & PNG_COLOR_MASK_ALPHA) != 0 || h.hasTrns;
  const bool colour = (h.colorType & (PNG_COLOR_MASK_COLOR | PNG_COLOR_MASK_PALETTE)) != 0;
  // A palette without tRNS gives 3, grey with alpha 4, 16-bit grey 1 after strip_16.
  const int channels = alpha ? 4 : colour ? 3 : 1;
  const PixelFormat format = channels == 4 ? PixelFormat::Rgba8 : channels == 3 ? PixelFormat::Rgb8 : PixelFormat::Gray8;
  auto image = std::make_shared<Image>(format, Rect{0, 0, static_cast<int>(h.width), static_cast<int>(h.height)});
  // The row pointers aim into the Image, so libpng writes pixels in place; they are built here
  // because pngReadRows must own no C++ objects.
  std::vector<png_bytep> rows(h.height);
  for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = image->row(static_cast<int>(y));
  if (!pngReadRows(r, h, channels, rows.data())) return wrap("PNG 数据有误", r.error);
  // libpng gives straight alpha; Rgba8 holds premultiplied colour.
  if (alpha) premultiply(*image);
  return image;
}

// ---- TIFF ---------------------------------------------------------------------------------

namespace {

// A cursor over the input for libtiff's client callbacks, plus the first error reported.
struct TiffSource {
  const uint8_t* data = nullptr;
  toff_t size = 0;
  toff_t pos = 0;
  std::string error;
};

tsize_t tiffRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* s = static_cast<TiffSource*>(h);
  // Returns 0 for an empty request or a position at or past the end, which marks the end of the
  // data.
  if (n <= 0 || s->pos >= s->size) return 0;
  const toff_t count = std::min<toff_t>(static_cast<toff_t>(n), s->size - s->pos);
  std::memcpy(buf, s->data + s->pos, count);
  s->pos += count;
  return static_cast<tsize_t>(count);
}
// The source is read-only, so any write reports failure.
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  const toff_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : 0;
  s->pos = base + off;  // a backward move arrives as a wrapped unsigned offset
  return s->pos;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffSource*>(h)->size; }
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

int tiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* s = static_cast<TiffSource*>(user);
  // Only the first message is kept; later errors leave it unchanged.
  if (s->error.empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    s->error = module != nullptr ? wrapped(module, text) : text;
  }
  return 1;
}
int tiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

}  // namespace

Result<ImagePtr> decodeTiff(std::span<const uint8_t> data) {
  TiffSource src{data.data(), data.size(), 0, {}};
  auto tiffFail = [&] { return wrap("TIFF 数据有误", src.error.empty() ? "无法读取" : src.error); };
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!opts) return fail("TIFF 解码器初始化失败");
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), tiffError, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), tiffWarning, &src);
  // Damaged tags can ask for huge strip buffers; no sane file needs more than this at once.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), 256 << 20);
  // Mode "rm" opens for reading with memory mapping off, so all bytes come through tiffRead.
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("image", "rm", &src, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                                          tiffSize, tiffMap, tiffUnmap, opts.get()));
  if (!tif) return tiffFail();

  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
    return tiffFail();
  }
  if (auto ok = checkImageSize(width, height); !ok) return std::unexpected(ok.error());
  const Rect bounds{0, 0, static_cast<int>(width), static_cast<int>(height)};

  uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  // Photometric has no default; the grey path needs it present.
  const bool hasPhotometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) != 0;
  // Scans are mostly 8-bit grey in strips: read them as they are, a quarter of the memory of
  // the general RGBA path.
  if (hasPhotometric && bits == 8 && samples == 1 && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tif.get()) &&
      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
      TIFFScanlineSize64(tif.get()) == static_cast<int64_t>(width)) {
    // A scanline size equal to the width confirms one byte per pixel with no padding, so each
    // scanline fills exactly one row.
    auto image = std::make_shared<Image>(PixelFormat::Gray8, bounds);
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tif.get(), image->row(static_cast<int>(y)), y, 0) < 0) return tiffFail();
      // In MINISWHITE, 0 means white; inverting gives Gray8's 0 for black, so 30 becomes 225.
      if (photometric == PHOTOMETRIC_MINISWHITE) {
        uint8_t* p = image->row(static_cast<int>(y));
        for (uint32_t x = 0; x < width; ++x) p[x] = static_cast<uint8_t>(255 - p[x]);
      }
    }
    return image;
  }

  char why[1024] = "";
  // TIFFRGBAImageOK writes into why the reason the general reader cannot handle the layout.
  if (!TIFFRGBAImageOK(tif.get(), why)) return wrap("TIFF 数据有误", why);
  // The RGBA reader yields premultiplied R, G, B, A bytes per pixel, top row first.
  auto image = std::make_shared<Image>(PixelFormat::Rgba8, bounds);
  // The raster is one block of width × height uint32_t values, which the gapless rows provide; the
  // final 1 stops at the first error.
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, reinterpret_cast<uint32_t*>(image->row(0)),
                                 ORIENTATION_TOPLEFT, 1)) {
    return tiffFail();
  }
  return image;
}

// ---- WebP ---------------------------------------------------------------------------------

Result<ImagePtr> decodeWebp(std::span<const uint8_t> data) {
  WebPBitstreamFeatures features{};
  // The header alone gives size, alpha and animation before any allocation.
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) return fail("WebP 数据有误");
  if (features.has_animation) return fail("不支持动态 WebP 图片");
  if (auto ok = checkImageSize(static_cast<uint64_t>(std::max(features.width, 0)),
                               static_cast<uint64_t>(std::max(features.height, 0)));
      !ok) {
    return std::unexpected(ok.error());
  }
  const Rect bounds{0, 0, features.width, features.height};
  auto image = std::make_shared<Image>(features.has_alpha ? PixelFormat::Rgba8 : PixelFormat::Rgb8, bounds);
  const size_t size = image->stride() * static_cast<size_t>(features.height);
  const int stride = static_cast<int>(image->stride());
  // The Into variants decode into the given buffer with its stride and return null when the data
  // is bad or the buffer too small.
  const uint8_t* out = features.has_alpha
                           ? WebPDecodeRGBAInto(data.data(), data.size(), image->row(0), size, stride)
                           : WebPDecodeRGBInto(data.data(), data.size(), image->row(0), size, stride);
  if (out == nullptr) return fail("WebP 数据有误");
  // libwebp's RGBA output is straight alpha.
  if (features.has_alpha) premultiply(*image);
  return image;
}

}  // namespace ivbk::parser::codecs
