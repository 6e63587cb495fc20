#pragma once
// JSON at the edges. File names and recognised text may hold invalid UTF-8; they are
// written with replacement characters rather than failing.
#include <nlohmann/json.hpp>
#include <cctype>
#include <string>
#include <string_view>

namespace ivbk {

using Json = nlohmann::ordered_json;

inline std::string dumpJson(const Json& j, int indent = -1) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Looks a key up without regard to ASCII letter case, as the page's JSON keys are matched.
inline const Json* findKeyNoCase(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(key); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    }
    if (same) return &*it;
  }
  return nullptr;
}

}  // namespace ivbk
