/*
 * Checks the buffer and vertex array wrappers by writing through them and reading the state back
 * from GL. The first case follows a buffer's contents through creation, partial overwrite,
 * replacement and release. The second attaches a buffer to a vertex array and confirms that the
 * array tracks which attributes it enabled. Several raw queries act on whatever is bound, so they
 * depend on the wrappers leaving their object bound.
 */
#include <GL/glew.h>

#include "kova/gl/vertex_array.h"
#include "kova/gl/vertex_buffer.h"

#include <vector>

#include <gtest/gtest.h>

#include "gl_test_context.h"

namespace {

using kova::gl::vertex_array;
using kova::gl::vertex_buffer;
using lmb_test::gl_profile;
using lmb_test::gl_test_context;

class BufferTest : public ::testing::TestWithParam<gl_profile> {
 protected:
  gl_test_context ctx{GetParam()};
};

TEST_P(BufferTest, FillsOverwritesAndReadsBack) {
  const std::vector<float> values = {1, 2, 3, 4, 5, 6};
  vertex_buffer buffer(values, GL_STATIC_DRAW);
  ASSERT_NE(buffer.id(), 0u);
  std::vector<float> out(6, 0.0f);
  buffer.get_sub_data(out.data(), 0, 6 * sizeof(float));
  EXPECT_EQ(out, values);

  const float patch[2] = {-1, -2};
  // Writes 8 bytes starting at byte 8, so the floats 3 and 4 become -1 and -2 and their neighbours
  // stay.
  buffer.sub_data(patch, 2 * sizeof(float), sizeof(patch));
  buffer.get_sub_data(out.data(), 0, 6 * sizeof(float));
  EXPECT_EQ(out, (std::vector<float>{1, 2, -1, -2, 5, 6}));

  buffer.data(patch, sizeof(patch), GL_DYNAMIC_DRAW);
  GLint size = 0;
  // Queries the buffer currently bound to GL_ARRAY_BUFFER, so it relies on data() leaving this one
  // bound.
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  EXPECT_EQ(size, static_cast<GLint>(sizeof(patch)));

  // Converts to the GL name, saved here because release() resets the stored one to 0.
  const unsigned int name = buffer;
  buffer.release();
  EXPECT_EQ(buffer.id(), 0u);
  EXPECT_FALSE(glIsBuffer(name));
  buffer.release();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_P(BufferTest, ArrayEnablesAndDisablesItsAttributes) {
  vertex_buffer buffer(std::vector<float>(32, 0.0f), GL_STATIC_DRAW);
  vertex_array vao;
  ASSERT_NE(vao.id(), 0u);
  EXPECT_EQ(vao.entry_points(), vertex_array::api::core);
  // With a 32-byte stride, attribute 0 takes bytes 0 to 7 and attribute 2 takes bytes 16 to 31 of
  // each vertex. Index 1 is left out, so enabled indices need not be contiguous.
  vao.bind_attribute(0, buffer, GL_FLOAT, 2, 32, 0);
  vao.bind_attribute(2, buffer, GL_FLOAT, 4, 32, 16);

  // Reads from the bound vertex array, so it is meaningful only while vao is bound.
  auto attrib = [](GLuint index, GLenum what) {
    GLint value = 0;
    glGetVertexAttribiv(index, what, &value);
    return value;
  };
  EXPECT_EQ(attrib(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_TRUE);
  EXPECT_EQ(attrib(2, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_TRUE);
  EXPECT_EQ(attrib(2, GL_VERTEX_ATTRIB_ARRAY_SIZE), 4);
  EXPECT_EQ(attrib(2, GL_VERTEX_ATTRIB_ARRAY_STRIDE), 32);
  EXPECT_EQ(attrib(2, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED), GL_FALSE);
  EXPECT_EQ(attrib(2, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), static_cast<GLint>(buffer.id()));
  void* offset = nullptr;
  glGetVertexAttribPointerv(2, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
  EXPECT_EQ(reinterpret_cast<intptr_t>(offset), 16);
  EXPECT_EQ(vao.enabled_attribs().size(), 2u);

  vao.unbind();
  vao.disable_all_attribs();  // binds the array itself
  EXPECT_EQ(attrib(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_FALSE);
  EXPECT_EQ(attrib(2, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_FALSE);
  EXPECT_TRUE(vao.enabled_attribs().empty());

  const unsigned int name = vao;
  vao.release();
  EXPECT_FALSE(glIsVertexArray(name));
  vao.release();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(Profiles, BufferTest, ::testing::Values(gl_profile::legacy, gl_profile::core),
                         [](const auto& info) { return info.param == gl_profile::core ? "core" : "legacy"; });

}  // namespace
