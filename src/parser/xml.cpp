/*
 * Parses XML bytes into a pugixml document, refusing any DTD, a document without a root element
 * and element nesting beyond kMaxDepth. The other helpers match elements and attributes by local
 * name, so any namespace prefix is ignored. They search direct children, the first descendant or
 * all descendants, and gather an element's text.
 */
#include "parser/xml.h"

#include <vector>

#include "common/text.h"

namespace ivbk::parser::xml {

namespace {

// Keeps what follows the last colon, so "rai:Fare" gives "Fare"; a name without a colon is
// unchanged.
std::string_view stripPrefix(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Depth of the element tree, walked without recursion so that the check itself cannot be
// driven too deep.
bool tooDeep(const pugi::xml_node& root) {
  std::vector<std::pair<pugi::xml_node, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    // The depth is checked when a node is popped, and the document node counts as 0, so only an
    // element deeper than kMaxDepth fails.
    if (depth > kMaxDepth) return true;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) stack.emplace_back(c, depth + 1);
    }
  }
  return false;
}

}  // namespace

Result<Document> parse(std::string_view bytes) {
  auto doc = std::make_unique<pugi::xml_document>();
  // The parser knows only the five predefined entities and character references; a DTD is
  // kept as a node so that it can be refused rather than silently skipped.
  const unsigned options = pugi::parse_default | pugi::parse_doctype;
  const pugi::xml_parse_result r = doc->load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_auto);
  if (!r) return wrap("XML 格式错误", r.description());
  // The check covers only top-level nodes, where a doctype node sits.
  for (pugi::xml_node n = doc->first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) return fail("XML 不允许包含 DTD");
  }
  if (!doc->document_element()) return fail("XML 格式错误: 没有根元素");
  if (tooDeep(*doc)) return fail("XML 嵌套层级过深");
  return doc;
}

std::string_view localName(const pugi::xml_node& node) { return stripPrefix(node.name()); }

pugi::xml_node child(const pugi::xml_node& node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c) == local) return c;
  }
  return {};
}

pugi::xml_node find(const pugi::xml_node& node, std::string_view local) {
  // Yields the first matching descendant in depth-first order, or a null node when none matches.
  return node.find_node([&](const pugi::xml_node& n) { return n.type() == pugi::node_element && localName(n) == local; });
}

std::vector<pugi::xml_node> elements(const pugi::xml_node& node, std::string_view local) {
  std::vector<pugi::xml_node> out;
  // This is a preorder walk without recursion; `node` itself is never collected.
  for (pugi::xml_node n = node.first_child(); n;) {
    if (n.type() == pugi::node_element && localName(n) == local) out.push_back(n);
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != node && !n.next_sibling()) n = n.parent();
    if (!n || n == node) break;
    n = n.next_sibling();
  }
  return out;
}

std::string text(const pugi::xml_node& node) {
  std::string out;
  if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
    out = node.value();
  } else {
    for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
      if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
        out += n.value();
      } else if (n.type() == pugi::node_element) {
        out += text(n);
      }
    }
  }
  // The trim runs at every level of the recursion, so each nested element's text loses its outer
  // whitespace before joining.
  return trim(out);
}

std::string_view attr(const pugi::xml_node& node, std::string_view local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    if (stripPrefix(a.name()) == local) return a.value();
  }
  // A missing attribute and an empty value both give an empty view.
  return {};
}

}  // namespace ivbk::parser::xml
