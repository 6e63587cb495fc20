#pragma once
// Errors travel as values: the final Chinese text, built as "prefix: cause".
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace ivbk {

struct Error {
  std::string message;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

// "prefix: cause" — the one way a cause is wrapped. wrapped gives the text, for places that
// collect or log texts rather than return an error; wrap gives the error.
inline std::string wrapped(std::string_view prefix, std::string_view cause) {
  std::string text;
  text.reserve(prefix.size() + 2 + cause.size());
  text += prefix;
  text += ": ";
  text += cause;
  return text;
}

inline std::string wrapped(std::string_view prefix, const Error& cause) { return wrapped(prefix, cause.message); }

inline std::unexpected<Error> wrap(std::string_view prefix, std::string_view cause) {
  return fail(wrapped(prefix, cause));
}

inline std::unexpected<Error> wrap(std::string_view prefix, const Error& cause) { return fail(wrapped(prefix, cause)); }

}  // namespace ivbk
