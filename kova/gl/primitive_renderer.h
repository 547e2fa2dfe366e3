#pragma once
// A retained list of 2D primitives kept in one interleaved vertex list. This layer knows
// nothing of GL objects; primitive_renderer_pipeline draws the list.
#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

namespace kova::gl {

// 0 draws solid lines; n > 0 draws dashes with stipple factor n where stippling exists.
using LineType = std::uint8_t;

// What the next draw has to send to GL.
enum class UpdateType : int {
  None = 0,    // nothing
  Values = 1,  // vertex values changed, same size
  Size = 2,    // primitives added or removed
};

struct PrimitiveData {
  std::uint32_t offset = 0;           // index in the vertex list of the first float
  GLenum primitive_type = GL_POINTS;  // GL draw mode
  std::int32_t vertices_count = 0;
  std::uint32_t texture = 0;          // GL texture name, 0 when untextured
  float size = 0.0f;                  // point size or line width
  LineType line_type = 0;
};

class primitive_renderer {
 public:
  // Floats per vertex: position x, y; texture coordinate u, v; colour r, g, b, a.
  static constexpr std::uint32_t VertexSize = 8;

  primitive_renderer() = default;
  primitive_renderer(const primitive_renderer&) = default;
  primitive_renderer& operator=(const primitive_renderer&) = delete;
  virtual ~primitive_renderer();
  // Deletes the GL objects of a drawing layer; nothing here.
  virtual void release();

  // Each add returns the new primitive's id, valid until clear().
  unsigned int add_point(const glm::vec2& pos, const glm::vec4& colour, float size = 1.0f);
  unsigned int add_points(const std::vector<glm::vec2>& pts, const glm::vec4& colour, float size = 1.0f);
  unsigned int add_line(const glm::vec2& p0, const glm::vec2& p1, const glm::vec4& colour, float width = 1.0f,
                        LineType line_type = 0);
  unsigned int add_line_strip(const std::vector<glm::vec2>& pts, const glm::vec4& colour, float width = 1.0f,
                              LineType line_type = 0);
  // Outline: p0, (p1.x, p0.y), p1, (p0.x, p1.y), p0.
  unsigned int add_rect(const glm::vec2& p0, const glm::vec2& p1, const glm::vec4& colour, float width = 1.0f,
                        LineType line_type = 0);
  unsigned int add_rect_filled(const glm::vec2& p0, const glm::vec2& p1, const glm::vec4& colour);
  // Textured, drawn white times the texture.
  unsigned int add_rect(const glm::vec2& p0, const glm::vec2& p1, const glm::vec2& uv0, const glm::vec2& uv1,
                        unsigned int texture);
  unsigned int add_triangle(const glm::vec2& p0, const glm::vec2& p1, const glm::vec2& p2, const glm::vec4& colour,
                            const glm::vec2& uv0 = glm::vec2(0.0f), const glm::vec2& uv1 = glm::vec2(0.0f),
                            const glm::vec2& uv2 = glm::vec2(0.0f));
  // A line p0 -> p1 and a head triangle at p1; returns the triangle's id.
  unsigned int add_arrow(const glm::vec2& p0, const glm::vec2& p1, const glm::vec4& colour, float width = 1.0f,
                         LineType line_type = 0);
  // A closed strip of `segments` vertices, the last on the first. Needs segments >= 2.
  unsigned int add_circle(const glm::vec2& centre, float radius, const glm::vec4& colour, float width = 1.0f,
                          LineType line_type = 0, unsigned int segments = 32);

  // In-place updates: the id must come from an add of the same kind and the number of
  // points must match; otherwise std::out_of_range or std::invalid_argument is thrown.
  void update_point(unsigned int id, const glm::vec2& pos, const glm::vec4& colour, float size = 1.0f);
  void update_points(unsigned int id, const std::vector<glm::vec2>& pts, const glm::vec4& colour, float size = 1.0f);
  void update_line(unsigned int id, const glm::vec2& p0, const glm::vec2& p1, const glm::vec4& colour,
                   float width = 1.0f, LineType line_type = 0);
  void update_line_strip(unsigned int id, const std::vector<glm::vec2>& pts, const glm::vec4& colour,
                         float width = 1.0f, LineType line_type = 0);
  // For textured or filled rectangles: new positions and texture coordinates, colour
  // white, and the texture replaced unless `texture` is 0.
  void update_rect(unsigned int id, const glm::vec2& p0, const glm::vec2& p1, const glm::vec2& uv0,
                   const glm::vec2& uv1, unsigned int texture = 0);

  PrimitiveData& get_primitive(unsigned int id);
  const PrimitiveData& get_primitive(unsigned int id) const;

  // Empties the primitive and vertex lists.
  void clear();
  // Draws every primitive with the matrix a * b; nothing at all when the list is empty.
  void draw(const glm::mat4& a, const glm::mat4& b);

  const std::vector<float>& vertices() const { return m_vertices; }
  const std::vector<PrimitiveData>& primitives() const { return m_data; }
  UpdateType pending_update() const { return m_update; }

 protected:
  virtual void draw_impl(const glm::mat4& a, const glm::mat4& b);
  virtual void rebuild_impl(UpdateType update);

  std::vector<float> m_vertices;
  std::vector<PrimitiveData> m_data;
  UpdateType m_update = UpdateType::None;

 private:
  unsigned int add(GLenum mode, std::int32_t count, unsigned int texture, float size, LineType line_type);
  void push(const glm::vec2& pos, const glm::vec2& uv, const glm::vec4& colour);
  void write(std::uint32_t at, const glm::vec2& pos, const glm::vec2& uv, const glm::vec4& colour);
  PrimitiveData& checked(unsigned int id, GLenum mode, const char* mode_check, std::size_t count, const char* op);
};

}  // namespace kova::gl
