#pragma once
// What the backend needs of the window shell: events to the page, the native file
// dialog, the logger and file drops. The GTK window and the browser mode implement it.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace ivbk::shell {

struct FileFilter {
  std::string displayName;
  std::string pattern;  // "*.pdf;*.png"
};

struct OpenDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
};

// Called with the drop position (ignored by the backend) and the dropped full paths.
using DropHandler = std::function<void(int x, int y, const std::vector<std::string>& paths)>;

class Shell {
 public:
  virtual ~Shell() = default;
  // Safe from any thread.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Empty when the user cancels.
  virtual Result<std::vector<std::string>> openMultipleFilesDialog(const OpenDialogOptions& options) = 0;
  virtual void onFileDrop(DropHandler handler) = 0;
  virtual void logInfo(std::string_view message) = 0;
  virtual void logWarning(std::string_view message) = 0;
  virtual void logError(std::string_view message) = 0;
};

}  // namespace ivbk::shell
