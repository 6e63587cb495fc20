// The positioned text of an OFD page, handed to the field extraction written for PDFs.
#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "parser/ofd/ofd.h"

namespace ivbk::parser::ofd {

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;

// Pieces in reading order: runs of pieces whose baselines lie within the tolerance of the
// run's first piece, top to bottom, each run left to right.
std::vector<textItem> readingOrder(std::vector<textItem> items) {
  std::stable_sort(items.begin(), items.end(), [](const textItem& a, const textItem& b) { return a.y > b.y; });
  std::vector<textItem> out;
  for (size_t start = 0; start < items.size();) {
    size_t end = start + 1;
    while (end < items.size() && std::abs(items[start].y - items[end].y) <= kBaselineTolerance) ++end;
    std::stable_sort(items.begin() + static_cast<long>(start), items.begin() + static_cast<long>(end),
                     [](const textItem& a, const textItem& b) { return a.x < b.x; });
    out.insert(out.end(), items.begin() + static_cast<long>(start), items.begin() + static_cast<long>(end));
    start = end;
  }
  return out;
}

}  // namespace

PdfPageText pageText(const Page& page) {
  const double W = page.area.w, H = page.area.h;
  // A text object that ends with a colon is a label. Issuers place its value as an object of
  // its own right after it, often closer than a character's width, so labels are grouped
  // apart from the rest: a label and its value never become one piece.
  std::vector<pdfChar> labels, others;
  for (const PageObject& o : page.objects) {
    if (o.kind != PageObject::Kind::Text || o.m.rotates()) continue;
    const double size = o.fontSize * o.m.scale();
    if (!(size > 0)) continue;
    std::string whole;
    for (const Glyph& g : o.glyphs) whole += g.text;
    const std::string t = trim(whole);
    auto& chars = t.ends_with(":") || t.ends_with("：") ? labels : others;
    for (const Glyph& g : o.glyphs) {
      size_t i = 0;
      const char32_t cp = decodeUtf8(g.text, i);
      if (cp == 0 || cp == 10 || cp == 13) continue;
      double x = 0, y = 0;
      o.m.apply(g.x, g.y, x, y);
      if (x < 0 || x > W || y < 0 || y > H) continue;
      const double width = (isWide(cp) ? 1.0 : 0.5) * size;
      pdfChar c;
      c.r = static_cast<int32_t>(cp);
      c.left = x * kPointsPerMm;
      c.right = (x + width) * kPointsPerMm;
      c.oy = (H - y) * kPointsPerMm;
      c.top = c.oy + 0.8 * size * kPointsPerMm;
      c.bottom = c.oy - 0.2 * size * kPointsPerMm;
      chars.push_back(c);
    }
  }
  std::vector<textItem> items = groupCharsToItems(std::move(others));
  if (!labels.empty()) {
    auto labelItems = groupCharsToItems(std::move(labels));
    items.insert(items.end(), labelItems.begin(), labelItems.end());
    items = readingOrder(std::move(items));
  }
  return PdfPageText{std::move(items), W * kPointsPerMm};
}

}  // namespace ivbk::parser::ofd
