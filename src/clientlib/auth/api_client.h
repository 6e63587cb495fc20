#pragma once
// Client of the vendor service. For now it carries only what start-up gives it.
#include <chrono>
#include <string>

namespace ivbk::auth {

struct ClientConfig {
  std::string productCode = "ivbk";
  std::string currentVersion;
};

class APIClient {
 public:
  APIClient(ClientConfig config, std::chrono::milliseconds timeout) : config_(std::move(config)), timeout_(timeout) {}
  const ClientConfig& config() const { return config_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  ClientConfig config_;
  std::chrono::milliseconds timeout_;
};

}  // namespace ivbk::auth
