/*
 * Keeps mail passwords in the system secret store through libsecret's blocking calls, each filed
 * under one schema keyed by an account attribute. Because store, lookup and removal share that
 * schema and attribute, they all reach the same entry; each failure becomes an error carrying the
 * store's own message.
 */
#include "platform/secrets.h"

#include <libsecret/secret.h>

namespace ivbk::platform {

namespace {

// Built once on first use; the entry with a null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "ivbk.MailPassword",
      SECRET_SCHEMA_NONE,
      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &s;
}

// Takes ownership of the GError and frees it; without an error or message, a fixed text is
// reported.
std::unexpected<Error> failWith(GError* error) {
  std::string cause = error && error->message ? error->message : "系统密钥库不可用";
  if (error) g_error_free(error);
  return fail(cause);
}

}  // namespace

Result<> storeSecret(std::string_view account, std::string_view secret) {
  const std::string name(account), value(secret);
  const std::string label = "票簿 邮箱密码 " + name;
  GError* error = nullptr;
  if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                                  "account", name.c_str(), nullptr)) {
    return failWith(error);
  }
  return {};
}

Result<std::optional<std::string>> lookupSecret(std::string_view account) {
  const std::string name(account);
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "account", name.c_str(), nullptr);
  // The error is checked first because a failed lookup also returns null.
  if (error) return failWith(error);
  if (!found) return std::optional<std::string>();
  std::string value(found);
  secret_password_free(found);
  return std::optional<std::string>(std::move(value));
}

Result<> removeSecret(std::string_view account) {
  const std::string name(account);
  GError* error = nullptr;
  // The return value only says whether something was removed, so removing an absent account still
  // succeeds.
  secret_password_clear_sync(schema(), nullptr, &error, "account", name.c_str(), nullptr);
  if (error) return failWith(error);
  return {};
}

}  // namespace ivbk::platform
