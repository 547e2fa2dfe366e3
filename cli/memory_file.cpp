/*
 * Wraps an anonymous memory file that is reached by descriptor or by a /proc path, and uses one to
 * divert standard error; a helper then cuts the caught text down to one line.
 */
#include "cli/memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace lmb::cli {

MemoryFile::MemoryFile() : m_fd(memfd_create("lumaband", MFD_CLOEXEC)) {}

MemoryFile::~MemoryFile() {
  if (m_fd >= 0) close(m_fd);
}

std::string MemoryFile::name() const { return "/proc/self/fd/" + std::to_string(m_fd); }

std::string MemoryFile::text() const {
  std::string text;
  if (m_fd < 0) return text;
  char buffer[4096];
  off_t at = 0;
  // pread carries its own offset, so the file position shared with a writer does not move.
  for (ssize_t n; (n = pread(m_fd, buffer, sizeof buffer, at)) > 0; at += n) text.append(buffer, static_cast<size_t>(n));
  return text;
}

StderrCapture::StderrCapture() {
  if (!m_file.valid()) return;
  std::fflush(stderr);
  m_saved = dup(STDERR_FILENO);
  if (m_saved >= 0) dup2(m_file.fd(), STDERR_FILENO);
}

void StderrCapture::stop() {
  if (m_saved < 0) return;
  // Flushed before the descriptor is switched back, so buffered text still lands in the capture.
  std::fflush(stderr);
  dup2(m_saved, STDERR_FILENO);
  close(m_saved);
  m_saved = -1;
}

std::string one_line(const std::string& message) {
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // A line that is only a prefix becomes empty and the search goes on.
    for (const char* prefix : {"libpng error: ", "libpng warning: ", "Error: "})
      if (line.rfind(prefix, 0) == 0) line.erase(0, std::string(prefix).size());
    if (!line.empty()) return line;
    start = end + 1;
  }
  return {};
}

}  // namespace lmb::cli
