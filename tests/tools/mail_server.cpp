// The test mail server for the page's end-to-end test: starts Dovecot (tests/support/dovecot),
// delivers the given message files, prints "port=<n>" and "cert=<path>" and serves until its
// standard input closes or it is asked to end; the server and its folder go with it.
//   ivbk_mail_server message.eml ...
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/dovecot.h"

int main(int argc, char** argv) {
  std::string error;
  auto server = ivbk::testing::Dovecot::start(error);
  if (!server) {
    std::fprintf(stderr, "mail server: %s\n", error.c_str());
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "mail server: cannot read %s\n", argv[i]);
      return 1;
    }
    server->deliver(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // Blocked only now: Dovecot, started above, must still hear its own signals.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  std::printf("port=%d\ncert=%s\n", server->port(), server->certificate().c_str());
  std::fflush(stdout);
  // A test that ends without a word closes our input: that ends the server too.
  std::thread([] {
    char buf[256];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  }).detach();
  int sig = 0;
  sigwait(&ending, &sig);
  return 0;  // the server is stopped and its folder removed as it goes out of scope
}
