#pragma once
// Text in the legacy encodings that still reach the program in file names.
#include <optional>
#include <string>
#include <string_view>

namespace ivbk::platform {

// GB18030 (which covers GBK and GB2312) as UTF-8; nothing when bytes is not wholly
// well-formed GB18030.
std::optional<std::string> decodeGb18030(std::string_view bytes);

}  // namespace ivbk::platform
