/*
 * Checks shape drawing at two levels. The PrimitiveList tests create no GL context: they add and
 * update shapes in a primitive_renderer and read back its flat float array, its per-shape records
 * and its pending-upload mark. The PipelineTest tests run under two context profiles, send the
 * same kind of list through draw(), and then compare the calls noted by the shared gl_draw_spy or
 * the pixels in the back buffer. Since that spy outlives a single test, the fixture clears it
 * before and after each one.
 */
#include <GL/glew.h>

#include "kova/gl/primitive_renderer_pipeline.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "gl_draw_spy.h"
#include "gl_test_context.h"
#include "kova/gl/glsl_utils.h"
#include "kova/gl/texture_2d.h"
#include "log_capture.h"

namespace {

using kova::gl::primitive_renderer;
using kova::gl::primitive_renderer_pipeline;
using kova::gl::UpdateType;
using lmb_test::gl_draw_spy;
using lmb_test::gl_profile;
using lmb_test::gl_test_context;
using rgba = gl_test_context::rgba;
using ::testing::HasSubstr;

// Colours come in two forms, floats handed to the renderer and bytes read back. Components are
// only 0 or 1, which map exactly to 0 and 255, so pixels can be compared for equality.
constexpr glm::vec4 k_red(1, 0, 0, 1);
constexpr glm::vec4 k_green(0, 1, 0, 1);
constexpr glm::vec4 k_blue(0, 0, 1, 1);
constexpr rgba k_black_px{0, 0, 0, 255};
constexpr rgba k_red_px{255, 0, 0, 255};
constexpr rgba k_green_px{0, 255, 0, 255};
constexpr rgba k_blue_px{0, 0, 255, 255};
constexpr rgba k_white_px{255, 255, 255, 255};

// One vertex of the interleaved list.
struct vertex {
  // Members follow the order of the floats in the list: two for position, two for texture
  // coordinates, four for colour.
  glm::vec2 pos;
  glm::vec2 uv;
  glm::vec4 colour;
};
// A primitive's offset counts floats, not vertices, so it is added to the data pointer unscaled
// while i is multiplied by VertexSize. Neither id nor i is checked here; both must refer to
// vertices that exist.
vertex vertex_at(const primitive_renderer& r, unsigned int id, int i) {
  const float* v = r.vertices().data() + r.primitives()[id].offset + i * primitive_renderer::VertexSize;
  return {{v[0], v[1]}, {v[2], v[3]}, {v[4], v[5], v[6], v[7]}};
}
// Reads vertices_count positions in list order, which lets the tests compare a whole shape,
// winding included, in one expression.
std::vector<glm::vec2> positions(const primitive_renderer& r, unsigned int id) {
  std::vector<glm::vec2> out;
  for (int i = 0; i < r.primitives()[id].vertices_count; ++i) out.push_back(vertex_at(r, id, i).pos);
  return out;
}

TEST(PrimitiveList, ShapesLayTheirVerticesOutInOrder) {
  primitive_renderer r;
  const glm::vec2 a(1, 2), b(5, 7);
  EXPECT_EQ(r.add_point(a, k_red, 3.0f), 0u);
  EXPECT_EQ(r.add_points({a, b, a}, k_red, 2.0f), 1u);
  EXPECT_EQ(r.add_line(a, b, k_green, 2.0f, 3), 2u);
  EXPECT_EQ(r.add_line_strip({a, b, {9, 9}}, k_green), 3u);
  EXPECT_EQ(r.add_rect(a, b, k_blue), 4u);
  EXPECT_EQ(r.add_rect_filled(a, b, k_blue), 5u);
  EXPECT_EQ(r.add_rect(a, b, {0, 1}, {1, 0}, 42u), 6u);
  EXPECT_EQ(r.add_triangle(a, b, {0, 0}, k_red), 7u);

  // The expected record for each id. Filled and textured shapes carry size 0, whereas outlines and
  // strips added without a width get 1.
  const struct {
    unsigned int id;
    GLenum mode;
    int count;
    unsigned int texture;
    float size;
    int line_type;
  } expected[] = {
      {0, GL_POINTS, 1, 0, 3.0f, 0},     {1, GL_POINTS, 3, 0, 2.0f, 0},
      {2, GL_LINES, 2, 0, 2.0f, 3},      {3, GL_LINE_STRIP, 3, 0, 1.0f, 0},
      {4, GL_LINE_STRIP, 5, 0, 1.0f, 0}, {5, GL_TRIANGLE_STRIP, 4, 0, 0.0f, 0},
      {6, GL_TRIANGLE_STRIP, 4, 42, 0.0f, 0}, {7, GL_TRIANGLES, 3, 0, 0.0f, 0},
  };
  // Shapes must be packed without gaps, in the order they were added. Id 0 has one vertex and id 1
  // has three, so the line with id 2 has to start at 4 * VertexSize floats.
  unsigned int offset = 0;
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    const auto& pd = r.get_primitive(e.id);
    EXPECT_EQ(pd.offset, offset);
    EXPECT_EQ(pd.primitive_type, e.mode);
    EXPECT_EQ(pd.vertices_count, e.count);
    EXPECT_EQ(pd.texture, e.texture);
    EXPECT_EQ(pd.size, e.size);
    EXPECT_EQ(pd.line_type, e.line_type);
    offset += e.count * primitive_renderer::VertexSize;
  }
  // After the loop offset is the sum of all the shapes, 25 vertices, so a stray vertex at the end
  // of the list would show here.
  EXPECT_EQ(r.vertices().size(), offset);

  // The outline is a line strip, so it needs the first corner again as a fifth vertex to draw the
  // closing edge.
  EXPECT_EQ(positions(r, 4), (std::vector<glm::vec2>{a, {5, 2}, b, {1, 7}, a}));
  // The filled form goes top-left, top-right, bottom-left, bottom-right. A triangle strip then
  // splits it along the diagonal from (5, 2) to (1, 7); going round the outline instead would
  // leave part of the rectangle uncovered.
  EXPECT_EQ(positions(r, 5), (std::vector<glm::vec2>{a, {5, 2}, {1, 7}, b}));
  EXPECT_EQ(positions(r, 6), positions(r, 5));
  // Coordinates follow the corners: a takes (0, 1) and b takes (1, 0), and the other two corners
  // mix them, so the top-right gets b's u and a's v, (1, 1).
  const glm::vec2 uvs[] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(vertex_at(r, 6, i).uv, uvs[i]) << i;
    EXPECT_EQ(vertex_at(r, 6, i).colour, glm::vec4(1)) << "textured rectangles are white";
    EXPECT_EQ(vertex_at(r, 5, i).uv, glm::vec2(0)) << "untextured ones have no coordinates";
    EXPECT_EQ(vertex_at(r, 5, i).colour, k_blue);
  }
}

TEST(PrimitiveList, CircleClosesItsStrip) {
  primitive_renderer r;
  // Five points include the repeated first one, which leaves four steps of 90 degrees.
  const unsigned int id = r.add_circle({10, 20}, 2.0f, k_red, 1.0f, 0, 5);
  const auto pts = positions(r, id);
  ASSERT_EQ(pts.size(), 5u);
  EXPECT_EQ(r.get_primitive(id).primitive_type, static_cast<GLenum>(GL_LINE_STRIP));
  // The strip starts at angle 0, to the right of the centre: 10 + 2 = 12. The last point goes
  // through sine and cosine of a full turn, so it is compared with a tolerance.
  EXPECT_EQ(pts[0], glm::vec2(12, 20));
  EXPECT_NEAR(pts[4].x, pts[0].x, 1e-5);
  EXPECT_NEAR(pts[4].y, pts[0].y, 1e-5);
  // Quarter turns in between.
  EXPECT_NEAR(pts[1].x, 10, 1e-5);
  EXPECT_NEAR(pts[1].y, 22, 1e-5);
  EXPECT_NEAR(pts[2].x, 8, 1e-5);
  EXPECT_NEAR(pts[3].y, 18, 1e-5);

  // A single point cannot close a ring. The call has to throw before it touches the list, which
  // keeps its one circle.
  EXPECT_THROW(r.add_circle({0, 0}, 1.0f, k_red, 1.0f, 0, 1), std::invalid_argument);
  EXPECT_EQ(r.primitives().size(), 1u) << "a rejected circle adds nothing";
}

TEST(PrimitiveList, ArrowHeadSitsAtTheTip) {
  primitive_renderer r;
  // One call appends two primitives, the shaft as id 0 and the head as id 1, and returns the
  // second. A caller that wants to change the shaft needs the id before the returned one.
  const unsigned int id = r.add_arrow({0, 0}, {1, 0}, k_green, 2.0f);
  EXPECT_EQ(id, 1u) << "the triangle's id";
  EXPECT_EQ(r.get_primitive(0).primitive_type, static_cast<GLenum>(GL_LINES));
  EXPECT_EQ(positions(r, 0), (std::vector<glm::vec2>{{0, 0}, {1, 0}}));
  EXPECT_EQ(r.get_primitive(id).primitive_type, static_cast<GLenum>(GL_TRIANGLES));
  const auto head = positions(r, id);
  EXPECT_EQ(head[0], glm::vec2(1, 0));
  // The head of this unit arrow is 0.02 long and 0.01 wide: its base lies at 1 - 0.02 = 0.98, with
  // 0.005 on either side of the shaft.
  EXPECT_FLOAT_EQ(head[1].x, 0.98f);
  EXPECT_FLOAT_EQ(head[1].y, -0.005f);
  EXPECT_FLOAT_EQ(head[2].x, 0.98f);
  EXPECT_FLOAT_EQ(head[2].y, 0.005f);
  EXPECT_EQ(vertex_at(r, id, 1).uv, glm::vec2(1, 1));
  EXPECT_EQ(vertex_at(r, id, 0).colour, k_green);

  // A short arrow scales its head with its length.
  const unsigned int short_id = r.add_arrow({0, 0}, {0, 0.05f}, k_green);
  const auto small = positions(r, short_id);
  // The head takes 0.2 of the length, 0.01 here, so its base is at y 0.04, and it is 0.1 of the
  // length wide. Those ratios would give the unit arrow above a head of 0.2 by 0.1, so longer
  // arrows are held to 0.02 by 0.01.
  EXPECT_FLOAT_EQ(small[1].y, 0.05f - 0.2f * 0.05f);
  EXPECT_FLOAT_EQ(small[1].x, 0.5f * (0.1f * 0.05f));

  // Zero length: the head collapses onto the tip instead of turning into NaN.
  const unsigned int dot = r.add_arrow({3, 4}, {3, 4}, k_green);
  // NaN compares unequal to every value, so plain equality is enough to catch it.
  for (const auto& p : positions(r, dot)) EXPECT_EQ(p, glm::vec2(3, 4));
}

TEST(PrimitiveList, UpdatesRewriteInPlaceAndMarkThePendingUpload) {
  primitive_renderer r;
  EXPECT_EQ(r.pending_update(), UpdateType::None);
  const unsigned int line = r.add_line({0, 0}, {1, 1}, k_red);
  const unsigned int rect = r.add_rect({0, 0}, {1, 1}, {0, 0}, {1, 1}, 7u);
  const unsigned int strip = r.add_line_strip({{0, 0}, {1, 0}, {2, 0}}, k_red);
  const unsigned int pts = r.add_points({{0, 0}, {1, 0}}, k_red);
  // Adding changes the length of the list, so the mark asks for more than new values in a buffer
  // of the same size.
  EXPECT_EQ(r.pending_update(), UpdateType::Size);
  const auto before = r.vertices().size();

  r.update_line(line, {5, 5}, {6, 6}, k_blue, 3.0f, 2);
  // The update replaces the Size mark although nothing has been uploaded yet. Values therefore
  // says nothing about whether the GL buffer is already long enough.
  EXPECT_EQ(r.pending_update(), UpdateType::Values);
  EXPECT_EQ(positions(r, line), (std::vector<glm::vec2>{{5, 5}, {6, 6}}));
  EXPECT_EQ(vertex_at(r, line, 1).colour, k_blue);
  EXPECT_EQ(r.get_primitive(line).size, 3.0f);
  EXPECT_EQ(r.get_primitive(line).line_type, 2);

  r.update_rect(rect, {2, 2}, {4, 4}, {0, 1}, {1, 0});
  EXPECT_EQ(r.get_primitive(rect).texture, 7u) << "texture 0 keeps the old one";
  // Vertex 3 is the bottom-right corner in strip order, so it carries the second position and the
  // second texture coordinate.
  EXPECT_EQ(vertex_at(r, rect, 3).pos, glm::vec2(4, 4));
  EXPECT_EQ(vertex_at(r, rect, 3).uv, glm::vec2(1, 0));
  r.update_rect(rect, {2, 2}, {4, 4}, {0, 1}, {1, 0}, 9u);
  EXPECT_EQ(r.get_primitive(rect).texture, 9u);

  r.update_line_strip(strip, {{1, 1}, {2, 2}, {3, 3}}, k_green);
  EXPECT_EQ(vertex_at(r, strip, 2).pos, glm::vec2(3, 3));
  r.update_points(pts, {{7, 7}, {8, 8}}, k_green, 4.0f);
  EXPECT_EQ(vertex_at(r, pts, 1).pos, glm::vec2(8, 8));
  // Updates must keep the vertex count, because the offsets of later shapes depend on it.
  EXPECT_EQ(r.vertices().size(), before);
  // Neighbours are untouched.
  EXPECT_EQ(vertex_at(r, line, 0).pos, glm::vec2(5, 5));

  r.clear();
  EXPECT_TRUE(r.primitives().empty());
  EXPECT_TRUE(r.vertices().empty());
  // An emptied list has changed length too, so clear() leaves the Size mark and does not return to
  // None.
  EXPECT_EQ(r.pending_update(), UpdateType::Size);
}

TEST(PrimitiveList, CallerErrorsNameTheProblem) {
  primitive_renderer r;
  // The four shapes get ids 0 to 3, which makes 4 the first unknown id in the cases below.
  const unsigned int point = r.add_point({0, 0}, k_red);
  const unsigned int outline = r.add_rect({0, 0}, {1, 1}, k_red);
  const unsigned int strip = r.add_line_strip({{0, 0}, {1, 0}, {2, 0}, {3, 0}}, k_red);
  // Two points allow a mismatch in both directions: one position is too few and three are too
  // many.
  const unsigned int points = r.add_points({{0, 0}, {1, 0}}, k_red);

  // Each case pairs a faulty call with fragments its message must contain: the failed condition,
  // the explanation or both. The lambdas hold references to r and the ids, so they must run inside
  // this test.
  const struct {
    const char* what;
    std::function<void()> call;
    std::vector<std::string> texts;
  } cases[] = {
      {"unknown id", [&] { r.update_point(99, {0, 0}, k_red); }, {"pd_id<m_data.size()", "Out of range"}},
      {"get unknown id", [&] { r.get_primitive(4); }, {"pd_id<m_data.size()", "Out of range"}},
      {"line on a point", [&] { r.update_line(point, {0, 0}, {1, 1}, k_red); },
       {"pd.primitive_type==GL_LINES", "Wrong primitive type"}},
      {"point on a strip", [&] { r.update_point(strip, {0, 0}, k_red); },
       {"pd.primitive_type==GL_POINTS", "Wrong primitive type"}},
      {"textured update on an outline", [&] { r.update_rect(outline, {0, 0}, {1, 1}, {0, 0}, {1, 1}); },
       {"pd.primitive_type==GL_TRIANGLE_STRIP", "Wrong primitive type"}},
      {"strip with too few points", [&] { r.update_line_strip(strip, {{0, 0}, {1, 1}, {2, 2}}, k_red); },
       {"(pd.offset+pd.vertices_count*VertexSize)<=m_vertices.size()", "Vertices count mismatch"}},
      {"single point on several", [&] { r.update_point(points, {0, 0}, k_red); }, {"Vertices count mismatch"}},
      {"points with too many", [&] { r.update_points(points, {{0, 0}, {1, 1}, {2, 2}}, k_red); },
       {"Vertices count mismatch"}},
  };
  // Taken before the first case, so one comparison after the loop covers all the rejected updates
  // together.
  const auto snapshot = r.vertices();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      // Reached only when the call returned normally. Both expected exception types derive from
      // std::logic_error, so the handler below can check either message; the exact types are
      // tested after the loop.
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      for (const auto& text : c.texts) EXPECT_THAT(e.what(), HasSubstr(text));
    }
  }
  EXPECT_EQ(r.vertices(), snapshot) << "a rejected update writes nothing";
  EXPECT_THROW(r.update_point(99, {0, 0}, k_red), std::out_of_range);
  EXPECT_THROW(r.update_line(point, {0, 0}, {1, 1}, k_red), std::invalid_argument);
}

// Draws into the hidden window's back buffer: world units are pixels, origin top-left.
class PipelineTest : public ::testing::TestWithParam<gl_profile> {
 protected:
  static constexpr int W = 64;
  static constexpr int H = 64;

  void SetUp() override {
    gl_draw_spy::get().clear();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Runs while ctx still exists, since members are destroyed only after TearDown.
  void TearDown() override { gl_draw_spy::get().clear(); }

  glm::mat4 projection() const { return glm::ortho(0.0f, float(W), float(H), 0.0f, -1.0f, 1.0f); }
  // Pixel (x, y) counted from the top-left corner.
  rgba at(int x, int y) const { return ctx.pixel(x, H - 1 - y); }
  // Searches the 3 x 3 block around the point, because drivers may round a curved line to a
  // neighbouring pixel. The point must lie at least one pixel inside the window.
  bool any_near(int x, int y, const rgba& colour) const {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (at(x + dx, y + dy) == colour) return true;
    return false;
  }

  // The profile comes from the test parameter. Being declared first, the context exists before the
  // log capture and is destroyed after it.
  gl_test_context ctx{GetParam(), W, H};
  lmb_test::log_capture logs;
};

TEST_P(PipelineTest, BuildsThe330ShadersOnAModernContext) {
  primitive_renderer_pipeline p;
  EXPECT_TRUE(logs.has(spdlog::level::debug, "PrimitiveRenderer: Shaders loaded in version 330, supported GLSL: " +
                                                 std::string(kova::gl::glsl_utils::version_name(
                                                     kova::gl::glsl_utils::version()))));
  // Holds for the legacy profile as well: the 3.30 shaders rule stippling out, even where the
  // context still has the fixed-function call.
  EXPECT_FALSE(p.stipple_allowed());
  EXPECT_FALSE(p.shares_shader());
  EXPECT_NE(p.get_shader()->program(), 0u);
  EXPECT_EQ(p.get_shader()->name(), "primitive_renderer.330");
  EXPECT_GE(p.line_width_range()[1], p.line_width_range()[0]);
}

// The replacement functions below are stored in plain GL function pointers, which a capturing
// lambda cannot become. Their counters and the real entry points therefore live outside the test.
int g_use_program_calls = 0;
int g_gen_buffer_calls = 0;
PFNGLUSEPROGRAMPROC g_real_use_program = nullptr;
PFNGLGENBUFFERSPROC g_real_gen_buffers = nullptr;

TEST_P(PipelineTest, EmptyListMakesNoGlCall) {
  // Built before the pointers are swapped, so the calls made while loading its shaders are not
  // counted.
  primitive_renderer_pipeline p;
  g_use_program_calls = 0;
  g_gen_buffer_calls = 0;
  // GLEW defines glUseProgram as a macro for the pointer __glewUseProgram. The real address must
  // be saved first, or the replacement would end up calling itself.
  g_real_use_program = glUseProgram;
  g_real_gen_buffers = glGenBuffers;
  __glewUseProgram = [](GLuint program) {
    ++g_use_program_calls;
    g_real_use_program(program);
  };
  __glewGenBuffers = [](GLsizei n, GLuint* names) {
    ++g_gen_buffer_calls;
    g_real_gen_buffers(n, names);
  };
  p.draw(projection(), glm::mat4(1.0f));
  p.add_line({0, 0}, {1, 1}, k_red);
  // Adding and clearing leaves a pending Size mark with nothing to draw, and draw() must still
  // return without touching GL.
  p.clear();
  p.draw(projection(), glm::mat4(1.0f));
  // These pointers are shared by the whole process, so they go back before p is destroyed and
  // before other tests run.
  __glewUseProgram = g_real_use_program;
  __glewGenBuffers = g_real_gen_buffers;
  EXPECT_EQ(g_use_program_calls, 0);
  EXPECT_EQ(g_gen_buffer_calls, 0);
  EXPECT_EQ(gl_draw_spy::get().calls(), 0u);
}

TEST_P(PipelineTest, OneDrawCallPerPrimitiveWithRunningFirstVertex) {
  kova::gl::texture_2d tex;
  tex.upload(1, 1, std::vector<unsigned char>{255, 255, 255}, kova::gl::texture_format::rgb);
  primitive_renderer_pipeline p;
  p.add_line({0, 0}, {10, 10}, k_red, 1.0f);
  p.add_line({0, 10}, {10, 0}, k_red, 3.0f);
  p.add_rect({20, 20}, {30, 30}, {0, 0}, {1, 1}, tex.id());
  p.add_point({40, 40}, k_green, 5.0f);
  p.draw(projection(), glm::mat4(1.0f));

  const auto& spy = gl_draw_spy::get();
  ASSERT_EQ(spy.draws.size(), 4u);
  // GL takes first in vertices, while the primitive's own offset is in floats. After 2 + 2 + 4
  // vertices the point starts at 8.
  const struct {
    GLenum mode;
    GLint first;
    GLsizei count;
  } expected[] = {{GL_LINES, 0, 2}, {GL_LINES, 2, 2}, {GL_TRIANGLE_STRIP, 4, 4}, {GL_POINTS, 8, 1}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(spy.draws[i].mode, expected[i].mode) << i;
    EXPECT_EQ(spy.draws[i].first, expected[i].first) << i;
    EXPECT_EQ(spy.draws[i].count, expected[i].count) << i;
  }
  // A forward-compatible core context draws only 1-pixel lines.
  EXPECT_EQ(spy.line_widths, (std::vector<GLfloat>{1.0f, std::min(3.0f, p.line_width_range()[1])}));
  // With an upper limit of 1 the requested width of 3 becomes 1. In the legacy profile the result
  // is 3 or the driver's maximum, whichever is smaller.
  if (GetParam() == gl_profile::core) {
    EXPECT_EQ(p.line_width_range()[1], 1.0f);
  }
  EXPECT_EQ(spy.point_sizes, std::vector<GLfloat>{5.0f});
  EXPECT_TRUE(spy.stipples.empty());
  // Drawing leaves no program, array or attribute behind.
  GLint program = -1;
  // The variable starts at -1 so that a query that writes nothing cannot pass for program 0.
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(program, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_P(PipelineTest, DrawsLinesRectanglesCirclesAndArrows) {
  // 2 x 2 texture, nearest filtering: red, green on the top row; blue, white below.
  kova::gl::texture_2d tex(GL_NEAREST, GL_NEAREST);
  // A row is 2 x 3 = 6 bytes, not a multiple of 4. Under GL's default unpack alignment of 4 the
  // second row would be read from byte 8, turning the blue texel white, so this size also checks
  // the upload's row alignment.
  tex.upload(2, 2, std::vector<unsigned char>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255},
             kova::gl::texture_format::rgb);

  primitive_renderer_pipeline p;
  p.add_line({2, 4.5f}, {30, 4.5f}, k_red);
  p.add_rect_filled({2, 10}, {14, 20}, k_green);
  p.add_rect({32, 0}, {64, 32}, {0, 0}, {1, 1}, tex.id());
  // The half-pixel centre puts the rim on pixel centres: 16.5 + 10 = 26.5 is the middle of column
  // 26, and 16.5 - 10 = 6.5 that of column 6. The strip starts and closes on the right, at (26.5,
  // 44.5).
  p.add_circle({16.5f, 44.5f}, 10.0f, k_blue, 1.0f, 0, 64);
  p.draw(projection(), glm::mat4(1.0f));

  EXPECT_EQ(at(16, 4), k_red_px);
  EXPECT_EQ(at(16, 6), k_black_px);
  EXPECT_EQ(at(8, 15), k_green_px);
  EXPECT_EQ(at(16, 15), k_black_px);
  // The texture's first row is the top of the rectangle.
  EXPECT_EQ(at(40, 8), k_red_px);
  // Each texel covers 16 x 16 pixels of the rectangle, so the four samples lie at the middle of
  // their texels, away from the edges.
  EXPECT_EQ(at(56, 8), k_green_px);
  EXPECT_EQ(at(40, 24), k_blue_px);
  EXPECT_EQ(at(56, 24), k_white_px);
  // The circle: its rim on all four sides, including where the strip closes, not its centre.
  EXPECT_TRUE(any_near(26, 44, k_blue_px));
  EXPECT_TRUE(any_near(6, 44, k_blue_px));
  EXPECT_TRUE(any_near(16, 34, k_blue_px));
  EXPECT_TRUE(any_near(16, 54, k_blue_px));
  EXPECT_EQ(at(16, 44), k_black_px);

  // An arrow seen up close: the world's x 0.94..1.02 and y -0.04..0.04 fill the view.
  glClear(GL_COLOR_BUFFER_BIT);
  p.clear();
  p.add_arrow({0.5f, 0.0f}, {1.0f, 0.0f}, k_red);
  // A width of 0.08 over 64 pixels gives 800 pixels per unit, and y 0 falls on the boundary
  // between rows 31 and 32.
  p.draw(glm::ortho(0.94f, 1.02f, 0.04f, -0.04f, -1.0f, 1.0f), glm::mat4(1.0f));
  // Head from x 0.98 (pixel 32) to the tip at 1.0 (pixel 48), 0.01 wide (8 pixels).
  EXPECT_EQ(at(34, 29), k_red_px);
  // Column 34 is 2.5 pixels into a head 16 long, where half its width is 4 * (1 - 2.5 / 16), about
  // 3.4 pixels. Rows 29 and 34 fall inside, row 24 outside.
  EXPECT_EQ(at(34, 34), k_red_px);
  EXPECT_EQ(at(34, 24), k_black_px);
  EXPECT_EQ(at(46, 28), k_black_px);
  EXPECT_EQ(at(52, 32), k_black_px) << "nothing beyond the tip";
  // The shaft runs exactly between two rows, so the rasteriser may choose either.
  EXPECT_TRUE(at(10, 31) == k_red_px || at(10, 32) == k_red_px) << "the shaft";
  EXPECT_EQ(at(10, 28), k_black_px);
}

TEST_P(PipelineTest, MatrixIsTheProductInArgumentOrder) {
  primitive_renderer_pipeline p;
  p.add_rect_filled({0, 0}, {1, 1}, k_green);
  // Scale the unit square to 8 pixels, then move it by (40, 40): projection * (translate * scale).
  const glm::mat4 view = glm::scale(glm::translate(glm::mat4(1.0f), {40, 40, 0}), {8, 8, 1});
  // The centre of the square, (0.5, 0.5), scales to (4, 4) and moves to (44, 44). The black pixel
  // at (4, 4) shows that the translation was not lost.
  p.draw(projection(), view);
  EXPECT_EQ(at(44, 44), k_green_px);
  EXPECT_EQ(at(4, 4), k_black_px);
}

TEST_P(PipelineTest, UpdatedAndAddedVerticesReachTheBuffer) {
  primitive_renderer_pipeline p;
  const unsigned int line = p.add_line({2, 4.5f}, {30, 4.5f}, k_red);
  p.draw(projection(), glm::mat4(1.0f));
  EXPECT_EQ(at(16, 4), k_red_px);

  glClear(GL_COLOR_BUFFER_BIT);
  p.update_line(line, {2, 20.5f}, {30, 20.5f}, k_green);
  p.draw(projection(), glm::mat4(1.0f));
  // Black at the old place shows that the first line's vertices were overwritten, not drawn a
  // second time.
  EXPECT_EQ(at(16, 4), k_black_px);
  EXPECT_EQ(at(16, 20), k_green_px);

  // Adding and then updating before the next draw still uploads the longer list.
  glClear(GL_COLOR_BUFFER_BIT);
  p.add_rect_filled({40, 40}, {50, 50}, k_blue);
  p.update_line(line, {2, 30.5f}, {30, 30.5f}, k_red);
  // The buffer still holds the line's two vertices while the list now has six. The mark says
  // Values, so draw() cannot take it as proof that the buffer is large enough.
  EXPECT_EQ(p.pending_update(), UpdateType::Values);
  p.draw(projection(), glm::mat4(1.0f));
  EXPECT_EQ(at(16, 30), k_red_px);
  EXPECT_EQ(at(45, 45), k_blue_px);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Lets a test pretend the driver offers only 1-pixel lines.
struct narrow_lines_pipeline : primitive_renderer_pipeline {
  // Runs after the base constructor, so it replaces whatever range that one stored.
  narrow_lines_pipeline() { m_line_width_range[0] = m_line_width_range[1] = 1.0f; }
};

TEST_P(PipelineTest, LineWidthIsClampedToTheSupportedRange) {
  narrow_lines_pipeline narrow;
  narrow.add_line({0, 0}, {10, 0}, k_red, 10.0f);
  narrow.add_line_strip({{0, 0}, {10, 0}}, k_red, 0.25f);
  narrow.draw(projection(), glm::mat4(1.0f));
  // Both ends of the range are tested: 10 comes down to 1 and 0.25 goes up to 1.
  EXPECT_EQ(gl_draw_spy::get().line_widths, (std::vector<GLfloat>{1.0f, 1.0f}));

  gl_draw_spy::get().clear();
  primitive_renderer_pipeline p;
  const float widest = p.line_width_range()[1];
  // Adding to the reported maximum exceeds it on any driver, without assuming a particular limit.
  p.add_line({0, 0}, {10, 0}, k_red, widest + 100.0f);
  p.draw(projection(), glm::mat4(1.0f));
  EXPECT_EQ(gl_draw_spy::get().line_widths, std::vector<GLfloat>{widest});
}

TEST_P(PipelineTest, LineTypeHasNoEffectWithThe330Shaders) {
  primitive_renderer_pipeline p;
  p.add_line({2, 4.5f}, {60, 4.5f}, k_red, 1.0f, 2);
  p.draw(projection(), glm::mat4(1.0f));
  EXPECT_TRUE(gl_draw_spy::get().stipples.empty());
  // Eight neighbouring pixels span two periods of the pattern that type 2 gives on the stippled
  // path, two off and two on, so any dashing would leave a black pixel here.
  for (int x = 4; x < 12; ++x) EXPECT_EQ(at(x, 4), k_red_px) << x;
}

TEST_P(PipelineTest, SharedShaderOutlivesTheReleaseOfOneUser) {
  auto original = std::make_unique<primitive_renderer_pipeline>();
  original->add_rect_filled({0, 0}, {8, 8}, k_green);
  // Copying takes over the vertex list and shares the shader object, as the pointer comparison
  // below confirms.
  primitive_renderer_pipeline copy(*original);
  EXPECT_TRUE(copy.shares_shader());
  EXPECT_EQ(copy.get_shader(), original->get_shader());
  const unsigned int program = original->get_shader()->program();

  original->release();
  // A second release, followed by the destructor, must not give up the shared program again on
  // behalf of the copy.
  original->release();
  original.reset();
  // GL reports a name as a program only until it is deleted, so this shows that the copy's share
  // kept it alive.
  EXPECT_TRUE(glIsProgram(program));
  copy.draw(projection(), glm::mat4(1.0f));
  EXPECT_EQ(at(4, 4), k_green_px) << "the copy draws the copied list with the shared program";

  // A pipeline handed a shader uses it as it is.
  primitive_renderer_pipeline given(copy.get_shader());
  EXPECT_TRUE(given.shares_shader());
  given.release();
  EXPECT_TRUE(glIsProgram(program));
  copy.release();
  EXPECT_TRUE(glIsProgram(program)) << "still held by `given`";
}

// Runs each test of the fixture once per profile and ends its name in "legacy" or "core", so a
// failure tells which context it came from.
INSTANTIATE_TEST_SUITE_P(Profiles, PipelineTest, ::testing::Values(gl_profile::legacy, gl_profile::core),
                         [](const auto& info) { return info.param == gl_profile::core ? "core" : "legacy"; });

}  // namespace
