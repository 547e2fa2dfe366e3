#include "kova/core/utils.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <boost/algorithm/string/replace.hpp>

namespace kova::core::utils {

namespace {

const char* const kSandboxFullPrefix = "Containers/com.blackmagic-design.DaVinciResolveAppStore/Data/Library/Application Support/";
const char* const kSandboxFreePrefix = "Containers/com.blackmagic-design.DaVinciResolveLite/Data/Library/Application Support/";

// The containers belong to macOS hosts, so they are found from the macOS form on every
// platform; from the XDG folder the replacement would find nothing and name that folder itself.
std::string sandbox_dir(const char* prefix, const std::string& name) {
  std::string dir = get_mac_app_data_dir();
  boost::algorithm::replace_all(dir, "Application Support", std::string(prefix) + name);
  return dir;
}

[[maybe_unused]] bool is_folder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string home_dir() {
  if (const char* home = std::getenv("HOME")) return home;
  // A host started without HOME (a service, a stripped environment) must still find its files.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pwd{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pwd, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
    return result->pw_dir;
  return {};
}

std::string xdg_base_dir(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  return home_dir() + "/" + fallback;
}

std::string get_mac_app_data_dir() { return home_dir() + "/Library/Application Support/"; }

#ifdef __APPLE__

std::string get_app_data_dir() { return get_mac_app_data_dir(); }

std::string get_desktop_dir() { return home_dir() + "/Desktop"; }

#else

std::string get_app_data_dir() {
  std::string dir = xdg_base_dir("XDG_DATA_HOME", ".local/share");
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string get_desktop_dir() {
  const std::string home = home_dir();
  std::ifstream in(xdg_base_dir("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs", std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    if (std::string dir = parse_user_dir(text.str(), "DESKTOP", home); is_folder(dir)) return dir;
  }
  if (is_folder(home + "/Desktop")) return home + "/Desktop";
  return home;
}

#endif

std::string parse_user_dir(const std::string& text, const std::string& name, const std::string& home) {
  const std::string key = "XDG_" + name + "_DIR";
  std::string found;
  std::istringstream lines(text);
  // The file is shell syntax, but only its one quoted form is read: nothing is expanded or
  // run, and a line in any other form is passed over. A later line wins, as in the shell.
  for (std::string line; std::getline(lines, line);) {
    size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos || line.compare(p, key.size(), key) != 0) continue;
    p = line.find_first_not_of(" \t", p + key.size());
    if (p == std::string::npos || line[p] != '=') continue;
    p = line.find_first_not_of(" \t", p + 1);
    if (p == std::string::npos || line[p] != '"') continue;
    ++p;
    std::string dir;
    if (line.compare(p, 5, "$HOME") == 0 && (line[p + 5] == '/' || line[p + 5] == '"')) {
      dir = home;
      p += 5;
    } else if (line[p] != '/') {
      continue;
    }
    bool closed = false;
    for (; p < line.size(); ++p) {
      if (line[p] == '"') {
        closed = true;
        break;
      }
      if (line[p] == '\\' && p + 1 < line.size()) ++p;
      dir += line[p];
    }
    if (closed) found = dir;
  }
  return found;
}

std::string get_app_data_sandbox_full(const std::string& name) { return sandbox_dir(kSandboxFullPrefix, name); }

std::string get_app_data_sandbox_free(const std::string& name) { return sandbox_dir(kSandboxFreePrefix, name); }

bool file_exists(const std::string& path) {
  std::ifstream f(path);
  return f.good();
}

}  // namespace kova::core::utils
