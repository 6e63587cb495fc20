#pragma once
// Fetching invoices from a mailbox: every message since the last fetch is read (never
// changed on the server), its invoice attachments, and those inside ZIP attachments, are
// staged and imported like a drop under "邮箱/<年-月>/", and messages that only carry a
// download link are listed for the user.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/library.h"
#include "app/mail_account.h"
#include "common/json.h"

namespace ivbk::app {

struct MailLimits {
  uint64_t messageBytes = 50ull << 20;     // a bigger message is not read at all
  uint64_t attachmentBytes = 50ull << 20;  // per attachment, and per file inside a ZIP
  uint64_t zipEntries = 1000;              // files looked at inside one ZIP
};

// A message whose invoice is only behind a link, for the user to open in the browser.
struct LinkOnlyMessage {
  std::string Subject;
  std::string From;
  std::string Date;  // local YYYY-MM-DD HH:MM, empty when the message has none
  std::vector<std::string> Links;
};

struct MailFetchResult {
  ImportResult Import;  // Skipped paths read "<附件名>（<邮件主题>）"
  int64_t Messages = 0;  // messages read
  std::vector<LinkOnlyMessage> LinkOnly;
  bool Cancelled = false;
  std::string Error;  // a failure that ended the fetch early ("邮箱登录失败: ..."); empty otherwise
};

struct MailProgress {
  int64_t MessagesDone = 0;
  int64_t MessagesTotal = 0;
  int64_t FilesImported = 0;
};

struct MailFetchJob {
  MailAccount Account;
  std::string Password;
  MailLimits Limits;
  std::time_t Now = 0;
  const std::atomic<bool>* Cancel = nullptr;
  // Imports staged files like a drop (takes the import lock).
  std::function<ImportResult(const std::vector<std::string>&)> Import;
  std::function<void(const MailProgress&)> Progress;
  // Called with the account whenever its mark of what was read moves on.
  std::function<void(const MailAccount&)> SaveMark;
};

MailFetchResult fetchMail(const MailFetchJob& job);

// Connects and logs in without reading anything; the connection's or the login's error.
Result<> testMailConnection(const MailAccount& account, const std::string& password);

Json toJson(const MailFetchResult& result);
Json toJson(const MailProgress& progress);

}  // namespace ivbk::app
