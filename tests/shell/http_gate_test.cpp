#include "shell/http_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/raw_client.h"

namespace ivbk::shell {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

// A small server with short limits: /echo answers its body, /refused is turned away by the
// screen before its body is read.
class GatedServerTest : public ::testing::Test {
 protected:
  GatedServerTest() {
    HttpLimits limits;
    limits.idleTimeout = 300ms;
    limits.headDeadline = 600ms;
    limits.maxHeadBytes = 2048;
    limits.bodyDeadline = 600ms;
    server_ = std::make_unique<GatedServer>(
        limits, HttpPolicy{
                    .screen =
                        [](const httplib::Request& req, httplib::Response& res) {
                          if (req.path != "/refused") return httplib::Server::HandlerResponse::Unhandled;
                          res.status = 403;
                          return httplib::Server::HandlerResponse::Handled;
                        },
                    .bodyLimit = [](const httplib::Request&) { return size_t{1024}; },
                    .refuseBody = [](const httplib::Request&, httplib::Response& res,
                                     size_t limit) { res.set_content("over " + std::to_string(limit), "text/plain"); },
                    .longLived = [](std::string_view, std::string_view) { return false; },
                });
    server_->Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++echoed_;
      res.set_content("echo:" + req.body, "text/plain");
    });
    server_->Post("/refused", [](const httplib::Request&, httplib::Response& res) { res.set_content("!", "text/plain"); });
    server_->Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    port_ = static_cast<uint16_t>(server_->bind_to_any_port("127.0.0.1"));
    serving_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~GatedServerTest() override {
    server_->stop();
    serving_.join();
    server_->closeConnections();
  }

  std::unique_ptr<GatedServer> server_;
  uint16_t port_ = 0;
  std::thread serving_;
  std::atomic<int> echoed_{0};
};

// The read time-out of a socket is per read; the head as a whole has a deadline, so a
// client that dribbles its head one byte at a time is cut off all the same.
TEST_F(GatedServerTest, HeadsThatDoNotArriveInTimeOrInSizeAreCutOff) {
  const std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";

  // A head that never ends, one byte every 100 ms: the 600 ms deadline must cut it off. The
  // client gives up only after 10 s, so a busy machine delays the cut but does not fail it.
  RawClient dribbling(port_);
  const std::string head = "GET /hello HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  bool cutOff = false;
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  for (size_t i = 0; std::chrono::steady_clock::now() < giveUp; ++i) {
    dribbling.readUntil("\r\n\r\n", 100ms);
    if (dribbling.closed() || !dribbling.send(std::string(1, i < head.size() ? head[i] : 'a'))) {
      cutOff = true;
      break;
    }
  }
  EXPECT_TRUE(cutOff) << "a head dribbled for 10 s got through";
  EXPECT_TRUE(dribbling.readToEnd(5s).starts_with("HTTP/1.1 408 ")) << dribbling.readToEnd(0ms);

  struct Case {
    const char* name;
    std::string sent;
    std::string answer;  // the start of what comes back before the connection closes
  } cases[] = {
      {"nothing sent", "", ""},
      {"a head begun", "GET /hello HTTP/1.1\r\nHost: x\r\n", "HTTP/1.1 408 "},
      {"a head too long", "GET /hello HTTP/1.1\r\nX-Long: " + std::string(4000, 'a'), "HTTP/1.1 431 "},
      // Far more than the limit still in flight: the answer must not be lost to a reset.
      {"a head far too long", "GET /hello HTTP/1.1\r\nX-Long: " + std::string(200000, 'a'), "HTTP/1.1 431 "},
  };
  for (const auto& c : cases) {
    RawClient client(port_);
    ASSERT_TRUE(client.send(c.sent)) << c.name;
    const std::string got = client.readToEnd(5s);
    EXPECT_TRUE(client.closed()) << c.name;
    EXPECT_TRUE(got.starts_with(c.answer)) << c.name << ": " << got;
    if (c.answer.empty()) {
      EXPECT_EQ(got, "") << c.name;
    }
  }

  RawClient prompt(port_);
  prompt.send(request);
  EXPECT_TRUE(prompt.readUntil("hi", 5s).starts_with("HTTP/1.1 200 OK"));
}

// A body has a deadline of its own, from the end of the head: a client that sent its head
// with everything a call needs and then trickles the body is cut off all the same.
TEST_F(GatedServerTest, BodiesThatDoNotArriveInTimeAreCutOff) {
  RawClient trickling(port_);
  trickling.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
  bool cutOff = false;
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < giveUp) {
    trickling.readUntil("\r\n\r\n", 100ms);
    if (trickling.closed() || !trickling.send("b")) {
      cutOff = true;
      break;
    }
  }
  EXPECT_TRUE(cutOff) << "a body trickled for 10 s held its worker";
  EXPECT_EQ(echoed_.load(), 0);

  RawClient prompt(port_);
  prompt.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_NE(prompt.readUntil("echo:abc", 5s).find("echo:abc"), std::string::npos);
}

TEST_F(GatedServerTest, BodiesOverTheLimitAreRefusedBeforeTheyAreRead) {
  const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* name;
    std::string sent;
    std::string status;
  } cases[] = {
      {"announced over the limit", head + "Content-Length: 104857600\r\n\r\n", "HTTP/1.1 413 "},
      {"waiting for leave to send it",
       head + "Content-Length: 104857600\r\nExpect: 100-continue\r\n\r\n", "HTTP/1.1 413 "},
      {"chunked past the limit",
       head + "Transfer-Encoding: chunked\r\n\r\n" + "800\r\n" + std::string(2048, 'x') + "\r\n0\r\n\r\n",
       "HTTP/1.1 4"},
  };
  for (const auto& c : cases) {
    RawClient client(port_);
    ASSERT_TRUE(client.send(c.sent)) << c.name;
    const std::string got = client.readToEnd(5s);
    EXPECT_TRUE(got.starts_with(c.status)) << c.name << ": " << got;
    EXPECT_EQ(got.find("100 Continue"), std::string::npos) << c.name;
    EXPECT_TRUE(client.closed()) << c.name;
  }
  RawClient announced(port_);
  announced.send(head + "Content-Length: 2000\r\n\r\n");
  const std::string refusal = announced.readToEnd(5s);
  EXPECT_NE(refusal.find("Connection: close\r\n"), std::string::npos) << refusal;
  EXPECT_TRUE(refusal.ends_with("\r\n\r\nover 1024")) << refusal;
  EXPECT_EQ(echoed_.load(), 0);

  RawClient atLimit(port_);
  atLimit.send(head + "Content-Length: 1024\r\n\r\n" + std::string(1024, 'y'));
  EXPECT_NE(atLimit.readUntil(std::string(1024, 'y'), 5s).find("echo:yyy"), std::string::npos);
}

// A connection carries several requests, one after another or sent all at once; a body
// left unread ends the connection, so it is never taken for the next request.
TEST_F(GatedServerTest, RequestsOnOneConnectionStayInStep) {
  RawClient client(port_);
  client.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\none"
              "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\ntwo");
  EXPECT_NE(client.readUntil("echo:two", 5s).find("echo:one"), std::string::npos);
  client.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(client.readUntil("hi", 5s).ends_with("hi"));
  EXPECT_FALSE(client.closed());

  const std::string smuggled = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  RawClient refused(port_);
  refused.send("POST /refused HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" +
               smuggled);
  const std::string got = refused.readToEnd(5s);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 403 ")) << got;
  // The answer says the connection ends, so the client does not send into a closed one.
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos) << got;
  EXPECT_TRUE(refused.closed());
}

}  // namespace
}  // namespace ivbk::shell
