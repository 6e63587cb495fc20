#pragma once
// An HTTP server whose threads are never held by clients that are slow to ask.
//
// A connection waits for a complete request head on one polling thread, under a deadline,
// and only then goes to a worker; between requests of a kept-alive connection it goes back
// to waiting. Requests that hold their connection (event streams) have workers of their
// own, so they cannot use up the threads that answer calls. A request's body is capped
// before any byte of it is read, and a refused client's remaining bytes are drained on the
// polling thread, so the refusal reaches it without costing a worker.
//
// Routes, handlers and listening are cpp-httplib's; only the way connections are carried
// to them differs.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <httplib.h>

namespace ivbk::shell {

struct HttpLimits {
  // A connection on which no request has begun is closed after this.
  std::chrono::milliseconds idleTimeout{5000};
  // The whole request head must have arrived within this of the connection's wait start.
  std::chrono::milliseconds headDeadline{10000};
  // One read of a body or one write of an answer.
  std::chrono::milliseconds ioTimeout{5000};
  // The whole body must have arrived within this of the end of its head, plus the time
  // its announced length takes at minBodyRate (bytes per second), so a client trickling
  // its body cannot hold a worker for long either.
  std::chrono::milliseconds bodyDeadline{10000};
  size_t minBodyRate = size_t{1} << 20;
  // How long what a refused client still sends is read and dropped before closing.
  std::chrono::milliseconds lingerTime{2000};
  size_t maxHeadBytes = 64 * 1024;
  // Connections waiting for a head; beyond this the one waiting longest is closed.
  size_t maxWaiting = 512;
  size_t callWorkers = 8;
  size_t longLivedWorkers = 20;
};

struct HttpPolicy {
  // Looks at a request before anything of its body is read; Handled answers it there.
  httplib::Server::HandlerWithResponse screen;
  // The most body bytes a request may carry.
  std::function<size_t(const httplib::Request&)> bodyLimit;
  // The answer to a request whose announced body is over its limit.
  std::function<void(const httplib::Request&, httplib::Response&, size_t limit)> refuseBody;
  // Whether a request holds its connection (an event stream), by its method and its
  // target as sent.
  std::function<bool(std::string_view method, std::string_view target)> longLived;
};

class GatedServer : public httplib::Server {
 public:
  GatedServer(HttpLimits limits, HttpPolicy policy);
  ~GatedServer() override;
  GatedServer(const GatedServer&) = delete;

  // Binds host:port (a free port when port is 0) with room for many connections arriving
  // at once; the bound port, or -1.
  int bindWithBacklog(const std::string& host, int port);

  // After listening has ended: closes waiting connections, cuts off request bodies still
  // arriving and waits for the answers being written. Event streams must have been told
  // to end.
  void closeConnections();

  // Whether the handler running on this thread was given a long-lived worker.
  static bool onLongLivedWorker();
  // For the handler running on this thread: a check, usable from any thread while the
  // handler runs, of whether its client has closed the connection.
  static std::function<bool()> clientGone();

  struct Connection;

 private:
  class Gate;
  bool process_and_close_socket(socket_t sock) override;
  void dispatch(std::shared_ptr<Connection> c);
  void serve(const std::shared_ptr<Connection>& c, bool longLived);
  void refuseBody(const httplib::Request& req, httplib::Response& res) const;

  HttpLimits limits_;
  HttpPolicy policy_;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ivbk::shell
