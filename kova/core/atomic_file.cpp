#include "kova/core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kova::core {

namespace {

bool fail(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + std::strerror(err);
  return false;
}

}  // namespace

bool write_file_atomically(const std::string& path, const std::string& content, std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return fail(error, "not a file name", EISDIR);

  std::string temp_template = folder + "/." + name + ".tmp-XXXXXX";
  std::vector<char> temp(temp_template.begin(), temp_template.end());
  temp.push_back('\0');
  const int fd = mkstemp(temp.data());
  if (fd < 0) return fail(error, "cannot create a temporary file in " + folder, errno);

  // Keep the permissions of the file being replaced; a new file gets the usual 0666 & ~umask.
  struct stat existing {};
  mode_t mode;
  if (stat(path.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);

  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      unlink(temp.data());
      return fail(error, "cannot write " + path, err);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    const int err = errno;
    unlink(temp.data());
    return fail(error, "cannot write " + path, err);
  }
  if (rename(temp.data(), path.c_str()) != 0) {
    const int err = errno;
    unlink(temp.data());
    return fail(error, "cannot replace " + path, err);
  }
  return true;
}

}  // namespace kova::core
