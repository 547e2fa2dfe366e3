#pragma once
// Draws a primitive_renderer's list with one shader program, one vertex buffer and one
// vertex array. Construction builds (or takes) the shader, so it needs a current GL
// context; the buffer and array are made at the first draw.
#include <cstddef>
#include <memory>

#include "kova/gl/primitive_renderer.h"
#include "kova/gl/shader.h"
#include "kova/gl/vertex_array.h"
#include "kova/gl/vertex_buffer.h"

namespace kova::gl {

class primitive_renderer_pipeline : public primitive_renderer {
 public:
  // Builds its own shader (GLSL 3.30, falling back to 1.20).
  primitive_renderer_pipeline();
  // Draws with a shader that others may share.
  explicit primitive_renderer_pipeline(std::shared_ptr<kova::gl::shader> shared);
  // Copies the primitive list and shares the other pipeline's shader.
  primitive_renderer_pipeline(const primitive_renderer_pipeline& other);
  ~primitive_renderer_pipeline() override;

  // Deletes the vertex buffer and array, and the program unless another pipeline still
  // shares it. Safe to call more than once; a later draw makes new buffers.
  void release() override;

  const std::shared_ptr<kova::gl::shader>& get_shader() const { return m_shader; }
  bool shares_shader() const { return m_shared_shader; }
  bool stipple_allowed() const { return m_allow_stipple; }
  const float* line_width_range() const { return m_line_width_range; }

 protected:
  void draw_impl(const glm::mat4& a, const glm::mat4& b) override;
  void rebuild_impl(UpdateType update) override;

  std::shared_ptr<kova::gl::shader> m_shader;
  bool m_shared_shader = false;
  std::unique_ptr<vertex_buffer> m_buffer;
  std::unique_ptr<vertex_array> m_array;
  // Bytes the buffer holds, to know when an in-place update no longer fits.
  std::size_t m_buffer_bytes = 0;
  int m_attr_position = -1;
  int m_attr_texcoord = -1;
  int m_attr_colour = -1;
  int m_uniform_mvp = -1;
  int m_uniform_image = -1;
  int m_uniform_use_texture = -1;
  float m_line_width_range[2] = {1.0f, 1.0f};
  bool m_allow_stipple = false;

 private:
  void query_locations();
};

}  // namespace kova::gl
