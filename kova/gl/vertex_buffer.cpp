/*
 * Holds one GL buffer name and moves bytes in and out of it. Filling, overwriting and reading back
 * first bind the buffer to GL_ARRAY_BUFFER and leave it bound, replacing the caller's binding.
 */
#include <GL/glew.h>

#include "kova/gl/vertex_buffer.h"

namespace kova::gl {

vertex_buffer::vertex_buffer() { glGenBuffers(1, &m_id); }

vertex_buffer::vertex_buffer(const std::vector<float>& values, unsigned int usage) : vertex_buffer() {
  // The size is in bytes: three floats give 12.
  data(values.empty() ? nullptr : values.data(), values.size() * sizeof(float), usage);
}

vertex_buffer::vertex_buffer(const void* values, size_t bytes, unsigned int usage) : vertex_buffer() {
  data(values, bytes, usage);
}

vertex_buffer::~vertex_buffer() { release(); }

void vertex_buffer::bind() const { glBindBuffer(GL_ARRAY_BUFFER, m_id); }

void vertex_buffer::data(const void* values, size_t bytes, unsigned int usage) {
  bind();
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), values, usage);
}

// Needs storage already allocated by data(); offset + bytes must not exceed its size, or GL raises
// an error and writes nothing.
void vertex_buffer::sub_data(const void* values, size_t offset, size_t bytes) {
  bind();
  glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), values);
}

void vertex_buffer::get_sub_data(void* out, size_t offset, size_t bytes) const {
  bind();
  glGetBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), out);
}

void vertex_buffer::release() {
  if (m_id != 0) {
    glDeleteBuffers(1, &m_id);
    m_id = 0;
  }
}

}  // namespace kova::gl
