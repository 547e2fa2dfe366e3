/*
 * Draws the primitive list through one shader program, fed from a single interleaved vertex
 * buffer. Constructors obtain the shader and look up its locations; rebuild_impl copies the float
 * list into the buffer, and draw_impl then walks the records and issues one draw call for each.
 * Shader sources for two GLSL versions use the same attribute and uniform names, so the code after
 * construction does not depend on which one was built. Copies share the program but own separate
 * buffers, and calls that reach GL need its context to be current.
 */
#include <GL/glew.h>

#include "kova/gl/primitive_renderer_pipeline.h"

#include <algorithm>

#include "kova/core/log.h"
#include "kova/gl/glsl_utils.h"

namespace kova::gl {

namespace {

using kova::core::log;

// The input and uniform names are looked up as strings in query_locations; renaming one here means
// renaming it there and in the 1.20 sources.
const char* const k_vertex_330 = R"(#version 330 core
in vec2 vertexPosition_modelspace;
in vec2 texcoord;
in vec4 rgb;
uniform mat4 MVP;
out vec2 frag_texcoord;
out vec4 frag_colour;
void main() {
  gl_Position = MVP * vec4(vertexPosition_modelspace, 0.0, 1.0);
  frag_texcoord = texcoord;
  frag_colour = rgb;
}
)";

// With use_texture false the sampled value is not used, so untextured primitives show their plain
// vertex colour.
const char* const k_fragment_330 = R"(#version 330 core
in vec2 frag_texcoord;
in vec4 frag_colour;
uniform sampler2D image;
uniform bool use_texture;
out vec4 colour;
void main() {
  colour = use_texture ? texture(image, frag_texcoord) * frag_colour : frag_colour;
}
)";

// Same mathematics in the older syntax, where attribute and varying stand in for in and out.
const char* const k_vertex_120 = R"(#version 120
attribute vec2 vertexPosition_modelspace;
attribute vec2 texcoord;
attribute vec4 rgb;
uniform mat4 MVP;
varying vec2 frag_texcoord;
varying vec4 frag_colour;
void main() {
  gl_Position = MVP * vec4(vertexPosition_modelspace, 0.0, 1.0);
  frag_texcoord = texcoord;
  frag_colour = rgb;
}
)";

const char* const k_fragment_120 = R"(#version 120
varying vec2 frag_texcoord;
varying vec4 frag_colour;
uniform sampler2D image;
uniform bool use_texture;
void main() {
  gl_FragColor = use_texture ? texture2D(image, frag_texcoord) * frag_colour : frag_colour;
}
)";

// 8 floats of 4 bytes make 32 bytes from one vertex to the next.
constexpr GLsizei k_stride = primitive_renderer::VertexSize * sizeof(float);
// Bits alternate between off and on, and glLineStipple repeats each bit by its factor: line type 3
// gives 3 pixels off, then 3 on.
constexpr GLushort k_stipple_pattern = 0xAAAA;

}  // namespace

primitive_renderer_pipeline::primitive_renderer_pipeline() : m_shader(std::make_shared<kova::gl::shader>()) {
  const auto level = glsl_utils::version();
  const shader_version built = m_shader->load_shaders_string(
      k_vertex_330, k_fragment_330, "primitive_renderer.330", k_vertex_120, k_fragment_120, "primitive_renderer.120");
  if (built != SHADER_NONE) {
    log()->debug("PrimitiveRenderer: Shaders loaded in version {}, supported GLSL: {}", shader::version_str(built),
                 glsl_utils::version_name(level));
    // Stippling belongs to the old fixed-function state that core profiles dropped, so dashes are
    // enabled only when the 1.20 program was the one built.
    m_allow_stipple = built == SHADER_120;
  } else {
    log()->debug("PrimitiveRenderer: Cannot init shaders, supported GLSL: {}", glsl_utils::version_name(level));
  }
  // Has to follow the build, since locations exist only in a linked program. After a failed build
  // the lookups give -1, which draw_impl and set_uniform skip.
  query_locations();
}

primitive_renderer_pipeline::primitive_renderer_pipeline(std::shared_ptr<kova::gl::shader> shared)
    : m_shader(std::move(shared)), m_shared_shader(true) {
  // A null pointer is replaced by an empty shader, so m_shader can be dereferenced everywhere.
  if (!m_shader) m_shader = std::make_shared<kova::gl::shader>();
  // The version a passed-in shader was built with is not known here, so the context's GLSL level
  // decides about dashes.
  m_allow_stipple = glsl_utils::version() < glsl_utils::GLSL_3_30;
  query_locations();
}

// Locations can be copied because both objects use the same program. The buffer, the array and
// m_buffer_bytes are left at their defaults, so the two objects never upload into each other's
// buffer.
primitive_renderer_pipeline::primitive_renderer_pipeline(const primitive_renderer_pipeline& other)
    : primitive_renderer(other),
      m_shader(other.m_shader),
      m_shared_shader(true),
      m_attr_position(other.m_attr_position),
      m_attr_texcoord(other.m_attr_texcoord),
      m_attr_colour(other.m_attr_colour),
      m_uniform_mvp(other.m_uniform_mvp),
      m_uniform_image(other.m_uniform_image),
      m_uniform_use_texture(other.m_uniform_use_texture),
      m_line_width_range{other.m_line_width_range[0], other.m_line_width_range[1]},
      m_allow_stipple(other.m_allow_stipple) {
  // The copy owns no buffer yet: its first draw uploads the copied list.
  if (!m_data.empty()) m_update = UpdateType::Size;
}

// The qualified name states that this class's version runs; virtual dispatch would not reach a
// further subclass from a destructor anyway.
primitive_renderer_pipeline::~primitive_renderer_pipeline() { primitive_renderer_pipeline::release(); }

void primitive_renderer_pipeline::query_locations() {
  glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, m_line_width_range);
  // A forward-compatible context rejects any width above 1 whatever range it reports.
  if (glsl_utils::version() >= glsl_utils::GLSL_1_30) {
    GLint flags = 0;
    // Context flags came with GL 3.0, the version that pairs with GLSL 1.30, hence the version
    // test around this query.
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    if (flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) {
      m_line_width_range[0] = std::min(m_line_width_range[0], 1.0f);
      m_line_width_range[1] = std::min(m_line_width_range[1], 1.0f);
    }
  }
  m_attr_position = m_shader->attrib_location("vertexPosition_modelspace");
  m_attr_texcoord = m_shader->attrib_location("texcoord");
  m_attr_colour = m_shader->attrib_location("rgb");
  m_uniform_mvp = m_shader->uniform_location("MVP");
  m_uniform_image = m_shader->uniform_location("image");
  m_uniform_use_texture = m_shader->uniform_location("use_texture");
}

void primitive_renderer_pipeline::release() {
  // A shader still held elsewhere stays; the last holder deletes it.
  if (m_shader && m_shader.use_count() == 1) m_shader->release();
  m_buffer.reset();
  m_array.reset();
  m_buffer_bytes = 0;
}

void primitive_renderer_pipeline::rebuild_impl(UpdateType update) {
  const std::size_t bytes = m_vertices.size() * sizeof(float);
  if (!m_buffer) {
    m_buffer = std::make_unique<vertex_buffer>();
    m_array = std::make_unique<vertex_array>();
    // A new buffer has no storage yet, so even a Values request must become a full upload.
    update = UpdateType::Size;
  }
  // An in-place update only fits a buffer of the list's current size; primitives added
  // since the last upload need a full one.
  if (update == UpdateType::Values && bytes == m_buffer_bytes) {
    m_buffer->sub_data(m_vertices.data(), 0, bytes);
  } else if (update != UpdateType::None) {
    m_buffer->data(m_vertices.data(), bytes, GL_STATIC_DRAW);
    m_buffer_bytes = bytes;
  }
}

void primitive_renderer_pipeline::draw_impl(const glm::mat4& a, const glm::mat4& b) {
  // Covers a draw with no update pending after release() has dropped the buffer.
  if (!m_buffer) rebuild_impl(UpdateType::Size);
  m_shader->use_program();
  // Byte offsets within one vertex: position at 0, texture coordinate at 8, colour at 16. They
  // must agree with the order used by push and write.
  const struct {
    int location;
    unsigned int components;
    intptr_t offset;
  } attributes[] = {
      {m_attr_position, 2, 0},
      {m_attr_texcoord, 2, 2 * sizeof(float)},
      {m_attr_colour, 4, 4 * sizeof(float)},
  };
  for (const auto& attribute : attributes) {
    // A location of -1 means the program has no such active attribute; cast to unsigned it would
    // become a huge index.
    if (attribute.location < 0) continue;
    m_array->bind_attribute(static_cast<unsigned int>(attribute.location), *m_buffer, GL_FLOAT,
                            attribute.components, k_stride, attribute.offset);
  }
  m_array->bind();

  // Vectors multiply from the right, so b acts on the position first and a second.
  m_shader->set_uniform(m_uniform_mvp, a * b);
  glActiveTexture(GL_TEXTURE0);
  // The sampler takes the number of a texture unit, not a texture name; 0 matches the GL_TEXTURE0
  // unit selected above.
  m_shader->set_uniform(m_uniform_image, 0);

  // Counts vertices, whereas pd.offset counts floats. The running sum works because records and
  // vertices are appended in the same order without gaps: a line followed by a triangle gives
  // first 0 and 2, offsets 0 and 16.
  GLint first = 0;
  for (const PrimitiveData& pd : m_data) {
    bool stippled = false;
    if (pd.primitive_type == GL_POINTS) {
      glPointSize(pd.size);
    } else if (pd.primitive_type == GL_LINES || pd.primitive_type == GL_LINE_STRIP) {
      // Clamped to the range read at construction: a width of 5 in a range of 1 to 1 draws as 1.
      glLineWidth(std::clamp(pd.size, m_line_width_range[0], m_line_width_range[1]));
      if (m_allow_stipple && pd.line_type != 0) {
        glLineStipple(pd.line_type, k_stipple_pattern);
        glEnable(GL_LINE_STIPPLE);
        stippled = true;
      }
    }
    m_shader->set_uniform(m_uniform_use_texture, pd.texture != 0);
    glBindTexture(GL_TEXTURE_2D, pd.texture);
    glDrawArrays(pd.primitive_type, first, pd.vertices_count);
    // Switched off again per primitive, so a solid line after a dashed one stays solid.
    if (stippled) glDisable(GL_LINE_STIPPLE);
    first += pd.vertices_count;
  }

  m_array->disable_all_attribs();
  m_array->unbind();
  glUseProgram(0);
}

}  // namespace kova::gl
