#pragma once
// Files in memory, for the image library: it encodes into one and the command then writes the
// bytes out itself with every write checked, and its messages on standard error are caught in
// another so that they become part of the command's one-line error. Used on both sides of the
// image module, so nothing here writes files.
#include <string>

namespace lmb::cli {

class MemoryFile {
 public:
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  bool valid() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  // A path that opens this file, for libraries that want a name.
  std::string name() const;
  std::string text() const;

 private:
  int m_fd = -1;
};

// Catches what is written to standard error (by a library) while the object lives or until
// `stop`.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture() { stop(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  void stop();
  std::string text() const { return m_file.text(); }

 private:
  MemoryFile m_file;
  int m_saved = -1;
};

// The first non-empty line of a library message, without a library's own prefix.
std::string one_line(const std::string& message);

}  // namespace lmb::cli
