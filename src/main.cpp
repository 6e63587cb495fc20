// Process entry: creates App, hands the window settings to the shell and runs it.
#include <cstdio>
#include <string>

#include "app/app.h"

int main() {
  ivbk::app::App app;
  std::fprintf(stderr, "应用启动失败: %s\n", "窗口尚未可用");
  return 1;
}
