#pragma once
// Test fixtures shared by the subsystems' tests: a private HOME and a captured log.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "kova/core/log.h"

namespace lmb_test {

// A fresh, empty folder set as HOME for the life of the object, with the XDG folders unset so
// that they follow it; the old values come back after.
class TempHome {
 public:
  TempHome() {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      if (const char* value = std::getenv(name)) m_old_xdg.emplace_back(name, value);
      unsetenv(name);
    }
    const char* old = std::getenv("HOME");
    if (old) m_old = old;
    m_had_old = old != nullptr;
    // Under the test's own HOME when there is one, so nothing escapes the build folder.
    boost::filesystem::path base = m_had_old ? boost::filesystem::path(m_old) : boost::filesystem::temp_directory_path();
    m_path = base / boost::filesystem::unique_path("home-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(m_path);
    setenv("HOME", m_path.c_str(), 1);
  }
  ~TempHome() {
    if (m_had_old) setenv("HOME", m_old.c_str(), 1);
    else unsetenv("HOME");
    for (const auto& [name, value] : m_old_xdg) setenv(name.c_str(), value.c_str(), 1);
    boost::system::error_code ec;
    boost::filesystem::remove_all(m_path, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::string path() const { return m_path.string(); }
  // The product folder inside this HOME, created on request.
  std::string product_dir(bool create = true) const {
#ifdef __APPLE__
    auto dir = m_path / "Library" / "Application Support" / "Lumaband";
#else
    auto dir = m_path / ".local" / "share" / "Lumaband";
#endif
    if (create) boost::filesystem::create_directories(dir);
    return dir.string();
  }
  std::string presets_dir(bool create = true) const {
    auto dir = boost::filesystem::path(product_dir(create)) / "presets";
    if (create) boost::filesystem::create_directories(dir);
    return dir.string();
  }

 private:
  boost::filesystem::path m_path;
  std::string m_old;
  bool m_had_old = false;
  std::vector<std::pair<std::string, std::string>> m_old_xdg;
};

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Sorted file names of a folder (empty when it does not exist).
inline std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  boost::system::error_code ec;
  if (!boost::filesystem::is_directory(dir, ec)) return names;
  for (const auto& e : boost::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
};

// Routes the process logger into memory (debug level and up) for the life of the object.
class LogCapture {
 public:
  LogCapture() : m_sink(std::make_shared<Sink>()) {
    m_saved = kova::core::s_logger;
    auto logger = std::make_shared<spdlog::logger>("capture", m_sink);
    logger->set_level(spdlog::level::trace);
    kova::core::s_logger = logger;
  }
  ~LogCapture() { kova::core::s_logger = m_saved; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard<std::mutex> lock(m_sink->lines_mutex);
    return m_sink->lines;
  }
  // Number of lines at `level` containing `text`.
  int count(spdlog::level::level_enum level, const std::string& text = "") const {
    int n = 0;
    for (const auto& l : lines())
      if (l.level == level && l.text.find(text) != std::string::npos) ++n;
    return n;
  }
  bool contains(const std::string& text) const {
    for (const auto& l : lines())
      if (l.text.find(text) != std::string::npos) return true;
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_sink->lines_mutex);
    m_sink->lines.clear();
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lines_mutex;
    std::vector<LogLine> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard<std::mutex> lock(lines_mutex);
      lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> m_sink;
  std::shared_ptr<spdlog::logger> m_saved;
};

}  // namespace lmb_test
