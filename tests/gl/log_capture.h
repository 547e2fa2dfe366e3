#pragma once
// Captures the process logger's messages (all levels) while in scope.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "kova/core/log.h"

namespace lmb_test {

struct log_entry {
  spdlog::level::level_enum level;
  std::string text;
};

class log_capture {
 public:
  log_capture() : m_sink(std::make_shared<sink>()), m_previous(kova::core::s_logger) {
    auto logger = std::make_shared<spdlog::logger>("console", m_sink);
    logger->set_level(spdlog::level::trace);
    kova::core::s_logger = logger;
  }
  ~log_capture() { kova::core::s_logger = m_previous; }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  std::vector<log_entry> entries() const {
    std::lock_guard<std::mutex> lock(m_sink->entries_mutex);
    return m_sink->entries;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_sink->entries_mutex);
    m_sink->entries.clear();
  }
  // Messages at `level` that contain `part`.
  size_t count(spdlog::level::level_enum level, const std::string& part) const {
    const auto all = entries();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const log_entry& e) {
      return e.level == level && e.text.find(part) != std::string::npos;
    }));
  }
  bool has(spdlog::level::level_enum level, const std::string& text) const {
    const auto all = entries();
    return std::any_of(all.begin(), all.end(),
                       [&](const log_entry& e) { return e.level == level && e.text == text; });
  }

 private:
  struct sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex entries_mutex;
    std::vector<log_entry> entries;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard<std::mutex> lock(entries_mutex);
      entries.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };

  std::shared_ptr<sink> m_sink;
  std::shared_ptr<spdlog::logger> m_previous;
};

}  // namespace lmb_test
