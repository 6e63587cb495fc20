/*
 * Decodes JSON call arguments into typed values and routes calls by method name to registered
 * handlers, so unknown methods, bad arguments and escaping exceptions come back as Chinese error
 * texts. Decoders turn null into the type's empty value and build their messages through
 * nestError, so a nested failure reads as one phrase. answer() finds the handler, requires an
 * argument array and catches whatever the handler throws; call() shapes that answer as a Json
 * value and reply() as the text sent back. A thread-local watch, swapped in and restored by
 * CallWatch, lets long work ask whether its caller has gone.
 */
#include "shell/dispatcher.h"

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace ivbk::shell {

namespace {

// Shared by the int and int64_t decoders: it accepts JSON integers and doubles without a fraction,
// then checks the range [lo, hi]. Null gives 0.
Result<int64_t> integerOf(const Json& j, int64_t lo, int64_t hi) {
  if (j.is_null()) return 0;
  int64_t v = 0;
  if (j.is_number_integer()) {
    // An unsigned value above hi is rejected before the signed read, so it cannot wrap. For
    // example, 2^63 would otherwise come out negative.
    if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(hi)) return fail("超出整数范围");
    v = j.get<int64_t>();
  } else if (j.is_number_float()) {
    // The page's numbers are doubles; 3.0 is an integer, 3.5 is not.
    const double d = j.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) return fail("应为整数");
    // This bound sits just inside ±2^63 so the cast below cannot overflow. The [lo, hi] check
    // still follows.
    if (d < -9.2e18 || d > 9.2e18) return fail("超出整数范围");
    v = static_cast<int64_t>(d);
  } else {
    return fail("应为整数");
  }
  if (v < lo || v > hi) return fail("超出整数范围");
  return v;
}

}  // namespace

Result<std::string> ArgDecoder<std::string>::decode(const Json& j) {
  if (j.is_null()) return std::string();
  if (!j.is_string()) return fail("应为文本");
  return j.get<std::string>();
}

Result<bool> ArgDecoder<bool>::decode(const Json& j) {
  if (j.is_null()) return false;
  if (!j.is_boolean()) return fail("应为布尔值");
  return j.get<bool>();
}

Result<int64_t> ArgDecoder<int64_t>::decode(const Json& j) {
  return integerOf(j, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

Result<int> ArgDecoder<int>::decode(const Json& j) {
  auto v = integerOf(j, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  // The range check already made the narrowing cast below exact.
  if (!v) return std::unexpected(v.error());
  return static_cast<int>(*v);
}

Result<double> ArgDecoder<double>::decode(const Json& j) {
  if (j.is_null()) return 0.0;
  if (!j.is_number()) return fail("应为数字");
  return j.get<double>();
}

// "第 2 项" + "应为文本", or "第 2 项的" + "字段 oldPath 应为文本" when the cause is nested.
static std::string nestError(std::string head, const std::string& cause, std::string_view leafSeparator) {
  // A cause that already starts with a location is joined with 的, giving "第 2 项的字段 oldPath 应为文本".
  // Every caller here passes an empty leafSeparator.
  const bool nested = cause.starts_with("第") || cause.starts_with("字段");
  head += nested ? std::string_view("的") : leafSeparator;
  head += cause;
  return head;
}

Error listItemError(size_t index, const Error& cause) {
  return Error{nestError(fmt::format("第 {} 项", index + 1), cause.message, "")};
}

Error fieldError(std::string_view key, const Error& cause) {
  // The head ends with a space, so a leaf cause reads "字段 oldPath 应为文本".
  return Error{nestError(fmt::format("字段 {} ", key), cause.message, "")};
}

Error notAList() { return Error{"应为列表"}; }

std::optional<std::unexpected<Error>> expectObject(const Json& j) {
  if (j.is_null() || j.is_object()) return std::nullopt;
  return fail("应为对象");
}

Error argumentError(std::string_view method, size_t position, const Error& cause) {
  // A mismatched second argument whose third list item is not text nests as "第 2 个参数的第 3 项应为文本"
  // under "调用 M 失败".
  return Error{
      wrapped(fmt::format("调用 {} 失败", method), nestError(fmt::format("第 {} 个参数", position), cause.message, ""))};
}

Error argumentCountError(std::string_view method, size_t expected, size_t got) {
  return Error{fmt::format("调用 {} 失败: 参数个数不对，需要 {} 个，收到 {} 个", method, expected, got)};
}

void Dispatcher::add(std::string method, Handler handler) { handlers_[std::move(method)] = std::move(handler); }

bool Dispatcher::has(std::string_view method) const { return handlers_.find(method) != handlers_.end(); }

std::vector<std::string> Dispatcher::methods() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [name, _] : handlers_) out.push_back(name);
  return out;
}

namespace {

// Empty outside calls, and separate for each thread.
thread_local Abandoned tWatch;

}  // namespace

// The constructor installs the new watch and keeps the old one, which the destructor puts back, so
// nested watches unwind in order.
CallWatch::CallWatch(Abandoned abandoned) : previous_(std::exchange(tWatch, std::move(abandoned))) {}
CallWatch::~CallWatch() { tWatch = std::move(previous_); }

Abandoned currentCallWatch() {
  // Returns a copy, so threads the call starts keep their watch after the CallWatch is gone.
  if (tWatch) return tWatch;
  return [] { return false; };
}

Result<Answer> Dispatcher::answer(std::string_view method, const Json& args) const {
  auto it = handlers_.find(method);
  if (it == handlers_.end()) return fail(fmt::format("未知的方法: {}", method));
  const std::string prefix = fmt::format("调用 {} 失败", method);
  // Bound handlers index the arguments by position, so anything that is not an array is refused
  // before the handler runs.
  if (!args.is_array()) return wrap(prefix, "参数应为数组");
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    return wrap(prefix, e.what());
  } catch (...) {
    return wrap(prefix, "未知错误");
  }
}

Result<Json> Dispatcher::args(std::string_view method, std::string_view argsText) {
  // Empty text means a call without arguments.
  if (argsText.empty()) return Json::array();
  // Invalid text yields a discarded value instead of an exception.
  Json parsed = Json::parse(argsText, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return wrap(fmt::format("调用 {} 失败", method), "参数不是有效的 JSON");
  return parsed;
}

Result<Json> Dispatcher::call(std::string_view method, const Json& args) const {
  auto a = answer(method, args);
  if (!a) return std::unexpected(a.error());
  // JsonText is parsed back into a tree here, because callers of call() expect Json.
  if (auto* text = std::get_if<JsonText>(&*a)) return Json::parse(text->text);
  return std::get<Json>(std::move(*a));
}

Result<Json> Dispatcher::callText(std::string_view method, std::string_view argsText) const {
  auto parsed = args(method, argsText);
  if (!parsed) return std::unexpected(parsed.error());
  return call(method, *parsed);
}

std::string Dispatcher::reply(std::string_view method, const Json& args) const {
  auto a = answer(method, args);
  // Unknown methods, bad arguments and thrown errors all become {"error": message}.
  if (!a) return dumpJson(Json{{"error", a.error().message}});
  if (auto* text = std::get_if<JsonText>(&*a)) {
    // Wrapped where it lies: a copy of megabytes of records would cost more than the move.
    std::string out = std::move(text->text);
    // The text is placed between the braces without being parsed or checked.
    out.insert(0, R"({"result":)");
    out += '}';
    return out;
  }
  Json out = Json::object();
  out["result"] = std::get<Json>(std::move(*a));
  return dumpJson(out);
}

std::string Dispatcher::replyText(std::string_view method, std::string_view argsText) const {
  auto parsed = args(method, argsText);
  if (!parsed) return dumpJson(Json{{"error", parsed.error().message}});
  return reply(method, *parsed);
}

// This builds the same reply shape as reply(), but as a tree and from an already computed
// Result<Json>.
Json replyJson(const Result<Json>& reply) {
  Json out = Json::object();
  if (reply) {
    out["result"] = *reply;
  } else {
    out["error"] = reply.error().message;
  }
  return out;
}

}  // namespace ivbk::shell
