#pragma once
// Modal open/save file choosers. On this platform the chooser is zenity (or kdialog),
// run as a child process; a caller-installed responder can answer instead, for tests
// and scripted hosts.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kova::core::file_dialogs {

enum class DialogKind { Open, Save };

struct DialogRequest {
  DialogKind kind = DialogKind::Open;
  std::vector<std::string> extensions;  // without dots; empty allows every file
  std::string default_folder;           // empty: the chooser's own default
};

// Returns the chosen path, or nullopt for a cancel.
using Responder = std::function<std::optional<std::string>(const DialogRequest&)>;

// Installs a responder that answers every later dialog; an empty function removes it.
void set_responder(Responder responder);

// `filters`: extensions separated by "," or ";". True only when a choice was confirmed;
// then `out_path` holds the absolute path. `parent` is accepted for the host's sake and unused.
bool open(const std::string& filters, std::string& out_path, const std::string& default_folder, void* parent);

// As open; the chosen path gets "." + extension appended unless it already ends with it.
bool save(const std::string& extension, std::string& out_path, const std::string& default_folder, void* parent);

std::vector<std::string> split_extensions(const std::string& filters);

// Argument vectors of the two chooser programs (argv[0] included).
std::vector<std::string> zenity_arguments(const DialogRequest& request);
std::vector<std::string> kdialog_arguments(const DialogRequest& request);

}  // namespace kova::core::file_dialogs
