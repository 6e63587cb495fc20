#pragma once
// The native window: a GTK 3 window with a WebKitGTK web view showing the embedded page.
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/error.h"
#include "shell/bridge.h"
#include "shell/logger.h"
#include "shell/pages.h"

namespace ivbk::shell::gtk {

struct Rgba {
  uint8_t r, g, b, a;
};

struct WindowSettings {
  std::string title;
  int width = 0;
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
  bool frameless = false;
  Rgba background{255, 255, 255, 255};
  // Where the web view keeps the page's storage and caches.
  std::filesystem::path dataDir;
};

// Runs the page in the window (see runPage): start-up, the window until it is closed,
// shutdown. Fails when the window system cannot be used.
Result<> runWindow(int argc, char** argv, Bridge& bridge, const Pages& pages, const Lifecycle& lifecycle,
                   Logger& logger, const WindowSettings& settings);

}  // namespace ivbk::shell::gtk
