/*
 * Turns the mailbox settings the page sends into a checked MailAccount, and keeps that account as
 * JSON text under one key of the store's settings. Reading back goes through mailAccountFromJson
 * too, so a stored row passes the same checks as page input, and a bad row surfaces as a damaged
 * setting rather than as a half-filled account.
 */
#include "app/mail_account.h"

#include "common/text.h"

namespace ivbk::app {

namespace {

// A missing or non-string value reads as empty; a string is trimmed.
std::string text(const Json& json, const char* key) {
  const auto it = json.find(key);
  return it != json.end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
}

// Only JSON integers count: a missing key, the string "993" or 993.5 all give the fallback.
int64_t number(const Json& json, const char* key, int64_t fallback) {
  const auto it = json.find(key);
  return it != json.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

}  // namespace

Result<MailAccount> mailAccountFromJson(const Json& json) {
  if (!json.is_object()) return fail("邮箱设置格式不正确");
  MailAccount a;
  a.Address = text(json, "address");
  a.Server = text(json, "server");
  a.User = text(json, "user");
  a.CaFile = text(json, "caFile");
  const int64_t port = number(json, "port", 993);
  const int64_t days = number(json, "sinceDays", 90);
  // Fields are checked in this order, so only the first wrong field is reported.
  if (a.Address.find('@') == std::string::npos) return fail("请填写正确的邮箱地址");
  if (a.Server.empty()) return fail("请填写收信服务器 (IMAP)");
  if (port < 1 || port > 65535) return fail("端口应为 1 到 65535 之间的数字");
  if (days < 1 || days > 3650) return fail("首次拉取的天数应为 1 到 3650");
  a.Port = static_cast<int>(port);
  a.SinceDays = static_cast<int>(days);
  // These take no range check like port and days; the cast keeps the low 32 bits.
  a.UidValidity = static_cast<uint32_t>(number(json, "uidValidity", 0));
  a.LastUid = static_cast<uint32_t>(number(json, "lastUid", 0));
  return a;
}

Json toJson(const MailAccount& a) {
  return Json{{"address", a.Address}, {"server", a.Server},       {"port", a.Port},
              {"user", a.User},       {"caFile", a.CaFile},       {"sinceDays", a.SinceDays},
              {"uidValidity", a.UidValidity}, {"lastUid", a.LastUid}};
}

Result<std::optional<MailAccount>> loadMailAccount(store::Store& store) {
  auto stored = store.GetConfig(kMailAccountKey);
  if (!stored) return std::unexpected(stored.error());
  // An empty setting means no account was saved yet.
  if (stored->empty()) return std::optional<MailAccount>();
  // Parsing without exceptions turns bad text into a discarded value, which is not an object, so
  // the next step fails and the error is wrapped as damaged settings.
  const Json json = Json::parse(*stored, nullptr, false);
  auto account = mailAccountFromJson(json);
  if (!account) return wrap("邮箱设置已损坏", account.error());
  return std::optional<MailAccount>(std::move(*account));
}

Result<> saveMailAccount(store::Store& store, const MailAccount& account) {
  return store.SetConfig(kMailAccountKey, toJson(account).dump());
}

}  // namespace ivbk::app
