// Page 1 of an OFD as an SVG document for the detail view.
#include <cmath>

#include <fmt/format.h>

#include "common/text.h"
#include "parser/image.h"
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
// OFD's S and M move, L draws a line, Q and B are quadratic and cubic Béziers, A an arc and
// C closes the figure.
std::string svgPath(std::string_view data) {
  std::string out;
  const auto tokens = [&] {
    std::vector<std::string_view> t;
    size_t i = 0;
    while (i < data.size()) {
      while (i < data.size() && (data[i] == ' ' || data[i] == '\n' || data[i] == '\r' || data[i] == '\t' || data[i] == ','))
        ++i;
      size_t j = i;
      while (j < data.size() && !(data[j] == ' ' || data[j] == '\n' || data[j] == '\r' || data[j] == '\t' || data[j] == ','))
        ++j;
      if (j > i) t.push_back(data.substr(i, j - i));
      i = j;
    }
    return t;
  }();
  size_t k = 0;
  auto take = [&](int n) -> std::optional<std::vector<double>> {
    if (k + n > tokens.size()) return std::nullopt;
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
      const auto parsed = numbers(tokens[k + i]);
      if (parsed.size() != 1) return std::nullopt;
      v.push_back(parsed[0]);
    }
    k += n;
    return v;
  };
  while (k < tokens.size()) {
    const std::string_view cmd = tokens[k++];
    const char* svg = nullptr;
    int count = 0;
    if (cmd == "S" || cmd == "M") {
      svg = "M", count = 2;
    } else if (cmd == "L") {
      svg = "L", count = 2;
    } else if (cmd == "Q") {
      svg = "Q", count = 4;
    } else if (cmd == "B") {
      svg = "C", count = 6;
    } else if (cmd == "A") {
      svg = "A", count = 7;
    } else if (cmd == "C") {
      out += "Z ";
      continue;
    } else {
      continue;  // not a command: skipped
    }
    const auto v = take(count);
    if (!v) break;
    out += svg;
    for (size_t i = 0; i < v->size(); ++i) {
      // The arc's two flags are 0 or 1.
      const bool isFlag = cmd == "A" && (i == 3 || i == 4);
      out += ' ';
      out += isFlag ? ((*v)[i] != 0 ? "1" : "0") : num((*v)[i]);
    }
    out += ' ';
  }
  if (!out.empty()) out.pop_back();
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

}  // namespace

std::string pageSvg(Document& doc, const Page& page) {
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
      out += "<clipPath id=\"" + id + "\"><path transform=\"" + matrix(c.m) + "\" d=\"" + d + "\"/></clipPath>";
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
    } else if (const MediaFile* media = doc.media(o.resourceId)) {
      if (auto bytes = doc.package().read(media->part); bytes && (*bytes)->size() <= kMaxEmbeddedImageBytes) {
        std::string mime;
        const auto size = declaredSize(**bytes, mime);
        if (size && checkImageSize(size->first, size->second)) {
          out += "<image transform=\"" + matrix(o.m) +
                 "\" width=\"1\" height=\"1\" preserveAspectRatio=\"none\"" + opacity + " href=\"data:" + mime +
                 ";base64," + base64(**bytes) + "\"/>\n";
        }
      }
    }
    for (int i = 0; i < opened; ++i) out += "</g>";
    if (opened) out += "\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace ofd

Result<std::string> renderOFDPageSvg(const std::filesystem::path& path) {
  auto package = ofd::Package::openFile(path);
  if (!package) return wrap("读取 OFD 文件失败", package.error());
  auto doc = ofd::Document::open(std::move(*package));
  if (!doc) return wrap("读取 OFD 文件失败", doc.error());
  auto page = doc->loadPage(0);
  if (!page) return wrap("读取 OFD 页面失败", page.error());
  return ofd::pageSvg(*doc, *page);
}

}  // namespace ivbk::parser
