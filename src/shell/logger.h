#pragma once
// The shell's logger: info, warning and error lines to ivbk.log in the configuration
// folder (kept small by rotation) and to standard error.
#include <filesystem>
#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}

namespace ivbk::shell {

class Logger {
 public:
  // logDir is created when missing; when the file cannot be opened only standard error is used.
  explicit Logger(const std::filesystem::path& logDir);
  ~Logger();
  void info(std::string_view message);
  void warning(std::string_view message);
  void error(std::string_view message);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace ivbk::shell
