#include "kova/core/log.h"

#include <errno.h>
#include <unistd.h>

#include <mutex>

#include <boost/filesystem.hpp>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace kova::core {

std::shared_ptr<spdlog::logger> s_logger;

void start_logger(const std::string& path, LogLevel level) {
  if (s_logger) return;

  const boost::filesystem::path parent = boost::filesystem::path(path).parent_path();
  if (!parent.empty() && !boost::filesystem::exists(parent)) boost::filesystem::create_directories(parent);

  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);

  s_logger = spdlog::get("console");
  if (s_logger) return;

  auto file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
  auto console_sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>("console", spdlog::sinks_init_list{console_sink, file_sink});
  logger->set_pattern("[%H:%M:%S.%e] %v");
  if (level != LogLevel::Default) {
    const auto lvl = level == LogLevel::Debug ? spdlog::level::debug : spdlog::level::trace;
    spdlog::set_level(lvl);
    logger->set_level(lvl);
  }
  s_logger = logger;
}

std::shared_ptr<spdlog::logger> log() {
  if (s_logger) return s_logger;
  return std::make_shared<spdlog::logger>("null_logger", std::make_shared<spdlog::sinks::null_sink_mt>());
}

void warn_now(const std::string& message) {
  auto logger = log();
  logger->warn("{}", message);
  logger->flush();
}

void tell_user(const std::string& log_line, const std::string& said) {
  warn_now(log_line);
  if (!isatty(STDERR_FILENO)) return;
  // Straight to the descriptor: std::cerr may be taken over for the log at this moment, and
  // one write keeps the line whole between the host's own messages. A failed write has
  // nowhere else to be said; the log already holds the line.
  const std::string line = "lumaband: " + said + "\n";
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

void shutdown_logger() {
  if (s_logger) {
    s_logger->info("Shutting down the logger.");
    s_logger.reset();
  }
  spdlog::drop_all();
}

}  // namespace kova::core
