#pragma once
// The binding layer shared by every transport: a method name and the JSON array of its
// arguments in, a JSON result or an error text out. Handlers are registered once at
// start-up; afterwards calls may run concurrently from any thread.
//
// Typed registration decodes each argument from the array by the handler's parameter
// types, so a wrong argument becomes a clear error instead of a crash:
//
//   d.bind("ImportFiles", [&app](std::vector<std::string> paths) { return app.ImportFiles(paths); });
//
// Results are encoded by type: Result<T> fails with its error text, void and Result<>
// give null, records go through their toJson (found next to the record), vectors and
// optionals of those through the same rules, anything else through the JSON library.
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace ivbk::shell {

// A result already written as JSON text, for answers too large to build as a tree first
// (tens of thousands of records): the transports put it into the reply as it stands.
struct JsonText {
  std::string text;
};
using Answer = std::variant<Json, JsonText>;

// A bound method as the transports see it.
using Handler = std::function<Result<Answer>(const Json& args)>;

// Whether the client of a call has gone (its connection closed, its page reloaded). The
// transport sets it for the thread running the call; long work takes it with
// currentCallWatch() (also onto threads of its own) and stops once it answers true.
using Abandoned = std::function<bool()>;
class CallWatch {
 public:
  explicit CallWatch(Abandoned abandoned);
  ~CallWatch();
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

 private:
  Abandoned previous_;
};
// The watch of the call running on this thread; one that never answers true outside calls.
Abandoned currentCallWatch();

// ---- Argument decoding -------------------------------------------------------------
// ArgDecoder<T>::decode(json) gives the value or the reason it does not fit ("应为文本").
// A null argument or a missing object field decodes to the type's empty value, as the
// page may send null for an empty list. Records get a specialisation beside their
// binding code, usually written with objectField():
//
//   template <> struct ArgDecoder<RenameItem> {
//     static Result<RenameItem> decode(const Json& j) {
//       if (auto bad = expectObject(j)) return *bad;
//       RenameItem item;
//       if (auto r = objectField(j, "oldPath", item.OldPath); !r) return std::unexpected(r.error());
//       ...
template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
  static Result<std::string> decode(const Json& j);
};

template <>
struct ArgDecoder<bool> {
  static Result<bool> decode(const Json& j);
};

template <>
struct ArgDecoder<int64_t> {
  static Result<int64_t> decode(const Json& j);
};

template <>
struct ArgDecoder<int> {
  static Result<int> decode(const Json& j);
};

template <>
struct ArgDecoder<double> {
  static Result<double> decode(const Json& j);
};

// Any JSON value, passed through unchanged.
template <>
struct ArgDecoder<Json> {
  static Result<Json> decode(const Json& j) { return j; }
};

// "第 3 项应为文本": the element of a list, or the field of an object, that does not fit.
Error listItemError(size_t index, const Error& cause);
Error fieldError(std::string_view key, const Error& cause);
Error notAList();

template <class T>
struct ArgDecoder<std::vector<T>> {
  static Result<std::vector<T>> decode(const Json& j) {
    std::vector<T> out;
    if (j.is_null()) return out;
    if (!j.is_array()) return std::unexpected(notAList());
    out.reserve(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      auto item = ArgDecoder<T>::decode(j[i]);
      if (!item) return std::unexpected(listItemError(i, item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  }
};

template <class T>
struct ArgDecoder<std::optional<T>> {
  static Result<std::optional<T>> decode(const Json& j) {
    if (j.is_null()) return std::optional<T>();
    auto v = ArgDecoder<T>::decode(j);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }
};

// For record decoders: an error when j is neither an object nor null.
std::optional<std::unexpected<Error>> expectObject(const Json& j);

// Decodes j[key] into out (left as is when the key is absent or null).
template <class T>
Result<> objectField(const Json& j, std::string_view key, T& out) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  auto v = ArgDecoder<T>::decode(*it);
  if (!v) return std::unexpected(fieldError(key, v.error()));
  out = std::move(*v);
  return {};
}

// The same with the key matched without regard to ASCII letter case, as the page's record
// keys are ("OLDPATH" fills oldPath).
template <class T>
Result<> objectFieldNoCase(const Json& j, std::string_view key, T& out) {
  const Json* v = findKeyNoCase(j, key);
  if (v == nullptr || v->is_null()) return {};
  auto decoded = ArgDecoder<T>::decode(*v);
  if (!decoded) return std::unexpected(fieldError(key, decoded.error()));
  out = std::move(*decoded);
  return {};
}

// ---- Result encoding ---------------------------------------------------------------
namespace detail {

template <class T>
concept HasToJson = requires(const T& v) {
  { toJson(v) } -> std::convertible_to<Json>;
};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, Error>> : std::true_type {};

}  // namespace detail

template <class T>
Json encodeResult(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (detail::HasToJson<T>) {
    return toJson(value);
  } else if constexpr (detail::IsOptional<T>::value) {
    return value ? encodeResult(*value) : Json(nullptr);
  } else if constexpr (detail::IsVector<T>::value) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(encodeResult(v));
    return out;
  } else {
    return Json(value);
  }
}

// ---- The dispatcher ----------------------------------------------------------------
class Dispatcher {
 public:
  // Registers a raw handler; a second registration of the same name replaces the first.
  void add(std::string method, Handler handler);

  // Registers a callable whose parameters are decoded from the argument array.
  template <class F>
  void bind(std::string method, F f);

  bool has(std::string_view method) const;
  std::vector<std::string> methods() const;

  // Runs the method. Never throws: unknown methods, arguments that do not fit and
  // exceptions escaping a handler all become error texts.
  Result<Json> call(std::string_view method, const Json& args) const;
  // The same with the arguments still as JSON text (as the transports receive them).
  Result<Json> callText(std::string_view method, std::string_view argsText) const;
  // The reply the transports send, {"result": ...} or {"error": "..."}, as text; a result
  // given as JsonText goes in as it stands, never built up as a tree.
  std::string reply(std::string_view method, const Json& args) const;
  std::string replyText(std::string_view method, std::string_view argsText) const;

 private:
  Result<Answer> answer(std::string_view method, const Json& args) const;
  static Result<Json> args(std::string_view method, std::string_view argsText);

  std::map<std::string, Handler, std::less<>> handlers_;
};

// The reply both transports send: {"result": ...} or {"error": "..."}.
Json replyJson(const Result<Json>& reply);

// "调用 X 失败: ..." for arguments that do not fit the method.
Error argumentCountError(std::string_view method, size_t expected, size_t got);
Error argumentError(std::string_view method, size_t position, const Error& cause);

namespace detail {

template <class F>
struct CallableTraits : CallableTraits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...) const> {
  using Return = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...)> {
  using Return = R;
  using Args = std::tuple<std::decay_t<A>...>;
};

template <class Tuple, size_t I = 0>
Result<> decodeArgs(std::string_view method, const Json& args, Tuple& out) {
  if constexpr (I == std::tuple_size_v<Tuple>) {
    return {};
  } else {
    using T = std::tuple_element_t<I, Tuple>;
    auto v = ArgDecoder<T>::decode(args[I]);
    if (!v) return std::unexpected(argumentError(method, I + 1, v.error()));
    std::get<I>(out) = std::move(*v);
    return decodeArgs<Tuple, I + 1>(method, args, out);
  }
}

template <class T>
Answer toAnswer(T&& value) {
  if constexpr (std::is_same_v<std::decay_t<T>, JsonText>) {
    return Answer(std::in_place_type<JsonText>, std::forward<T>(value));
  } else {
    return Answer(std::in_place_type<Json>, encodeResult(value));
  }
}

template <class R, class Invoke>
Result<Answer> runAndEncode(Invoke&& invoke) {
  if constexpr (std::is_void_v<R>) {
    invoke();
    return Answer(Json(nullptr));
  } else if constexpr (IsResult<R>::value) {
    R r = invoke();
    if (!r) return std::unexpected(r.error());
    if constexpr (std::is_void_v<typename R::value_type>) {
      return Answer(Json(nullptr));
    } else {
      return toAnswer(std::move(*r));
    }
  } else {
    return toAnswer(invoke());
  }
}

}  // namespace detail

template <class F>
void Dispatcher::bind(std::string method, F f) {
  using Traits = detail::CallableTraits<F>;
  using ArgsTuple = typename Traits::Args;
  add(method, [name = method, f = std::move(f)](const Json& args) mutable -> Result<Answer> {
    constexpr size_t n = std::tuple_size_v<ArgsTuple>;
    if (args.size() != n) return std::unexpected(argumentCountError(name, n, args.size()));
    ArgsTuple decoded;
    if (auto ok = detail::decodeArgs(name, args, decoded); !ok) return std::unexpected(ok.error());
    return detail::runAndEncode<typename Traits::Return>([&] { return std::apply(f, std::move(decoded)); });
  });
}

}  // namespace ivbk::shell
