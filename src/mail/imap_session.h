#pragma once
// One IMAP session with the inbox opened read-only: a fetch leaves every flag on the server
// as it was (messages are read with BODY.PEEK and the mailbox is examined, never selected).
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/error.h"
#include "mail/tls_stream.h"

struct mailimap;
struct mailimap_search_key;

namespace ivbk::mail {

struct MailboxState {
  uint32_t uidValidity = 0;
  uint32_t messages = 0;
};

struct MessageSize {
  uint32_t uid = 0;
  uint32_t size = 0;
  std::string subject;  // as the server has it: encoded words not yet decoded
};

class ImapSession {
 public:
  // Connects, logs in and examines INBOX. Errors: the connection's, "邮箱登录失败: ...",
  // "打开收件箱失败: ...".
  static Result<ImapSession> open(const ServerAddress& server, const std::string& user, const std::string& password,
                                  const CancelFlag& cancel);
  ImapSession(ImapSession&& other) noexcept;
  ImapSession& operator=(ImapSession&&) = delete;
  ~ImapSession();

  const MailboxState& mailbox() const { return state_; }

  // UIDs of the messages that arrived on or after the day (by the server's own date), or
  // whose UID is above the given one; ascending.
  Result<std::vector<uint32_t>> uidsSince(std::time_t day);
  Result<std::vector<uint32_t>> uidsAbove(uint32_t uid);
  // The sizes and subjects of the given messages, in the order of the UIDs.
  Result<std::vector<MessageSize>> sizes(const std::vector<uint32_t>& uids);
  // The whole message as sent.
  Result<std::string> message(uint32_t uid);

 private:
  explicit ImapSession(mailimap* imap) : imap_(imap) {}
  std::string serverText() const;
  // The UIDs a search finds; the key is freed.
  Result<std::vector<uint32_t>> searchUids(mailimap_search_key* key);

  mailimap* imap_ = nullptr;
  MailboxState state_;
};

}  // namespace ivbk::mail
