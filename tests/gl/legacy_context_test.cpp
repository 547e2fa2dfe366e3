// Everything here runs on a GL 2.1 context, the GLSL 1.20 paths. Mesa reads the version
// override once per process, so this program makes no other kind of context.
#include <GL/glew.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "gl_draw_spy.h"
#include "gl_test_context.h"
#include "kova/gl/glsl_utils.h"
#include "kova/gl/primitive_renderer_pipeline.h"
#include "kova/gl/shader.h"
#include "kova/gl/texture_2d.h"
#include "kova/gl/vertex_array.h"
#include "log_capture.h"

namespace {

using lmb_test::gl_draw_spy;
using lmb_test::gl_profile;
using lmb_test::gl_test_context;
using rgba = gl_test_context::rgba;
namespace glsl = kova::gl::glsl_utils;

constexpr int W = 64;
constexpr int H = 64;
constexpr rgba k_red_px{255, 0, 0, 255};
constexpr rgba k_black_px{0, 0, 0, 255};

// The shader variables differ from the 1.20 pair on purpose of version: "in" and "out" need GLSL
// 1.30 or later, so this text cannot pass as 1.20.
const char* const k_vs330 = "#version 330 core\nin vec2 pos;\nvoid main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
const char* const k_fs330 = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
const char* const k_vs120 = R"(#version 120
attribute vec2 pos;
void main() { gl_Position = vec4(pos, 0.0, 1.0); }
)";
// The output depends on count because a linker may drop an unused uniform, and its location would
// then be -1.
const char* const k_fs120 = R"(#version 120
uniform int count;
void main() { gl_FragColor = vec4(float(count)); }
)";

class LegacyContext : public ::testing::Test {
 protected:
  // The ctx member is constructed before SetUp runs, so these GL calls already have a context. The
  // spy is reached through a static get(), so draws from an earlier test have to be cleared before
  // this one counts its own.
  void SetUp() override {
    gl_draw_spy::get().clear();
    gl_draw_spy::get().record_stipple_state = true;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Takes y from the top, as projection() does, and flips it for the context: y 4 reads row 64 - 1
  // - 4 = 59.
  rgba at(int x, int y) const { return ctx.pixel(x, H - 1 - y); }
  // Bottom is H and top is 0, so y grows downwards and one unit is one pixel. The centre of pixel
  // row 4 therefore lies at y 4.5.
  glm::mat4 projection() const { return glm::ortho(0.0f, float(W), float(H), 0.0f, -1.0f, 1.0f); }

  gl_test_context ctx{gl_profile::legacy_2_1, W, H};
  lmb_test::log_capture logs;
};

TEST_F(LegacyContext, ReportsGlsl120) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // accepts driver text after "2.1".
  ASSERT_EQ(ctx.version_string().rfind("2.1", 0), 0u) << ctx.version_string();
  EXPECT_EQ(glsl::version(), glsl::GLSL_1_20);
}

TEST_F(LegacyContext, FallbackBuildTriesOnlyThe120Sources) {
  kova::gl::shader s;
  EXPECT_EQ(s.load_shaders_string(k_vs330, k_fs330, "only.330", k_vs120, k_fs120, "only.120"), kova::gl::SHADER_120);
  EXPECT_EQ(s.name(), "only.120");
  EXPECT_EQ(logs.count(spdlog::level::debug, "only.330"), 0u) << "the 3.30 pair is not even tried";
  EXPECT_EQ(logs.count(spdlog::level::debug, "shader::load_shader_string only.120..."), 1u);
}

TEST_F(LegacyContext, UnsignedUniformsWorkWithoutTheGl3EntryPoint) {
  kova::gl::shader s;
  ASSERT_TRUE(s.load_shaders_string(k_vs120, k_fs120, "uints"));
  s.use_program();
  // GLSL 1.20 has no unsigned type, so count is declared int and the 3 is read back as a signed
  // value.
  s.set_uniform("count", 3u);
  GLint value = 0;
  glGetUniformiv(s.program(), s.uniform_location("count"), &value);
  EXPECT_EQ(value, 3);
  s.set_uniform("count", 4u, 5u);  // a scalar uniform takes no pair: GL refuses, nothing breaks
  // Takes the refused call's error out of GL's state so that it cannot show up in a later check.
  glGetError();
}

TEST_F(LegacyContext, VertexArraysUseTheEntryPointsOnOffer) {
  kova::gl::vertex_array vao;
  EXPECT_NE(vao.id(), 0u);
  EXPECT_EQ(vao.entry_points(), glGenVertexArrays != nullptr ? kova::gl::vertex_array::api::core
                                                             : kova::gl::vertex_array::api::apple);
  kova::gl::vertex_buffer buffer(std::vector<float>(8, 0.0f), GL_STATIC_DRAW);
  // Two 4-byte floats make one position, hence the 8 bytes; the eight floats in the buffer hold
  // four of them.
  vao.bind_attribute(1, buffer, GL_FLOAT, 2, 8, 0);
  GLint enabled = 0;
  // The enabled flag belongs to the bound vertex array, so it is read before release().
  glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(enabled, GL_TRUE);
  vao.release();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(LegacyContext, PrimitivesUseThe120ShadersAndStippledLines) {
  kova::gl::primitive_renderer_pipeline p;
  EXPECT_TRUE(logs.has(spdlog::level::debug, "PrimitiveRenderer: Shaders loaded in version 120, supported GLSL: GLSL_1_20"));
  EXPECT_TRUE(p.stipple_allowed());

  p.add_line({0, 4.5f}, {64, 4.5f}, {1, 0, 0, 1}, 1.0f, 2);
  p.add_line({0, 10.5f}, {64, 10.5f}, {1, 0, 0, 1}, 1.0f, 0);
  p.draw(projection(), glm::mat4(1.0f));

  const auto& spy = gl_draw_spy::get();
  // Two lines but one entry: line type 0 sets no pattern, while type 2 arrives as the stipple
  // factor.
  ASSERT_EQ(spy.stipples.size(), 1u);
  EXPECT_EQ(spy.stipples[0].first, 2);
  EXPECT_EQ(spy.stipples[0].second, 0xAAAA);
  ASSERT_EQ(spy.draws.size(), 2u);
  EXPECT_EQ(spy.draws[0].stipple_enabled, GL_TRUE);
  EXPECT_EQ(spy.draws[1].stipple_enabled, GL_FALSE) << "stippling ends with its line";
  EXPECT_FALSE(glIsEnabled(GL_LINE_STIPPLE));

  // Pattern 0xAAAA at factor 2: runs of two pixels off, two on.
  std::string dashed;
  std::string solid;
  for (int x = 0; x < 32; ++x) {
    // A '?' marks a pixel that is neither red nor black, so a blended colour fails the comparison
    // visibly.
    dashed += at(x, 4) == k_red_px ? '#' : (at(x, 4) == k_black_px ? '.' : '?');
    solid += at(x, 10) == k_red_px ? '#' : '.';
  }
  // GL reads the pattern from its lowest bit, which is 0 in 0xAAAA, so the line opens with a gap:
  // x 0 and 1 black, x 2 and 3 red.
  EXPECT_EQ(dashed, "..##..##..##..##..##..##..##..##");
  EXPECT_EQ(solid, std::string(32, '#'));
}

TEST_F(LegacyContext, TexturedRectangleOnThe120Path) {
  kova::gl::texture_2d tex(GL_NEAREST, GL_NEAREST);
  tex.upload(1, 2, std::vector<unsigned char>{255, 0, 0, 255, 0, 0, 255, 255}, kova::gl::texture_format::rgba);
  kova::gl::primitive_renderer_pipeline p;
  // Flipped coordinates, as the editor's colour bar: the texture's last row at the top.
  p.add_rect({8, 8}, {24, 40}, {0, 1}, {1, 0}, tex.id());
  p.draw(projection(), glm::mat4(1.0f));
  // Row 12 lies 4.5 pixels into a height of 32, so v is 1 - 4.5 / 32, about 0.86: the second, blue
  // row. Row 36 gives about 0.11, the red one.
  EXPECT_EQ(at(16, 12), (rgba{0, 0, 255, 255}));
  EXPECT_EQ(at(16, 36), k_red_px);
  EXPECT_EQ(at(30, 12), k_black_px);
}

TEST_F(LegacyContext, GivenShaderAllowsStipplingBelowGlsl330) {
  kova::gl::primitive_renderer_pipeline first;
  kova::gl::primitive_renderer_pipeline second(first.get_shader());
  // The second pipeline is handed its shader instead of loading one, yet must still find that
  // stippling is available.
  EXPECT_TRUE(second.stipple_allowed());
  EXPECT_TRUE(second.shares_shader());
}

}  // namespace
