// The seals of the document's signatures, placed where each signature stamps its page.
#include <optional>

#include <fmt/format.h>

#include "parser/ofd/document.h"
#include "parser/ofd/seal.h"

namespace ivbk::parser::ofd {

namespace {

// A document signs a handful of times; a list of thousands is not read to its end.
constexpr size_t kMaxSignatures = 64;

std::span<const uint8_t> bytesOf(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

Matrix scaleBy(double sx, double sy) { return Matrix{sx, 0, 0, sy, 0, 0}; }
Matrix moveBy(double x, double y) { return Matrix{1, 0, 0, 1, x, y}; }

std::string rectPath(double w, double h) { return fmt::format("M 0 0 L {} 0 L {} {} L 0 {} C", w, w, h, h); }

// The seal's picture on the page inside box, clipped to it. A seal that is an OFD of its own
// gives the objects of its first page; any other picture is one image filling the box.
Result<std::vector<PageObject>> sealObjects(const SealPicture& pic, const Box& box, const Box& clip) {
  std::vector<PageObject> out;
  const Matrix place = moveBy(box.x, box.y);
  const Clip bounds{place * moveBy(clip.x, clip.y), rectPath(clip.w, clip.h)};
  if (pic.type == "ofd" || pic.data.starts_with("PK\x03\x04")) {
    auto pkg = Package::open(std::vector<uint8_t>(pic.data.begin(), pic.data.end()));
    if (!pkg) return wrap("印章 OFD 无法读取", pkg.error());
    auto doc = Document::open(std::move(*pkg), true);
    if (!doc) return wrap("印章 OFD 无法读取", doc.error());
    auto page = doc->loadPage(0);
    if (!page) return wrap("印章 OFD 无法读取", page.error());
    const Box& a = page->area;
    if (!(a.w > 0 && a.h > 0)) return fail("印章 OFD 的页面大小为零");
    const Matrix fit = place * scaleBy(box.w / a.w, box.h / a.h) * moveBy(-a.x, -a.y);
    for (PageObject& o : page->objects) {
      o.m = fit * o.m;
      for (Clip& c : o.clips) c.m = fit * c.m;
      o.clips.insert(o.clips.begin(), bounds);
      out.push_back(std::move(o));
    }
    return out;
  }
  PageObject o;
  o.kind = PageObject::Kind::Image;
  o.m = place * scaleBy(box.w, box.h);
  o.clips.push_back(bounds);
  o.imageData = std::make_shared<const std::string>(pic.data);
  out.push_back(std::move(o));
  return out;
}

}  // namespace

void Document::readSeals(const std::string& pageId, Page& page) {
  const pugi::xml_node body = xml::child(ofdXml_->document_element(), "DocBody");
  const std::string list = resolvePart("", xml::text(xml::child(body, "Signatures")));
  if (list.empty()) return;
  auto listXml = readXml(pkg_, list);
  if (!listXml) {
    page.skipped.push_back(wrapped("签名列表无法读取", listXml.error()));
    return;
  }
  size_t count = 0;
  for (const pugi::xml_node& s : xml::elements((*listXml)->document_element(), "Signature")) {
    if (++count > kMaxSignatures) break;
    const std::string id(xml::attr(s, "ID"));
    const std::string part = resolvePart(partDir(list), xml::attr(s, "BaseLoc"));
    auto skip = [&](const std::string& why) { page.skipped.push_back("签章 " + id + ": " + why); };
    auto sig = readXml(pkg_, part);
    if (!sig) {
      skip(sig.error().message);
      continue;
    }
    const pugi::xml_node info = xml::child((*sig)->document_element(), "SignedInfo");
    std::vector<pugi::xml_node> stamps;
    for (const pugi::xml_node& a : xml::elements(info, "StampAnnot")) {
      if (xml::attr(a, "PageRef") == pageId) stamps.push_back(a);
    }
    if (stamps.empty()) continue;
    // The picture is in the signed value; a signature that keeps its seal apart (a seal
    // file beside it) is read from there when the value holds none.
    std::optional<SealPicture> pic;
    std::string why = "缺少签名值";
    for (const std::string& ref : {xml::text(xml::child((*sig)->document_element(), "SignedValue")),
                                   xml::text(xml::child(xml::child(info, "Seal"), "BaseLoc"))}) {
      const std::string valuePart = resolvePart(partDir(part), ref);
      if (valuePart.empty()) continue;
      auto bytes = pkg_.read(valuePart);
      Result<SealPicture> found = bytes ? readSealPicture(bytesOf(**bytes)) : std::unexpected(bytes.error());
      if (found) {
        pic = std::move(*found);
        break;
      }
      if (why == "缺少签名值") why = found.error().message;  // the signed value's own fault is the one told
    }
    if (!pic) {
      skip(why);
      continue;
    }
    for (const pugi::xml_node& a : stamps) {
      const Box box = parseBox(xml::attr(a, "Boundary"));
      if (!(box.w > 0 && box.h > 0)) continue;
      const Box clip = parseBox(xml::attr(a, "Clip"), Box{0, 0, box.w, box.h});
      auto objects = sealObjects(*pic, box, clip);
      if (!objects) {
        skip(objects.error().message);
        break;
      }
      page.objects.insert(page.objects.end(), std::make_move_iterator(objects->begin()),
                          std::make_move_iterator(objects->end()));
    }
  }
}

}  // namespace ivbk::parser::ofd
