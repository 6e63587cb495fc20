#pragma once
// JSON at the edges. File names and recognised text may hold invalid UTF-8; they are
// written with replacement characters rather than failing.
#include <nlohmann/json.hpp>
#include <string>

namespace ivbk {

using Json = nlohmann::ordered_json;

inline std::string dumpJson(const Json& j, int indent = -1) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace ivbk
