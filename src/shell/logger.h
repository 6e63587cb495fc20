#pragma once
// The shell's logger: info, warning and error lines to ivbk.log in the configuration
// folder (kept small by rotation) and to standard error.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace spdlog {
class logger;
}

namespace ivbk::shell {

class Logger {
 public:
  // The file is opened with the first line, not before: the configuration folder must not
  // appear ahead of start-up, which may still move an older one into its place. logDir is
  // created then; when the file cannot be opened only standard error is used.
  explicit Logger(std::filesystem::path logDir);
  ~Logger();
  void info(std::string_view message);
  void warning(std::string_view message);
  void error(std::string_view message);
  const std::filesystem::path& file() const { return file_; }

 private:
  void openFileOnce();

  std::filesystem::path dir_;
  std::filesystem::path file_;
  std::once_flag opened_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace ivbk::shell
