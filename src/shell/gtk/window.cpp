#include "shell/gtk/window.h"

namespace ivbk::shell::gtk {

Result<> runWindow(int, char**, app::App&, const Pages&, Logger&, const WindowSettings&) {
  return fail("本机窗口尚未可用，请以 IVBK_BROWSER=1 启动浏览器模式");
}

}  // namespace ivbk::shell::gtk
