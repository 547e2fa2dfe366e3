#pragma once
// One output file written so that nothing the user had is lost:
// - a regular file (or a new one) is written to a temporary file in the folder of the file
//   itself, flushed to disk and renamed over it only when complete, keeping its permissions
//   and owner; a failure leaves the old file as it was and no temporary file;
// - a symbolic link stays a link: the file it points to gets the new content;
// - anything that is not a regular file (a device, a FIFO, a socket, standard output as "-")
//   is written in place and never renamed over.
#include <string>

namespace kova::core {

class output_file {
 public:
  output_file() = default;
  ~output_file();  // abandons an output that was not committed
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // Prepares `path` for writing. False with `error` set ("<path>: <problem>") when it cannot be.
  bool open(const std::string& path, std::string* error = nullptr);
  // Appends bytes; every short or failed write is an error.
  bool write(const void* data, size_t size, std::string* error = nullptr);
  // Finishes the file: flushed to disk, closed and (for a regular file) renamed into place.
  bool commit(std::string* error = nullptr);
  // Drops what was written: the temporary file is removed, the old file stays.
  void abandon();

  bool is_open() const { return m_fd >= 0; }
  // True when the output is written in place (device, FIFO, socket, standard output).
  bool in_place() const { return m_in_place; }
  // The output as messages name it.
  const std::string& path() const { return m_path; }

 private:
  bool fail(std::string* error, const std::string& what, int err);

  std::string m_path;    // as the caller named it
  std::string m_target;  // the file that gets the content, links followed
  std::string m_temp;    // empty when written in place
  int m_fd = -1;
  bool m_in_place = false;
  bool m_close_fd = true;
  int m_slot = -1;
};

// The file a path names after following symbolic links (also a link whose target does not
// exist yet). Relative links are taken from the folder of the link.
std::string follow_links(const std::string& path);

// True when both paths name the same existing file (same device and inode, links followed);
// "-" stands for standard input (`a`) and standard output (`b`).
bool same_file(const std::string& a, const std::string& b);

// Removes the temporary files of outputs still being written. Safe to call from a signal
// handler: an interrupted program leaves no hidden files behind.
void remove_pending_temp_files() noexcept;

}  // namespace kova::core
