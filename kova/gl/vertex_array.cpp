#include <GL/glew.h>

#include "kova/gl/vertex_array.h"

#include "kova/gl/glsl_utils.h"

namespace kova::gl {

vertex_array::vertex_array() {
  // Below GLSL 3.30 the context is a legacy one: there the core names come from
  // ARB_vertex_array_object when it is offered, else the APPLE extension serves.
  const bool legacy = glsl_utils::version() < glsl_utils::GLSL_3_30;
  if (glGenVertexArrays != nullptr) {
    m_api = api::core;
    glGenVertexArrays(1, &m_id);
  } else if (legacy && glGenVertexArraysAPPLE != nullptr) {
    m_api = api::apple;
    glGenVertexArraysAPPLE(1, &m_id);
  } else {
    m_api = api::none;
  }
}

vertex_array::~vertex_array() { release(); }

void vertex_array::bind() const {
  if (m_api == api::apple) {
    glBindVertexArrayAPPLE(m_id);
  } else if (m_api == api::core) {
    glBindVertexArray(m_id);
  }
}

void vertex_array::unbind() const {
  if (m_api == api::apple) {
    glBindVertexArrayAPPLE(0);
  } else if (m_api == api::core) {
    glBindVertexArray(0);
  }
}

void vertex_array::bind_attribute(unsigned int index, const vertex_buffer& buffer, unsigned int type,
                                  unsigned int components, unsigned int stride, intptr_t offset) {
  bind();
  buffer.bind();
  glEnableVertexAttribArray(index);
  glVertexAttribPointer(index, static_cast<GLint>(components), type, GL_FALSE, static_cast<GLsizei>(stride),
                        reinterpret_cast<const void*>(offset));
  m_enabled.insert(index);
}

void vertex_array::disable_all_attribs() {
  // Enabled state belongs to the array object, so it must be bound to be changed.
  if (!m_enabled.empty()) bind();
  for (const unsigned int index : m_enabled) glDisableVertexAttribArray(index);
  m_enabled.clear();
}

void vertex_array::release() {
  if (m_id != 0) {
    if (m_api == api::apple) {
      glDeleteVertexArraysAPPLE(1, &m_id);
    } else {
      glDeleteVertexArrays(1, &m_id);
    }
    m_id = 0;
  }
  m_enabled.clear();
}

}  // namespace kova::gl
