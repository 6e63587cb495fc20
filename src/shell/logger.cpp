#include "shell/logger.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <vector>

namespace ivbk::shell {

Logger::Logger(const std::filesystem::path& logDir) : file_(logDir / "ivbk.log") {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  try {
    std::error_code ec;
    std::filesystem::create_directories(logDir, ec);
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file_.string(), 2 * 1024 * 1024, 2));
  } catch (const spdlog::spdlog_ex&) {
    // Without a writable configuration folder the log still reaches standard error.
    file_.clear();
  }
  logger_ = std::make_shared<spdlog::logger>("ivbk", sinks.begin(), sinks.end());
  logger_->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] %v");
  logger_->set_level(spdlog::level::info);
  logger_->flush_on(spdlog::level::info);
}

Logger::~Logger() = default;

void Logger::info(std::string_view message) { logger_->info("{}", message); }
void Logger::warning(std::string_view message) { logger_->warn("{}", message); }
void Logger::error(std::string_view message) { logger_->error("{}", message); }

}  // namespace ivbk::shell
