/*
 * Builds the client settings: the service address comes from IVBK_SERVICE_URL when it is set and
 * not blank after trimming, and from the build-time default otherwise.
 */
#include "clientlib/auth/config.h"

#include <cstdlib>

#include "common/text.h"

#ifndef IVBK_SERVICE_URL
#define IVBK_SERVICE_URL "https://service.ivbk.example"
#endif

namespace ivbk::auth {

std::string serviceBaseURL() {
  if (const char* env = std::getenv("IVBK_SERVICE_URL"); env != nullptr) {
    std::string url = trim(env);
    if (!url.empty()) return url;
  }
  return IVBK_SERVICE_URL;
}

ClientConfig defaultClientConfig(std::string currentVersion) {
  ClientConfig cfg;
  cfg.ServerURL = serviceBaseURL();
  cfg.CurrentVersion = std::move(currentVersion);
  return cfg;
}

}  // namespace ivbk::auth
