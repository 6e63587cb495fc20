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

// "prefix: cause" — the one way a cause is wrapped.
inline std::unexpected<Error> wrap(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text += ": ";
  text += cause.message;
  return fail(std::move(text));
}

inline std::unexpected<Error> wrap(std::string_view prefix, std::string_view cause) {
  std::string text(prefix);
  text += ": ";
  text += cause;
  return fail(std::move(text));
}

}  // namespace ivbk
