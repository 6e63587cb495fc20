// Every page of an OFD written as PDF: the objects the preview draws, in the same order,
// with text kept as text, paths as paths and pictures and seals as pictures.
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "common/text.h"
#include "parser/image.h"
#include "parser/image_codecs.h"
#include "parser/ofd/ofd.h"
#include "parser/pdfwrite.h"

namespace ivbk::parser {

namespace ofd {

namespace {

PdfMatrix toPdf(const Matrix& m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }

// Page millimetres (origin at the top left, y down) to points (origin at the bottom left).
PdfMatrix pageMap(const Box& area) {
  const double k = kPointsPerMm;
  return {k, 0, 0, -k, -k * area.x, k * (area.y + area.h)};
}

PdfColor pdfColor(const Color& c, int alpha) {
  return {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b),
          static_cast<uint8_t>(c.alpha * alpha / 255)};
}

// The elliptical arc from (x1, y1) as SVG defines it, in cubic curves of at most a quarter
// turn each.
void arcTo(PdfPath& p, double x1, double y1, const PathStep& s) {
  double rx = std::abs(s.v[0]), ry = std::abs(s.v[1]);
  const double x2 = s.v[5], y2 = s.v[6];
  if (x1 == x2 && y1 == y2) return;
  if (rx == 0 || ry == 0) {
    p.lineTo(x2, y2);
    return;
  }
  const bool large = s.v[3] != 0, sweep = s.v[4] != 0;
  const double phi = s.v[2] * std::numbers::pi / 180, cosPhi = std::cos(phi), sinPhi = std::sin(phi);
  const double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
  const double x1p = cosPhi * dx + sinPhi * dy, y1p = -sinPhi * dx + cosPhi * dy;
  // Radii too small to reach the end point grow until they just do.
  const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
  if (lambda > 1) rx *= std::sqrt(lambda), ry *= std::sqrt(lambda);
  const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
  const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
  const double coef = (large == sweep ? -1 : 1) * std::sqrt(den > 0 ? std::max(0.0, num / den) : 0);
  const double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
  const double cx = cosPhi * cxp - sinPhi * cyp + (x1 + x2) / 2, cy = sinPhi * cxp + cosPhi * cyp + (y1 + y2) / 2;
  auto angle = [](double ux, double uy, double vx, double vy) { return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy); };
  const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry, vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  const double start = angle(1, 0, ux, uy);
  double sweepAngle = angle(ux, uy, vx, vy);
  if (!sweep && sweepAngle > 0) sweepAngle -= 2 * std::numbers::pi;
  if (sweep && sweepAngle < 0) sweepAngle += 2 * std::numbers::pi;
  const int parts = std::max(1, static_cast<int>(std::ceil(std::abs(sweepAngle) / (std::numbers::pi / 2) - 1e-9)));
  const double step = sweepAngle / parts, t = 4.0 / 3.0 * std::tan(step / 4);
  auto at = [&](double u, double v, double& x, double& y) {
    x = cx + rx * u * cosPhi - ry * v * sinPhi;
    y = cy + rx * u * sinPhi + ry * v * cosPhi;
  };
  for (int i = 0; i < parts; ++i) {
    const double a1 = start + i * step, a2 = a1 + step;
    double c1x, c1y, c2x, c2y, ex, ey;
    at(std::cos(a1) - t * std::sin(a1), std::sin(a1) + t * std::cos(a1), c1x, c1y);
    at(std::cos(a2) + t * std::sin(a2), std::sin(a2) - t * std::cos(a2), c2x, c2y);
    at(std::cos(a2), std::sin(a2), ex, ey);
    p.curveTo(c1x, c1y, c2x, c2y, ex, ey);
  }
}

// The path of abbreviated data; quadratic curves and arcs become cubic ones. Empty when the
// data draws nothing.
std::optional<PdfPath> pdfPath(std::string_view data) {
  const auto steps = pathSteps(data);
  if (steps.empty()) return std::nullopt;
  PdfPath p;
  double x = 0, y = 0, startX = 0, startY = 0;
  // A figure that does not begin with a move begins at the origin.
  if (steps.front().op != 'M') p.moveTo(0, 0);
  for (const PathStep& s : steps) {
    const double* v = s.v;
    switch (s.op) {
      case 'M':
        p.moveTo(v[0], v[1]);
        x = startX = v[0], y = startY = v[1];
        break;
      case 'L': p.lineTo(v[0], v[1]), x = v[0], y = v[1]; break;
      case 'Q':
        p.curveTo(x + 2.0 / 3 * (v[0] - x), y + 2.0 / 3 * (v[1] - y), v[2] + 2.0 / 3 * (v[0] - v[2]),
                  v[3] + 2.0 / 3 * (v[1] - v[3]), v[2], v[3]);
        x = v[2], y = v[3];
        break;
      case 'C': p.curveTo(v[0], v[1], v[2], v[3], v[4], v[5]), x = v[4], y = v[5]; break;
      case 'A': arcTo(p, x, y, s), x = v[5], y = v[6]; break;
      case 'Z': p.close(), x = startX, y = startY; break;
    }
  }
  return p;
}

// A picture in the unit square of m (top row first, as OFD places it). JPEG goes in as its
// own bytes; other formats are decoded within the pixel limit, transparency kept (the engine
// takes it straight, the decoders give it premultiplied).
Result<> drawImage(PdfPageBuilder& out, const std::string& bytes, const PdfMatrix& m) {
  const PdfMatrix upright = PdfMatrix{1, 0, 0, -1, 0, 1}.then(m);
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (bytes.starts_with("\xFF\xD8\xFF")) return out.jpeg(data, upright);
  auto image = decodeImage(data);
  if (!image) return std::unexpected(image.error());
  const Image& img = **image;
  const int w = img.width(), h = img.height();
  std::vector<unsigned char> bgra(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = img.row(y);
    unsigned char* dst = bgra.data() + static_cast<size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x, dst += 4) {
      switch (img.format()) {
        case PixelFormat::Gray8: dst[0] = dst[1] = dst[2] = src[x], dst[3] = 255; break;
        case PixelFormat::Rgb8: dst[0] = src[3 * x + 2], dst[1] = src[3 * x + 1], dst[2] = src[3 * x], dst[3] = 255; break;
        case PixelFormat::Rgba8: {
          uint8_t rgba[4];
          codecs::unpremultiply(src + 4 * x, rgba, 1);
          dst[0] = rgba[2], dst[1] = rgba[1], dst[2] = rgba[0], dst[3] = rgba[3];
          break;
        }
      }
    }
  }
  return out.pixels(bgra.data(), w, h, w * 4, upright, img.format() == PixelFormat::Rgba8);
}

Result<> drawObject(PdfPageBuilder& out, const PdfFont* font, const PageObject& o, const PdfMatrix& page) {
  const PdfMatrix m = toPdf(o.m).then(page);
  switch (o.kind) {
    case PageObject::Kind::Path: {
      const auto path = pdfPath(o.path);
      if (!path) return {};
      PdfPathStyle style{.evenOdd = o.evenOdd};
      if (o.fill && o.fillColor) style.fill = pdfColor(*o.fillColor, o.alpha);
      if (o.stroke) style.stroke = PdfStroke{.color = pdfColor(o.strokeColor.value_or(Color{}), o.alpha), .width = o.lineWidth};
      if (!style.fill && !style.stroke) return {};
      std::vector<PdfClip> clips;
      for (const Clip& c : o.clips) {
        if (auto clip = pdfPath(c.path)) clips.push_back({std::move(*clip), toPdf(c.m).then(page), c.evenOdd});
      }
      return out.path(*path, style, m, clips);
    }
    case PageObject::Kind::Text: {
      if (font == nullptr || o.fontSize <= 0) return {};
      const auto colour = o.fill ? o.fillColor : o.strokeColor;
      const PdfColor c = pdfColor(colour.value_or(Color{}), o.alpha);
      for (const Glyph& g : o.glyphs) {
        if (trim(g.text).empty()) continue;
        // The glyph stands upright on its baseline in the object's downward-growing space.
        if (auto r = out.text(*font, o.fontSize, PdfMatrix{1, 0, 0, -1, g.x, g.y}.then(m), g.text, c); !r) return r;
      }
      return {};
    }
    case PageObject::Kind::Image:
      if (!o.imageData) return {};
      return drawImage(out, *o.imageData, m);
  }
  return {};
}

std::string describe(const PageObject& o) {
  const char* kind = o.kind == PageObject::Kind::Image ? "图片" : o.kind == PageObject::Kind::Text ? "文字" : "图形";
  return o.id.empty() ? kind : fmt::format("{} {}", kind, o.id);
}

}  // namespace

}  // namespace ofd

Result<OfdDrawing> renderOFDPdf(const std::filesystem::path& path) {
  auto package = ofd::Package::openFile(path);
  if (!package) return wrap("读取 OFD 文件失败", package.error());
  auto doc = ofd::Document::open(std::move(*package));
  if (!doc) return wrap("读取 OFD 文件失败", doc.error());

  OfdDrawing drawing;
  std::vector<ofd::Page> pages;
  std::string text;
  for (size_t i = 0; i < doc->pages().size(); ++i) {
    auto page = doc->loadPage(i);
    // A page that cannot be read costs itself; the first page's reason fails the whole.
    if (!page) {
      if (i == 0) return wrap("读取 OFD 页面失败", page.error());
      drawing.skipped.push_back(fmt::format("第 {} 页: {}", i + 1, page.error().message));
      continue;
    }
    for (const auto& o : page->objects) {
      for (const auto& g : o.glyphs) text += g.text;
    }
    for (auto& note : page->skipped) drawing.skipped.push_back(std::move(note));
    pages.push_back(std::move(*page));
  }

  // The font is cut down to the document's characters before the engine is taken.
  std::vector<unsigned char> fontBytes;
  if (!text.empty()) {
    auto cut = cjkFontFor(text);
    if (!cut) return wrap("生成 PDF 失败", cut.error());
    fontBytes = std::move(*cut);
  }
  auto pool = getPdfiumPool();
  if (!pool) return wrap("生成 PDF 失败", pool.error());
  auto lease = (*pool)->acquire();
  if (!lease) return wrap("生成 PDF 失败", lease.error());
  auto writer = PdfWriter::create(*lease);
  if (!writer) return wrap("生成 PDF 失败", writer.error());
  std::optional<PdfFont> font;
  if (!fontBytes.empty()) {
    auto loaded = writer->loadTrueTypeFont(fontBytes);
    if (!loaded) return wrap("生成 PDF 失败", loaded.error());
    font = *loaded;
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    const ofd::Page& page = pages[i];
    ofd::Box area = page.area;
    if (!(area.w > 0 && area.h > 0)) area = {0, 0, 210, 297};
    auto out = writer->addPage(area.w * kPointsPerMm, area.h * kPointsPerMm);
    if (!out) return wrap(fmt::format("写入第 {} 页失败", i + 1), out.error());
    const PdfMatrix map = ofd::pageMap(area);
    for (const ofd::PageObject& o : page.objects) {
      if (auto drawn = ofd::drawObject(*out, font ? &*font : nullptr, o, map); !drawn) {
        drawing.skipped.push_back(fmt::format("第 {} 页 {}: {}", i + 1, ofd::describe(o), drawn.error().message));
      }
    }
    if (auto done = out->finish(); !done) return wrap(fmt::format("写入第 {} 页失败", i + 1), done.error());
  }
  auto bytes = writer->save();
  if (!bytes) return wrap("生成 PDF 失败", bytes.error());
  drawing.bytes = std::move(*bytes);
  return drawing;
}

}  // namespace ivbk::parser
