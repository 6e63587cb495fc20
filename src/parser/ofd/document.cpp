/*
 * Reads an OFD package's OFD.xml, its document part and its resource parts into lookup tables,
 * then turns a page's XML into a flat list of PageObjects in page millimetres. open must succeed
 * first: it fills the fonts, media, draw parameters, composite units and templates that readObject
 * and loadPage look up by ID. loadPage reads the background templates, the page content and the
 * foreground templates, then annotations and seals. Each of these goes through readObjects and
 * readObject, which carry an accumulated Matrix and an inherited State down the XML tree. Small
 * parsers turn attribute text into numbers, glyph offsets, path steps and colours, and an
 * unreadable value is skipped rather than failing the page.
 */
#include "parser/ofd/document.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/text.h"
#include "parser/pdfium.h"

namespace ivbk::parser::ofd {

namespace {

// Composite units may refer to one another; a loop stops here.
constexpr int kMaxNesting = 8;

// A pure offset; it is composed as outer * translate to move an object's origin to its boundary
// corner.
Matrix translate(double x, double y) { return Matrix{1, 0, 0, 1, x, y}; }

// The whole trimmed token must parse and be finite: "12abc", "nan", "inf" and an empty string give
// nullopt. std::from_chars also refuses a leading '+'.
std::optional<double> number(std::string_view text) {
  const std::string t = trim(text);
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

Box box(std::string_view text, Box fallback = {}) { return parseBox(text, fallback); }

// Fewer than six numbers gives the identity; extra numbers are ignored.
Matrix ctm(std::string_view text) {
  const auto v = numbers(text);
  if (v.size() < 6) return {};
  return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// Only "true" or "1" count as true. Any other non-empty value, such as "false" or "yes", is false,
// and an absent or empty attribute gives fallback.
bool flag(const pugi::xml_node& node, std::string_view name, bool fallback) {
  const std::string_view v = xml::attr(node, name);
  if (v.empty()) return fallback;
  return v == "true" || v == "1";
}

}  // namespace

// A read error is passed on as it is; a parse error is prefixed with the part's name.
Result<xml::Document> readXml(Package& pkg, std::string_view part) {
  auto bytes = pkg.read(part);
  if (!bytes) return std::unexpected(bytes.error());
  auto doc = xml::parse(**bytes);
  if (!doc) return wrap(std::string(part), doc.error());
  return doc;
}

// Numbers past the fourth are ignored.
Box parseBox(std::string_view text, Box fallback) {
  const auto v = numbers(text);
  if (v.size() < 4) return fallback;
  return Box{v[0], v[1], v[2], v[3]};
}

// The result applies o first, then this. Example: this shifts by (5, 0) and o = {2, 0, 0, 2, 0,
// 0}; the product is {2, 0, 0, 2, 5, 0}, so (1, 1) becomes (7, 2): scaled first, then shifted.
Matrix Matrix::operator*(const Matrix& o) const {
  return Matrix{a * o.a + c * o.b,     b * o.a + d * o.b,     a * o.c + c * o.d,
                b * o.c + d * o.d,     a * o.e + c * o.f + e, b * o.e + d * o.f + f};
}

void Matrix::apply(double x, double y, double& ox, double& oy) const {
  ox = a * x + c * y + e;
  oy = b * x + d * y + f;
}

// abs keeps mirrored transforms positive; a = 2, d = 3 gives sqrt(6), about 2.45.
double Matrix::scale() const { return std::sqrt(std::abs(a * d - b * c)); }

// Besides Han, the ranges cover CJK punctuation and kana, fullwidth forms and signs, CJK radicals,
// and Hangul syllables.
bool isWide(char32_t c) {
  return isHan(c) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0xFF01 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
         (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0xAC00 && c <= 0xD7A3);
}

// Tokens are split on whitespace only, so "1,2" is one token that fails to parse and is dropped.
std::vector<double> numbers(std::string_view text) {
  std::vector<double> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    size_t j = i;
    while (j < text.size() && !(text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r')) ++j;
    if (j > i) {
      if (auto v = number(text.substr(i, j - i))) out.push_back(*v);
    }
    i = j;
  }
  return out;
}

// Unlike numbers(), only spaces separate tokens here. A "g" without two tokens after it fails as a
// number and is dropped.
std::vector<double> deltas(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    if (j > i) tokens.push_back(text.substr(i, j - i));
    i = j;
  }
  std::vector<double> out;
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k] == "g" && k + 2 < tokens.size()) {
      const auto count = number(tokens[k + 1]);
      const auto value = number(tokens[k + 2]);
      // Both tokens are consumed even when they turn out unusable.
      k += 2;
      // A repeat count is a glyph count: a page holds a few thousand at most.
      if (!count || !value || *count < 0 || *count > 100000) continue;
      // A fractional count is truncated: "g 2.7 1" gives two 1s.
      out.insert(out.end(), static_cast<size_t>(*count), *value);
    } else if (auto v = number(tokens[k])) {
      out.push_back(*v);
    }
  }
  return out;
}

// Commas count as separators here as well as whitespace.
std::vector<PathStep> pathSteps(std::string_view data) {
  std::vector<std::string_view> tokens;
  auto separator = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ','; };
  for (size_t i = 0; i < data.size();) {
    while (i < data.size() && separator(data[i])) ++i;
    size_t j = i;
    while (j < data.size() && !separator(data[j])) ++j;
    if (j > i) tokens.push_back(data.substr(i, j - i));
    i = j;
  }
  std::vector<PathStep> out;
  size_t k = 0;
  while (k < tokens.size()) {
    const std::string_view cmd = tokens[k++];
    PathStep step;
    int count = 0;
    if (cmd == "S" || cmd == "M") {
      step.op = 'M', count = 2;
    } else if (cmd == "L") {
      step.op = 'L', count = 2;
    } else if (cmd == "Q") {
      step.op = 'Q', count = 4;
    } else if (cmd == "B") {
      // The file's "B" becomes op 'C' (cubic), while the file's "C" closes the figure and becomes
      // 'Z'.
      step.op = 'C', count = 6;
    } else if (cmd == "A") {
      step.op = 'A', count = 7;
    } else if (cmd == "C") {
      out.push_back(PathStep{'Z'});
      continue;
    } else {
      // Tokens are skipped one at a time, so stray numbers between commands vanish too.
      continue;  // not a command: skipped
    }
    // Too few tokens left: the partial step is dropped and parsing stops.
    if (k + count > tokens.size()) break;
    for (int i = 0; i < count; ++i) {
      const auto v = number(tokens[k + i]);
      // A non-number where a number is expected ends parsing, keeping the steps so far: "M 0 0 L 5
      // x" gives one M step.
      if (!v) return out;
      step.v[i] = *v;
    }
    k += count;
    out.push_back(step);
  }
  return out;
}

std::optional<Color> parseColor(const pugi::xml_node& el) {
  if (!el) return std::nullopt;
  const std::string_view value = xml::attr(el, "Value");
  std::vector<double> v;
  if (value.find('#') != std::string_view::npos) {
    // "#FF #00 #00": hexadecimal components.
    size_t i = 0;
    while ((i = value.find('#', i)) != std::string_view::npos) {
      ++i;
      int n = 0;
      // A failed parse leaves n at 0, so "#" alone or "#zz" gives a 0 component; "#FF" gives 255.
      std::from_chars(value.data() + i, value.data() + value.size(), n, 16);
      v.push_back(n);
    }
  } else {
    v = numbers(value);
  }
  // Clamps to 0..255, then truncates: 127.9 becomes 127.
  auto clamp = [](double x) { return static_cast<int>(std::clamp(x, 0.0, 255.0)); };
  Color c;
  // Any other count of components (0, 2, 5 and more) gives no colour, so callers fall back to the
  // inherited one.
  if (v.size() == 1) {
    c.r = c.g = c.b = clamp(v[0]);
  } else if (v.size() == 3) {
    c = {clamp(v[0]), clamp(v[1]), clamp(v[2])};
  } else if (v.size() == 4) {
    // CMYK components of 0 to 255.
    const double k = 1 - v[3] / 255;
    // Example: 0 255 255 0 gives k = 1 and red 255, green 0, blue 0; a fourth component of 255
    // makes k = 0, hence black.
    c = {clamp(255 * (1 - v[0] / 255) * k), clamp(255 * (1 - v[1] / 255) * k), clamp(255 * (1 - v[2] / 255) * k)};
  } else {
    return std::nullopt;
  }
  if (auto a = number(xml::attr(el, "Alpha"))) c.alpha = clamp(*a);
  return c;
}

// The draw settings a layer, block or composite hands down; an unset member leaves the object's
// own value or the PageObject default.
struct Document::State {
  std::optional<double> lineWidth;
  std::optional<Color> stroke, fill;
};

Result<Document> Document::open(Package package, bool isSeal) {
  Document d;
  d.pkg_ = std::move(package);
  d.isSeal_ = isSeal;
  auto ofd = readXml(d.pkg_, "OFD.xml");
  if (!ofd) return std::unexpected(ofd.error());
  d.ofdXml_ = std::move(*ofd);
  const pugi::xml_node body = xml::child(d.ofdXml_->document_element(), "DocBody");
  // emplace keeps the first of two CustomData entries with the same Name.
  if (const pugi::xml_node datas = xml::child(xml::child(body, "DocInfo"), "CustomDatas")) {
    for (pugi::xml_node c = datas.first_child(); c; c = c.next_sibling()) {
      if (xml::localName(c) == "CustomData") d.customData_.emplace(xml::attr(c, "Name"), xml::text(c));
    }
  }
  // The document's own parts are resolved against the directory of the part named by DocRoot.
  d.docPart_ = resolvePart("", xml::text(xml::child(body, "DocRoot")));
  if (d.docPart_.empty()) return fail("OFD.xml 未指明文档");
  d.docDir_ = partDir(d.docPart_);
  auto doc = readXml(d.pkg_, d.docPart_);
  if (!doc) return std::unexpected(doc.error());
  d.docXml_ = std::move(*doc);

  const pugi::xml_node root = d.docXml_->document_element();
  const pugi::xml_node common = xml::child(root, "CommonData");
  // Without a readable PhysicalBox the initial 210 × 297 area stays.
  d.defaultArea_ = box(xml::text(xml::child(xml::child(common, "PageArea"), "PhysicalBox")), d.defaultArea_);
  for (pugi::xml_node c = common.first_child(); c; c = c.next_sibling()) {
    const std::string_view name = xml::localName(c);
    // Resources are read before any page; a later resource part replaces an entry with the same
    // ID.
    if (name == "PublicRes" || name == "DocumentRes") {
      d.readResources(resolvePart(d.docDir_, xml::text(c)));
    } else if (name == "TemplatePage") {
      d.templates_[std::string(xml::attr(c, "ID"))] = {resolvePart(d.docDir_, xml::attr(c, "BaseLoc")),
                                                       std::string(xml::attr(c, "ZOrder"))};
    }
  }
  for (pugi::xml_node p = xml::child(root, "Pages").first_child(); p; p = p.next_sibling()) {
    if (xml::localName(p) != "Page") continue;
    d.pages_.emplace_back(xml::attr(p, "ID"), resolvePart(d.docDir_, xml::attr(p, "BaseLoc")));
  }
  // A document without pages is an error, so pages_ is never empty after open.
  if (d.pages_.empty()) return fail(d.docPart_ + " 中没有页面");
  return d;
}

std::string Document::attachmentsPart() const {
  return resolvePart(docDir_, xml::text(xml::child(docXml_->document_element(), "Attachments")));
}

std::string Document::customTagsPart() const {
  return resolvePart(docDir_, xml::text(xml::child(docXml_->document_element(), "CustomTags")));
}

const MediaFile* Document::media(std::string_view id) const {
  const auto it = media_.find(id);
  return it == media_.end() ? nullptr : &it->second;
}

void Document::readResources(std::string_view part) {
  if (part.empty()) return;
  auto res = readXml(pkg_, part);
  if (!res) return;  // a broken resource part only loses its fonts, images and colours
  const pugi::xml_node root = (*res)->document_element();
  // Media paths resolve against the resource's BaseLoc when it has one, otherwise against the
  // resource part's own directory.
  const std::string base = resolvePart(partDir(part), xml::attr(root, "BaseLoc"));
  const std::string baseDir = base.empty() ? partDir(part) : base + "/";
  for (pugi::xml_node group = root.first_child(); group; group = group.next_sibling()) {
    const std::string_view kind = xml::localName(group);
    for (pugi::xml_node r = group.first_child(); r; r = r.next_sibling()) {
      const std::string id(xml::attr(r, "ID"));
      if (id.empty()) continue;
      if (kind == "Fonts") {
        std::string name(xml::attr(r, "FamilyName"));
        // FontName is used only when FamilyName is empty.
        if (name.empty()) name = xml::attr(r, "FontName");
        fonts_[id] = name;
      } else if (kind == "MultiMedias") {
        media_[id] = {resolvePart(baseDir, xml::text(xml::child(r, "MediaFile"))), std::string(xml::attr(r, "Format"))};
      } else if (kind == "DrawParams") {
        DrawParam p;
        p.relative = xml::attr(r, "Relative");
        p.lineWidth = number(xml::attr(r, "LineWidth"));
        p.stroke = parseColor(xml::child(r, "StrokeColor"));
        p.fill = parseColor(xml::child(r, "FillColor"));
        drawParams_[id] = p;
      } else if (kind == "CompositeGraphicUnits") {
        compositeUnits_[id] = r;
      }
    }
  }
  // The tree is kept alive because the composite unit nodes stored above point into it.
  resXml_.push_back(std::move(*res));
}

// The parameter it is relative to is applied first, so this one's own values override it. nesting
// stops a cycle: IDs 0 to 8 deep are applied, nine in all, then the recursion returns. An unknown
// or empty ID changes nothing.
void Document::applyDrawParam(std::string_view id, State& state, int nesting) const {
  const auto it = drawParams_.find(id);
  if (it == drawParams_.end() || nesting > kMaxNesting) return;
  // The parameter it is relative to gives what it leaves open.
  if (!it->second.relative.empty()) applyDrawParam(it->second.relative, state, nesting + 1);
  if (it->second.lineWidth) state.lineWidth = it->second.lineWidth;
  if (it->second.stroke) state.stroke = it->second.stroke;
  if (it->second.fill) state.fill = it->second.fill;
}

// A Layer or PageBlock gets a copy of the state, so its DrawParam does not reach its siblings; the
// matrix is passed down unchanged. Content nested past the limit is dropped.
void Document::readObjects(const pugi::xml_node& parent, const Matrix& outer, State& state,
                           std::vector<PageObject>& out, int nesting) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    const std::string_view name = xml::localName(n);
    if (name == "Layer" || name == "PageBlock") {
      State inner = state;
      applyDrawParam(xml::attr(n, "DrawParam"), inner, 0);
      if (nesting < kMaxNesting) readObjects(n, outer, inner, out, nesting + 1);
    } else {
      readObject(n, outer, state, out, nesting);
    }
  }
}

// A CompositeObject yields no object of its own: its unit's Content is read with the composite's
// matrix and state.
void Document::readObject(const pugi::xml_node& n, const Matrix& outer, State& outerState,
                          std::vector<PageObject>& out, int nesting) {
  const std::string_view name = xml::localName(n);
  PageObject o;
  if (name == "TextObject") {
    o.kind = PageObject::Kind::Text;
  } else if (name == "PathObject") {
    o.kind = PageObject::Kind::Path;
  } else if (name == "ImageObject") {
    o.kind = PageObject::Kind::Image;
  } else if (name != "CompositeObject") {
    return;
  }
  // An invisible object is skipped, a composite's whole content included.
  if (!flag(n, "Visible", true)) return;
  o.id = xml::attr(n, "ID");
  o.boundary = box(xml::attr(n, "Boundary"));
  // Example: a Boundary at (10, 20) with identity outer and CTM puts object point (1, 1) at (11,
  // 21) on the page.
  const Matrix place = outer * translate(o.boundary.x, o.boundary.y);
  o.m = place * ctm(xml::attr(n, "CTM"));
  State state = outerState;
  applyDrawParam(xml::attr(n, "DrawParam"), state, 0);

  if (name == "CompositeObject") {
    const auto unit = compositeUnits_.find(xml::attr(n, "ResourceID"));
    if (unit == compositeUnits_.end() || nesting >= kMaxNesting) return;
    readObjects(xml::child(unit->second, "Content"), o.m, state, out, nesting + 1);
    return;
  }

  for (pugi::xml_node clip = xml::child(xml::child(n, "Clips"), "Clip"); clip; clip = clip.next_sibling()) {
    const pugi::xml_node area = xml::child(clip, "Area");
    const pugi::xml_node path = xml::child(area, "Path");
    if (!path) continue;  // clips by text are not drawn as clips
    const Box pb = box(xml::attr(path, "Boundary"));
    // With TransFlag the clip lives in object space, CTM included; otherwise it is placed by the
    // boundary alone. The area's CTM and the path's boundary origin then follow.
    const Matrix base = flag(xml::child(n, "Clips"), "TransFlag", false) ? o.m : place;
    o.clips.push_back({base * ctm(xml::attr(area, "CTM")) * translate(pb.x, pb.y),
                       xml::text(xml::child(path, "AbbreviatedData")), xml::attr(path, "Rule") == "Even-Odd"});
  }

  if (auto a = number(xml::attr(n, "Alpha"))) o.alpha = static_cast<int>(std::clamp(*a, 0.0, 255.0));
  // Line width: the object's own attribute first, then the inherited one, else the PageObject
  // default.
  if (auto w = number(xml::attr(n, "LineWidth"))) {
    o.lineWidth = *w;
  } else if (state.lineWidth) {
    o.lineWidth = *state.lineWidth;
  }
  o.strokeColor = parseColor(xml::child(n, "StrokeColor"));
  // The colours may stay empty when neither the object nor the state gives one.
  if (!o.strokeColor) o.strokeColor = state.stroke;
  o.fillColor = parseColor(xml::child(n, "FillColor"));
  if (!o.fillColor) o.fillColor = state.fill;

  if (o.kind == PageObject::Kind::Text) {
    // Text fills by default and does not stroke; paths do the reverse.
    o.fill = flag(n, "Fill", true);
    o.stroke = flag(n, "Stroke", false);
    o.fontSize = number(xml::attr(n, "Size")).value_or(0);
    if (auto f = fonts_.find(xml::attr(n, "Font")); f != fonts_.end()) o.fontName = f->second;
    double x = 0, y = 0;
    // X and Y move the pen only when given; otherwise a TextCode continues where the previous one
    // ended.
    for (pugi::xml_node code = xml::child(n, "TextCode"); code; code = code.next_sibling()) {
      if (xml::localName(code) != "TextCode") continue;
      if (auto v = number(xml::attr(code, "X"))) x = *v;
      if (auto v = number(xml::attr(code, "Y"))) y = *v;
      const auto dx = deltas(xml::attr(code, "DeltaX"));
      const auto dy = deltas(xml::attr(code, "DeltaY"));
      const std::string value = code.text().get();
      size_t i = 0, k = 0;
      while (i < value.size()) {
        const size_t start = i;
        const char32_t c = decodeUtf8(value, i);
        // Control characters are skipped without using an offset, since k is not advanced for
        // them.
        if (c == '\n' || c == '\r' || c == '\t') continue;
        // Glyphs beyond the given offsets advance by their own width.
        const double advance = k < dx.size() ? dx[k] : (isWide(c) ? 1.0 : 0.5) * o.fontSize;
        o.glyphs.push_back(Glyph{value.substr(start, i - start), x, y, advance});
        x += advance;
        // DeltaY[k] is added after glyph k, so it moves the next glyph.
        if (k < dy.size()) y += dy[k];
        ++k;
      }
    }
  } else if (o.kind == PageObject::Kind::Path) {
    o.stroke = flag(n, "Stroke", true);
    o.fill = flag(n, "Fill", false);
    o.path = xml::text(xml::child(n, "AbbreviatedData"));
    o.evenOdd = xml::attr(n, "Rule") == "Even-Odd";
  } else {
    o.resourceId = xml::attr(n, "ResourceID");
    if (const MediaFile* m = media(o.resourceId)) {
      // An unknown resource or unreadable part leaves imageData empty.
      if (auto bytes = pkg_.read(m->part)) o.imageData = *bytes;
    }
  }
  out.push_back(std::move(o));
}

// The annotation list is read again on every call. Each Appearance starts from an empty state, is
// placed at its Boundary origin, and starts at nesting 1, one level less to spare.
void Document::readAnnotations(const std::string& pageId, std::vector<PageObject>& out) {
  const std::string list = resolvePart(docDir_, xml::text(xml::child(docXml_->document_element(), "Annotations")));
  if (list.empty()) return;
  auto annots = readXml(pkg_, list);
  if (!annots) return;
  for (pugi::xml_node p = (*annots)->document_element().first_child(); p; p = p.next_sibling()) {
    if (xml::localName(p) != "Page" || xml::attr(p, "PageID") != pageId) continue;
    const std::string part = resolvePart(partDir(list), xml::text(xml::child(p, "FileLoc")));
    if (part.empty()) continue;
    auto page = readXml(pkg_, part);
    if (!page) continue;  // the page is drawn without its annotations
    for (pugi::xml_node a = (*page)->document_element().first_child(); a; a = a.next_sibling()) {
      if (xml::localName(a) != "Annot" || !flag(a, "Visible", true)) continue;
      for (pugi::xml_node app = xml::child(a, "Appearance"); app; app = app.next_sibling()) {
        if (xml::localName(app) != "Appearance") continue;
        const Box b = box(xml::attr(app, "Boundary"));
        State state;
        readObjects(app, translate(b.x, b.y), state, out, 1);
      }
    }
  }
}

Result<Page> Document::loadPage(size_t index, bool seals) {
  if (index >= pages_.size()) return fail("页面不存在");
  const auto& [id, part] = pages_[index];
  auto content = readXml(pkg_, part);
  if (!content) return std::unexpected(content.error());
  const pugi::xml_node root = (*content)->document_element();
  Page page;
  page.id = id;
  page.area = box(xml::text(xml::child(xml::child(root, "Area"), "PhysicalBox")), defaultArea_);

  // Templates named by the page, each below or above the page's own content.
  std::vector<PageObject> below, above;
  for (pugi::xml_node t = xml::child(root, "Template"); t; t = t.next_sibling()) {
    if (xml::localName(t) != "Template") continue;
    const auto tpl = templates_.find(xml::attr(t, "TemplateID"));
    if (tpl == templates_.end()) continue;
    // A ZOrder on the page overrides the template's own; only "Foreground" goes above the content,
    // anything else goes below.
    std::string z(xml::attr(t, "ZOrder"));
    if (z.empty()) z = tpl->second.second;
    auto tplXml = readXml(pkg_, tpl->second.first);
    if (!tplXml) continue;  // the page is still drawn without it
    State state;
    // Template content starts from the identity matrix and an empty state, like the page's.
    readObjects(xml::child((*tplXml)->document_element(), "Content"), {}, state, z == "Foreground" ? above : below, 0);
  }
  State state;
  page.objects = std::move(below);
  readObjects(xml::child(root, "Content"), {}, state, page.objects, 0);
  // The order is background templates, page content, foreground templates, then annotations and
  // seals appended after.
  page.objects.insert(page.objects.end(), std::make_move_iterator(above.begin()), std::make_move_iterator(above.end()));
  readAnnotations(id, page.objects);
  // A seal's own picture is loaded without seals, so a seal never draws seals of its own.
  if (seals && !isSeal_) readSeals(id, page);
  return page;
}

}  // namespace ivbk::parser::ofd
