#include "shell/http_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/wake.h"

namespace ivbk::shell {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Waits until fd is ready for events; false on time-out or failure.
bool waitReady(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (n > 0) return true;  // hang-up and errors too: the next call reports them
    if (n == 0 || errno != EINTR) return false;
  }
}

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

void sendIfRoom(int fd, std::string_view text) {
  (void)::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void addressText(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
  }
  ip = text;
}

// Runs each accepted connection's task at once on the listening thread: the task only
// hands the socket to the gate.
class HandOver final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

struct GatedServer::Connection {
  explicit Connection(int socket) : owner(socket), fd(socket) {}
  Connection(const Connection&) = delete;

  size_t available() const { return pending.size() - used; }
  void dropConsumed() {
    pending.erase(0, used);
    used = 0;
  }
  void beginRequest() {
    headRead = refused = cutOff = chunked = false;
    bodyLimit = bodyRead = 0;
    announced = 0;
  }
  // Whether another request may follow: this one's body was read exactly as announced.
  bool reusable() const { return headRead && !refused && !cutOff && !chunked && bodyRead == announced; }

  platform::File owner;  // closes the socket
  const int fd;
  // Received and not yet handed on; from `used` on it begins with the request head.
  std::string pending;
  size_t used = 0;
  size_t headLeft = 0;  // bytes of the complete head not yet handed on

  // The request being answered.
  bool headRead = false;
  bool refused = false;  // announced a body over its limit
  bool cutOff = false;   // a body read failed or ran over the limit
  bool chunked = false;
  size_t bodyLimit = 0;
  size_t bodyRead = 0;
  uint64_t announced = 0;
  std::chrono::steady_clock::time_point bodyUntil;
};

namespace {

thread_local GatedServer::Connection* tConnection = nullptr;
thread_local bool tLongLived = false;

// httplib's view of one request on a connection: the head as the gate received it, then
// the body from the socket, within the body limit and one I/O time-out per call.
class GateStream final : public httplib::Stream {
 public:
  GateStream(GatedServer::Connection& c, std::chrono::milliseconds io) : c_(c), io_(io) {}

  bool is_readable() const override {
    if (!c_.headRead) return c_.headLeft > 0;
    return c_.available() > 0 || waitReady(c_.fd, POLLIN, io_);
  }
  bool is_writable() const override { return waitReady(c_.fd, POLLOUT, io_); }

  ssize_t read(char* ptr, size_t size) override {
    if (!c_.headRead) {
      // The head ends with the blank line httplib stops at; it never reads past it here.
      return static_cast<ssize_t>(takePending(ptr, std::min(size, c_.headLeft), c_.headLeft));
    }
    if (c_.bodyRead >= c_.bodyLimit || Clock::now() >= c_.bodyUntil) {
      c_.cutOff = true;
      return -1;
    }
    size = std::min(size, c_.bodyLimit - c_.bodyRead);
    size_t unused = 0;
    const ssize_t n = c_.available() > 0 ? static_cast<ssize_t>(takePending(ptr, size, unused)) : receive(ptr, size);
    if (n > 0) c_.bodyRead += static_cast<size_t>(n);
    if (n < 0) c_.cutOff = true;
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      const ssize_t n = ::send(c_.fd, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (wouldBlock() && waitReady(c_.fd, POLLOUT, io_)) continue;
      return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) addressText(addr, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) addressText(addr, ip, port);
  }
  socket_t socket() const override { return c_.fd; }

 private:
  size_t takePending(char* ptr, size_t size, size_t& counter) {
    const size_t n = std::min(size, c_.available());
    std::memcpy(ptr, c_.pending.data() + c_.used, n);
    c_.used += n;
    counter -= std::min(counter, n);
    return n;
  }

  ssize_t receive(char* ptr, size_t size) {
    for (;;) {
      const ssize_t n = ::recv(c_.fd, ptr, size, MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (wouldBlock() && waitReady(c_.fd, POLLIN, bodyWait())) continue;
      return -1;
    }
  }

  // One read's wait, never past the body's deadline.
  std::chrono::milliseconds bodyWait() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c_.bodyUntil - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), io_);
  }

  GatedServer::Connection& c_;
  std::chrono::milliseconds io_;
};

}  // namespace

// One thread polls every connection that is waiting for a request head or being drained
// before it closes. Nothing here blocks, so no client can hold it.
class GatedServer::Gate {
 public:
  Gate(const HttpLimits& limits, std::function<void(std::shared_ptr<Connection>)> headArrived)
      : limits_(limits), headArrived_(std::move(headArrived)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Gate() { stop(); }
  Gate(const Gate&) = delete;

  // Waits for the next request head on c; one already received goes on at once.
  void await(std::shared_ptr<Connection> c) {
    c->dropConsumed();
    if (completeHead(*c, 0)) return headArrived_(std::move(c));
    const auto now = Clock::now();
    add(Entry{std::move(c), now + limits_.idleTimeout, now + limits_.headDeadline, false});
  }

  // Stops answering on c and reads what the client still sends, so that the answer
  // already written is not lost to a reset, then closes it.
  void linger(std::shared_ptr<Connection> c) {
    ::shutdown(c->fd, SHUT_WR);
    const auto until = Clock::now() + limits_.lingerTime;
    add(Entry{std::move(c), until, until, true});
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake();
    thread_.join();
    std::lock_guard lock(mu_);
    incoming_.clear();
  }

 private:
  struct Entry {
    std::shared_ptr<Connection> c;
    Clock::time_point idleUntil;  // while nothing of a request has arrived
    Clock::time_point until;      // the head deadline, or the end of draining
    bool draining;
    bool finished = false;
  };

  void add(Entry e) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      incoming_.push_back(std::move(e));
    }
    wake();
  }

  void wake() {
    wake_.signal();
  }

  // Marks the head at the front of c's pending bytes when it is complete, searching from
  // `from` (bytes before it were searched already).
  static bool completeHead(Connection& c, size_t from) {
    const size_t start = c.used + (from > 3 ? from - 3 : 0);
    const size_t at = c.pending.find(kHeadEnd, start);
    if (at == std::string::npos) return false;
    c.headLeft = at + kHeadEnd.size() - c.used;
    return true;
  }

  Clock::time_point deadline(const Entry& e) const {
    return !e.draining && e.c->available() == 0 ? std::min(e.idleUntil, e.until) : e.until;
  }

  void readHead(Entry& e) {
    Connection& c = *e.c;
    const size_t before = c.available();
    const size_t room = limits_.maxHeadBytes - std::min(before, limits_.maxHeadBytes);
    const ssize_t n = ::recv(c.fd, scratch_, std::min(sizeof scratch_, room + 1), MSG_DONTWAIT);
    if (n < 0 && (wouldBlock() || errno == EINTR)) return;
    e.finished = true;
    if (n <= 0) return;  // closed by the client, or broken
    c.pending.append(scratch_, static_cast<size_t>(n));
    if (completeHead(c, before)) return headArrived_(std::move(e.c));
    if (c.available() > limits_.maxHeadBytes) {
      sendIfRoom(c.fd, "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
                       "Content-Length: 0\r\n\r\n");
      // Closing with the rest of the head unread would reset the connection and take the
      // answer with it: what still comes is read and dropped first.
      ::shutdown(c.fd, SHUT_WR);
      e.draining = true;
      e.until = Clock::now() + limits_.lingerTime;
    }
    e.finished = false;
  }

  void drain(Entry& e) {
    // A bounded amount per turn, so one fast sender cannot starve the others.
    for (int i = 0; i < 16; ++i) {
      const ssize_t n = ::recv(e.c->fd, scratch_, sizeof scratch_, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n < 0 && (wouldBlock() || errno == EINTR)) return;
      e.finished = true;
      return;
    }
  }

  void expire(std::vector<Entry>& entries, Clock::time_point now) {
    for (auto& e : entries) {
      if (now < deadline(e)) continue;
      // A head begun and not finished in time is told why; an idle connection just closes.
      if (!e.draining && e.c->available() > 0) {
        sendIfRoom(e.c->fd, "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      }
      e.finished = true;
    }
    std::erase_if(entries, [](const Entry& e) { return e.finished; });
  }

  void run() {
    std::vector<Entry> entries;
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (stopping_) break;
        for (auto& e : incoming_) entries.push_back(std::move(e));
        incoming_.clear();
      }
      // Beyond the cap the longest waiting go first: a real client's head comes at once.
      if (entries.size() > limits_.maxWaiting) {
        entries.erase(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(entries.size() - limits_.maxWaiting));
      }
      const auto now = Clock::now();
      expire(entries, now);
      auto next = now + std::chrono::seconds(1);
      fds.assign(1, pollfd{wake_.fd(), POLLIN, 0});
      for (const auto& e : entries) {
        next = std::min(next, deadline(e));
        fds.push_back(pollfd{e.c->fd, POLLIN, 0});
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
      if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait, 0))) <= 0) continue;
      if (fds[0].revents != 0) wake_.clear();
      for (size_t i = 0; i < entries.size(); ++i) {
        if (fds[i + 1].revents == 0) continue;
        entries[i].draining ? drain(entries[i]) : readHead(entries[i]);
      }
      std::erase_if(entries, [](const Entry& e) { return e.finished; });
    }
  }

  const HttpLimits& limits_;
  std::function<void(std::shared_ptr<Connection>)> headArrived_;
  platform::WakeEvent wake_;
  std::mutex mu_;
  std::vector<Entry> incoming_;
  bool stopping_ = false;
  char scratch_[16384];
  std::thread thread_;
};

struct GatedServer::State {
  explicit State(const HttpLimits& limits) : calls(limits.callWorkers), longLived(limits.longLivedWorkers) {}

  httplib::ThreadPool calls;
  httplib::ThreadPool longLived;
  std::unique_ptr<Gate> gate;
  std::mutex mu;
  bool closing = false;
  bool closed = false;
  std::set<Connection*> serving;  // being answered by a worker
};

GatedServer::GatedServer(HttpLimits limits, HttpPolicy policy)
    : limits_(limits), policy_(std::move(policy)), state_(std::make_unique<State>(limits_)) {
  state_->gate = std::make_unique<Gate>(limits_, [this](std::shared_ptr<Connection> c) { dispatch(std::move(c)); });
  new_task_queue = [] { return new HandOver; };

  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (policy_.screen && policy_.screen(req, res) == HandlerResponse::Handled) return HandlerResponse::Handled;
    if (tConnection != nullptr && tConnection->refused) {
      refuseBody(req, res);
      return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
  });
  // Called as the answer's head is about to be written: when the connection will end with
  // this answer (a body left unread, or of unknown length), the answer says so, lest the
  // client send its next request into a closed connection.
  set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (tConnection == nullptr || tConnection->reusable()) return;
    res.headers.erase("Keep-Alive");
    res.headers.erase("Connection");
    res.set_header("Connection", "close");
  });
  // A client that waits for leave to send its body learns of a refusal before sending it.
  set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    httplib::Response probe;
    if (policy_.screen && policy_.screen(req, probe) == HandlerResponse::Handled) {
      res = std::move(probe);
      return res.status;
    }
    if (tConnection != nullptr && tConnection->refused) {
      refuseBody(req, res);
      return res.status;
    }
    return 100;
  });
}

GatedServer::~GatedServer() { closeConnections(); }

void GatedServer::refuseBody(const httplib::Request& req, httplib::Response& res) const {
  res.status = 413;
  if (policy_.refuseBody) policy_.refuseBody(req, res, tConnection->bodyLimit);
}

bool GatedServer::onLongLivedWorker() { return tLongLived; }

std::function<bool()> GatedServer::clientGone() {
  if (tConnection == nullptr) return [] { return false; };
  return [fd = tConnection->fd] {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  };
}

int GatedServer::bindWithBacklog(const std::string& host, int port) {
  if (port == 0) {
    port = bind_to_any_port(host);
    if (port <= 0) return -1;
  } else if (!bind_to_port(host, port)) {
    return -1;
  }
  // httplib listens with a queue of five: connections opened in a burst (a page loading,
  // or another process flooding us) would otherwise wait out a resent handshake.
  ::listen(svr_sock_, SOMAXCONN);
  return port;
}

bool GatedServer::process_and_close_socket(socket_t sock) {
  auto c = std::make_shared<Connection>(sock);
  {
    std::lock_guard lock(state_->mu);
    if (state_->closing) return false;
  }
  state_->gate->await(std::move(c));
  return true;
}

void GatedServer::dispatch(std::shared_ptr<Connection> c) {
  // The request line, as sent: method, blank, target, blank, version.
  const std::string_view head(c->pending.data() + c->used, c->headLeft);
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const size_t blank = line.find(' ');
  const std::string_view method = line.substr(0, blank);
  std::string_view target = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  target = target.substr(0, target.find(' '));
  const bool longLived = policy_.longLived && policy_.longLived(method, target);
  (longLived ? state_->longLived : state_->calls).enqueue([this, c = std::move(c), longLived] { serve(c, longLived); });
}

void GatedServer::serve(const std::shared_ptr<Connection>& c, bool longLived) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closing) return;
    state_->serving.insert(c.get());
  }
  c->beginRequest();
  tConnection = c.get();
  tLongLived = longLived;
  GateStream stream(*c, limits_.ioTimeout);
  bool closedByClient = false;
  const bool answered = process_request(stream, false, closedByClient, [this, &c](httplib::Request& req) {
    Connection& conn = *c;
    conn.headRead = true;
    if (req.has_header("Content-Length")) {
      conn.announced = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
    }
    conn.chunked = ::strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0;
    conn.bodyLimit = policy_.bodyLimit ? policy_.bodyLimit(req) : SIZE_MAX;
    const uint64_t expected = conn.chunked ? conn.bodyLimit : std::min<uint64_t>(conn.announced, conn.bodyLimit);
    // At most a day, so that no limit makes the sum overflow.
    const uint64_t transferMs = std::min<uint64_t>(expected / std::max<size_t>(limits_.minBodyRate, 1) * 1000, 86'400'000);
    conn.bodyUntil = Clock::now() + limits_.bodyDeadline + std::chrono::milliseconds(transferMs);
    if (conn.announced > conn.bodyLimit) {
      // Refused unread: the answer says the connection ends with it.
      conn.refused = true;
      req.headers.erase("Connection");
      req.set_header("Connection", "close");
    }
  });
  tConnection = nullptr;
  tLongLived = false;
  {
    std::lock_guard lock(state_->mu);
    state_->serving.erase(c.get());
    if (state_->closing) return;
  }
  if (answered && !closedByClient && c->reusable()) {
    state_->gate->await(c);
  } else {
    state_->gate->linger(c);
  }
}

void GatedServer::closeConnections() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return;
    state_->closing = state_->closed = true;
    // Bodies still arriving end here; answers being written may finish.
    for (Connection* c : state_->serving) ::shutdown(c->fd, SHUT_RD);
  }
  state_->gate->stop();
  state_->calls.shutdown();
  state_->longLived.shutdown();
}

}  // namespace ivbk::shell
