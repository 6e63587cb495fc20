// Process entry: makes the App, binds its methods to the page's bridge, and runs the page
// in the window with App's start-up and shutdown around it. Without a display (or with
// IVBK_BROWSER=1) the page is served to a browser instead.
// "ivbk --version" prints the version and ends; an update runs it, then starts the new
// program with "--update-ready <file>" and gives way only once it wrote "ready" there.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/bindings.h"
#include "app/folders.h"
#include "app/update.h"
#include "parser/pool.h"
#include "parser/worker.h"
#include "platform/process.h"
#include "shell/bridge.h"
#include "shell/browser.h"
#include "shell/gtk/window.h"
#include "shell/logger.h"
#include "shell/page_dir.h"
#include "shell/pages.h"

namespace {

bool browserModeWanted() {
  const char* forced = std::getenv("IVBK_BROWSER");
  if (forced != nullptr && std::string(forced) == "1") return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0');
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ivbk;
  // Before anything else: no window, no store, no log file, no configuration folder.
  if (argc == 2 && std::string_view(argv[1]) == app::kVersionFlag) {
    std::printf("%s\n", app::currentAppVersion);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // Started by itself as a recognition worker: nothing of the window or the store either.
  if (argc == 2 && std::string_view(argv[1]) == parser::kWorkerFlag) return parser::runRecognitionWorker();
  // Invoice files are recognised in copies of this very executable, so a worker always
  // matches the program, also after an update has replaced its file.
  parser::setWorkerCommand({.program = {}, .args = {std::string(parser::kWorkerFlag)}});
  platform::limitAllocatorArenas();
  app::App app;
  // Started by an update that waits to hear that this program really runs.
  std::optional<std::filesystem::path> readyFile;
  if (argc == 3 && std::string_view(argv[1]) == app::kReadyFlag) {
    readyFile = argv[2];
    app.keepUpdateBackup();
  }
  shell::Logger logger(app::configDir());
  // IVBK_PAGE_DIR serves a freshly built page folder instead of the built-in copy.
  std::optional<shell::PageDir> pageDir;
  if (const char* dir = std::getenv("IVBK_PAGE_DIR"); dir != nullptr && *dir != '\0') {
    auto loaded = shell::PageDir::load(dir);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", wrapped("应用启动失败", loaded.error()).c_str());
      return 1;
    }
    pageDir = std::move(*loaded);
  }
  const shell::Pages pages(pageDir ? pageDir->files() : shell::embeddedPageFiles());

  shell::Bridge bridge(logger);
  app::registerBindings(bridge.dispatcher(), app);
  const shell::Lifecycle lifecycle{
      .startup = [&app](shell::Shell& sh) { app.startup(sh); },
      .opened =
          [&readyFile] {
            if (readyFile) app::reportStarted(*readyFile);
          },
      .beginShutdown = [&app] { app.beginShutdown(); },
      .shutdown = [&app] { app.shutdown(); },
  };

  Result<> ran;
  if (browserModeWanted()) {
    ran = shell::runBrowserMode(bridge, pages, lifecycle, logger);
  } else {
    const shell::gtk::WindowSettings settings{
        .title = std::string("票簿 ") + app::currentAppVersion,
        .width = 1440,
        .height = 900,
        .minWidth = 1200,
        .minHeight = 700,
        .frameless = true,
        .background = {232, 239, 253, 255},
        .dataDir = app::configDir() / "webview",
    };
    ran = shell::gtk::runWindow(argc, argv, bridge, pages, lifecycle, logger, settings);
  }
  if (!ran) {
    std::fprintf(stderr, "%s\n", wrapped("应用启动失败", ran.error()).c_str());
    return 1;
  }
  return 0;
}
