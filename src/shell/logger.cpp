/*
 * Each line goes to standard error from construction on, and from the first logged line also to a
 * rotating file in the log folder; both sinks share one logger and one pattern. Each of info,
 * warning and error calls openFileOnce first, so the folder and file appear only once something is
 * logged.
 */
#include "shell/logger.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <vector>

namespace ivbk::shell {

Logger::Logger(std::filesystem::path logDir) : dir_(std::move(logDir)) {
  logger_ = std::make_shared<spdlog::logger>("ivbk", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  logger_->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] %v");
  logger_->set_level(spdlog::level::info);
  // Flushing at info, the lowest level let through, writes every line out at once, so none is held
  // back in a buffer.
  logger_->flush_on(spdlog::level::info);
}

Logger::~Logger() = default;

void Logger::openFileOnce() {
  std::call_once(opened_, [this] {
    try {
      std::error_code ec;
      std::filesystem::create_directories(dir_, ec);
      const auto path = dir_ / "ivbk.log";
      // Rotates at 2 MiB and keeps two older files besides ivbk.log.
      auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), 2 * 1024 * 1024, 2);
      sink->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] %v");
      logger_->sinks().push_back(std::move(sink));
      file_ = path;
    } catch (const spdlog::spdlog_ex&) {
      // Without a writable configuration folder the log still reaches standard error.
    }
  });
}

void Logger::info(std::string_view message) {
  openFileOnce();
  logger_->info("{}", message);
}
void Logger::warning(std::string_view message) {
  openFileOnce();
  logger_->warn("{}", message);
}
void Logger::error(std::string_view message) {
  openFileOnce();
  logger_->error("{}", message);
}

}  // namespace ivbk::shell
