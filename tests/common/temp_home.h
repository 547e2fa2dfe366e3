#pragma once
// Test fixtures shared by the subsystems' tests: a private HOME and a captured log.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "kova/core/log.h"

namespace lmb_test {

// True when any user may pass through every folder from the root down to `dir`.
inline bool searchable_by_anyone(const boost::filesystem::path& dir) {
  for (auto p = boost::filesystem::absolute(dir); !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

// A folder for checks that drop root rights: the test's HOME lies in the build folder,
// which the unprivileged user cannot enter when the checkout sits in a private folder
// (such as root's home), so these go where every user can pass.
inline boost::filesystem::path temp_base_for_anyone() {
  boost::system::error_code ec;
  const boost::filesystem::path system = boost::filesystem::temp_directory_path(ec);
  for (const boost::filesystem::path& p : {system, boost::filesystem::path("/tmp"), boost::filesystem::path("/var/tmp"),
                                           boost::filesystem::path("/dev/shm")})
    if (!p.empty() && access(p.c_str(), W_OK | X_OK) == 0 && searchable_by_anyone(p)) return p;
  // None: the checks then report that their folder cannot be reached.
  return ec ? boost::filesystem::path("/tmp") : system;
}

// Where a TempHome is made.
enum class HomeIn {
  kTestHome,           // inside the test's own HOME, so nothing escapes the build folder
  kReachableByAnyone,  // in the system's temporary folder, for checks that drop root rights
};

// A fresh, empty folder set as HOME for the life of the object and removed with its content
// after, with the XDG folders unset so that they follow it; the old values come back.
class TempHome {
 public:
  explicit TempHome(HomeIn where = HomeIn::kTestHome) {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      if (const char* value = std::getenv(name)) m_old_xdg.emplace_back(name, value);
      unsetenv(name);
    }
    const char* old = std::getenv("HOME");
    if (old) m_old = old;
    m_had_old = old != nullptr;
    if (where == HomeIn::kReachableByAnyone) {
      std::string pattern = (temp_base_for_anyone() / "lumaband-test-XXXXXX").string();
      // mkdtemp makes it private (0700); others must pass, not list or write.
      if (!mkdtemp(pattern.data()) || chmod(pattern.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make a temporary folder like " + pattern);
      m_path = pattern;
    } else {
      boost::filesystem::path base =
          m_had_old ? boost::filesystem::path(m_old) : boost::filesystem::temp_directory_path();
      m_path = base / boost::filesystem::unique_path("home-%%%%-%%%%-%%%%");
      boost::filesystem::create_directories(m_path);
    }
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
