#include "kova/core/utils.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include <boost/algorithm/string/replace.hpp>

namespace kova::core::utils {

namespace {

const char* const kSandboxFullPrefix = "Containers/com.blackmagic-design.DaVinciResolveAppStore/Data/Library/Application Support/";
const char* const kSandboxFreePrefix = "Containers/com.blackmagic-design.DaVinciResolveLite/Data/Library/Application Support/";

std::string sandbox_dir(const char* prefix, const std::string& name) {
  std::string dir = get_app_data_dir();
  boost::algorithm::replace_all(dir, "Application Support", std::string(prefix) + name);
  return dir;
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

std::string get_app_data_dir() { return home_dir() + "/Library/Application Support/"; }

std::string get_desktop_dir() { return home_dir() + "/Desktop"; }

std::string get_app_data_sandbox_full(const std::string& name) { return sandbox_dir(kSandboxFullPrefix, name); }

std::string get_app_data_sandbox_free(const std::string& name) { return sandbox_dir(kSandboxFreePrefix, name); }

bool file_exists(const std::string& path) {
  std::ifstream f(path);
  return f.good();
}

}  // namespace kova::core::utils
