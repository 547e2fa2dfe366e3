/*
 * Turns an open or save request into a path by asking an installed responder first, then zenity,
 * then kdialog. The public calls build a DialogRequest, ask fetches the raw answer, and finish
 * makes it absolute before the caller's string is written. A missing display or program, a
 * non-zero exit, an empty answer and an exception all end in the same false result, so callers
 * cannot tell a failure from a cancel except through the log. The responder is the only state kept
 * between calls.
 */
#include "kova/core/file_dialogs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <mutex>

#include <boost/filesystem.hpp>

#include "kova/core/log.h"
#include "kova/core/string_utils.h"

extern char** environ;

namespace kova::core::file_dialogs {

namespace {

// Guards s_responder alone and is not held while a dialog runs, so a chooser left open does not
// block set_responder.
std::mutex s_mutex;
Responder s_responder;

std::string join(const std::vector<std::string>& items, const std::string& separator, const std::string& prefix) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += prefix + item;
  }
  return out;
}

// Searches PATH in order and returns the first executable match, or an empty string. For
// "/usr/bin:/bin" (13 characters) the entries start at 0 and 9; start then becomes 14, past the
// size, and the loop ends. Empty entries are skipped, not read as the current folder.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string list = path;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

// Runs argv without a shell and returns its standard output when it exits with 0.
std::optional<std::string> run_chooser(const std::string& program, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    log()->warn("file_dialogs: cannot create a pipe for {}", program);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);

  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, which must stay unchanged until the spawn; the
  // list has to end with a null pointer.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or the read loop below would never see end of file
  // after the chooser exits.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    log()->warn("file_dialogs: cannot start {}: {}", program, std::strerror(rc));
    return std::nullopt;
  }

  // Drained before waiting: a chooser blocked on a full pipe would never exit. An interrupted read
  // is retried.
  std::string output;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], chunk, sizeof chunk);
    if (n > 0) {
      output.append(chunk, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(pipe_fds[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;  // cancel
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  // A chooser that succeeds without naming a file counts as a cancel too.
  if (output.empty()) return std::nullopt;
  return output;
}

std::optional<std::string> ask(const DialogRequest& request) {
  Responder responder;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    responder = s_responder;
  }
  // Called without the lock: a responder may install another one.
  if (responder) return responder(request);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  if ((!display || !*display) && (!wayland || !*wayland)) {
    log()->warn("file_dialogs: no display to show a file dialog on; treated as cancel");
    return std::nullopt;
  }
  if (std::string zenity = find_program("zenity"); !zenity.empty()) return run_chooser(zenity, zenity_arguments(request));
  if (std::string kdialog = find_program("kdialog"); !kdialog.empty())
    return run_chooser(kdialog, kdialog_arguments(request));
  log()->warn("file_dialogs: neither zenity nor kdialog is installed; treated as cancel");
  return std::nullopt;
}

// Writes `out_path` only on success, so a cancel leaves the caller's string as it was. A relative
// answer is joined to the current folder: "a.png" in "/tmp" becomes "/tmp/a.png".
bool finish(std::optional<std::string> answer, std::string& out_path) {
  if (!answer || answer->empty()) return false;
  boost::filesystem::path chosen(*answer);
  if (!chosen.is_absolute()) {
    boost::system::error_code ec;
    const boost::filesystem::path cwd = boost::filesystem::current_path(ec);
    if (ec) {
      log()->warn("file_dialogs: cannot resolve the relative answer {}: {}; treated as cancel", *answer, ec.message());
      return false;
    }
    chosen = cwd / chosen;
  }
  out_path = chosen.string();
  return true;
}

// Runs one dialog; nothing thrown below (the chooser, a responder, the file system)
// leaves it: a failure is a cancel.
template <class Body>
bool guarded(const char* what, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    log()->warn("file_dialogs: {} failed: {}; treated as cancel", what, e.what());
  } catch (...) {
    log()->warn("file_dialogs: {} failed; treated as cancel", what);
  }
  return false;
}

}  // namespace

void set_responder(Responder responder) {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_responder = std::move(responder);
}

// Drops spaces wherever they stand, and empty items with them: "png, jpg;;" gives "png" and "jpg".
std::vector<std::string> split_extensions(const std::string& filters) {
  std::vector<std::string> out;
  std::string current;
  for (char c : filters) {
    if (c == ',' || c == ';') {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else if (c != ' ') {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

std::vector<std::string> zenity_arguments(const DialogRequest& request) {
  std::vector<std::string> args{"zenity", "--file-selection"};
  if (request.kind == DialogKind::Save) {
    args.push_back("--save");
    args.push_back("--confirm-overwrite");
  }
  if (!request.extensions.empty()) {
    // The part before the bar is the label shown, the part after it the patterns: "png jpg | *.png
    // *.jpg".
    args.push_back("--file-filter=" + join(request.extensions, " ", "") + " | " +
                   join(request.extensions, " ", "*."));
  }
  if (!request.default_folder.empty()) {
    std::string folder = request.default_folder;
    // The trailing slash makes zenity start inside the folder rather than preselect an entry of
    // that name.
    if (folder.back() != '/') folder += '/';
    args.push_back("--filename=" + folder);
  }
  return args;
}

std::vector<std::string> kdialog_arguments(const DialogRequest& request) {
  std::vector<std::string> args{"kdialog", request.kind == DialogKind::Save ? "--getsavefilename" : "--getopenfilename"};
  // The start folder is positional and comes before the filter, so "." holds its place when no
  // folder is given.
  args.push_back(request.default_folder.empty() ? std::string(".") : request.default_folder);
  if (!request.extensions.empty()) args.push_back(join(request.extensions, " ", "*."));
  return args;
}

bool open(const std::string& filters, std::string& out_path, const std::string& default_folder, void* /*parent*/) {
  return guarded("open", [&] {
    DialogRequest request{DialogKind::Open, split_extensions(filters), default_folder};
    return finish(ask(request), out_path);
  });
}

bool save(const std::string& extension, std::string& out_path, const std::string& default_folder, void* /*parent*/) {
  return guarded("save", [&] {
    DialogRequest request{DialogKind::Save, split_extensions(extension), default_folder};
    // A local path keeps `out_path` untouched until the extension is settled: with "png", "/tmp/a"
    // becomes "/tmp/a.png", while "/tmp/a.png" stays as it is.
    std::string path;
    if (!finish(ask(request), path)) return false;
    if (!extension.empty() && !string_utils::ends_with(path, "." + extension)) path += "." + extension;
    out_path = path;
    return true;
  });
}

}  // namespace kova::core::file_dialogs
