#pragma once
// Content types by file extension, for the page files the shells serve and the invoice
// files the page previews.
#include <string_view>

namespace ivbk {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The content type of a file by its extension, letter case ignored; "application/octet-stream"
// when the extension is unknown. Only the name's last part counts: "a.d/file" has none.
std::string_view mimeTypeFor(std::string_view path);

}  // namespace ivbk
