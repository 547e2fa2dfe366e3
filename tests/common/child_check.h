#pragma once
// Checks that need a process of their own: one that runs without root rights, or one
// whose folder is a tiny file system that fills up. The check runs in a forked child and
// reports back over a pipe; the parent turns the report into test failures or a skip.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace lmb_test {

// What the check in the child hands back.
class ChildReport {
 public:
  explicit ChildReport(int fd) : m_fd(fd) {}
  void fail(const std::string& what) { send('F', what); }
  // The check cannot run here; the parent skips with this reason.
  [[noreturn]] void skip(const std::string& why) {
    send('S', why);
    _exit(0);
  }
  void expect(bool ok, const std::string& what) {
    if (!ok) fail(what);
  }

 private:
  void send(char kind, const std::string& text) {
    std::string line = std::string(1, kind) + text;
    for (char& c : line)
      if (c == '\n') c = ' ';
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = write(m_fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(3);
      p += n;
      left -= std::size_t(n);
    }
  }
  int m_fd;
};

// Runs `check` in a forked child and reports its result in this test: each failure it
// reports fails the test, and a child that crashes or exits otherwise fails it. Returns
// the reason when the check skipped itself, for GTEST_SKIP; empty when it ran.
inline std::string run_in_child(const std::function<void(ChildReport&)>& check) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return {};
  }
  if (pid == 0) {
    close(fds[0]);
    ChildReport report(fds[1]);
    check(report);
    std::fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, std::size_t(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the check's child process ended with status " << status << " (see its output above)";
  std::string skip;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (!line.empty() && line[0] == 'F') ADD_FAILURE() << line.substr(1);
    if (!line.empty() && line[0] == 'S') skip = line.substr(1);
    start = end + 1;
  }
  return skip;
}

// In the child: drops root rights for good, becoming the user nobody, who must then still
// reach the check's folder `dir` (a TempHome made with HomeIn::kReachableByAnyone). A
// process that does not run as root keeps its rights, which are already ordinary.
inline void drop_root(ChildReport& report, const std::string& dir) {
  if (geteuid() == 0) {
    constexpr uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
      report.skip(std::string("cannot drop root rights: ") + std::strerror(errno));
    if (setuid(0) == 0) report.fail("root rights came back after dropping them");
  }
  // Otherwise every check below would fail for this one reason, or pass for it.
  if (access(dir.c_str(), X_OK) != 0) {
    report.fail(dir + ": the check's folder cannot be reached without root rights (" + std::strerror(errno) + ")");
    _exit(0);
  }
}

// In the child: makes `dir` a fresh tmpfs of `bytes` bytes, visible only to this child
// (a private mount namespace). Skips where namespaces or mounts are not allowed.
inline void mount_small_tmpfs(ChildReport& report, const std::string& dir, std::size_t bytes) {
  if (unshare(CLONE_NEWNS) != 0)
    report.skip(std::string("no private mount namespace (unshare): ") + std::strerror(errno));
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    report.skip(std::string("cannot make the mounts private: ") + std::strerror(errno));
  const std::string options = "size=" + std::to_string(bytes);
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    report.skip(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
}

// In the child: fills the file system of `dir` until no byte is left, with a file that
// stays there.
inline void fill_up(ChildReport& report, const std::string& dir) {
  const std::string path = dir + "/filler";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) report.skip("cannot create " + path + ": " + std::strerror(errno));
  const std::string block(4096, 'x');
  for (;;) {
    const ssize_t n = write(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != ENOSPC) report.skip("cannot fill " + dir + ": " + std::strerror(errno));
    if (n <= 0) break;
  }
  // Single bytes use up the last partial block.
  while (write(fd, "x", 1) == 1) {
  }
  close(fd);
}

}  // namespace lmb_test
