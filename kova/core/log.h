#pragma once
// Process-wide logger. Safe to call log() at any time: before start_logger it hands
// out a logger that discards everything.
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace kova::core {

enum class LogLevel : int { Default = 0, Debug = 1, Trace = 2 };

extern std::shared_ptr<spdlog::logger> s_logger;

// Opens the logger once per process on `path` (append mode) and standard output.
// Creates the missing parent folders. Throws what spdlog or the file system throws.
void start_logger(const std::string& path, LogLevel level);

std::shared_ptr<spdlog::logger> log();

void shutdown_logger();

// A warning written through at once: a host program that loaded us may end without
// letting the logger close.
void warn_now(const std::string& message);

// A refusal the user must hear of inside a host program: `log_line` goes to the log through
// warn_now, and `said` is also one line "lumaband: <said>" on standard error when that is a
// terminal. A stream that is not one may be carrying the host's video or a script's parsed
// output, so it gets nothing; standard output never does.
void tell_user(const std::string& log_line, const std::string& said);

}  // namespace kova::core
