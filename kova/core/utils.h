#pragma once
// Per-user folders. These only compute strings; nothing here creates a folder. Environment
// values are taken as data: never expanded by a shell, never run.
#include <string>

namespace kova::core::utils {

// The folder that holds the product folder, ending with "/": on macOS
// $HOME/Library/Application Support/; elsewhere $XDG_DATA_HOME/, or $HOME/.local/share/ when
// that is unset, empty or relative.
std::string get_app_data_dir();
// $HOME/Library/Application Support/ on every platform: where the hosts' sandbox containers
// live and where earlier Linux versions kept their product folder.
std::string get_mac_app_data_dir();
// On macOS $HOME/Desktop. Elsewhere the XDG_DESKTOP_DIR that the user's user-dirs.dirs names
// (in $XDG_CONFIG_HOME or ~/.config) when that folder exists, else ~/Desktop when it exists,
// else $HOME.
std::string get_desktop_dir();
// Application-data folders inside the sandbox containers of the two host editions.
std::string get_app_data_sandbox_full(const std::string& name);
std::string get_app_data_sandbox_free(const std::string& name);
// True when the file can be opened for reading.
bool file_exists(const std::string& path);

// $HOME, or the user's home folder from the password database when HOME is unset.
std::string home_dir();

// An XDG base folder: the value of `variable` when it is an absolute path (the XDG rule ignores
// a relative or empty one), else $HOME joined with `fallback` (".local/share", ".config").
// Never ends with "/" unless the value itself does.
std::string xdg_base_dir(const char* variable, const char* fallback);

// The folder that XDG_`name`_DIR (e.g. "DESKTOP") names in the text of a user-dirs.dirs file,
// relative to `home` in the "$HOME/..." form; empty when it is not set in a form the file's
// format allows (a quoted "$HOME/..." or "/..."; backslash escapes one character).
std::string parse_user_dir(const std::string& text, const std::string& name, const std::string& home);

}  // namespace kova::core::utils
