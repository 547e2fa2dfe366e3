/*
 * Collects 2D points, lines, outlines, filled shapes and textured quads as one flat float list
 * plus one record per primitive. The add methods, directly or through one another, call add to
 * record where a primitive begins and then push exactly the number of vertices announced. The
 * update methods go through checked first and then overwrite the same floats in place with write.
 * Both paths mark the change in m_update, which draw passes to rebuild_impl before it calls
 * draw_impl; a subclass overrides these two hooks to reach GL.
 */
#include <GL/glew.h>

#include "kova/gl/primitive_renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace kova::gl {

namespace {

// Stored for untextured shapes so that their vertices keep the same eight-float layout as textured
// ones.
const glm::vec2 k_no_uv(0.0f, 0.0f);
// The vertex colour multiplies the texture, so white leaves the texels unchanged.
const glm::vec4 k_white(1.0f, 1.0f, 1.0f, 1.0f);

}  // namespace

// Does not call release(): a virtual call made here could no longer reach a subclass, so a
// subclass that owns GL objects has to release them in its own destructor.
primitive_renderer::~primitive_renderer() = default;

void primitive_renderer::release() {}

// The empty hooks let the base class be used without a GL context, as a list that can be filled
// and inspected.
void primitive_renderer::draw_impl(const glm::mat4&, const glm::mat4&) {}

void primitive_renderer::rebuild_impl(UpdateType) {}

// Must run before the primitive's first push, because the offset is the current end of the vertex
// list. After a single two-vertex line, for example, the next primitive gets offset 2 * 8 = 16 and
// id 1. The caller then has to push exactly `count` vertices, or the offsets and counts stop
// describing the list.
unsigned int primitive_renderer::add(GLenum mode, std::int32_t count, unsigned int texture, float size,
                                     LineType line_type) {
  PrimitiveData pd;
  pd.offset = static_cast<std::uint32_t>(m_vertices.size());
  pd.primitive_type = mode;
  pd.vertices_count = count;
  pd.texture = texture;
  pd.size = size;
  pd.line_type = line_type;
  m_data.push_back(pd);
  m_update = UpdateType::Size;
  // The id is an index into m_data. Records are only appended until clear(), so earlier ids keep
  // their meaning.
  return static_cast<unsigned int>(m_data.size() - 1);
}

// Appends one vertex of VertexSize floats; the order here has to match write and the attribute
// offsets used for drawing.
void primitive_renderer::push(const glm::vec2& pos, const glm::vec2& uv, const glm::vec4& colour) {
  m_vertices.insert(m_vertices.end(), {pos.x, pos.y, uv.x, uv.y, colour.r, colour.g, colour.b, colour.a});
}

// `at` is an index in floats, not in vertices. There is no range check here, so callers take the
// offset from a record that checked has accepted.
void primitive_renderer::write(std::uint32_t at, const glm::vec2& pos, const glm::vec2& uv, const glm::vec4& colour) {
  float* v = m_vertices.data() + at;
  v[0] = pos.x;
  v[1] = pos.y;
  v[2] = uv.x;
  v[3] = uv.y;
  v[4] = colour.r;
  v[5] = colour.g;
  v[6] = colour.b;
  v[7] = colour.a;
}

unsigned int primitive_renderer::add_point(const glm::vec2& pos, const glm::vec4& colour, float size) {
  const unsigned int id = add(GL_POINTS, 1, 0, size, 0);
  push(pos, k_no_uv, colour);
  return id;
}

unsigned int primitive_renderer::add_points(const std::vector<glm::vec2>& pts, const glm::vec4& colour, float size) {
  // An empty vector still yields a primitive and an id, with zero vertices; the next primitive
  // then gets the same offset.
  const unsigned int id = add(GL_POINTS, static_cast<std::int32_t>(pts.size()), 0, size, 0);
  for (const auto& p : pts) push(p, k_no_uv, colour);
  return id;
}

unsigned int primitive_renderer::add_line(const glm::vec2& p0, const glm::vec2& p1, const glm::vec4& colour,
                                          float width, LineType line_type) {
  const unsigned int id = add(GL_LINES, 2, 0, width, line_type);
  push(p0, k_no_uv, colour);
  push(p1, k_no_uv, colour);
  return id;
}

unsigned int primitive_renderer::add_line_strip(const std::vector<glm::vec2>& pts, const glm::vec4& colour,
                                                float width, LineType line_type) {
  const unsigned int id = add(GL_LINE_STRIP, static_cast<std::int32_t>(pts.size()), 0, width, line_type);
  for (const auto& p : pts) push(p, k_no_uv, colour);
  return id;
}

unsigned int primitive_renderer::add_rect(const glm::vec2& p0, const glm::vec2& p1, const glm::vec4& colour,
                                          float width, LineType line_type) {
  // Four corners need five vertices, since a line strip closes only if its first point is
  // repeated.
  const unsigned int id = add(GL_LINE_STRIP, 5, 0, width, line_type);
  push(p0, k_no_uv, colour);
  push({p1.x, p0.y}, k_no_uv, colour);
  push(p1, k_no_uv, colour);
  push({p0.x, p1.y}, k_no_uv, colour);
  push(p0, k_no_uv, colour);
  return id;
}

unsigned int primitive_renderer::add_rect_filled(const glm::vec2& p0, const glm::vec2& p1, const glm::vec4& colour) {
  const unsigned int id = add(GL_TRIANGLE_STRIP, 4, 0, 0.0f, 0);
  // Strip order zigzags instead of going round the edge: vertices 0, 1, 2 form one triangle and 1,
  // 2, 3 the other, sharing the diagonal. Going round the edge, as the outline does, would not
  // fill the rectangle.
  push(p0, k_no_uv, colour);
  push({p1.x, p0.y}, k_no_uv, colour);
  push({p0.x, p1.y}, k_no_uv, colour);
  push(p1, k_no_uv, colour);
  return id;
}

unsigned int primitive_renderer::add_rect(const glm::vec2& p0, const glm::vec2& p1, const glm::vec2& uv0,
                                          const glm::vec2& uv1, unsigned int texture) {
  const unsigned int id = add(GL_TRIANGLE_STRIP, 4, texture, 0.0f, 0);
  // Each corner takes its u from the same side as its x and its v from the same side as its y, so
  // swapping the v values of uv0 and uv1 flips the image vertically.
  push(p0, uv0, k_white);
  push({p1.x, p0.y}, {uv1.x, uv0.y}, k_white);
  push({p0.x, p1.y}, {uv0.x, uv1.y}, k_white);
  push(p1, uv1, k_white);
  return id;
}

unsigned int primitive_renderer::add_triangle(const glm::vec2& p0, const glm::vec2& p1, const glm::vec2& p2,
                                              const glm::vec4& colour, const glm::vec2& uv0, const glm::vec2& uv1,
                                              const glm::vec2& uv2) {
  const unsigned int id = add(GL_TRIANGLES, 3, 0, 0.0f, 0);
  push(p0, uv0, colour);
  push(p1, uv1, colour);
  push(p2, uv2, colour);
  return id;
}

unsigned int primitive_renderer::add_arrow(const glm::vec2& p0, const glm::vec2& p1, const glm::vec4& colour,
                                           float width, LineType line_type) {
  const glm::vec2 delta = p1 - p0;
  const float length = glm::length(delta);
  // A zero-length arrow has no direction: its head collapses onto p1 instead of NaN.
  const glm::vec2 dir = length > 0.0f ? delta / length : glm::vec2(0.0f);
  // The head is a fifth of the arrow's length, capped at 0.02, and half as wide as it is long.
  // Both caps take effect from length 0.1: a length of 0.05 gives a head of 0.01 by 0.005, a
  // length of 1 gives 0.02 by 0.01.
  const float head_length = std::min(0.02f, 0.2f * length);
  const float head_width = std::min(0.01f, 0.1f * length);
  const glm::vec2 base = p1 - head_length * dir;
  // Perpendicular to dir and half a head width long. From (0, 0) to (1, 0) the base is (0.98, 0)
  // and the normal (0, -0.005), so the head's rear corners lie at y = -0.005 and y = 0.005.
  const glm::vec2 normal(0.5f * head_width * dir.y, -0.5f * head_width * dir.x);
  // The line is added first, so its id is one less than the returned one; update_line needs that
  // smaller id.
  add_line(p0, p1, colour, width, line_type);
  return add_triangle(p1, base + normal, base - normal, colour, {0.0f, 0.0f}, {1.0f, 1.0f}, {1.0f, 1.0f});
}

unsigned int primitive_renderer::add_circle(const glm::vec2& centre, float radius, const glm::vec4& colour,
                                            float width, LineType line_type, unsigned int segments) {
  // The angle step divides by segments - 1; fewer than two vertices cannot close a strip.
  if (segments < 2) {
    // Thrown before add, so a refused circle leaves the list unchanged.
    throw std::invalid_argument("primitive_renderer::add_circle: segments>=2: Vertices count mismatch (got " +
                                std::to_string(segments) + ")");
  }
  const unsigned int id = add(GL_LINE_STRIP, static_cast<std::int32_t>(segments), 0, width, line_type);
  const float two_pi = 2.0f * std::numbers::pi_v<float>;
  for (unsigned int i = 0; i < segments; ++i) {
    // Dividing by segments - 1 puts the last vertex at a full turn, on top of the first. With 5
    // segments the angles are 0, 90, 180, 270 and 360 degrees, which draws four sides.
    const float a = static_cast<float>(i) * two_pi / static_cast<float>(segments - 1);
    push(centre + radius * glm::vec2(std::cos(a), std::sin(a)), k_no_uv, colour);
  }
  return id;
}

// Common gate of the update methods: it tests the id, then the draw mode, then the vertex count,
// and throws before anything is changed. Only the GL mode is compared, so a rectangle outline or a
// circle also passes as a line strip.
PrimitiveData& primitive_renderer::checked(unsigned int id, GLenum mode, const char* mode_check, std::size_t count,
                                           const char* op) {
  const std::string where = std::string("primitive_renderer::") + op + ": ";
  if (id >= m_data.size()) {
    throw std::out_of_range(where + "pd_id<m_data.size(): Out of range (id " + std::to_string(id) + ", " +
                            std::to_string(m_data.size()) + " primitives)");
  }
  PrimitiveData& pd = m_data[id];
  if (pd.primitive_type != mode) throw std::invalid_argument(where + mode_check + ": Wrong primitive type");
  // The equal count bounds the callers' writes, and the second test keeps the range inside the
  // list: a line at offset 16 ends at 16 + 2 * 8 = 32, so at least 32 floats must exist.
  if (static_cast<std::size_t>(pd.vertices_count) != count ||
      pd.offset + static_cast<std::size_t>(pd.vertices_count) * VertexSize > m_vertices.size()) {
    throw std::invalid_argument(where + "(pd.offset+pd.vertices_count*VertexSize)<=m_vertices.size(): " +
                                "Vertices count mismatch (primitive has " + std::to_string(pd.vertices_count) +
                                ", got " + std::to_string(count) + ")");
  }
  return pd;
}

void primitive_renderer::update_point(unsigned int id, const glm::vec2& pos, const glm::vec4& colour, float size) {
  PrimitiveData& pd = checked(id, GL_POINTS, "pd.primitive_type==GL_POINTS", 1, "update_point");
  pd.size = size;
  write(pd.offset, pos, k_no_uv, colour);
  // This may replace a pending Size; the pipeline's rebuild_impl compares byte counts as well, so
  // newly added primitives still get uploaded.
  m_update = UpdateType::Values;
}

void primitive_renderer::update_points(unsigned int id, const std::vector<glm::vec2>& pts, const glm::vec4& colour,
                                       float size) {
  PrimitiveData& pd = checked(id, GL_POINTS, "pd.primitive_type==GL_POINTS", pts.size(), "update_points");
  pd.size = size;
  // Point i starts i * 8 floats after the primitive's offset, so point 3 starts at offset + 24.
  for (std::size_t i = 0; i < pts.size(); ++i) write(pd.offset + i * VertexSize, pts[i], k_no_uv, colour);
  m_update = UpdateType::Values;
}

void primitive_renderer::update_line(unsigned int id, const glm::vec2& p0, const glm::vec2& p1,
                                     const glm::vec4& colour, float width, LineType line_type) {
  PrimitiveData& pd = checked(id, GL_LINES, "pd.primitive_type==GL_LINES", 2, "update_line");
  pd.size = width;
  pd.line_type = line_type;
  write(pd.offset, p0, k_no_uv, colour);
  write(pd.offset + VertexSize, p1, k_no_uv, colour);
  m_update = UpdateType::Values;
}

void primitive_renderer::update_line_strip(unsigned int id, const std::vector<glm::vec2>& pts,
                                           const glm::vec4& colour, float width, LineType line_type) {
  // To move an outline or a circle through here, pass its closing point too: five points for a
  // rectangle outline, `segments` points for a circle.
  PrimitiveData& pd =
      checked(id, GL_LINE_STRIP, "pd.primitive_type==GL_LINE_STRIP", pts.size(), "update_line_strip");
  pd.size = width;
  pd.line_type = line_type;
  for (std::size_t i = 0; i < pts.size(); ++i) write(pd.offset + i * VertexSize, pts[i], k_no_uv, colour);
  m_update = UpdateType::Values;
}

void primitive_renderer::update_rect(unsigned int id, const glm::vec2& p0, const glm::vec2& p1, const glm::vec2& uv0,
                                     const glm::vec2& uv1, unsigned int texture) {
  PrimitiveData& pd = checked(id, GL_TRIANGLE_STRIP, "pd.primitive_type==GL_TRIANGLE_STRIP", 4, "update_rect");
  // Zero means "keep the current texture", so a texture cannot be removed through this call.
  if (texture != 0) pd.texture = texture;
  write(pd.offset, p0, uv0, k_white);
  write(pd.offset + VertexSize, {p1.x, p0.y}, {uv1.x, uv0.y}, k_white);
  write(pd.offset + 2 * VertexSize, {p0.x, p1.y}, {uv0.x, uv1.y}, k_white);
  write(pd.offset + 3 * VertexSize, p1, uv1, k_white);
  m_update = UpdateType::Values;
}

// The reference points into m_data, and a later add may reallocate that vector, so keep the id
// rather than the reference. Size, line type and texture are read from the record at draw time and
// need no new upload when changed here.
PrimitiveData& primitive_renderer::get_primitive(unsigned int id) {
  if (id >= m_data.size()) {
    throw std::out_of_range("primitive_renderer::get_primitive: pd_id<m_data.size(): Out of range (id " +
                            std::to_string(id) + ", " + std::to_string(m_data.size()) + " primitives)");
  }
  return m_data[id];
}

const PrimitiveData& primitive_renderer::get_primitive(unsigned int id) const {
  // Casting const away is sound because the other overload modifies nothing, and the result is
  // const again for the caller.
  return const_cast<primitive_renderer*>(this)->get_primitive(id);
}

// Ids start again at 0 afterwards, so an old id may then name a different primitive.
void primitive_renderer::clear() {
  m_vertices.clear();
  m_data.clear();
  m_update = UpdateType::Size;
}

void primitive_renderer::draw(const glm::mat4& a, const glm::mat4& b) {
  // Returning here skips rebuild_impl as well, so an empty list causes no upload.
  if (m_data.empty()) return;
  // The pending state stays as it is: the editor rebuilds its lists every frame anyway.
  if (m_update != UpdateType::None) rebuild_impl(m_update);
  draw_impl(a, b);
}

}  // namespace kova::gl
