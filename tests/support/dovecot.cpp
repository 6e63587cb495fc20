/*
 * Starts a private IMAP server for a test run inside a new temporary directory. start checks for
 * the binary and picks the account to run as, then builds the Maildir layout, a self-signed
 * certificate, a password file and a config. It then forks, execs the server in the foreground and
 * polls the chosen loopback port until it accepts. The object owns both the child process and the
 * directory: the destructor sends SIGTERM, reaps the child and removes the tree. deliver and
 * messageFiles work directly on the Maildir files the server also uses.
 */
#include "support/dovecot.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace ivbk::testing {

namespace fs = std::filesystem;

namespace {

// Leaves sin_port zero so bind lets the kernel pick an unused loopback port, which getsockname
// reads back; yields 0 if either call fails.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// One blocking connect attempt, true only when something listens on the loopback port; start uses
// it as the readiness probe.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Gives the whole tree to the server's account, lchown changing links themselves rather than their
// targets; failures are ignored.
void chownTree(const fs::path& root, uid_t uid, gid_t gid) {
  (void)::chown(root.c_str(), uid, gid);
  for (const auto& e : fs::recursive_directory_iterator(root)) (void)::lchown(e.path().c_str(), uid, gid);
}

}  // namespace

std::unique_ptr<Dovecot> Dovecot::start(std::string& error) {
  const char* binary = "/usr/sbin/dovecot";
  if (::access(binary, X_OK) != 0) {
    error = "dovecot is not installed (scripts/setup installs dovecot-imapd)";
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it and plain new is used.
  std::unique_ptr<Dovecot> d(new Dovecot());
  std::string templ = (fs::temp_directory_path() / "ivbk-dovecot-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer and returns that same buffer.
  d->dir_ = ::mkdtemp(templ.data());
  // The server never runs as root: as root the tests hand it to "nobody".
  d->uid_ = ::getuid();
  d->gid_ = ::getgid();
  if (d->uid_ == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
      error = "no user nobody to run dovecot as";
      return nullptr;
    }
    d->uid_ = nobody->pw_uid;
    d->gid_ = nobody->pw_gid;
  }
  // The config takes account names, not numbers, so both must resolve.
  const passwd* user = ::getpwuid(d->uid_);
  const group* grp = ::getgrgid(d->gid_);
  if (!user || !grp) {
    error = "cannot name the user to run dovecot as";
    return nullptr;
  }
  const fs::path dir = d->dir_;
  for (const char* sub : {"run", "state", "home/invoice/Maildir/cur", "home/invoice/Maildir/new",
                          "home/invoice/Maildir/tmp"}) {
    fs::create_directories(dir / sub);
  }
  const std::string certCmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                              "/CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                              (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' 2>/dev/null";
  if (std::system(certCmd.c_str()) != 0) {
    error = "openssl could not make the test certificate";
    return nullptr;
  }
  std::ofstream(dir / "users") << kUser << ":{PLAIN}" << kPassword << "\n";
  // Chosen before writing the config, because the imaps listener's port goes into it; the plain
  // imap listener gets port 0.
  d->port_ = freePort();
  const std::string u = user->pw_name, g = grp->gr_name, ds = dir.string();
  std::ofstream(dir / "dovecot.conf")
      << "base_dir = " << ds << "/run\n"
      << "state_dir = " << ds << "/state\n"
      << "log_path = " << ds << "/dovecot.log\n"
      << "protocols = imap\nlisten = 127.0.0.1\nssl = required\n"
      << "ssl_cert = <" << ds << "/cert.pem\nssl_key = <" << ds << "/key.pem\n"
      << "auth_mechanisms = plain\nauth_failure_delay = 0\n"
      << "default_login_user = " << u << "\ndefault_internal_user = " << u << "\ndefault_internal_group = " << g
      << "\nfirst_valid_uid = " << d->uid_ << "\nfirst_valid_gid = " << d->gid_ << "\n"
      << "mail_location = maildir:~/Maildir\n"
      << "passdb {\n  driver = passwd-file\n  args = " << ds << "/users\n}\n"
      << "userdb {\n  driver = static\n  args = uid=" << d->uid_ << " gid=" << d->gid_ << " home=" << ds
      << "/home/%n\n}\n"
      << "service imap-login {\n  chroot =\n  inet_listener imap {\n    port = 0\n  }\n"
      << "  inet_listener imaps {\n    port = " << d->port_ << "\n    ssl = yes\n  }\n}\n"
      << "service anvil {\n  chroot =\n}\nservice stats {\n  chroot =\n}\n";
  // Runs after every file is written, so the server account owns the key, the users file and the
  // state and run directories.
  chownTree(dir, d->uid_, d->gid_);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // As root the child drops supplementary groups, then the gid, then the uid, since after setuid
    // it could no longer change the gid. Exit 126 marks a failed drop, 127 a failed exec; -F keeps
    // the server in the foreground so pid_ is the server itself.
    if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(d->gid_) != 0 || ::setuid(d->uid_) != 0)) _exit(126);
    const std::string conf = (dir / "dovecot.conf").string();
    ::execl(binary, binary, "-F", "-c", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  d->pid_ = pid;
  // Ready once the TLS port answers; the wait is generous for a loaded machine.
  for (int i = 0; i < 300 && !accepts(d->port_); ++i) {
    int status = 0;
    // A child that already exited is reaped here, and pid_ is cleared so the destructor does not
    // signal or wait on it; the server's log becomes the error text.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      d->pid_ = -1;
      std::ifstream log(dir / "dovecot.log");
      error = "dovecot ended at start: " + std::string(std::istreambuf_iterator<char>(log), {});
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Returning null here destroys d, whose destructor stops the child that is still running.
  if (!accepts(d->port_)) {
    error = "dovecot did not start listening";
    return nullptr;
  }
  return d;
}

Dovecot::~Dovecot() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  // The error_code overload keeps remove_all from throwing out of the destructor.
  fs::remove_all(dir_, ec);
}

void Dovecot::deliver(const std::string& raw) {
  // A message file appears whole: written in tmp/, then moved to new/.
  ++delivered_;
  // The counter makes each name unique within the run: the first call gives "1800000001.M1.ivbk".
  const std::string name = std::to_string(1800000000 + delivered_) + ".M" + std::to_string(delivered_) + ".ivbk";
  const fs::path tmp = maildir() / "tmp" / name;
  std::ofstream(tmp, std::ios::binary) << raw;
  (void)::chown(tmp.c_str(), uid_, gid_);
  fs::rename(tmp, maildir() / "new" / name);
}

// Lists new/ first and then cur/, names only; the order within each directory is whatever
// directory_iterator yields.
std::vector<std::string> Dovecot::messageFiles() const {
  std::vector<std::string> out;
  for (const char* sub : {"new", "cur"}) {
    for (const auto& e : fs::directory_iterator(maildir() / sub)) out.push_back(e.path().filename().string());
  }
  return out;
}

}  // namespace ivbk::testing
