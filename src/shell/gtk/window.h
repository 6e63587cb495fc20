#pragma once
// The native window: a GTK 3 window with a WebKitGTK web view showing the embedded page.
#include <cstdint>
#include <string>

#include "app/app.h"
#include "common/error.h"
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
};

// Opens the window, runs start-up, serves the page until the window closes, runs
// shutdown. Fails when the window system cannot be used.
Result<> runWindow(int argc, char** argv, app::App& app, const Pages& pages, Logger& logger,
                   const WindowSettings& settings);

}  // namespace ivbk::shell::gtk
