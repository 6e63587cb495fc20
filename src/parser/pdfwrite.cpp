/*
 * Builds new PDF documents through the engine's Api. PdfWriter creates an empty document, loads
 * fonts and adds pages. Each page comes back as a PdfPageBuilder, which makes text, path, image
 * and placed-page objects. It keeps each object in a LooseObject until the page takes it, and
 * finish writes the page's content. save gathers the finished file through a Collector. A path
 * with clips is drawn another way: clippedPathPdf writes a tiny one-page PDF as text, and that
 * page is loaded and placed as a form object. fitInto, pageBox and flattenAnnotations read and
 * place the boxes of existing pages.
 */
#include "parser/pdfwrite.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "common/text.h"
#include "parser/fontsubset.h"
#include "platform/files.h"

namespace ivbk::parser {

namespace {

using namespace pdfium;

// A page object not yet handed to a page, destroyed if it never is.
class LooseObject {
 public:
  // Holds a reference to api, so the Api must outlive the object. A null object is allowed and
  // makes the wrapper false.
  LooseObject(const Api& api, FPDF_PAGEOBJECT o) : api_(api), o_(o) {}
  LooseObject(const LooseObject&) = delete;
  LooseObject& operator=(const LooseObject&) = delete;
  ~LooseObject() {
    if (o_ != nullptr) api_.FPDFPageObj_Destroy(o_);
  }
  FPDF_PAGEOBJECT get() const { return o_; }
  // After release the destructor does nothing. Callers release only when handing the object to
  // insert, so the page owns it from then on.
  FPDF_PAGEOBJECT release() { return std::exchange(o_, nullptr); }
  explicit operator bool() const { return o_ != nullptr; }

 private:
  const Api& api_;
  FPDF_PAGEOBJECT o_;
};

// Each PdfPageBuilder method that takes a matrix checks it here before it creates any engine
// object.
bool finite(const PdfMatrix& m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
         std::isfinite(m.e) && std::isfinite(m.f);
}

void transform(const Api& api, FPDF_PAGEOBJECT o, const PdfMatrix& m) {
  api.FPDFPageObj_Transform(o, m.a, m.b, m.c, m.d, m.e, m.f);
}

// Stops at the first setter that fails. A dash array is set only when non-empty, and always with
// phase 0.
bool applyStroke(const Api& api, FPDF_PAGEOBJECT o, const PdfStroke& s) {
  if (!api.FPDFPageObj_SetStrokeColor(o, s.color.r, s.color.g, s.color.b, s.color.a)) return false;
  if (!api.FPDFPageObj_SetStrokeWidth(o, static_cast<float>(s.width))) return false;
  if (!s.dash.empty() && !api.FPDFPageObj_SetDashArray(o, s.dash.data(), s.dash.size(), 0)) return false;
  return api.FPDFPageObj_SetLineCap(o, s.cap) && api.FPDFPageObj_SetLineJoin(o, s.join);
}

// Declared ahead so Collector's constructor can point at it.
int writeBlock(FPDF_FILEWRITE* self, const void* data, unsigned long size);

// The engine's file writer with the bytes it is given.
struct Collector : FPDF_FILEWRITE {
  std::string bytes;
  // Version 1 of the engine's writer struct, with writeBlock as its only callback.
  Collector() : FPDF_FILEWRITE{1, &writeBlock} {}
};

// The cast holds because the engine passes back the struct given to FPDF_SaveAsCopy, which is a
// Collector. It returns 1 (success) for every block.
int writeBlock(FPDF_FILEWRITE* self, const void* data, unsigned long size) {
  static_cast<Collector*>(self)->bytes.append(static_cast<const char*>(data), size);
  return 1;
}

// param points at a span. The check is ordered so that it cannot wrap: with 100 bytes, position 90
// and size 20, 20 > 100 − 90 fails and returns 0.
int readBlock(void* param, unsigned long position, unsigned char* buf, unsigned long size) {
  const auto* bytes = static_cast<const std::span<const unsigned char>*>(param);
  if (position > bytes->size() || size > bytes->size() - position) return 0;
  std::memcpy(buf, bytes->data() + position, size);
  return 1;
}

// A JPEG whose header gives a picture size.
bool isJpeg(std::span<const unsigned char> bytes) {
  // The deleter frees the decompressor on every return; a failed init leaves tj null and the test
  // false.
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), &tjDestroy);
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  return tj && tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp,
                                   &colorspace) == 0 &&
         w > 0 && h > 0;
}

}  // namespace

// Composes this matrix first, then n, with points as row vectors. For example, translate(1,
// 0).then(scale(2, 2)) gives e = 1·2 = 2, so the origin lands at x = 2.
PdfMatrix PdfMatrix::then(const PdfMatrix& n) const {
  return {a * n.a + b * n.c,       a * n.b + b * n.d,       c * n.a + d * n.c,
          c * n.b + d * n.d,       e * n.a + f * n.c + n.e, e * n.b + f * n.d + n.f};
}

// Segments are kept in call order, and each call returns *this so calls can be chained.
PdfPath& PdfPath::moveTo(double x, double y) {
  segments_.push_back({Op::Move, {x, y}});
  return *this;
}
PdfPath& PdfPath::lineTo(double x, double y) {
  segments_.push_back({Op::Line, {x, y}});
  return *this;
}
PdfPath& PdfPath::curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  segments_.push_back({Op::Curve, {x1, y1, x2, y2, x3, y3}});
  return *this;
}
PdfPath& PdfPath::close() {
  segments_.push_back({Op::Close, {}});
  return *this;
}
// Goes counter-clockwise from the bottom-left corner and ends with a close, five segments in all.
PdfPath& PdfPath::rect(const PdfRect& r) {
  return moveTo(r.left, r.bottom).lineTo(r.right, r.bottom).lineTo(r.right, r.top).lineTo(r.left, r.top).close();
}

// Maps the page's box into slot with the aspect ratio kept and the result centred. A page with no
// shown size gets a zero scale, which collapses it to a point.
PdfMatrix fitInto(const PdfPageBox& page, const PdfRect& slot) {
  const double w = page.shownWidth(), h = page.shownHeight();
  if (w <= 0 || h <= 0) return PdfMatrix::scale(0, 0);
  // The smaller ratio makes the whole page fit. A page shown 600×800 in a 300×300 slot gets s =
  // min(0.5, 0.375) = 0.375, so it is drawn 225×300 and shifted right by (300 − 225) / 2 = 37.5.
  const double s = std::min(slot.width() / w, slot.height() / h);
  // First the page's box to the origin, then turned clockwise as it is shown, then scaled
  // and centred in the slot.
  PdfMatrix m = PdfMatrix::translate(-page.box.left, -page.box.bottom);
  const double bw = page.box.width(), bh = page.box.height();
  // Brings negative turns into 0..3: −1 gives ((−1 % 4) + 4) % 4 = 3.
  switch (((page.quarterTurns % 4) + 4) % 4) {
    // (x, y) goes to (y, bw − x), so the bw-wide, bh-tall box lands in [0, bh]×[0, bw].
    case 1: m = m.then({0, -1, 1, 0, 0, bw}); break;
    // (x, y) goes to (bw − x, bh − y).
    case 2: m = m.then({-1, 0, 0, -1, bw, bh}); break;
    // (x, y) goes to (bh − y, x).
    case 3: m = m.then({0, 1, -1, 0, bh, 0}); break;
    default: break;
  }
  return m.then(PdfMatrix::scale(s, s))
      .then(PdfMatrix::translate(slot.left + (slot.width() - w * s) / 2, slot.bottom + (slot.height() - h * s) / 2));
}

namespace {

// The !(> 0) form also rejects NaN sizes. A rotation outside 0..3 is taken as no turn.
Result<PdfPageBox> boxOf(const Api& api, FPDF_PAGE page) {
  FS_RECTF r{};
  if (!api.FPDF_GetPageBoundingBox(page, &r)) return fail("页面尺寸无效");
  PdfPageBox out;
  out.box = {r.left, r.bottom, r.right, r.top};
  if (!(out.box.width() > 0) || !(out.box.height() > 0)) return fail("页面尺寸无效");
  const int turns = api.FPDFPage_GetRotation(page);
  out.quarterTurns = turns >= 0 && turns <= 3 ? turns : 0;
  return out;
}

}  // namespace

Result<PdfPageBox> pageBox(const PdfiumPool::Lease& lease, const PdfDocument& doc, int index) {
  const Api& api = lease.api();
  // The page handle closes the page when the function returns.
  const PdfPage page(api, api.FPDF_LoadPage(doc.get(), index));
  if (!page) return fail("页面无法加载");
  return boxOf(api, page.get());
}

// The box is read before flattening. FLAT_PRINT merges annotations into the page content, and only
// FLATTEN_FAIL is an error, so a page with nothing to flatten still succeeds.
Result<PdfPageBox> flattenAnnotations(const PdfiumPool::Lease& lease, const PdfDocument& doc, int index) {
  const Api& api = lease.api();
  const PdfPage page(api, api.FPDF_LoadPage(doc.get(), index));
  if (!page) return fail("页面无法加载");
  auto box = boxOf(api, page.get());
  if (!box) return box;
  if (api.FPDFPage_Flatten(page.get(), FLAT_PRINT) == FLATTEN_FAIL) return fail("页面批注无法合入");
  return box;
}

// Reads the whole font file named by IVBK_CJK_FONT and cuts it down to the glyphs that text needs.
Result<std::vector<unsigned char>> cjkFontFor(std::string_view text) {
  auto bytes = platform::readAllBytes(IVBK_CJK_FONT);
  if (!bytes) return wrap("读取中文字体失败", bytes.error());
  return subsetFont(*bytes, text);
}

namespace {

// Writes four decimals, then strips trailing zeros and the point: 1.5 gives "1.5000", then "1.5".
// A tiny negative such as −0.00001 gives "-0.0000", then "-0", which becomes "0". Non-finite
// values are written as 0.
std::string pdfNumber(double v) {
  if (!std::isfinite(v)) return "0";
  std::string s = fmt::format("{:.4f}", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// Scales 0..255 channels to 0..1. Alpha is not written here; it goes through the G0 graphics state
// instead.
std::string pdfColor(const PdfColor& c, const char* op) {
  return fmt::format("{} {} {} {}\n", pdfNumber(c.r / 255.0), pdfNumber(c.g / 255.0), pdfNumber(c.b / 255.0), op);
}

}  // namespace

// The result is a complete one-page PDF of width×height, with catalog, page tree, page and content
// stream as objects 1 to 4. Its content saves the graphics state, sets each clip, optionally sets
// alpha, then applies m with cm, sets colours, draws the path, paints it and restores the state.
std::string clippedPathPdf(double width, double height, std::span<const PdfClip> clips, const PdfPath& path,
                           const PdfPathStyle& style, const PdfMatrix& m) {
  // Each point is transformed here by t before it is written, so a clip's own matrix is baked into
  // its coordinates rather than set with cm.
  auto segments = [](std::string& out, const PdfPath& p, const PdfMatrix& t) {
    auto point = [&](double x, double y) {
      out += pdfNumber(t.a * x + t.c * y + t.e) + " " + pdfNumber(t.b * x + t.d * y + t.f) + " ";
    };
    for (const auto& s : p.segments_) {
      switch (s.op) {
        case PdfPath::Op::Move: point(s.p[0], s.p[1]), out += "m\n"; break;
        case PdfPath::Op::Line: point(s.p[0], s.p[1]), out += "l\n"; break;
        case PdfPath::Op::Curve:
          point(s.p[0], s.p[1]), point(s.p[2], s.p[3]), point(s.p[4], s.p[5]), out += "c\n";
          break;
        case PdfPath::Op::Close: out += "h\n"; break;
      }
    }
  };
  // Each clip narrows the area the next one and the path may cover.
  std::string content = "q\n";
  for (const PdfClip& c : clips) {
    segments(content, c.path, c.m);
    // W or W* makes the path a clip with the nonzero or even-odd rule. n ends the path without
    // painting it.
    content += c.evenOdd ? "W* n\n" : "W n\n";
  }
  // A missing fill or stroke counts as opaque. G0 is always declared in the resources but is only
  // used when an alpha is under 255: fill alpha 128 becomes /ca 0.502.
  const uint8_t fillAlpha = style.fill ? style.fill->a : 255, strokeAlpha = style.stroke ? style.stroke->color.a : 255;
  if (fillAlpha < 255 || strokeAlpha < 255) content += "/G0 gs\n";
  // cm comes after the clips, so m moves the path but not the clips.
  content += fmt::format("{} {} {} {} {} {} cm\n", pdfNumber(m.a), pdfNumber(m.b), pdfNumber(m.c), pdfNumber(m.d),
                         pdfNumber(m.e), pdfNumber(m.f));
  if (style.fill) content += pdfColor(*style.fill, "rg");
  if (style.stroke) {
    const PdfStroke& st = *style.stroke;
    content += pdfColor(st.color, "RG");
    content += pdfNumber(st.width) + " w " + std::to_string(st.cap) + " J " + std::to_string(st.join) + " j\n";
    if (!st.dash.empty()) {
      content += "[";
      for (float d : st.dash) content += pdfNumber(d) + " ";
      content += "] 0 d\n";
    }
  }
  segments(content, path, {});
  // B or B* fills and strokes, f or f* only fills, S only strokes, and n paints nothing.
  const char* paint = style.fill && style.stroke ? (style.evenOdd ? "B*" : "B")
                      : style.fill               ? (style.evenOdd ? "f*" : "f")
                      : style.stroke             ? "S"
                                                 : "n";
  content += std::string(paint) + "\nQ\n";

  // The object numbers come from the position in this list, so the 2 0 R, 3 0 R and 4 0 R
  // references rely on this order.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /ExtGState << /G0 << /ca {} /CA {} "
                  ">> >> >> /Contents 4 0 R >>",
                  pdfNumber(width), pdfNumber(height), pdfNumber(fillAlpha / 255.0), pdfNumber(strokeAlpha / 255.0)),
      fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content),
  };
  std::string out = "%PDF-1.7\n";
  // Each offset is taken just before its object is written, because the xref table needs the byte
  // position of each "N 0 obj".
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // Each entry is exactly 20 bytes: a 10-digit offset, a 5-digit generation, n, and a space before
  // the newline. Entry 0 is the free-list head.
  for (size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  // Size counts entry 0 as well as the objects. startxref gives the byte offset of the xref table.
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  // There is no increment here: decodeUtf8 moves i past each sequence.
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = decodeUtf8(utf8, i);
    // Code points past U+10FFFF or in the surrogate range become U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    // Splits into a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Finishes a page that was left open, and drops any error.
PdfPageBuilder::~PdfPageBuilder() {
  if (page_) (void)finish();
}

// On success the page owns the object. Once finish has run, page_ is empty and insertion is
// refused.
Result<> PdfPageBuilder::insert(FPDF_PAGEOBJECT object) {
  if (!page_) return fail("页面已完成");
  api_->FPDFPage_InsertObject(page_.get(), object);
  return {};
}

Result<> PdfPageBuilder::text(const PdfFont& font, double size, double x, double y, std::string_view utf8,
                              PdfColor color) {
  // An empty string adds nothing and still succeeds.
  if (utf8.empty()) return {};
  LooseObject o(*api_, api_->FPDFPageObj_CreateTextObj(doc_, font.get(), static_cast<float>(size)));
  if (!o) return fail("无法创建文字");
  const std::u16string wide = toUtf16(utf8);
  // c_str supplies the terminating zero that an FPDF_WIDESTRING needs.
  if (!api_->FPDFText_SetText(o.get(), reinterpret_cast<FPDF_WIDESTRING>(wide.c_str()))) return fail("无法写入文字");
  api_->FPDFPageObj_SetFillColor(o.get(), color.r, color.g, color.b, color.a);
  transform(*api_, o.get(), PdfMatrix::translate(x, y));
  return insert(o.release());
}

Result<> PdfPageBuilder::text(const PdfFont& font, double size, const PdfMatrix& m, std::string_view utf8,
                              PdfColor color) {
  if (utf8.empty()) return {};
  if (!finite(m)) return fail("文字坐标无效");
  LooseObject o(*api_, api_->FPDFPageObj_CreateTextObj(doc_, font.get(), static_cast<float>(size)));
  if (!o) return fail("无法创建文字");
  const std::u16string wide = toUtf16(utf8);
  if (!api_->FPDFText_SetText(o.get(), reinterpret_cast<FPDF_WIDESTRING>(wide.c_str()))) return fail("无法写入文字");
  api_->FPDFPageObj_SetFillColor(o.get(), color.r, color.g, color.b, color.a);
  transform(*api_, o.get(), m);
  return insert(o.release());
}

// Builds a throwaway text object only to measure it; LooseObject destroys it on return. Every
// failure returns 0, the same as for an empty string.
double PdfPageBuilder::textWidth(const PdfFont& font, double size, std::string_view utf8) const {
  if (utf8.empty()) return 0;
  LooseObject o(*api_, api_->FPDFPageObj_CreateTextObj(doc_, font.get(), static_cast<float>(size)));
  if (!o) return 0;
  const std::u16string wide = toUtf16(utf8);
  if (!api_->FPDFText_SetText(o.get(), reinterpret_cast<FPDF_WIDESTRING>(wide.c_str()))) return 0;
  float l = 0, b = 0, r = 0, t = 0;
  if (!api_->FPDFPageObj_GetBounds(o.get(), &l, &b, &r, &t)) return 0;
  return r - l;
}

Result<> PdfPageBuilder::path(const PdfPath& p, const PdfPathStyle& style, const PdfMatrix& m) {
  // An empty path adds nothing and succeeds.
  if (p.segments_.empty()) return {};
  if (!finite(m)) return fail("图形坐标无效");
  const auto& first = p.segments_.front();
  // The engine path starts at the first segment's point, which is why the loop below skips a Move
  // at index 0.
  LooseObject o(*api_, api_->FPDFPageObj_CreateNewPath(static_cast<float>(first.p[0]), static_cast<float>(first.p[1])));
  if (!o) return fail("无法创建图形");
  auto f = [](double v) { return static_cast<float>(v); };
  // Because && short-circuits, no engine call is made after the first failure.
  bool ok = true;
  for (size_t i = 0; i < p.segments_.size(); ++i) {
    const auto& s = p.segments_[i];
    switch (s.op) {
      case PdfPath::Op::Move:
        if (i > 0) ok = ok && api_->FPDFPath_MoveTo(o.get(), f(s.p[0]), f(s.p[1]));
        break;
      case PdfPath::Op::Line: ok = ok && api_->FPDFPath_LineTo(o.get(), f(s.p[0]), f(s.p[1])); break;
      case PdfPath::Op::Curve:
        ok = ok && api_->FPDFPath_BezierTo(o.get(), f(s.p[0]), f(s.p[1]), f(s.p[2]), f(s.p[3]), f(s.p[4]), f(s.p[5]));
        break;
      case PdfPath::Op::Close: ok = ok && api_->FPDFPath_Close(o.get()); break;
    }
  }
  // With no fill the mode is none; otherwise evenOdd picks alternate and its absence picks
  // winding.
  const int fillMode = !style.fill ? FPDF_FILLMODE_NONE : style.evenOdd ? FPDF_FILLMODE_ALTERNATE : FPDF_FILLMODE_WINDING;
  ok = ok && api_->FPDFPath_SetDrawMode(o.get(), fillMode, style.stroke ? 1 : 0);
  if (style.fill) ok = ok && api_->FPDFPageObj_SetFillColor(o.get(), style.fill->r, style.fill->g, style.fill->b, style.fill->a);
  if (style.stroke) ok = ok && applyStroke(*api_, o.get(), *style.stroke);
  if (!ok) return fail("无法创建图形");
  transform(*api_, o.get(), m);
  return insert(o.release());
}

// With clips, the drawing is written by clippedPathPdf at this page's size, loaded from memory,
// and its page 0 is turned into an XObject of doc_. Since the matrices are already in its content,
// the form object is inserted untransformed. The handles close the temporary document and the
// XObject on return.
Result<> PdfPageBuilder::path(const PdfPath& p, const PdfPathStyle& style, const PdfMatrix& m,
                              std::span<const PdfClip> clips) {
  if (clips.empty()) return path(p, style, m);
  if (p.segments_.empty()) return {};
  if (!finite(m)) return fail("图形坐标无效");
  for (const PdfClip& c : clips) {
    if (!finite(c.m)) return fail("图形坐标无效");
  }
  const std::string pdf = clippedPathPdf(width_, height_, clips, p, style, m);
  const PdfHandle<FPDF_DOCUMENT, &Api::FPDF_CloseDocument> form(
      *api_, api_->FPDF_LoadMemDocument(pdf.data(), static_cast<int>(pdf.size()), nullptr));
  if (!form) return fail("无法创建图形");
  const PdfHandle<FPDF_XOBJECT, &Api::FPDF_CloseXObject> xobject(*api_, api_->FPDF_NewXObjectFromPage(doc_, form.get(), 0));
  if (!xobject) return fail("无法创建图形");
  LooseObject o(*api_, api_->FPDF_NewFormObjectFromXObject(xobject.get()));
  if (!o) return fail("无法创建图形");
  return insert(o.release());
}

// A two-point open path, stroked and not filled.
Result<> PdfPageBuilder::line(double x1, double y1, double x2, double y2, const PdfStroke& stroke) {
  return path(PdfPath().moveTo(x1, y1).lineTo(x2, y2), PdfPathStyle{.stroke = stroke});
}

Result<> PdfPageBuilder::jpeg(std::span<const unsigned char> bytes, const PdfMatrix& m) {
  // The ULONG_MAX bound matches the unsigned long length in FPDF_FILEACCESS.
  if (bytes.empty() || bytes.size() > ULONG_MAX) return fail("图片为空或过大");
  if (!finite(m)) return fail("图片坐标无效");
  // The engine takes any bytes for a JPEG and writes a picture no reader can show.
  if (!isJpeg(bytes)) return fail("JPEG 图片无法读取");
  LooseObject o(*api_, api_->FPDFPageObj_NewImageObj(doc_));
  if (!o) return fail("无法创建图片");
  // readBlock is given the local span. The inline load reads the bytes during the call, so the
  // span only needs to live that long.
  FPDF_FILEACCESS access{static_cast<unsigned long>(bytes.size()), &readBlock, &bytes};
  if (!api_->FPDFImageObj_LoadJpegFileInline(nullptr, 0, o.get(), &access)) return fail("JPEG 图片无法读取");
  // The matrix replaces the image's placement, so m must carry the drawn size.
  if (!api_->FPDFImageObj_SetMatrix(o.get(), m.a, m.b, m.c, m.d, m.e, m.f)) return fail("图片坐标无效");
  return insert(o.release());
}

Result<> PdfPageBuilder::pixels(const unsigned char* bgrx, int width, int height, int stride, const PdfMatrix& m,
                                bool alpha) {
  // stride is in bytes and must cover four bytes for each pixel.
  if (bgrx == nullptr || width <= 0 || height <= 0 || stride < width * 4) return fail("图片尺寸无效");
  if (!finite(m)) return fail("图片坐标无效");
  // The engine only reads the pixels while it copies them into the image.
  const PdfBitmap bitmap(*api_, api_->FPDFBitmap_CreateEx(width, height, alpha ? FPDFBitmap_BGRA : FPDFBitmap_BGRx,
                                                          const_cast<unsigned char*>(bgrx), stride));
  if (!bitmap) return fail("图片尺寸无效");
  LooseObject o(*api_, api_->FPDFPageObj_NewImageObj(doc_));
  if (!o) return fail("无法创建图片");
  if (!api_->FPDFImageObj_SetBitmap(nullptr, 0, o.get(), bitmap.get())) return fail("无法写入图片");
  if (!api_->FPDFImageObj_SetMatrix(o.get(), m.a, m.b, m.c, m.d, m.e, m.f)) return fail("图片坐标无效");
  return insert(o.release());
}

Result<> PdfPageBuilder::placePage(const PdfDocument& src, int index, const PdfMatrix& m) {
  if (!finite(m)) return fail("页面坐标无效");
  // Copies page index of src into doc_ as an XObject. The handle closes the XObject once the form
  // object has been made from it.
  const PdfHandle<FPDF_XOBJECT, &Api::FPDF_CloseXObject> xobject(*api_, api_->FPDF_NewXObjectFromPage(doc_, src.get(), index));
  if (!xobject) return fail("页面无法导入");
  LooseObject o(*api_, api_->FPDF_NewFormObjectFromXObject(xobject.get()));
  if (!o) return fail("页面无法导入");
  transform(*api_, o.get(), m);
  return insert(o.release());
}

// Writes the inserted objects into the page's content stream. page_ is reset even on failure, so a
// second call, such as the one from the destructor, succeeds without doing anything.
Result<> PdfPageBuilder::finish() {
  if (!page_) return {};
  const bool ok = api_->FPDFPage_GenerateContent(page_.get());
  page_.reset();
  if (!ok) return fail("页面内容无法生成");
  return {};
}

Result<PdfWriter> PdfWriter::create(const PdfiumPool::Lease& lease) {
  const Api& api = lease.api();
  PdfWriter w(api);
  // The handle closes the document when the writer is destroyed.
  w.doc_ = decltype(w.doc_)(api, api.FPDF_CreateNewDocument());
  if (!w.doc_) return fail("无法创建 PDF 文档");
  return w;
}

Result<PdfFont> PdfWriter::loadTrueTypeFont(std::span<const unsigned char> bytes) {
  // The UINT_MAX bound matches the engine's unsigned int length parameter.
  if (bytes.empty() || bytes.size() > UINT_MAX) return fail("字体文件为空或过大");
  FPDF_FONT loaded = api_->FPDFText_LoadFont(doc_.get(), bytes.data(), static_cast<unsigned int>(bytes.size()),
                                             FPDF_FONT_TRUETYPE, 1);
  if (loaded == nullptr) return fail("字体无法载入");
  // fonts_ keeps the engine font alive for as long as the writer lives; PdfFont only holds the raw
  // pointer.
  fonts_.emplace_back(*api_, loaded);
  PdfFont font;
  font.font_ = loaded;
  return font;
}

Result<PdfPageBuilder> PdfWriter::addPage(double width, double height) {
  // Both sizes must be positive and at most 14400; the !(> 0) form also rejects NaN.
  if (!(width > 0) || !(height > 0) || width > 14400 || height > 14400) return fail("页面尺寸无效");
  // Inserting at index pageCount() puts the new page at the end.
  FPDF_PAGE page = api_->FPDFPage_New(doc_.get(), pageCount(), width, height);
  if (page == nullptr) return fail("无法创建页面");
  return PdfPageBuilder(*api_, doc_.get(), page, width, height);
}

int PdfWriter::pageCount() const { return api_->FPDF_GetPageCount(doc_.get()); }

Result<> PdfWriter::append(const PdfWriter& other) {
  // A null page list imports every page of other, inserted at index pageCount(), so they follow
  // the existing pages.
  if (!api_->FPDF_ImportPagesByIndex(doc_.get(), other.doc_.get(), nullptr, 0, pageCount())) {
    return fail("页面无法复制");
  }
  return {};
}

Result<std::string> PdfWriter::save() {
  Collector out;
  // Writes the whole document, not as an incremental update, into the collector's string, which is
  // then moved out.
  if (!api_->FPDF_SaveAsCopy(doc_.get(), &out, FPDF_NO_INCREMENTAL)) return fail("PDF 无法保存");
  return std::move(out.bytes);
}

}  // namespace ivbk::parser
