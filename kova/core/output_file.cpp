#include "kova/core/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace kova::core {

namespace {

// Temporary files being written, kept where a signal handler can reach them without
// allocating: a slot is claimed, its path filled, then published.
constexpr int kSlots = 16;
struct PendingTemp {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 published
  char path[PATH_MAX];
};
PendingTemp g_pending[kSlots];

int register_temp(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (g_pending[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(g_pending[i].path, path.c_str(), path.size() + 1);
      g_pending[i].state.store(2);
      return i;
    }
  }
  return -1;  // more outputs at once than slots: still written safely, just not cleaned on a signal
}

void release_temp(int slot) {
  if (slot >= 0) g_pending[slot].state.store(0);
}

// The process umask, read without changing it: setting it even for a moment would give
// files another thread creates meanwhile the wrong mode.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
  return 022;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string follow_links(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = readlink(current.c_str(), buffer.data(), buffer.size() - 1);
    if (n <= 0) return current;
    std::string link(buffer.data(), static_cast<size_t>(n));
    current = link[0] == '/' ? link : folder_of(current) + "/" + link;
  }
  return current;  // a loop: opening it reports the error
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  const int ra = a == "-" ? fstat(STDIN_FILENO, &sa) : stat(a.c_str(), &sa);
  const int rb = b == "-" ? fstat(STDOUT_FILENO, &sb) : stat(b.c_str(), &sb);
  return ra == 0 && rb == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void remove_pending_temp_files() noexcept {
  for (auto& p : g_pending)
    if (p.state.load() == 2) unlink(p.path);
}

output_file::~output_file() { abandon(); }

bool output_file::fail(std::string* error, const std::string& what, int err) {
  if (error) *error = m_path + ": " + what + " (" + std::strerror(err) + ")";
  abandon();
  return false;
}

bool output_file::open(const std::string& path, std::string* error) {
  abandon();
  m_path = path == "-" ? "standard output" : path;
  if (path == "-") {
    m_fd = STDOUT_FILENO;
    m_in_place = true;
    m_close_fd = false;
    return true;
  }
  m_target = follow_links(path);
  struct stat st {};
  const bool exists = stat(m_target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return fail(error, "is a folder", EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    // Devices, FIFOs and sockets take the data where they are.
    m_fd = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) return fail(error, "cannot open for writing", errno);
    m_in_place = true;
    m_close_fd = true;
    return true;
  }

  const std::string folder = folder_of(m_target);
  struct stat dir {};
  if (stat(folder.c_str(), &dir) != 0) return fail(error, "cannot write into folder " + folder, errno);
  if (!S_ISDIR(dir.st_mode)) return fail(error, folder + " is not a folder", ENOTDIR);
  // A short name: it fits wherever the target's own name fits.
  std::string pattern = folder + "/.tmp-XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  m_fd = mkostemp(temp.data(), O_CLOEXEC);
  if (m_fd < 0) return fail(error, "cannot create a file in " + folder, errno);
  m_temp = temp.data();
  m_in_place = false;
  m_close_fd = true;
  m_slot = register_temp(m_temp);

  if (exists) {
    if (fchmod(m_fd, st.st_mode & 07777) != 0) return fail(error, "cannot keep the file's permissions", errno);
    // Only a privileged process can give a file away; otherwise the file stays the writer's.
    if (fchown(m_fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
      return fail(error, "cannot keep the file's owner", errno);
  } else if (fchmod(m_fd, 0666 & ~current_umask()) != 0) {
    return fail(error, "cannot set the file's permissions", errno);
  }
  return true;
}

bool output_file::write(const void* data, size_t size, std::string* error) {
  if (m_fd < 0) {
    if (error) *error = m_path + ": not open for writing";
    return false;
  }
  if (!write_all(m_fd, static_cast<const char*>(data), size)) return fail(error, "cannot write", errno);
  return true;
}

bool output_file::commit(std::string* error) {
  if (m_fd < 0) {
    if (error) *error = m_path + ": not open for writing";
    return false;
  }
  if (!m_in_place) {
    if (fsync(m_fd) != 0) return fail(error, "cannot write", errno);
  } else if (fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
    // Pipes and character devices cannot be synced; a real error still counts.
    return fail(error, "cannot write", errno);
  }
  const int fd = m_fd;
  m_fd = -1;
  if (m_close_fd && close(fd) != 0) return fail(error, "cannot write", errno);
  if (!m_in_place) {
    if (rename(m_temp.c_str(), m_target.c_str()) != 0) return fail(error, "cannot replace the file", errno);
    // The rename itself must reach the disk before the old content is gone for good.
    const int dir = ::open(folder_of(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
    release_temp(m_slot);
    m_slot = -1;
    m_temp.clear();
  }
  return true;
}

void output_file::abandon() {
  if (m_fd >= 0 && m_close_fd) close(m_fd);
  m_fd = -1;
  if (!m_temp.empty()) unlink(m_temp.c_str());
  m_temp.clear();
  release_temp(m_slot);
  m_slot = -1;
}

}  // namespace kova::core
