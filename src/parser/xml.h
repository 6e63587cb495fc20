#pragma once
// XML from invoice files, read safely: no DTD is accepted (so no entity of any kind is
// defined, let alone expanded or fetched), and nesting is limited.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "common/error.h"

namespace ivbk::parser::xml {

// Elements nested deeper than this refuse the whole document.
inline constexpr int kMaxDepth = 64;

using Document = std::unique_ptr<pugi::xml_document>;

// Parses a whole document. Errors: "XML 格式错误: <cause>", "XML 不允许包含 DTD",
// "XML 嵌套层级过深".
Result<Document> parse(std::string_view bytes);

// The name without its namespace prefix ("InvoiceNo" for "ofd:InvoiceNo").
std::string_view localName(const pugi::xml_node& node);

// The first child element with this local name; an empty node when there is none.
pugi::xml_node child(const pugi::xml_node& node, std::string_view local);

// The first element below node (at any depth) with this local name.
pugi::xml_node find(const pugi::xml_node& node, std::string_view local);

// Every element below node with this local name, in document order.
std::vector<pugi::xml_node> elements(const pugi::xml_node& node, std::string_view local);

// The text of an element and its descendants (CDATA included), trimmed.
std::string text(const pugi::xml_node& node);

// The value of an attribute by its local name; "" when absent.
std::string_view attr(const pugi::xml_node& node, std::string_view local);

}  // namespace ivbk::parser::xml
