// Page 1 of an OFD as an SVG document for the detail view.
#include <cmath>

#include <fmt/format.h>

#include "common/text.h"
#include "parser/image.h"
#include "parser/image_codecs.h"
#include "parser/ofd/ofd.h"

namespace ivbk::parser {

namespace ofd {

namespace {

// Embedded pictures larger than this are left out of the drawing.
constexpr size_t kMaxEmbeddedImageBytes = 8u << 20;

std::string num(double v) {
  if (!std::isfinite(v)) return "0";
  std::string s = fmt::format("{:.4f}", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

std::string matrix(const Matrix& m) {
  return "matrix(" + num(m.a) + " " + num(m.b) + " " + num(m.c) + " " + num(m.d) + " " + num(m.e) + " " + num(m.f) +
         ")";
}

std::string rgb(const Color& c) { return fmt::format("rgb({},{},{})", c.r, c.g, c.b); }

// Text for element content and attribute values: the five markup characters escaped, and
// what XML cannot carry (control characters, broken UTF-8) replaced.
void appendEscaped(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const char32_t c = decodeUtf8(text, i);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0xFFFE && c <= 0xFFFF) ||
            (c >= 0xD800 && c <= 0xDFFF)) {
          appendUtf8(out, 0xFFFD);
        } else {
          appendUtf8(out, c);
        }
    }
  }
}

// Abbreviated path data rebuilt from its commands and numbers; anything else is dropped.
std::string svgPath(std::string_view data) {
  std::string out;
  for (const PathStep& step : pathSteps(data)) {
    if (!out.empty()) out += ' ';
    out += step.op;
    const int count = step.op == 'M' || step.op == 'L' ? 2 : step.op == 'Q' ? 4 : step.op == 'C' ? 6 : step.op == 'A' ? 7 : 0;
    for (int i = 0; i < count; ++i) {
      // The arc's two flags are 0 or 1.
      const bool isFlag = step.op == 'A' && (i == 3 || i == 4);
      out += ' ';
      out += isFlag ? (step.v[i] != 0 ? "1" : "0") : num(step.v[i]);
    }
  }
  return out;
}

// A font family list: the file's font name, kept to letters, digits, blanks and CJK, and
// a generic family after it.
std::string fontFamily(std::string_view name) {
  std::string clean;
  size_t i = 0;
  while (i < name.size()) {
    const char32_t c = decodeUtf8(name, i);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '-' ||
        isHan(c)) {
      appendUtf8(clean, c);
    }
  }
  const bool mono = clean.find("Courier") != std::string::npos;
  const bool kai = clean.find("楷") != std::string::npos || clean.find("Kai") != std::string::npos;
  std::string out;
  if (!trim(clean).empty()) out = "'" + trim(clean) + "', ";
  out += mono ? "monospace" : kai ? "'AR PL UKai CN', 'Noto Serif CJK SC', serif" : "'Noto Serif CJK SC', serif";
  return out;
}

// The width and height a PNG or JPEG declares, read from its header only.
std::optional<std::pair<uint64_t, uint64_t>> declaredSize(const std::string& b, std::string& mime) {
  auto u8 = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(b[i])); };
  if (b.size() >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    mime = "image/png";
    return std::pair{(u8(16) << 24) | (u8(17) << 16) | (u8(18) << 8) | u8(19),
                     (u8(20) << 24) | (u8(21) << 16) | (u8(22) << 8) | u8(23)};
  }
  if (b.size() >= 4 && u8(0) == 0xFF && u8(1) == 0xD8) {
    mime = "image/jpeg";
    size_t i = 2;
    while (i + 9 < b.size()) {
      if (u8(i) != 0xFF) return std::nullopt;
      const uint64_t marker = u8(i + 1);
      if (marker == 0xFF) {
        ++i;
        continue;
      }
      const size_t len = (u8(i + 2) << 8) | u8(i + 3);
      // Start of frame: every SOFn but the DHT, JPG and DAC markers.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        return std::pair{(u8(i + 7) << 8) | u8(i + 8), (u8(i + 5) << 8) | u8(i + 6)};
      }
      if (len < 2) return std::nullopt;
      i += 2 + len;
    }
  }
  return std::nullopt;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A picture as a data: URL. PNG and JPEG go in as they are, after their declared size is
// checked; every other format (JBIG2, GIF, TIFF, ...) is decoded within the pixel limit and
// embedded as PNG. Empty when the picture is missing, too large or cannot be decoded.
std::string imageUri(const std::shared_ptr<const std::string>& data) {
  if (!data || data->size() > kMaxEmbeddedImageBytes) return "";
  std::string mime;
  if (const auto size = declaredSize(*data, mime)) {
    if (!checkImageSize(size->first, size->second)) return "";
    return "data:" + mime + ";base64," + base64(*data);
  }
  auto image = decodeImage({reinterpret_cast<const uint8_t*>(data->data()), data->size()});
  if (!image) return "";
  auto png = codecs::encodePng(**image);
  if (!png) return "";
  return "data:image/png;base64," + base64(*png);
}

}  // namespace

std::string pageSvg(const Page& page) {
  const double W = page.area.w > 0 ? page.area.w : 210, H = page.area.h > 0 ? page.area.h : 297;
  std::string out;
  out.reserve(64 * 1024);
  out += R"(<?xml version="1.0" encoding="UTF-8"?>)";
  out += "\n";
  out += R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + num(W) + "mm\" height=\"" + num(H) +
         "mm\" viewBox=\"" + num(page.area.x) + " " + num(page.area.y) + " " + num(W) + " " + num(H) + "\">\n";
  out += "<rect x=\"" + num(page.area.x) + "\" y=\"" + num(page.area.y) + "\" width=\"" + num(W) + "\" height=\"" +
         num(H) + "\" fill=\"#fff\"/>\n";
  int clipCount = 0;
  for (const PageObject& o : page.objects) {
    // Each clip area is a clipPath; several nest, so only their intersection shows.
    int opened = 0;
    for (const Clip& c : o.clips) {
      const std::string d = svgPath(c.path);
      if (d.empty()) continue;
      const std::string id = "c" + std::to_string(++clipCount);
      out += "<clipPath id=\"" + id + "\"><path transform=\"" + matrix(c.m) + "\" d=\"" + d + "\"" +
             (c.evenOdd ? " clip-rule=\"evenodd\"" : "") + "/></clipPath>";
      out += "<g clip-path=\"url(#" + id + ")\">";
      ++opened;
    }
    const std::string opacity = o.alpha < 255 ? " opacity=\"" + num(o.alpha / 255.0) + "\"" : "";
    if (o.kind == PageObject::Kind::Path) {
      const std::string d = svgPath(o.path);
      if (!d.empty()) {
        const bool fill = o.fill && o.fillColor;
        out += "<path transform=\"" + matrix(o.m) + "\" d=\"" + d + "\" fill=\"" + (fill ? rgb(*o.fillColor) : "none") +
               "\"";
        if (fill && o.evenOdd) out += " fill-rule=\"evenodd\"";
        if (o.stroke) {
          out += " stroke=\"" + rgb(o.strokeColor.value_or(Color{})) + "\" stroke-width=\"" + num(o.lineWidth) + "\"";
        }
        out += opacity + "/>\n";
      }
    } else if (o.kind == PageObject::Kind::Text) {
      if (!o.glyphs.empty() && o.fontSize > 0) {
        const Color fill = o.fillColor.value_or(Color{});
        out += "<text transform=\"" + matrix(o.m) + "\" font-size=\"" + num(o.fontSize) + "\" font-family=\"";
        appendEscaped(out, fontFamily(o.fontName));
        out += "\" fill=\"" + (o.fill ? rgb(fill) : std::string("none")) + "\"";
        if (o.stroke) out += " stroke=\"" + rgb(o.strokeColor.value_or(Color{})) + "\" stroke-width=\"" + num(o.lineWidth) + "\"";
        out += opacity + " xml:space=\"preserve\">";
        // One positioned span per glyph keeps the file's own spacing.
        for (const Glyph& g : o.glyphs) {
          if (trim(g.text).empty()) continue;
          out += "<tspan x=\"" + num(g.x) + "\" y=\"" + num(g.y) + "\">";
          appendEscaped(out, g.text);
          out += "</tspan>";
        }
        out += "</text>\n";
      }
    } else if (const auto uri = imageUri(o.imageData); !uri.empty()) {
      out += "<image transform=\"" + matrix(o.m) + "\" width=\"1\" height=\"1\" preserveAspectRatio=\"none\"" +
             opacity + " href=\"" + uri + "\"/>\n";
    }
    for (int i = 0; i < opened; ++i) out += "</g>";
    if (opened) out += "\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace ofd

Result<OfdDrawing> renderOFDPageSvg(const std::filesystem::path& path) {
  auto package = ofd::Package::openFile(path);
  if (!package) return wrap("读取 OFD 文件失败", package.error());
  auto doc = ofd::Document::open(std::move(*package));
  if (!doc) return wrap("读取 OFD 文件失败", doc.error());
  auto page = doc->loadPage(0);
  if (!page) return wrap("读取 OFD 页面失败", page.error());
  return OfdDrawing{ofd::pageSvg(*page), std::move(page->skipped)};
}

}  // namespace ivbk::parser
