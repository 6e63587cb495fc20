/*
 * Wraps a libetpan IMAP handle for a read-only look at INBOX. open builds the session as soon as
 * the handle exists, so the destructor logs out and frees it on every later failure. After open,
 * the search methods return sorted UIDs, which sizes and message then fetch. Each fetch answer is
 * walked through eachStatic and freed by a FetchList guard, and a failed command reports the
 * server's response text when there is some.
 */
#include "mail/imap_session.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include <libetpan/libetpan.h>

namespace ivbk::mail {

namespace {

// The cause of a failed command: the server's own words when it gave some.
std::string causeOf(int rc, const std::string& serverText) {
  if (!serverText.empty()) return serverText;
  switch (rc) {
    case MAILIMAP_ERROR_STREAM: return "与服务器的连接中断";
    case MAILIMAP_ERROR_PARSE: return "无法理解服务器的回应";
    // Any other code is reported by its number.
    default: return "错误代码 " + std::to_string(rc);
  }
}

struct ClistDeleter {
  // The free function is held as a pointer, so one deleter type can serve lists that are freed
  // differently.
  void (*freeList)(clist*);
  void operator()(clist* l) const {
    if (l) freeList(l);
  }
};
using FetchList = std::unique_ptr<clist, ClistDeleter>;

FetchList fetchList(clist* l) { return FetchList(l, ClistDeleter{mailimap_fetch_list_free}); }

// Visits the static attributes of every message in a fetch answer.
template <typename F>
void eachStatic(clist* answer, F&& visit) {
  for (clistiter* m = clist_begin(answer); m; m = clist_next(m)) {
    auto* att = static_cast<mailimap_msg_att*>(clist_content(m));
    uint32_t uid = 0;
    std::vector<mailimap_msg_att_static*> statics;
    for (clistiter* i = clist_begin(att->att_list); i; i = clist_next(i)) {
      auto* item = static_cast<mailimap_msg_att_item*>(clist_content(i));
      if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC) continue;
      // The UID is gathered from all of a message's items before any visit, so the visitor sees it
      // even when the UID item comes after the size or body. It stays 0 when the answer carries
      // none.
      if (item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_UID) uid = item->att_data.att_static->att_data.att_uid;
      statics.push_back(item->att_data.att_static);
    }
    for (auto* s : statics) visit(uid, *s);
  }
}

std::vector<uint32_t> uidsOf(clist* found) {
  std::vector<uint32_t> out;
  for (clistiter* i = clist_begin(found); i; i = clist_next(i)) out.push_back(*static_cast<uint32_t*>(clist_content(i)));
  // Search hits come back in the server's order; sorting gives the ascending order callers rely
  // on.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

ImapSession::ImapSession(ImapSession&& other) noexcept : imap_(other.imap_), state_(other.state_) {
  // The moved-from session keeps no handle, so its destructor does nothing.
  other.imap_ = nullptr;
}

ImapSession::~ImapSession() {
  if (!imap_) return;
  // LOGOUT is sent only while a stream is still connected; the handle is freed either way.
  if (imap_->imap_stream && imap_->imap_state != MAILIMAP_STATE_DISCONNECTED) mailimap_logout(imap_);
  mailimap_free(imap_);
}

std::string ImapSession::serverText() const {
  return imap_ && imap_->imap_response ? std::string(imap_->imap_response) : std::string();
}

Result<ImapSession> ImapSession::open(const ServerAddress& server, const std::string& user,
                                      const std::string& password, const CancelFlag& cancel) {
  auto stream = openTlsStream(server, cancel);
  if (!stream) return std::unexpected(stream.error());
  mailimap* imap = mailimap_new(0, nullptr);
  if (!imap) {
    // No handle has taken the stream yet, so it is closed directly.
    mailstream_close(*stream);
    return fail("无法连接邮箱服务器: 内存不足");
  }
  // From here the session owns imap, and its destructor cleans up on each early return.
  ImapSession session(imap);
  const int rc = mailimap_connect(imap, *stream);
  if (rc != MAILIMAP_NO_ERROR_AUTHENTICATED && rc != MAILIMAP_NO_ERROR_NON_AUTHENTICATED) {
    return fail("无法连接邮箱服务器: " + causeOf(rc, session.serverText()));
  }
  // A server that greets the client as already authenticated skips LOGIN.
  if (rc == MAILIMAP_NO_ERROR_NON_AUTHENTICATED) {
    if (int r = mailimap_login(imap, user.c_str(), password.c_str()); r != MAILIMAP_NO_ERROR) {
      return wrap("邮箱登录失败", causeOf(r, session.serverText()));
    }
  }
  // EXAMINE opens the mailbox read-only.
  if (int r = mailimap_examine(imap, "INBOX"); r != MAILIMAP_NO_ERROR) {
    return wrap("打开收件箱失败", causeOf(r, session.serverText()));
  }
  // Without selection info the mailbox state stays at zeros.
  if (imap->imap_selection_info) {
    session.state_.uidValidity = imap->imap_selection_info->sel_uidvalidity;
    session.state_.messages = imap->imap_selection_info->sel_exists;
  }
  return session;
}

Result<std::vector<uint32_t>> ImapSession::uidsSince(std::time_t day) {
  std::tm tm{};
  // The date is day's calendar date in the local time zone; SINCE compares dates only, not times.
  localtime_r(&day, &tm);
  mailimap_date* date = mailimap_date_new(tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  return searchUids(mailimap_search_key_new_since(date));
}

Result<std::vector<uint32_t>> ImapSession::searchUids(mailimap_search_key* key) {
  clist* found = nullptr;
  const int rc = mailimap_uid_search(imap_, nullptr, key, &found);
  // The key is freed whatever the result of the search.
  mailimap_search_key_free(key);
  if (rc != MAILIMAP_NO_ERROR) return wrap("搜索邮件失败", causeOf(rc, serverText()));
  auto out = uidsOf(found);
  mailimap_search_result_free(found);
  return out;
}

Result<std::vector<uint32_t>> ImapSession::uidsAbove(uint32_t uid) {
  // "n:*" always names the newest message, even when its UID is below n.
  mailimap_set* set = mailimap_set_new_interval(uid + 1, 0);
  auto out = searchUids(mailimap_search_key_new_uid(set));
  // e.g. after UID 100, "101:*" still matches a newest message with UID 90, which this line drops.
  if (out) std::erase_if(*out, [uid](uint32_t u) { return u <= uid; });
  return out;
}

Result<std::vector<MessageSize>> ImapSession::sizes(const std::vector<uint32_t>& uids) {
  std::vector<MessageSize> out;
  // An empty list returns without a round trip to the server.
  if (uids.empty()) return out;
  mailimap_set* set = mailimap_set_new_empty();
  for (uint32_t u : uids) mailimap_set_add_single(set, u);
  mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_rfc822_size());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_envelope());
  clist* answer = nullptr;
  const int rc = mailimap_uid_fetch(imap_, set, type, &answer);
  mailimap_fetch_type_free(type);
  mailimap_set_free(set);
  if (rc != MAILIMAP_NO_ERROR) return wrap("读取邮件失败", causeOf(rc, serverText()));
  auto owned = fetchList(answer);
  std::map<uint32_t, MessageSize> byUid;
  eachStatic(answer, [&](uint32_t uid, const mailimap_msg_att_static& s) {
    // operator[] merges the attributes of one UID that arrive in several items or responses.
    MessageSize& m = byUid[uid];
    m.uid = uid;
    if (s.att_type == MAILIMAP_MSG_ATT_RFC822_SIZE) m.size = s.att_data.att_rfc822_size;
    if (s.att_type == MAILIMAP_MSG_ATT_ENVELOPE && s.att_data.att_env && s.att_data.att_env->env_subject) {
      m.subject = s.att_data.att_env->env_subject;
    }
  });
  // The map's order makes the result ascending by UID; requested UIDs the server did not return
  // are absent.
  for (auto& [uid, m] : byUid) out.push_back(std::move(m));
  return out;
}

Result<std::string> ImapSession::message(uint32_t uid) {
  mailimap_set* set = mailimap_set_new_single(uid);
  mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
  // BODY.PEEK with an empty section fetches the whole message without setting \Seen.
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_body_peek_section(mailimap_section_new(nullptr)));
  clist* answer = nullptr;
  const int rc = mailimap_uid_fetch(imap_, set, type, &answer);
  mailimap_fetch_type_free(type);
  mailimap_set_free(set);
  if (rc != MAILIMAP_NO_ERROR) return wrap("读取邮件失败", causeOf(rc, serverText()));
  auto owned = fetchList(answer);
  std::optional<std::string> body;
  eachStatic(answer, [&](uint32_t got, const mailimap_msg_att_static& s) {
    // Attributes that belong to other UIDs are ignored.
    if (got == uid && s.att_type == MAILIMAP_MSG_ATT_BODY_SECTION && s.att_data.att_body_section &&
        s.att_data.att_body_section->sec_body_part) {
      // The body is built from pointer and length, so NUL bytes in the message are kept.
      body.emplace(s.att_data.att_body_section->sec_body_part, s.att_data.att_body_section->sec_length);
    }
  });
  // No body for the UID means the server no longer has that message.
  if (!body) return fail("读取邮件失败: 邮件已不在服务器上");
  return std::move(*body);
}

}  // namespace ivbk::mail
