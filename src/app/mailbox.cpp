// The App's mailbox methods: the account, its password and the fetch in the background.
#include <ctime>

#include "app/app.h"
#include "mail/providers.h"
#include "platform/secrets.h"

namespace ivbk::app {

namespace {

// The secret store's key for an account's password.
std::string secretName(const MailAccount& a) { return a.loginName() + "@" + a.Server; }

// The known providers' presets for the page, each provider's host sent as "server".
Json providersJson() {
  Json out = Json::array();
  for (const auto& p : mail::providers()) {
    out.push_back({{"name", p.name}, {"domain", p.domain}, {"server", p.host}, {"port", p.port},
                   {"needsAuthCode", p.needsAuthCode}});
  }
  return out;
}

}  // namespace

Result<Json> App::GetMailAccount() {
  // With no store open, the answer still carries the providers, with no account and no saved
  // password.
  Json out{{"account", nullptr}, {"passwordSaved", false}, {"providers", providersJson()}};
  if (!store_) return out;
  auto account = loadMailAccount(*store_);
  if (!account) return std::unexpected(account.error());
  if (*account) {
    out["account"] = toJson(**account);
    // Only whether a password is saved is reported; a failed lookup reads as not saved.
    auto saved = platform::lookupSecret(secretName(**account));
    out["passwordSaved"] = saved && saved->has_value();
  }
  return out;
}

Result<Json> App::SaveMailAccount(const Json& accountJson, const std::string& password) {
  if (!store_) return fail("数据库未打开，无法保存邮箱设置");
  auto account = mailAccountFromJson(accountJson);
  if (!account) return std::unexpected(account.error());
  // The mark of what was read belongs to the mailbox it was read from.
  account->UidValidity = 0;
  account->LastUid = 0;
  // A failed or empty load leaves the mark at zero, so the next fetch looks back SinceDays by
  // date. Changing only the port or CA file keeps the mark.
  if (auto old = loadMailAccount(*store_); old && *old && (*old)->Server == account->Server &&
                                             (*old)->loginName() == account->loginName()) {
    account->UidValidity = (*old)->UidValidity;
    account->LastUid = (*old)->LastUid;
  }
  // The account is stored before the password, so a secret-store failure still keeps the settings:
  // it is returned in secretStoreError with passwordSaved false, not as an error.
  if (auto r = saveMailAccount(*store_, *account); !r) return std::unexpected(r.error());
  Json out{{"passwordSaved", false}, {"secretStoreError", ""}};
  // An empty password leaves any saved one in place; since secretName uses login and server,
  // changing either makes that saved password unreachable.
  if (!password.empty()) {
    if (auto r = platform::storeSecret(secretName(*account), password); r) {
      out["passwordSaved"] = true;
    } else {
      out["secretStoreError"] = wrapped("系统密钥库不可用，密码不会保存，每次拉取时需重新输入", r.error());
    }
  }
  return out;
}

// A given password wins and is not stored; otherwise the saved one is used, and a lookup error
// counts as none saved.
Result<std::string> App::mailPassword(const MailAccount& account, const std::string& given) {
  if (!given.empty()) return given;
  auto saved = platform::lookupSecret(secretName(account));
  if (saved && saved->has_value()) return **saved;
  return fail("请输入邮箱密码或授权码");
}

// Tests the page's unsaved settings; nothing is written to the store.
Result<> App::TestMailConnection(const Json& accountJson, const std::string& password) {
  auto account = mailAccountFromJson(accountJson);
  if (!account) return std::unexpected(account.error());
  auto secret = mailPassword(*account, password);
  if (!secret) return std::unexpected(secret.error());
  return testMailConnection(*account, *secret);
}

Result<> App::StartMailFetch(const std::string& password) {
  if (!store_) return fail("数据库未打开，无法拉取邮件");
  shell::Shell* sh = shell_.load();
  if (sh == nullptr) return fail("应用上下文未初始化");
  auto account = loadMailAccount(*store_);
  if (!account) return std::unexpected(account.error());
  if (!*account) return fail("请先设置邮箱");
  auto secret = mailPassword(**account, password);
  if (!secret) return std::unexpected(secret.error());
  // Every check before this returns without touching the flag; exchange makes a second start fail
  // while one fetch runs.
  if (mailRunning_.exchange(true)) return fail("正在拉取邮件，请稍候");
  mailCancel_.store(false);
  MailFetchJob job;
  job.Account = **account;
  job.Password = std::move(*secret);
  job.Now = std::time(nullptr);
  job.Cancel = &mailCancel_;
  // Staged mail files go through ImportFiles, the same path as a drop, so they share its import
  // lock.
  job.Import = [this](const std::vector<std::string>& paths) { return ImportFiles(paths); };
  job.Progress = [sh](const MailProgress& p) { sh->emit("app:mail:progress", toJson(p)); };
  // A failed save is only logged: the fetch goes on, and a later message's save can still record
  // the mark.
  job.SaveMark = [this, sh](const MailAccount& mark) {
    if (auto r = saveMailAccount(*store_, mark); !r) sh->logWarning(wrapped("保存邮箱拉取进度失败", r.error()));
  };
  sh->emit("app:mail:start", nullptr);
  tasks_.start([this, sh, job = std::move(job)] {
    const MailFetchResult result = fetchMail(job);
    if (!result.Error.empty()) sh->logWarning(wrapped("邮箱拉取失败", result.Error));
    sh->logInfo("邮箱拉取完成: 读取 " + std::to_string(result.Messages) + " 封邮件，导入 " +
                std::to_string(result.Import.Imported ? result.Import.Imported->size() : 0) + " 个文件");
    // The flag is cleared before the done event, so a page reacting to it can start another fetch
    // at once.
    mailRunning_.store(false);
    sh->emit("app:mail:done", toJson(result));
  });
  return {};
}

}  // namespace ivbk::app
