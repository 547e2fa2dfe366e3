#pragma once
// Takes over std::cerr while an object lives and hands each line written there to a sink
// when it ends: inside another program the standard streams are the program's, not ours.
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "kova/core/log.h"

namespace kova::core {

class error_stream_to_log {
 public:
  // `sink` gets every non-empty line, in order, when this object ends.
  explicit error_stream_to_log(std::function<void(const std::string&)> sink)
      : m_sink(std::move(sink)), m_previous(std::cerr.rdbuf(m_text.rdbuf())) {}
  ~error_stream_to_log() {
    std::cerr.rdbuf(m_previous);
    std::istringstream lines(m_text.str());
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) m_sink(line);
  }
  // One that hands each line to the log as a warning, after `prefix`.
  static error_stream_to_log into_log(std::string prefix) {
    return error_stream_to_log([prefix = std::move(prefix)](const std::string& line) { warn_now(prefix + line); });
  }
  error_stream_to_log(const error_stream_to_log&) = delete;
  error_stream_to_log& operator=(const error_stream_to_log&) = delete;

 private:
  std::function<void(const std::string&)> m_sink;
  std::ostringstream m_text;
  std::streambuf* m_previous;
};

}  // namespace kova::core
