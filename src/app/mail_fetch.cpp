#include "app/mail_fetch.h"

#include <fstream>
#include <map>
#include <memory>

#include <zip.h>

#include "common/paths.h"
#include "common/text.h"
#include "mail/imap_session.h"
#include "mail/message.h"
#include "parser/einvoice_xml.h"
#include "platform/files.h"
#include "platform/local_time.h"

namespace ivbk::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMailFolder = "邮箱";

// A file that may be an invoice, taken from an attachment or from a ZIP attachment.
struct Candidate {
  std::string name;  // a base name, bytes as sent
  std::string content;
};

// What one message gives the library, and what it holds back with its reason.
struct MessageFiles {
  std::vector<Candidate> files;
  std::vector<ImportSkipItem> skipped;
  bool hasInvoiceAttachment = false;  // an invoice-type or ZIP attachment, taken or not
};

// The last step of a name as sent, short enough for any file system: platforms name
// attachments after the seller and the items, which can run past the 255-byte limit of a
// file name and would then fail on every fetch.
std::string baseName(std::string_view name) {
  constexpr size_t kMaxStemBytes = 180;
  const size_t cut = name.find_last_of("/\\");
  std::string base(cut == std::string_view::npos ? name : name.substr(cut + 1));
  const std::string ext = fileExtension(base);
  if (base.size() - ext.size() <= kMaxStemBytes) return base;
  size_t end = kMaxStemBytes;
  while (end > 0 && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) --end;  // whole characters only
  return base.substr(0, end) + ext;
}

std::string sizeText(uint64_t bytes) { return formatFileSize(static_cast<int64_t>(bytes)); }

class MessageReader {
 public:
  MessageReader(const mail::MailMessage& message, const MailLimits& limits) : message_(message), limits_(limits) {}

  MessageFiles read() {
    for (const auto& att : message_.attachments) {
      const std::string name = baseName(att.name);
      const std::string ext = toLowerAscii(fileExtension(name));
      if (ext != ".zip" && !isSupportedExt(name)) continue;  // not an invoice file
      out_.hasInvoiceAttachment = true;
      if (att.content.size() > limits_.attachmentBytes) {
        skip(name, "附件超过 " + sizeText(limits_.attachmentBytes) + "，未导入");
      } else if (ext == ".zip") {
        expandZip(name, att.content);
      } else {
        out_.files.push_back({name, att.content});
      }
    }
    return std::move(out_);
  }

  std::string shown(const std::string& name) const {
    return usableName(name) + "（" + (message_.subject.empty() ? "无主题" : message_.subject) + "）";
  }

 private:
  void skip(const std::string& name, std::string reason) { out_.skipped.push_back({shown(name), std::move(reason)}); }

  // The invoice files of a ZIP attachment. A name that climbs out of the archive is refused;
  // the others keep only their base name, so nothing can land outside the staging folder.
  void expandZip(const std::string& zipName, const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* za = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!za) {
      if (source) zip_source_free(source);
      skip(zipName, std::string("压缩包无法打开: ") + zip_error_strerror(&error));
      zip_error_fini(&error);
      return;
    }
    zip_error_fini(&error);
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(za, &zip_discard);
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      if (static_cast<uint64_t>(i) >= limits_.zipEntries) {
        skip(zipName, "压缩包中的文件超过 " + std::to_string(limits_.zipEntries) + " 个，其余未查看");
        return;
      }
      const char* rawName = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (!rawName) continue;
      const std::string entry(rawName);
      if (entry.empty() || entry.back() == '/' || entry.back() == '\\') continue;
      const std::string name = baseName(entry);
      if (!isSupportedExt(name)) continue;
      const std::string shownEntry = zipName + "/" + entry;
      if (startsAtRoot(entry) || !pathSteps(entry)) {
        skip(shownEntry, "压缩包中的路径越出压缩包，未导入");
        continue;
      }
      zip_stat_t st;
      if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
          st.size > limits_.attachmentBytes) {
        skip(shownEntry, "文件超过 " + sizeText(limits_.attachmentBytes) + "，未导入");
        continue;
      }
      auto content = readEntry(za, static_cast<zip_uint64_t>(i));
      if (!content) {
        skip(shownEntry, content.error().message);
        continue;
      }
      out_.files.push_back({name, std::move(*content)});
    }
  }

  // The entry's bytes, read no further than the cap whatever its header claims.
  Result<std::string> readEntry(zip_t* za, zip_uint64_t index) {
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(za, index, 0), &zip_fclose);
    if (!file) return fail(std::string("压缩包中的文件无法读取: ") + zip_strerror(za));
    std::string out;
    char buf[65536];
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
      if (n < 0) return fail(std::string("压缩包中的文件无法读取: ") + zip_file_strerror(file.get()));
      if (n == 0) return out;
      out.append(buf, static_cast<size_t>(n));
      if (out.size() > limits_.attachmentBytes) return fail("文件超过 " + sizeText(limits_.attachmentBytes) + "，未导入");
    }
  }

  const mail::MailMessage& message_;
  const MailLimits& limits_;
  MessageFiles out_;
};

// One message's files in a staging folder laid out as the library wants them
// (邮箱/<年-月>/<name>), removed when done.
class Staging {
 public:
  static Result<Staging> make(const std::string& month) {
    auto dir = platform::makePrivateTempDir("ivbk-mail-");
    if (!dir) return wrap("创建临时目录失败", dir.error());
    Staging s(*dir);
    std::error_code ec;
    fs::create_directories(s.monthDir(month), ec);
    if (ec) return wrap("创建临时目录失败", ec.message());
    s.month_ = month;
    return s;
  }
  Staging(Staging&& o) noexcept : root_(std::move(o.root_)), month_(std::move(o.month_)) { o.root_.clear(); }
  ~Staging() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  fs::path importRoot() const { return root_ / kMailFolder; }

  // Writes a file under its own name; a different file of the same name in this message
  // gets " (2)", " (3)", ... before its extension. None when the same bytes are there already.
  Result<std::optional<fs::path>> put(const Candidate& c) {
    const fs::path dir = monthDir(month_);
    const std::string ext = fileExtension(c.name);
    const std::string stem = c.name.substr(0, c.name.size() - ext.size());
    for (int n = 1;; ++n) {
      const fs::path target = dir / (n == 1 ? c.name : stem + " (" + std::to_string(n) + ")" + ext);
      if (fs::exists(target)) {
        std::ifstream in(target, std::ios::binary);
        const std::string there((std::istreambuf_iterator<char>(in)), {});
        if (there == c.content) return std::optional<fs::path>();
        continue;
      }
      std::ofstream out(target, std::ios::binary);
      out.write(c.content.data(), static_cast<std::streamsize>(c.content.size()));
      out.close();
      if (!out) return fail("写入临时文件失败: " + c.name);
      return std::optional<fs::path>(target);
    }
  }

 private:
  explicit Staging(fs::path root) : root_(std::move(root)) {}
  fs::path monthDir(const std::string& month) const { return root_ / kMailFolder / month; }

  fs::path root_;
  std::string month_;
};

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

// Stages and imports one message's files; false when something went wrong that a later
// fetch could still mend (the message is then read again next time).
bool importMessage(const MailFetchJob& job, const MessageReader& reader, MessageFiles files, const std::string& month,
                   MailFetchResult& result) {
  for (auto& s : files.skipped) result.Import.Skipped.push_back(std::move(s));
  if (files.files.empty()) return true;
  auto staging = Staging::make(month);
  if (!staging) {
    result.Import.Errors.push_back(staging.error().message);
    return false;
  }
  std::map<std::string, std::string> shownOf;  // staged path -> name shown to the user
  bool clean = true;
  for (const auto& file : files.files) {
    auto put = staging->put(file);
    if (!put) {
      result.Import.Errors.push_back(put.error().message);
      clean = false;
      continue;
    }
    if (!*put) {
      result.Import.Skipped.push_back({reader.shown(file.name), "本次导入中重复"});
      continue;
    }
    // XML that is not an invoice's is simply another attachment.
    if (toLowerAscii(fileExtension(file.name)) == ".xml") {
      if (auto r = parser::checkEInvoiceXmlFile(**put); !r) {
        result.Import.Skipped.push_back({reader.shown(file.name), r.error().message});
        std::error_code ec;
        fs::remove(**put, ec);
        continue;
      }
    }
    shownOf[(*put)->string()] = reader.shown(file.name);
  }
  const ImportResult imported = job.Import({staging->importRoot().string()});
  if (imported.Imported) {
    for (const auto& f : *imported.Imported) result.Import.Imported.value().push_back(f);
  }
  if (!imported.LibraryDir.empty()) result.Import.LibraryDir = imported.LibraryDir;
  for (const auto& s : imported.Skipped) {
    const auto it = shownOf.find(s.Path);
    result.Import.Skipped.push_back({it != shownOf.end() ? it->second : s.Path, s.Reason});
  }
  for (std::string e : imported.Errors) {
    for (const auto& [path, shown] : shownOf) replaceAll(e, path, shown);
    result.Import.Errors.push_back(std::move(e));
    clean = false;
  }
  return clean;
}

mail::ServerAddress serverOf(const MailAccount& a) { return {a.Server, a.Port, a.CaFile}; }

}  // namespace

Result<> testMailConnection(const MailAccount& account, const std::string& password) {
  const std::atomic<bool> never{false};
  auto session = mail::ImapSession::open(serverOf(account), account.loginName(), password, never);
  if (!session) return std::unexpected(session.error());
  return {};
}

MailFetchResult fetchMail(const MailFetchJob& job) {
  MailFetchResult result;
  result.Import.Imported.emplace();
  const std::atomic<bool> never{false};
  const std::atomic<bool>& cancel = job.Cancel ? *job.Cancel : never;

  auto session = mail::ImapSession::open(serverOf(job.Account), job.Account.loginName(), job.Password, cancel);
  if (!session) {
    if (cancel.load()) result.Cancelled = true;
    else result.Error = session.error().message;
    return result;
  }
  MailAccount mark = job.Account;
  const uint32_t validity = session->mailbox().uidValidity;
  // A new UIDVALIDITY renumbers the mailbox: what was read is then found again by date.
  const bool known = mark.UidValidity == validity && mark.LastUid > 0;
  auto uids = known ? session->uidsAbove(mark.LastUid)
                    : session->uidsSince(job.Now - static_cast<std::time_t>(mark.SinceDays) * 86400);
  if (!uids) {
    result.Error = uids.error().message;
    return result;
  }
  if (!known) {
    mark.UidValidity = validity;
    mark.LastUid = 0;
  }
  auto sizes = session->sizes(*uids);
  if (!sizes) {
    result.Error = sizes.error().message;
    return result;
  }

  MailProgress progress{0, static_cast<int64_t>(sizes->size()), 0};
  if (job.Progress) job.Progress(progress);
  bool clean = true;  // every message so far is done for good; the mark may move past it
  for (const auto& [uid, size, subject] : *sizes) {
    if (cancel.load()) {
      result.Cancelled = true;
      break;
    }
    bool done = true;
    if (size > job.Limits.messageBytes) {
      // Named by its subject, so that the user can find it and save its files by hand.
      const std::string shown = mail::decodeHeaderText(subject);
      result.Import.Skipped.push_back({"邮件（" + (shown.empty() ? "无主题" : usableName(shown)) + "）",
                                       "邮件超过 " + sizeText(job.Limits.messageBytes) + "，未读取"});
    } else {
      auto raw = session->message(uid);
      if (!raw) {
        if (cancel.load()) {
          result.Cancelled = true;
        } else {
          result.Error = raw.error().message;
        }
        break;
      }
      ++result.Messages;
      auto message = mail::parseMessage(*raw);
      if (!message) {
        result.Import.Skipped.push_back({"邮件 UID " + std::to_string(uid), message.error().message});
      } else {
        MessageReader reader(*message, job.Limits);
        MessageFiles files = reader.read();
        if (!files.hasInvoiceAttachment && message->mentionsInvoice && !message->links.empty()) {
          result.LinkOnly.push_back({message->subject, message->from,
                                     message->date ? platform::formatLocalMinute(*message->date) : std::string(),
                                     message->links});
        }
        const std::string month = platform::formatLocalTime(message->date.value_or(job.Now), "%Y-%m");
        done = importMessage(job, reader, std::move(files), month, result);
      }
    }
    clean = clean && done;
    if (clean && uid > mark.LastUid) {
      mark.LastUid = uid;
      if (job.SaveMark) job.SaveMark(mark);
    }
    ++progress.MessagesDone;
    progress.FilesImported = static_cast<int64_t>(result.Import.Imported->size());
    if (job.Progress) job.Progress(progress);
  }
  if (!known && clean && mark.LastUid == 0 && job.SaveMark) job.SaveMark(mark);
  sortInvoiceItems(*result.Import.Imported);
  return result;
}

Json toJson(const MailFetchResult& r) {
  Json linkOnly = Json::array();
  for (const auto& m : r.LinkOnly) {
    linkOnly.push_back({{"subject", m.Subject}, {"from", m.From}, {"date", m.Date}, {"links", m.Links}});
  }
  Json out = toJson(r.Import);
  out["messages"] = r.Messages;
  out["linkOnly"] = std::move(linkOnly);
  out["cancelled"] = r.Cancelled;
  out["error"] = r.Error;
  return out;
}

Json toJson(const MailProgress& p) {
  return Json{{"messagesDone", p.MessagesDone}, {"messagesTotal", p.MessagesTotal}, {"filesImported", p.FilesImported}};
}

}  // namespace ivbk::app
