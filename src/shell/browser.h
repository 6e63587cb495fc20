#pragma once
// Browser mode: the page and the bound methods over HTTP on 127.0.0.1, for machines
// without a display. Every API request carries a random per-run token; Host and Origin
// must name this server, so other pages in the same browser cannot reach it.
//
//   POST /api/call/<Method>            body: JSON array of arguments
//        header X-Ivbk-Token: <token>  answer: {"result": ...} or {"error": "..."}
//   GET  /api/events?token=<token>     Server-Sent Events: "event: <name>", "data: <json>"
//   POST /api/upload/begin             answer: {"result": {"batch": "<id>"}}
//   POST /api/upload/<id>/file?entry=<n>&path=<relative path>   body: the file's bytes
//   POST /api/upload/<id>/finish       imports the uploaded files like a drop
//
// Uploads stand in for the native file dialog and for drops: the files land in a
// staging folder (entry n keeps the relative paths of the n-th chosen file or dropped
// folder), ImportFiles runs on it, and the result reaches the page through the same
// "app:import:start" / "app:import:done" events as a drop. The staging folder is
// removed afterwards.
//
// No local process can take the server away from the page: a request head must arrive
// whole within a deadline before any thread serves it, event streams have threads of their
// own (at most 16 streams; a newer one ends the oldest), a call's body is capped at 32 MB
// and an uploaded file at 256 MB (413 before any of it is read), at most 16 upload batches
// are open, and one untouched for 10 minutes is given up.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "shell/bridge.h"
#include "shell/logger.h"
#include "shell/pages.h"

namespace ivbk::shell {

class BrowserServer : public PageHost {
 public:
  // Serves bridge's methods; port is the one open() listens on (a free one when none).
  BrowserServer(Bridge& bridge, Pages pages, std::optional<uint16_t> port = std::nullopt);
  ~BrowserServer() override;
  BrowserServer(const BrowserServer&) = delete;

  // Binds 127.0.0.1:port (a free port when none) and serves on a background thread.
  Result<> start(std::optional<uint16_t> port);
  // Ends event streams, stops serving, waits for uploaded imports still running and
  // removes the staging folders of unfinished batches.
  void stop();

  uint16_t port() const;
  const std::string& token() const { return token_; }
  // http://127.0.0.1:<port>/#token=<token>
  std::string url() const;

  // PageHost: events are queued for every open event stream; the native dialog has no
  // counterpart here (uploads take its place). open() starts serving and prints the URL
  // line, run() waits for SIGINT or SIGTERM (held back beforehand, see runBrowserMode).
  void post(std::string message) override;
  Result<std::vector<std::string>> openFilesDialog(const OpenDialogOptions& options) override;
  Result<> open() override;
  void run() override;
  void close() override { stop(); }

 private:
  struct Impl;
  Bridge& bridge_;
  std::optional<uint16_t> wantedPort_;
  std::string token_;
  std::unique_ptr<Impl> impl_;
};

// Port from IVBK_PORT: none when unset or empty (a free one is taken).
Result<std::optional<uint16_t>> browserPortFromEnv();

// The whole browser-mode run: start-up, the URL line on standard output, serving until
// SIGINT or SIGTERM, shutdown. The signals are blocked first, before the server starts
// any thread, so that every thread inherits the mask and only the run's wait takes them.
Result<> runBrowserMode(Bridge& bridge, const Pages& pages, const Lifecycle& lifecycle, Logger& logger);

}  // namespace ivbk::shell
