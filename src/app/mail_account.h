#pragma once
// The mailbox the library fetches invoices from: the server, the user name and the mark of
// what was read last, kept in the store's settings. The password is not here: it lives in
// the system's secret store, or only in memory for one fetch.
#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/json.h"
#include "store/store.h"

namespace ivbk::app {

struct MailAccount {
  std::string Address;
  std::string Server;
  int Port = 993;
  std::string User;     // empty: the address
  std::string CaFile;   // an extra CA certificate file for a company server; empty for none
  int SinceDays = 90;   // how far the first fetch looks back
  // What was read: the mailbox's UIDVALIDITY and the highest UID fetched under it.
  uint32_t UidValidity = 0;
  uint32_t LastUid = 0;

  std::string loginName() const { return User.empty() ? Address : User; }
};

inline constexpr const char* kMailAccountKey = "mail_account";

// The settings row as the page sends it; errors name the field that is missing or wrong.
Result<MailAccount> mailAccountFromJson(const Json& json);
Json toJson(const MailAccount& account);

// None when no account was saved yet.
Result<std::optional<MailAccount>> loadMailAccount(store::Store& store);
Result<> saveMailAccount(store::Store& store, const MailAccount& account);

}  // namespace ivbk::app
