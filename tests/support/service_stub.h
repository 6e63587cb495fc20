#pragma once
// A stand-in for the vendor service on 127.0.0.1: answers the update check from a
// configured release, keeps submitted wishes, serves update packages, and can be told to
// answer with an error or not at all. It speaks plain HTTP, or HTTPS with a freshly made
// self-signed certificate that no client trusts.
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"

namespace ivbk::testing {

class ServiceStub {
 public:
  // How one path answers.
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    bool withLength = true;   // false: chunked, no Content-Length
    bool truncated = false;   // announces the whole length, sends half, then hangs up
    bool silent = false;      // never answers (until the stub goes away)
  };

  struct Release {
    std::string version;
    std::string downloadUrl;
    std::string sha256;
    std::string changelog;
    std::string publishedAt;
    bool force = false;
  };

  static constexpr const char* kCheckPath = "/api/v1/client/update/check";
  static constexpr const char* kWishPath = "/api/v1/wish/submit";

  enum class Scheme { Http, HttpsSelfSigned };

  explicit ServiceStub(Scheme scheme = Scheme::Http);
  ~ServiceStub();
  ServiceStub(const ServiceStub&) = delete;

  std::string baseURL() const;
  std::string url(const std::string& path) const { return baseURL() + path; }

  // The update check answers hasUpdate when the asking version differs from the release.
  void setRelease(Release release);
  // Overrides whatever the path would answer.
  void setReply(const std::string& path, Reply reply);
  // A package for download at path.
  void addPackage(const std::string& path, std::string bytes, bool withLength = true);

  struct Request {
    std::string path;
    std::string contentType;
    std::string body;
  };
  std::vector<Request> requests() const;
  // The JSON bodies received on one path, in order.
  std::vector<Json> bodies(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ivbk::testing
