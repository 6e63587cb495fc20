#include "parser/ofd/seal.h"

#include <openssl/asn1.h>

#include "common/text.h"

namespace ivbk::parser::ofd {

namespace {

// A signed value nests the seal a few levels down; certificates are opaque octets and are
// not entered.
constexpr int kMaxDepth = 8;
constexpr size_t kMaxNodes = 4096;

struct Node {
  int tag = 0;
  bool constructed = false;
  const unsigned char* content = nullptr;
  long length = 0;
};

// The elements of a DER sequence's content; nullopt when it is not well formed.
std::optional<std::vector<Node>> children(const unsigned char* p, long length) {
  std::vector<Node> out;
  const unsigned char* end = p + length;
  while (p < end) {
    Node n;
    int cls = 0;
    long len = 0;
    const unsigned char* start = p;
    const int flags = ASN1_get_object(&p, &len, &n.tag, &cls, end - start);
    // 0x80: an error; 0x21: an indefinite length, which DER never has.
    if ((flags & 0x80) != 0 || flags == 0x21 || len < 0 || len > end - p) return std::nullopt;
    if (cls != V_ASN1_UNIVERSAL) n.tag = -1;  // context-specific parts are not the picture
    n.constructed = (flags & V_ASN1_CONSTRUCTED) != 0;
    n.content = p;
    n.length = len;
    out.push_back(n);
    p += len;
    if (out.size() > kMaxNodes) return std::nullopt;
  }
  return out;
}

// A small non-negative INTEGER.
std::optional<double> integer(const Node& n) {
  if (n.tag != V_ASN1_INTEGER || n.constructed || n.length < 1 || n.length > 4 || (n.content[0] & 0x80) != 0) {
    return std::nullopt;
  }
  uint32_t v = 0;
  for (long i = 0; i < n.length; ++i) v = (v << 8) | n.content[i];
  return static_cast<double>(v);
}

// The picture is the sequence (type IA5String, data OCTET STRING, width INTEGER, height
// INTEGER); both versions of the seal structure hold exactly one.
std::optional<SealPicture> find(const Node& seq, int depth, size_t& visited) {
  if (depth > kMaxDepth || ++visited > kMaxNodes) return std::nullopt;
  auto kids = children(seq.content, seq.length);
  if (!kids) return std::nullopt;
  const auto& k = *kids;
  if (k.size() >= 4 && k[0].tag == V_ASN1_IA5STRING && !k[0].constructed && k[0].length <= 16 &&
      k[1].tag == V_ASN1_OCTET_STRING && !k[1].constructed && k[1].length > 0) {
    const auto w = integer(k[2]), h = integer(k[3]);
    if (w && h) {
      SealPicture pic;
      pic.type = toLowerAscii(std::string(reinterpret_cast<const char*>(k[0].content), static_cast<size_t>(k[0].length)));
      pic.data.assign(reinterpret_cast<const char*>(k[1].content), static_cast<size_t>(k[1].length));
      pic.widthMm = *w;
      pic.heightMm = *h;
      return pic;
    }
  }
  for (const Node& c : k) {
    if (!c.constructed || c.tag != V_ASN1_SEQUENCE) continue;
    if (auto found = find(c, depth + 1, visited)) return found;
  }
  return std::nullopt;
}

}  // namespace

Result<SealPicture> readSealPicture(std::span<const uint8_t> der) {
  if (der.empty()) return fail("签章数据为空");
  auto top = children(der.data(), static_cast<long>(der.size()));
  if (!top || top->size() != 1 || top->front().tag != V_ASN1_SEQUENCE || !top->front().constructed) {
    return fail("签章数据不是有效的 DER 编码");
  }
  size_t visited = 0;
  auto pic = find(top->front(), 0, visited);
  if (!pic) return fail("签章数据中没有印章图片");
  return std::move(*pic);
}

}  // namespace ivbk::parser::ofd
