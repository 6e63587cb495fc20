// Fetching invoices from a real IMAP server (Dovecot, started per test).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <set>

#include "app/app.h"
#include "app/mail_fetch.h"
#include "support/dovecot.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace ivbk::app {
namespace {

namespace fs = std::filesystem;
using testing::Dovecot;
using testing::readFile;
using testing::TempDir;

// EVP_EncodeBlock writes four characters for each three input bytes, plus a terminating NUL, so
// the buffer holds 4 × ceil(n / 3) + 1. Resizing to the returned count drops the NUL. The result
// is then folded into lines of at most 76 characters, each ending in CRLF, as MIME bodies want:
// 100 bytes give 136 characters, split into lines of 76 and 60. Empty input gives an empty string.
std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  std::string folded;
  for (size_t i = 0; i < out.size(); i += 76) folded += out.substr(i, 76) + "\r\n";
  return folded;
}

std::string word(const std::string& charset, const std::string& bytes) {
  std::string b = base64(bytes);
  // An encoded word must stay on one line, so the CRLF folding added by base64 is stripped again;
  // B in the word marks base64.
  b.erase(std::remove(b.begin(), b.end(), '\n'), b.end());
  b.erase(std::remove(b.begin(), b.end(), '\r'), b.end());
  return "=?" + charset + "?B?" + b + "?=";
}

struct Attachment {
  std::string type;       // "application/pdf"
  std::string nameParam;  // the disposition's file name parameter as mail programs write it
  std::string bytes;
  // Kept as attachment for invoices; the logo test part uses inline together with a Content-ID
  // header.
  std::string disposition = "attachment";
  // Inserted between the transfer encoding and the disposition line of the part.
  std::string headers;  // more header lines, each ending in CRLF
};

// A message shaped like the ones invoice platforms send: multipart/mixed, a text body,
// base64 attachments.
std::string mail(const std::string& subject, const std::string& date, const std::string& body,
                 const std::vector<Attachment>& attachments, const std::string& bodyType = "text/plain") {
  // Shared by every test in the process and incremented before use, so each message gets a
  // boundary and a Message-ID that no other message in the run reuses.
  static int serial = 0;
  const std::string boundary = "----=_Part_" + std::to_string(++serial);
  std::string m = "From: " + word("UTF-8", "电子发票平台") + " <noreply@fp.example.cn>\r\n"
                  "To: invoice@example.com\r\n"
                  "Subject: " + word("UTF-8", subject) + "\r\n"
                  "Date: " + date + "\r\n"
                  "Message-ID: <" + std::to_string(serial) + "@fp.example.cn>\r\n"
                  "MIME-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n"
                  "--" + boundary + "\r\n"
                  "Content-Type: " + bodyType + "; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                  base64(body);
  for (const auto& a : attachments) {
    // nameParam is written as it stands after "; ", so a test can give filename=, filename*= with
    // RFC 2231 encoding, or raw bytes, exactly as different mail programs would.
    m += "--" + boundary + "\r\nContent-Type: " + a.type + "\r\nContent-Transfer-Encoding: base64\r\n" + a.headers +
         "Content-Disposition: " + a.disposition + "; " + a.nameParam + "\r\n\r\n" + base64(a.bytes);
  }
  return m + "--" + boundary + "--\r\n";
}

// Disposition and extra headers keep their defaults.
Attachment pdf(const std::string& nameParam, const std::string& bytes) { return {"application/pdf", nameParam, bytes}; }

std::string fixture(const std::string& rel) { return readFile(fs::path(IVBK_FIXTURES_DIR) / rel); }

class MailFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = Dovecot::start(error);
    // Each test gets its own server, so no test sees another's messages.
    ASSERT_TRUE(server_) << error;
    account_.Address = Dovecot::kUser;
    account_.Server = "localhost";
    account_.Port = server_->port();
    // TLS is checked against the test server's own certificate file.
    account_.CaFile = server_->certificate().string();
  }

  MailFetchResult fetch(const std::atomic<bool>* cancel = nullptr,
                        std::function<void(const MailProgress&)> progress = nullptr) {
    MailFetchJob job;
    job.Account = account_;
    job.Password = Dovecot::kPassword;
    // 1 << 20 is 1,048,576 bytes per message and 200 << 10 is 204,800 bytes per attachment; the
    // skip reasons in the tests show them as 1.0 MB and 200 KB.
    job.Limits = {1 << 20, 200 << 10, 1000};
    job.Now = std::time(nullptr);
    job.Cancel = cancel;
    job.Import = [this](const std::vector<std::string>& paths) { return importInto(library_, paths); };
    // The fetch hands back the account with its new mark; storing it in account_ is what makes the
    // next fetch() start after the messages already read.
    job.SaveMark = [this](const MailAccount& mark) { account_ = mark; };
    job.Progress = std::move(progress);
    return fetchMail(job);
  }

  static std::map<std::string, std::string> reasons(const MailFetchResult& r) {
    std::map<std::string, std::string> out;
    // Keyed by the skipped entry's path label; if two entries share a label, the later one wins.
    for (const auto& s : r.Import.Skipped) out[s.Path] = s.Reason;
    return out;
  }

  std::unique_ptr<Dovecot> server_;
  MailAccount account_;
  TempDir home_;
  // Built from home_, so it must stay declared after it.
  fs::path library_ = home_ / "library";
};

TEST_F(MailFetch, ImportsTheInvoicesOfEveryKindOfMessageOnceAndChangesNothingOnTheServer) {
  const std::string invoicePdf = fixture("pdf/digital_normal.pdf");
  const std::string xml = fixture("xml/einvoice_24322000000489101796.xml");
  // The archive holds one entry whose path climbs out of it with ../, and a text file that is not
  // an invoice; neither may end up in the library.
  const std::string zipPath = (home_ / "发票文件.zip").string();
  testing::writeZip(zipPath, {{"24322000000489101796.pdf", invoicePdf},
                              {"24322000000489101796.ofd", fixture("ofd/ofdrw_1_ofd_ptfp_2020.ofd")},
                              {"24322000000489101796.xml", xml},
                              {"../逃逸.pdf", invoicePdf},
                              {"说明.txt", "请查收"}});
  // Every message dated in November 2026 files under 邮箱/2026-11.
  const std::string nov = "Sun, 15 Nov 2026 12:00:00 +0800";
  // "餐饮发票.pdf", "电子发票.pdf" and "住宿发票.pdf" in GBK/GB18030, written the three ways mail programs do.
  const std::string gbkMeal = "\xB2\xCD\xD2\xFB\xB7\xA2\xC6\xB1.pdf";
  const std::string gbkDigital = "\xB5\xE7\xD7\xD3\xB7\xA2\xC6\xB1.pdf";
  const std::string gbkHotel = "\xD7\xA1\xCB\xDE\xB7\xA2\xC6\xB1.pdf";
  // The platform's logo, shown by the HTML text, is no invoice.
  server_->deliver(mail("您收到一张电子发票", nov, "<p><img src=\"cid:logo@fp\">您好，附件为电子发票。</p>",
                        {pdf("filename=\"" + word("UTF-8", "办公用品发票.pdf") + "\"", invoicePdf),
                         {"image/png", "filename=\"logo.png\"", fixture("images/qr_five_fields.png"), "inline",
                          "Content-ID: <logo@fp>\r\n"}},
                        "text/html"));
  server_->deliver(mail("电子发票（压缩包）", nov, "附件为发票的 PDF、OFD 与 XML。",
                        {{"application/zip", "filename=\"" + word("UTF-8", "发票文件.zip") + "\"", readFile(zipPath)}}));
  // A name past the file system's 255 bytes: 100 characters of three bytes each.
  std::string longStem;
  // 100 characters of three UTF-8 bytes each make 300 bytes; the expected name keeps the first 180
  // bytes, which is 60 whole characters.
  for (int i = 0; i < 100; ++i) longStem += "票";
  server_->deliver(mail("发票三张", nov, "见附件",
                        {pdf("filename*=GBK''%B2%CD%D2%FB%B7%A2%C6%B1.pdf", invoicePdf),
                         pdf("filename=\"" + word("GB18030", gbkDigital) + "\"", invoicePdf),
                         pdf("filename=\"" + gbkHotel + "\"", invoicePdf),
                         pdf("filename=\"" + word("UTF-8", longStem + ".pdf") + "\"", invoicePdf)}));
  server_->deliver(mail("您的电子发票已开具", nov,
                        "<p>请点击<a href=\"https://fp.example.cn/dl?id=7&amp;t=pdf\">下载发票</a>。</p>", {},
                        "text/html"));
  // 300 << 10 = 307,200 bytes, which is over the 204,800-byte attachment limit, so only this
  // attachment is skipped and the message is still read.
  server_->deliver(mail("发票（大）", nov, "附件较大", {pdf("filename=\"big.pdf\"", std::string(300 << 10, 'x'))}));
  // 1200 << 10 = 1,228,800 bytes before base64, which is over the message limit, so the whole
  // message is skipped unread.
  server_->deliver(mail("发票（超大邮件）", nov, "", {pdf("filename=\"huge.pdf\"", std::string(1200 << 10, 'y'))}));
  server_->deliver(mail("周末聚餐", nov, "地点见 https://map.example.cn/p/1",
                        {{"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                          "filename=\"menu.docx\"", "PK"}}));
  // Same file name and the same bytes as the first message, on a later day of the same month, so
  // it counts as already in the library.
  server_->deliver(mail("您收到一张电子发票", "Mon, 16 Nov 2026 09:30:00 +0800", "重复发送",
                        {pdf("filename=\"" + word("UTF-8", "办公用品发票.pdf") + "\"", invoicePdf)}));

  const MailFetchResult first = fetch();
  ASSERT_EQ(first.Error, "");
  // Eight messages were delivered; only the oversized one is left unread.
  EXPECT_EQ(first.Messages, 7);  // the oversized message is not read
  std::set<std::string> imported;
  for (const auto& f : *first.Import.Imported) imported.insert(f.SubDir + "/" + f.Name);
  const std::string month = "邮箱/2026-11/";
  // The logo, the text file in the archive and the .docx menu are not imported; the three GBK
  // names come out as UTF-8.
  EXPECT_EQ(imported, (std::set<std::string>{month + "办公用品发票.pdf", month + "24322000000489101796.pdf",
                                             month + "24322000000489101796.ofd", month + "24322000000489101796.xml",
                                             month + "餐饮发票.pdf", month + "电子发票.pdf", month + "住宿发票.pdf",
                                             month + longStem.substr(0, 180) + ".pdf"}));
  EXPECT_EQ(readFile(library_ / "邮箱/2026-11/餐饮发票.pdf"), invoicePdf);
  EXPECT_FALSE(fs::exists(library_ / "邮箱/逃逸.pdf"));
  EXPECT_TRUE(first.Import.Errors.empty()) << first.Import.Errors.front();

  const auto why = reasons(first);
  // Skip labels are the attachment name followed by the subject in full-width brackets; archive
  // entries are prefixed with the archive name, and an unread message is labelled 邮件.
  EXPECT_EQ(why.at("办公用品发票.pdf（您收到一张电子发票）"), "已在库中");
  EXPECT_EQ(why.at("发票文件.zip/../逃逸.pdf（电子发票（压缩包））"), "压缩包中的路径越出压缩包，未导入");
  EXPECT_EQ(why.at("big.pdf（发票（大））"), "附件超过 200 KB，未导入");
  EXPECT_EQ(why.at("邮件（发票（超大邮件））"), "邮件超过 1.0 MB，未读取");

  ASSERT_EQ(first.LinkOnly.size(), 1u);
  EXPECT_EQ(first.LinkOnly[0].Subject, "您的电子发票已开具");
  EXPECT_EQ(first.LinkOnly[0].Links, std::vector<std::string>{"https://fp.example.cn/dl?id=7&t=pdf"});

  // Nothing was marked read or otherwise changed.
  for (const auto& name : server_->messageFiles()) {
    const size_t info = name.find(":2,");
    // Maildir keeps flags after :2, in the file name, and S is the Seen flag; no file may carry
    // it.
    EXPECT_TRUE(info == std::string::npos || name.find('S', info) == std::string::npos) << name;
  }

  // A message is read once; only what arrives later is fetched next time.
  const MailFetchResult second = fetch();
  // The mark saved by the first fetch makes the second one find nothing new.
  EXPECT_EQ(second.Messages, 0);
  EXPECT_TRUE(second.Import.Imported->empty());
  // A December date files under a new month folder.
  server_->deliver(mail("交通发票", "Tue, 15 Dec 2026 12:00:00 +0800", "见附件",
                        {pdf("filename=\"taxi.pdf\"", invoicePdf)}));
  const MailFetchResult third = fetch();
  EXPECT_EQ(third.Messages, 1);
  ASSERT_EQ(third.Import.Imported->size(), 1u);
  EXPECT_EQ(third.Import.Imported->front().Path, (library_ / "邮箱/2026-12/taxi.pdf").string());
}

TEST_F(MailFetch, RefusesWhatItCannotTrustWithAClearError) {
  const struct {
    const char* name;
    std::string caFile;
    std::string password;
    int port;
    std::string expected;
  } cases[] = {
      {"wrong password", account_.CaFile, "wrong", account_.Port, "邮箱登录失败: "},
      {"certificate not trusted", "", Dovecot::kPassword, account_.Port, "服务器证书无法验证: "},
      {"nothing listening", account_.CaFile, Dovecot::kPassword, 1, "无法连接邮箱服务器: "},
  };
  for (const auto& c : cases) {
    MailAccount a = account_;
    a.CaFile = c.caFile;
    a.Port = c.port;
    auto r = testMailConnection(a, c.password);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message.starts_with(c.expected)) << c.name << ": " << r.error().message;
    // No error message may contain s3cret.
    EXPECT_EQ(r.error().message.find("s3cret"), std::string::npos) << c.name;
  }
  EXPECT_TRUE(testMailConnection(account_, Dovecot::kPassword));
}

TEST_F(MailFetch, ACancelledFetchReadsNothingAndKeepsItsMark) {
  server_->deliver(mail("发票", "Sun, 15 Nov 2026 12:00:00 +0800", "", {pdf("filename=\"a.pdf\"", "%PDF-1.4")}));
  // Set before the fetch starts, so no message is read and the mark stays at 0.
  const std::atomic<bool> cancel{true};
  const MailFetchResult r = fetch(&cancel);
  EXPECT_TRUE(r.Cancelled);
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Messages, 0);
  EXPECT_EQ(account_.LastUid, 0u);
  EXPECT_EQ(fetch().Messages, 1);

  // Cancelled after the first of two new messages: that one stays read, the other comes next time.
  server_->deliver(mail("发票二", "Sun, 15 Nov 2026 12:00:00 +0800", "", {pdf("filename=\"b.pdf\"", "%PDF-1.4 b")}));
  server_->deliver(mail("发票三", "Sun, 15 Nov 2026 12:00:00 +0800", "", {pdf("filename=\"c.pdf\"", "%PDF-1.4 c")}));
  std::atomic<bool> stop{false};
  // The progress callback sets the flag once one message is done, so the fetch stops between
  // messages: b.pdf is imported, its mark is kept, and c.pdf is left for the next fetch.
  const MailFetchResult cut = fetch(&stop, [&](const MailProgress& p) { stop = p.MessagesDone == 1; });
  EXPECT_TRUE(cut.Cancelled);
  ASSERT_EQ(cut.Import.Imported->size(), 1u);
  EXPECT_EQ(cut.Import.Imported->front().Name, "b.pdf");
  const MailFetchResult rest = fetch();
  ASSERT_EQ(rest.Import.Imported->size(), 1u);
  EXPECT_EQ(rest.Import.Imported->front().Name, "c.pdf");
}

// Without a secret store the password is asked for at each fetch and kept nowhere.
TEST_F(MailFetch, WithoutASecretStoreTheAppAsksForThePasswordEachTime) {
  testing::FakeHome fakeHome;
  // The session bus address points at a socket that does not exist, so the secret store cannot be
  // reached and the password cannot be saved.
  testing::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ivbk-no-bus");
  testing::RecordingShell shell;
  App app;
  app.startup(shell);
  Json account = toJson(account_);
  auto saved = app.SaveMailAccount(account, Dovecot::kPassword);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ((*saved)["passwordSaved"], false);
  EXPECT_TRUE((*saved)["secretStoreError"].get<std::string>().starts_with("系统密钥库不可用"));

  // With no stored password, an empty one is refused before any connection is made.
  auto withoutPassword = app.StartMailFetch("");
  ASSERT_FALSE(withoutPassword);
  EXPECT_EQ(withoutPassword.error().message, "请输入邮箱密码或授权码");

  server_->deliver(mail("发票", "Sun, 15 Nov 2026 12:00:00 +0800", "",
                        {pdf("filename=\"a.pdf\"", fixture("pdf/digital_normal.pdf"))}));
  ASSERT_TRUE(app.StartMailFetch(Dovecot::kPassword));
  // The fetch runs in the background; waiting here is what lets the final done event reach the
  // recorded shell.
  app.waitForBackgroundTasks();
  const auto events = shell.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().name, "app:mail:start");
  EXPECT_EQ(events[events.size() - 2].name, "app:mail:progress");
  EXPECT_EQ(events[events.size() - 2].payload["messagesDone"], 1);
  EXPECT_EQ(events.back().name, "app:mail:done");
  EXPECT_EQ(events.back().payload["imported"][0]["subDir"], "邮箱/2026-11");
  EXPECT_EQ(events.back().payload["messages"], 1);
  for (const auto& line : shell.logLines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  // The mark of what was read is kept with the account's settings.
  EXPECT_GT((*app.GetMailAccount())["account"]["lastUid"].get<int64_t>(), 0);
  app.shutdown();
}

// The system's secret store as a desktop has it: ctest runs these through
// tests/tools/with_keyring (a private D-Bus session with gnome-keyring), never bare.
class MailSecret : public MailFetch {
 protected:
  void SetUp() override {
    // Skipped unless IVBK_KEYRING is set, so the test never touches the secret store of the
    // desktop running it.
    if (std::getenv("IVBK_KEYRING") == nullptr) GTEST_SKIP() << "run through tests/tools/with_keyring (ctest does)";
    MailFetch::SetUp();
  }
};

TEST_F(MailSecret, ASavedPasswordServesEveryLaterFetchAndNeverLandsOnDisk) {
  testing::FakeHome fakeHome;
  testing::RecordingShell shell;
  App app;
  app.startup(shell);
  auto saved = app.SaveMailAccount(toJson(account_), Dovecot::kPassword);
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_EQ((*saved)["passwordSaved"], true) << (*saved)["secretStoreError"];
  EXPECT_EQ((*app.GetMailAccount())["passwordSaved"], true);
  // An empty password here relies on the one just saved in the store.
  EXPECT_TRUE(app.TestMailConnection(toJson(account_), ""));

  server_->deliver(mail("发票", "Sun, 15 Nov 2026 12:00:00 +0800", "",
                        {pdf("filename=\"a.pdf\"", fixture("pdf/digital_normal.pdf"))}));
  // Again no password is given; the fetch must take it from the store.
  ASSERT_TRUE(app.StartMailFetch(""));
  app.waitForBackgroundTasks();
  const auto events = shell.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "app:mail:done");
  EXPECT_EQ(events.back().payload["error"], "");
  EXPECT_EQ(events.back().payload["imported"].size(), 1u);
  app.shutdown();

  // After shutdown, every file under the fake home is searched, and none may contain s3cret.
  for (const auto& entry : fs::recursive_directory_iterator(fakeHome.home())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(readFile(entry.path()).find("s3cret"), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
}  // namespace ivbk::app
