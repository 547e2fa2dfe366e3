#pragma once
// Per-user folders. These only compute strings; nothing here creates a folder.
#include <string>

namespace kova::core::utils {

// $HOME + "/Library/Application Support/" (ends with "/").
std::string get_app_data_dir();
// $HOME + "/Desktop".
std::string get_desktop_dir();
// Application-data folders inside the sandbox containers of the two host editions.
std::string get_app_data_sandbox_full(const std::string& name);
std::string get_app_data_sandbox_free(const std::string& name);
// True when the file can be opened for reading.
bool file_exists(const std::string& path);

// $HOME, or the user's home folder from the password database when HOME is unset.
std::string home_dir();

}  // namespace kova::core::utils
