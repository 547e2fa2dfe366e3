#pragma once
// Takes over std::cerr while an object lives and hands each line written there to a sink
// when it ends: inside another program the standard streams are the program's, not ours.
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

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
  error_stream_to_log(const error_stream_to_log&) = delete;
  error_stream_to_log& operator=(const error_stream_to_log&) = delete;

 private:
  std::function<void(const std::string&)> m_sink;
  std::ostringstream m_text;
  std::streambuf* m_previous;
};

}  // namespace kova::core
