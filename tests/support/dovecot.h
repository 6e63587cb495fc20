#pragma once
// A real IMAP server for tests: Dovecot started as an unprivileged process on 127.0.0.1 with a
// certificate made for the run, one password-file user and a Maildir the test fills.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ivbk::testing {

class Dovecot {
 public:
  static constexpr const char* kUser = "invoice@example.com";
  static constexpr const char* kPassword = "s3cret-授权码";

  // Null with the reason in error when the server cannot be started.
  static std::unique_ptr<Dovecot> start(std::string& error);
  ~Dovecot();

  int port() const { return port_; }
  // The server's self-signed certificate: trusted only when given as the CA file.
  std::filesystem::path certificate() const { return dir_ / "cert.pem"; }
  // Delivers a message as the mail system would (a new file in the Maildir).
  void deliver(const std::string& raw);
  // The names of the Maildir's message files; their flags are part of the name.
  std::vector<std::string> messageFiles() const;

 private:
  Dovecot() = default;
  std::filesystem::path maildir() const { return dir_ / "home" / "invoice" / "Maildir"; }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int delivered_ = 0;
};

}  // namespace ivbk::testing
