#pragma once
// Owning wrapper of a GL buffer used as vertex (array) buffer. Needs a current context.
#include <cstddef>
#include <vector>

namespace kova::gl {

class vertex_buffer {
 public:
  // Generates a buffer name without storage.
  vertex_buffer();
  // Generates, binds as the array buffer and fills.
  vertex_buffer(const std::vector<float>& data, unsigned int usage);
  vertex_buffer(const void* data, size_t bytes, unsigned int usage);
  ~vertex_buffer();
  vertex_buffer(const vertex_buffer&) = delete;
  vertex_buffer& operator=(const vertex_buffer&) = delete;

  void bind() const;
  // Binds and (re)allocates the storage with `bytes` of `data` (null: no contents).
  void data(const void* data, size_t bytes, unsigned int usage);
  // Binds and overwrites `bytes` at `offset`.
  void sub_data(const void* data, size_t offset, size_t bytes);
  // Binds and reads `bytes` at `offset` back into `out`.
  void get_sub_data(void* out, size_t offset, size_t bytes) const;
  // Deletes the buffer; safe to call more than once.
  void release();

  unsigned int id() const { return m_id; }
  operator unsigned int() const { return m_id; }

 private:
  unsigned int m_id = 0;
};

}  // namespace kova::gl
