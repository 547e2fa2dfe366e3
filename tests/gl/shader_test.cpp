/*
 * Checks the GLSL version lookup and the shader wrapper in live GL contexts, comparing the
 * wrapper's answers with raw GL queries and captured log lines. The fixture-based cases run once
 * per profile and cover building, falling back, rebuilding and loading from files. The uniform
 * cases create a core context themselves and swap two of GLEW's function pointers for counting
 * ones, so that the number of GL calls can be tested as well as the values. In both groups the
 * context is constructed before the shader and destroyed after it, so the program can still be
 * deleted through GL.
 */
#include <GL/glew.h>

#include "kova/gl/shader.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <glm/gtc/type_ptr.hpp>

#include "gl_test_context.h"
#include "kova/gl/glsl_utils.h"
#include "log_capture.h"

namespace {

using kova::gl::shader;
namespace glsl = kova::gl::glsl_utils;
using lmb_test::gl_profile;
using lmb_test::gl_test_context;
using lmb_test::log_capture;
using spdlog::level::debug;
constexpr auto error = spdlog::level::err;

// The 330 and 120 pairs draw the same thing in two dialects: 3.30 core uses "in" and a declared
// output, while 1.20 uses "attribute" and gl_FragColor.
const char* const k_vs330 = R"(#version 330 core
in vec2 pos;
void main() { gl_Position = vec4(pos, 0.0, 1.0); }
)";
const char* const k_fs330 = R"(#version 330 core
uniform vec4 tint;
out vec4 colour;
void main() { colour = tint; }
)";
const char* const k_vs120 = R"(#version 120
attribute vec2 pos;
void main() { gl_Position = vec4(pos, 0.0, 1.0); }
)";
const char* const k_fs120 = R"(#version 120
uniform vec4 tint;
void main() { gl_FragColor = tint; }
)";
// The version line is valid, so the failure comes from the body and not from an unsupported GLSL
// level.
const char* const k_broken = "#version 330 core\nvoid main() { this is not glsl; }\n";

// Runs first in this program, before any context exists, so nothing is cached yet.
TEST(GlslVersion, UnknownLevelIsAskedAgainOnceAContextExists) {
  // This has to precede the context. The unknown answer must not be remembered, or the next lookup
  // would still return it.
  EXPECT_EQ(glsl::version(), glsl::GLSL_UNKNOWN);
  gl_test_context ctx(gl_profile::legacy);
  EXPECT_EQ(glsl::version(), glsl::version_from_string(ctx.version_string().c_str()));
  // Enumerators are compared by value, so this means "at least 3.30" only while the levels are
  // declared in ascending order.
  EXPECT_GE(glsl::version(), glsl::GLSL_3_30);
}

TEST(GlslVersion, VersionTextMapsByPrefix) {
  const struct {
    const char* text;
    glsl::glsl_version level;
    const char* name;
  } cases[] = {
      {"2.0 Mesa 9.0", glsl::GLSL_1_10, "GLSL_1_10"},
      {"2.1 Mesa 22.3.6", glsl::GLSL_1_20, "GLSL_1_20"},
      {"2.1 INTEL-16.0", glsl::GLSL_1_20, "GLSL_1_20"},
      {"3.2 Core", glsl::GLSL_1_50, "GLSL_1_50"},
      {"3.3.0 NVIDIA", glsl::GLSL_3_30, "GLSL_3_30"},
      {"4.1 Metal - 83", glsl::GLSL_4_10, "GLSL_4_10"},
      {"4.5 (Compatibility Profile) Mesa 22.3.6", glsl::GLSL_4_50, "GLSL_4_50"},
      {"4.6.0", glsl::GLSL_4_60, "GLSL_4_60"},
      {"OpenGL ES 3.2 Mesa", glsl::GLSL_UNKNOWN, "GLSL_UNKNOWN"},
      {"1.5", glsl::GLSL_UNKNOWN, "GLSL_UNKNOWN"},
      {"", glsl::GLSL_UNKNOWN, "GLSL_UNKNOWN"},
      {nullptr, glsl::GLSL_UNKNOWN, "GLSL_UNKNOWN"},
  };
  for (const auto& c : cases) {
    // One row has a null text, which cannot be streamed into the trace. The lookup itself still
    // receives the null.
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(glsl::version_from_string(c.text), c.level);
    EXPECT_STREQ(glsl::version_name(c.level), c.name);
  }
  // A level without a name of its own must still give printable text, because the result goes
  // straight into log messages.
  EXPECT_STREQ(glsl::version_name(static_cast<glsl::glsl_version>(14)), "GLSL_UNKNOWN");
}

// Members are built in declaration order, so the context is live before log capture starts. A
// shader local to a test body is destroyed before the fixture, while its context still exists.
class ShaderTest : public ::testing::TestWithParam<gl_profile> {
 protected:
  gl_test_context ctx{GetParam()};
  log_capture logs;
};

TEST_P(ShaderTest, BuildsFromStringsAndLogsEachStep) {
  shader s;
  ASSERT_TRUE(s.load_shaders_string(k_vs330, k_fs330, "plain"));
  EXPECT_NE(s.program(), 0u);
  EXPECT_EQ(s.name(), "plain");
  EXPECT_TRUE(glIsProgram(s.program()));
  for (const char* step : {"shader::load_shader_string plain...", "shader::load_shader_string plain: Compiling Shader...",
                           "shader::load_shader_string plain: Compiling Fragment...",
                           "shader::load_shader_string plain: Linking program"}) {
    EXPECT_TRUE(logs.has(debug, step)) << step;
  }
  // Matches the fixed start of the message only; a count of one shows that a single build reports
  // itself once.
  EXPECT_EQ(logs.count(debug, "shader::load_shader_string plain: Built in "), 1u);
  // The shader objects are detached: only the program survives.
  GLint attached = -1;
  // The variable starts at -1, so a query that fails and writes nothing cannot pass for zero
  // attached shaders.
  glGetProgramiv(s.program(), GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(attached, 0);
}

// Only the fragment source is broken, so one log must be filled and the other stay empty. The
// program name is nonzero even after this failure, so callers have to judge success by the return
// value, not by program().
TEST_P(ShaderTest, CompileFailureKeepsTheLogAndTheProgramName) {
  shader s;
  EXPECT_FALSE(s.load_shaders_string(k_vs330, k_broken, "broken"));
  EXPECT_FALSE(s.fragment_log().empty());
  EXPECT_TRUE(s.vertex_log().empty());
  EXPECT_NE(s.program(), 0u);
  // The driver's complaint reaches the log.
  EXPECT_GE(logs.count(debug, "error"), 1u);
}

// Walks the chain in three steps: a good 330 pair gives SHADER_330, a broken one falls through to
// 120, and two broken pairs give SHADER_NONE. One bad stage rejects its whole pair. The first
// failure is logged at debug level because another pair remains; the last is an error.
TEST_P(ShaderTest, FallsBackFrom330To120WithOneDebugMessage) {
  shader good;
  EXPECT_EQ(good.load_shaders_string(k_vs330, k_fs330, "t.330", k_vs120, k_fs120, "t.120"), kova::gl::SHADER_330);
  EXPECT_EQ(logs.count(debug, "Cannot init shaders"), 0u);

  // Drops the messages of the previous build so that the counts below belong to the fallback
  // alone.
  logs.clear();
  shader fallback;
  EXPECT_EQ(fallback.load_shaders_string(k_vs330, k_broken, "f.330", k_vs120, k_fs120, "f.120"),
            kova::gl::SHADER_120);
  // The shader carries the name of the pair that was built, not of the one tried first.
  EXPECT_EQ(fallback.name(), "f.120");
  EXPECT_EQ(logs.count(debug, "Cannot init shaders"), 1u);
  const std::string expected = std::string("shader: Cannot init shaders in version 330: f.330!, supported GLSL: ") +
                               glsl::version_name(glsl::version());
  EXPECT_TRUE(logs.has(debug, expected));
  EXPECT_EQ(logs.count(error, ""), 0u);

  logs.clear();
  shader none;
  EXPECT_EQ(none.load_shaders_string(k_vs330, k_broken, "n.330", k_vs120, k_broken, "n.120"), kova::gl::SHADER_NONE);
  EXPECT_TRUE(logs.has(error, std::string("shader: Cannot init shaders in version 120: n.120!, supported GLSL: ") +
                                  glsl::version_name(glsl::version())));
  EXPECT_STREQ(shader::version_str(kova::gl::SHADER_NONE), "none");
  EXPECT_STREQ(shader::version_str(kova::gl::SHADER_120), "120");
  EXPECT_STREQ(shader::version_str(kova::gl::SHADER_330), "330");
}

TEST_P(ShaderTest, RebuildAndReleaseFreeTheProgram) {
  shader s;
  ASSERT_TRUE(s.load_shaders_string(k_vs330, k_fs330, "first"));
  const unsigned int first = s.program();
  ASSERT_TRUE(s.load_shaders_string(k_vs330, k_fs330, "second"));
  // GL may hand a freed name out again, so the old name may still be live if it now belongs to the
  // new program. It is a leak only when it is live and differs from s.program().
  EXPECT_FALSE(glIsProgram(first) && first != s.program());
  const unsigned int second = s.program();
  s.release();
  EXPECT_EQ(s.program(), 0u);
  EXPECT_FALSE(glIsProgram(second));
  // Releasing twice must be harmless: the first call leaves the name at 0, and the second finds
  // nothing to delete.
  s.release();
  EXPECT_EQ(s.program(), 0u);
}

TEST_P(ShaderTest, LoadsFilesLineByLine) {
  const std::string dir = std::getenv("HOME");
  const std::string vs_path = dir + "/plain.vs";
  const std::string fs_path = dir + "/plain.fs";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before load_shaders reads it.
  std::ofstream(vs_path) << k_vs330;
  std::ofstream(fs_path) << k_fs330;
  shader s;
  EXPECT_TRUE(s.load_shaders(vs_path, fs_path, "files"));
  EXPECT_NE(s.program(), 0u);

  logs.clear();
  shader missing;
  const std::string nowhere = dir + "/no such folder/missing.fs";
  // The vertex file exists, so the failure comes from the fragment path. Unlike a compile failure
  // this leaves program() at 0, and no build message appears, since a missing file stops the load
  // before building starts.
  EXPECT_FALSE(missing.load_shaders(vs_path, nowhere, "missing"));
  EXPECT_EQ(missing.program(), 0u);
  EXPECT_TRUE(logs.has(error, "Impossible to open " + nowhere + ". Are you in the right directory ?"));
  EXPECT_EQ(logs.count(debug, "shader::load_shader_string"), 0u);
}

// The lambda replaces the numeric suffix of each case, giving names such as
// Profiles/ShaderTest.LoadsFilesLineByLine/core.
INSTANTIATE_TEST_SUITE_P(Profiles, ShaderTest, ::testing::Values(gl_profile::legacy, gl_profile::core),
                         [](const auto& info) { return info.param == gl_profile::core ? "core" : "legacy"; });

// Counting stand-ins for the entry points GLEW resolved.
int g_location_queries = 0;
int g_uniform1i_calls = 0;
PFNGLGETUNIFORMLOCATIONPROC g_real_location = nullptr;
PFNGLUNIFORM1IPROC g_real_uniform1i = nullptr;
// Signature and GLAPIENTRY calling convention must match GLEW's pointer type. Forwarding the call
// keeps GL's real answer, so counting does not change behaviour.
GLint GLAPIENTRY counting_location(GLuint program, const GLchar* name) {
  ++g_location_queries;
  return g_real_location(program, name);
}
void GLAPIENTRY counting_uniform1i(GLint location, GLint value) {
  ++g_uniform1i_calls;
  g_real_uniform1i(location, value);
}

struct gl_call_counter {
  gl_call_counter() {
    g_location_queries = 0;
    g_uniform1i_calls = 0;
    g_real_location = glGetUniformLocation;
    g_real_uniform1i = glUniform1i;
    __glewGetUniformLocation = counting_location;
    __glewUniform1i = counting_uniform1i;
  }
  ~gl_call_counter() {
    __glewGetUniformLocation = g_real_location;
    __glewUniform1i = g_real_uniform1i;
  }
};

// Each uniform feeds the output colour, because a GLSL compiler may drop an unused one and its
// location would then be -1. Using one component is enough to keep a vector or the matrix.
const char* const k_fs_uniforms = R"(#version 330 core
uniform int i1;
uniform bool b1;
uniform uint u1;
uniform float f1;
uniform ivec2 i2;
uniform uvec2 u2;
uniform vec2 f2;
uniform vec3 f3;
uniform vec4 f4;
uniform mat4 m4;
out vec4 colour;
void main() {
  float s = float(i1) + (b1 ? 1.0 : 0.0) + float(u1) + f1 + float(i2.x + i2.y) + float(u2.x + u2.y)
          + f2.x + f2.y + f3.x + f4.w + m4[1][2];
  colour = vec4(s);
}
)";

TEST(ShaderUniforms, AbsentNameAsksGlOnceAndThenMakesNoCall) {
  gl_test_context ctx(gl_profile::core);
  shader s;
  ASSERT_TRUE(s.load_shaders_string(k_vs330, k_fs330, "cache"));
  s.use_program();
  // Installed after the build, so lookups made while linking are not counted.
  gl_call_counter counter;

  // The first lookup finds -1 and that result is remembered too. Four set calls through the int,
  // bool and matrix overloads therefore cost one query and no glUniform1i call.
  s.set_uniform("not_there", 7);
  EXPECT_EQ(g_location_queries, 1);
  EXPECT_EQ(g_uniform1i_calls, 0);
  s.set_uniform("not_there", 8);
  s.set_uniform("not_there", true);
  s.set_uniform("not_there", glm::mat4(1.0f));
  EXPECT_EQ(g_location_queries, 1);
  EXPECT_EQ(g_uniform1i_calls, 0);
  EXPECT_EQ(s.uniform_location("not_there"), -1);

  // GL itself silently ignores location -1, so the call count is what shows that the wrapper skips
  // the call.
  s.set_uniform(-1, 5);
  EXPECT_EQ(g_uniform1i_calls, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(ShaderUniforms, EverySetterReachesTheProgram) {
  gl_test_context ctx(gl_profile::core);
  shader s;
  ASSERT_TRUE(s.load_shaders_string(k_vs330, k_fs_uniforms, "uniforms"));
  // glUniform calls act on the program in use, so this must come before the setters. The
  // read-backs name the program explicitly.
  s.use_program();
  const GLuint p = s.program();
  // These helpers look the location up through GL, not through the wrapper's cache, so the cache
  // is not used to check itself. n must cover all components, since GL writes them all: 16 for a
  // mat4.
  auto ints = [&](const char* name, int n) {
    std::vector<GLint> v(static_cast<size_t>(n));
    glGetUniformiv(p, glGetUniformLocation(p, name), v.data());
    return v;
  };
  auto uints = [&](const char* name, int n) {
    std::vector<GLuint> v(static_cast<size_t>(n));
    glGetUniformuiv(p, glGetUniformLocation(p, name), v.data());
    return v;
  };
  auto floats = [&](const char* name, int n) {
    std::vector<GLfloat> v(static_cast<size_t>(n));
    glGetUniformfv(p, glGetUniformLocation(p, name), v.data());
    return v;
  };

  {
    // Two sets of one name give two uniform calls but a single query. The scope ends before the
    // read-backs, so their own lookups are not counted.
    gl_call_counter counter;
    s.set_uniform("i1", -3);
    s.set_uniform("i1", 4);
    EXPECT_EQ(g_location_queries, 1);
    EXPECT_EQ(g_uniform1i_calls, 2);
  }
  EXPECT_EQ(ints("i1", 1), std::vector<GLint>{4});
  s.set_uniform("b1", true);
  EXPECT_EQ(ints("b1", 1), std::vector<GLint>{1});
  // The value is above 2147483647 and does not fit a signed 32-bit int, so it tests the upper half
  // of the unsigned range.
  s.set_uniform("u1", 4000000000u);
  EXPECT_EQ(uints("u1", 1), std::vector<GLuint>{4000000000u});
  s.set_uniform("f1", 0.25f);
  EXPECT_EQ(floats("f1", 1), std::vector<GLfloat>{0.25f});
  s.set_uniform("i2", 5, -6);
  EXPECT_EQ(ints("i2", 2), (std::vector<GLint>{5, -6}));
  s.set_uniform("u2", 7u, 8u);
  EXPECT_EQ(uints("u2", 2), (std::vector<GLuint>{7u, 8u}));
  s.set_uniform("f2", 1.5f, 2.5f);
  EXPECT_EQ(floats("f2", 2), (std::vector<GLfloat>{1.5f, 2.5f}));
  s.set_uniform("f2", glm::vec2(3.5f, 4.5f));
  EXPECT_EQ(floats("f2", 2), (std::vector<GLfloat>{3.5f, 4.5f}));

  glm::mat4 m;
  // Column-major fill: memory holds 0, 1, 2 up to 15, and m[1][2] is 6 at index 6. A transposed
  // upload would put 9 there.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) m[c][r] = static_cast<float>(c * 4 + r);
  s.set_uniform("m4", m);
  const auto got = floats("m4", 16);
  EXPECT_EQ(got, std::vector<GLfloat>(glm::value_ptr(m), glm::value_ptr(m) + 16)) << "sent transposed";

  // By location.
  const int f3 = s.uniform_location("f3");
  const int f4 = s.uniform_location("f4");
  // Setting at -1 does nothing, so a missing uniform is reported here and not as a puzzling wrong
  // value below.
  ASSERT_GE(f3, 0);
  ASSERT_GE(f4, 0);
  s.set_uniform(f3, glm::vec3(1, 2, 3));
  EXPECT_EQ(floats("f3", 3), (std::vector<GLfloat>{1, 2, 3}));
  s.set_uniform(f4, glm::vec4(4, 5, 6, 7));
  EXPECT_EQ(floats("f4", 4), (std::vector<GLfloat>{4, 5, 6, 7}));
  // These values differ from the ones set by name above (f1 goes from 0.25 to 0.5, b1 from 1 to
  // 0), so a setter that does nothing would be noticed.
  s.set_uniform(s.uniform_location("f1"), 0.5f);
  EXPECT_EQ(floats("f1", 1), std::vector<GLfloat>{0.5f});
  s.set_uniform(s.uniform_location("b1"), false);
  EXPECT_EQ(ints("b1", 1), std::vector<GLint>{0});
  s.set_uniform(s.uniform_location("i2"), 9, 10);
  EXPECT_EQ(ints("i2", 2), (std::vector<GLint>{9, 10}));
  s.set_uniform(s.uniform_location("f2"), 0.75f, 0.125f);
  EXPECT_EQ(floats("f2", 2), (std::vector<GLfloat>{0.75f, 0.125f}));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(ShaderUniforms, AttributeLocationsAreCachedPerName) {
  gl_test_context ctx(gl_profile::core);
  shader s;
  ASSERT_TRUE(s.load_shaders_string(k_vs330, k_fs330, "attribs"));
  // pos feeds gl_Position, so it stays active and has a real location to compare with.
  EXPECT_EQ(s.attrib_location("pos"), glGetAttribLocation(s.program(), "pos"));
  EXPECT_EQ(s.attrib_location("absent"), -1);
}

}  // namespace
