// Store: key/value settings.
#include <fmt/format.h>

#include <charconv>

#include "store/store.h"

namespace ivbk::store {

namespace {

constexpr std::string_view kCompanyKey = "current_company_id";

}  // namespace

Result<std::string> Store::GetConfig(std::string_view key) {
  auto db = DB();
  if (!db) return wrap(fmt::format("读取配置失败({})", key), db.error());
  auto st = (*db)->query("SELECT value FROM app_config WHERE key = ?", {key});
  if (!st) return wrap(fmt::format("读取配置失败({})", key), st.error());
  auto value = st->firstRow([&] { return st->text(0); });
  if (!value) return wrap(fmt::format("读取配置失败({})", key), value.error());
  return value->value_or(std::string());
}

Result<> Store::SetConfig(std::string_view key, std::string_view value) {
  auto db = DB();
  if (!db) return wrap(fmt::format("写入配置失败({})", key), db.error());
  auto st = (*db)->query(
      "INSERT INTO app_config (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      {key, value});
  if (!st) return wrap(fmt::format("写入配置失败({})", key), st.error());
  if (auto done = st->run(); !done) return wrap(fmt::format("写入配置失败({})", key), done.error());
  return {};
}

Result<> Store::DeleteConfig(std::string_view key) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  auto st = (*db)->query("DELETE FROM app_config WHERE key = ?", {key});
  if (!st) return std::unexpected(st.error());
  return st->run();
}

Result<std::map<std::string, std::string>> Store::GetAllConfig() {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  auto st = (*db)->prepare("SELECT key, value FROM app_config");
  if (!st) return std::unexpected(st.error());
  std::map<std::string, std::string> out;
  auto done = st->eachRow([&] { out[st->text(0)] = st->text(1); });
  if (!done) return std::unexpected(done.error());
  return out;
}

Result<int64_t> Store::GetCurrentCompanyID() {
  auto value = GetConfig(kCompanyKey);
  if (!value) return std::unexpected(value.error());
  // The leading decimal integer counts; text that does not start with one means none.
  std::string_view text = *value;
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  int64_t id = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), id).ec != std::errc()) return 0;
  return id;
}

Result<> Store::SetCurrentCompanyID(int64_t id) { return SetConfig(kCompanyKey, std::to_string(id)); }

}  // namespace ivbk::store
