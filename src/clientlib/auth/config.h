#pragma once
// Settings of the service client, fixed in the executable.
#include <string>

namespace ivbk::auth {

struct ClientConfig {
  std::string ProductCode = "ivbk";  // sent with every request
  std::string ServerURL;             // scheme and host of the service, no path
  std::string ConfigDir = "kt_ivbk";  // folder of the client state file in the user configuration folder
  std::string CurrentVersion;
};

// The service's base address: the one baked in at build time, unless the environment
// variable IVBK_SERVICE_URL names another (a stand-in service for tests or staging).
std::string serviceBaseURL();

// The configuration start-up gives the client.
ClientConfig defaultClientConfig(std::string currentVersion);

}  // namespace ivbk::auth
