/*
 * Uploads small images through texture_2d and reads pixels, formats and parameters back with raw
 * GL calls. The main subject is when an upload reuses the existing storage and when it creates a
 * new texture, judged by whether the GL name stays the same. Other cases cover channel order, the
 * choice of internal format, filters, and ownership of the name across adoption, moves and
 * destruction. Each case runs once per profile, with the fixture's context outliving the textures
 * in the test body.
 */
#include <GL/glew.h>

#include "kova/gl/texture_2d.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "gl_test_context.h"

namespace {

using kova::gl::texture_2d;
using kova::gl::texture_data_format;
using kova::gl::texture_format;
using lmb_test::gl_profile;
using lmb_test::gl_test_context;

// GL answers for the texture bound to the target, so t is bound first and stays bound afterwards.
// Only level 0 is asked.
GLint level_param(const texture_2d& t, GLenum what) {
  t.bind();
  GLint value = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &value);
  return value;
}

// Reads state of the whole texture, such as filters and wrapping, which has no level. It also
// leaves t bound.
GLint tex_param(const texture_2d& t, GLenum what) {
  t.bind();
  GLint value = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, what, &value);
  return value;
}

// The size must be width x height x channels of the requested format. With the default pack
// alignment of 4, a 3-pixel RGB row of 9 bytes would be padded to 12, and two rows would reach
// byte 21 of an 18-byte buffer. GL converts 16-bit and float storage to bytes here, so 1.0 reads
// back as 255.
std::vector<unsigned char> read_bytes(const texture_2d& t, GLenum format, size_t size) {
  t.bind();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  std::vector<unsigned char> out(size);
  glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, out.data());
  return out;
}

class TextureTest : public ::testing::TestWithParam<gl_profile> {
 protected:
  gl_test_context ctx{GetParam()};
};

TEST_P(TextureTest, SameSizeAndFormatReusesTheStorage) {
  texture_2d t;
  EXPECT_TRUE(t.empty());
  // 3 x 1 RGB: rows need no padding even though 9 bytes is not a multiple of 4.
  const std::vector<unsigned char> first = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  t.upload(3, 1, first, texture_format::rgb);
  ASSERT_FALSE(t.empty());
  const unsigned int id = t.id();
  EXPECT_EQ(read_bytes(t, GL_RGB, 9), first);

  // The same bytes reversed, so that contents left over from the first upload would fail the
  // comparison.
  const std::vector<unsigned char> second = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  t.upload(3, 1, second, texture_format::rgb);
  EXPECT_EQ(t.id(), id);
  EXPECT_EQ(read_bytes(t, GL_RGB, 9), second);

  // Another height, another format, no data: each re-creates under a new name.
  const std::vector<unsigned char> taller(3 * 2 * 3, 50);
  t.upload(3, 2, taller, texture_format::rgb);
  // GL may hand a freed name out again, so this check relies on the new texture being given a name
  // that differs from the old one.
  EXPECT_NE(t.id(), id);
  EXPECT_FALSE(glIsTexture(id));
  EXPECT_EQ(t.height(), 2);
  EXPECT_EQ(read_bytes(t, GL_RGB, 18), taller);

  const unsigned int rgb_id = t.id();
  t.upload(3, 2, std::vector<unsigned char>(3 * 2 * 4, 60), texture_format::rgba);
  EXPECT_NE(t.id(), rgb_id);

  const unsigned int rgba_id = t.id();
  // Size and format match the previous upload, so the missing data alone causes the new texture.
  // The cast gives the null pointer a byte type and so selects the overload.
  t.upload(3, 2, static_cast<const unsigned char*>(nullptr), texture_format::rgba);
  EXPECT_NE(t.id(), rgba_id) << "an upload without data re-creates the storage";
  EXPECT_FALSE(glIsTexture(rgba_id));
}

TEST_P(TextureTest, FourChannelBytesKeepTheirMemoryOrder) {
  // The mapping texture's rows are R, G, B, A bytes; they must arrive in that order.
  const std::vector<unsigned char> pixels = {10, 20, 30, 40, 50, 60, 70, 80};
  texture_2d t;
  t.upload(1, 2, pixels, texture_format::rgba);
  EXPECT_EQ(read_bytes(t, GL_RGBA, 8), pixels);
  // The same bytes are now declared as BGRA and read back as BGRA. If red and blue were swapped on
  // the way in, the first byte would come back as 30 instead of 10.
  t.upload(1, 2, pixels, texture_format::bgra);
  EXPECT_EQ(read_bytes(t, GL_BGRA, 8), pixels);
  // A re-used texture takes the same path.
  const std::vector<unsigned char> again = {1, 2, 3, 4, 5, 6, 7, 8};
  // Taken after the BGRA upload, which had changed the format, so it is the name that the next
  // upload must keep.
  const unsigned int id = t.id();
  t.upload(1, 2, again.data(), texture_format::bgra);
  EXPECT_EQ(t.id(), id);
  EXPECT_EQ(read_bytes(t, GL_BGRA, 8), again);
}

// Byte data, packed or not, gives 8-bit storage, while 16-bit and float data both give 32-bit
// float storage. The channel count matters but the order does not: rgb and bgr share GL_RGB8. A
// format of none falls back to GL_RGBA8.
TEST_P(TextureTest, InternalFormatFollowsChannelsAndDataType) {
  const struct {
    texture_format format;
    texture_data_format type;
    GLint internal;
  } cases[] = {
      {texture_format::red, texture_data_format::unsigned_byte, GL_R8},
      {texture_format::rgb, texture_data_format::unsigned_byte, GL_RGB8},
      {texture_format::bgr, texture_data_format::unsigned_byte, GL_RGB8},
      {texture_format::rgba, texture_data_format::unsigned_byte, GL_RGBA8},
      {texture_format::bgra, texture_data_format::uint_8_8_8_8_rev, GL_RGBA8},
      {texture_format::none, texture_data_format::unsigned_byte, GL_RGBA8},
      {texture_format::red, texture_data_format::unsigned_short, GL_R32F},
      {texture_format::bgr, texture_data_format::unsigned_short, GL_RGB32F},
      {texture_format::rgba, texture_data_format::float32, GL_RGBA32F},
      {texture_format::rgb, texture_data_format::float32, GL_RGB32F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << static_cast<unsigned>(c.format) << " type "
                                      << static_cast<unsigned>(c.type));
    // A fresh texture per row, so no case can pass on storage left by the one before.
    texture_2d t;
    t.create(4, 2, c.type, c.format);
    EXPECT_EQ(level_param(t, GL_TEXTURE_INTERNAL_FORMAT), c.internal);
    EXPECT_EQ(level_param(t, GL_TEXTURE_WIDTH), 4);
    EXPECT_EQ(level_param(t, GL_TEXTURE_HEIGHT), 2);
  }
  // An explicit internal format wins.
  texture_2d t;
  // 2 x 2 pixels of 3 channels need 12 bytes. By the table above, rgb bytes would get GL_RGB8, so
  // reading GL_RGBA8 shows that the argument took effect.
  t.upload(2, 2, std::vector<unsigned char>(12, 0), texture_format::rgb, GL_RGBA8);
  EXPECT_EQ(level_param(t, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
}

// One texture passes through 16-bit, float and raw uploads in turn, so each step depends on the
// storage the previous one left behind. The size stays 2 x 1 throughout, which leaves data type,
// format and presence of data as the reasons for a new name.
TEST_P(TextureTest, ReuseRulesPerDataType) {
  texture_2d t;
  // 16-bit storage is reused even without data, and keeps its contents.
  const std::vector<unsigned short> grey = {65535, 0};
  t.upload(2, 1, grey, texture_format::red);
  const unsigned int id16 = t.id();
  EXPECT_EQ(t.data_type(), static_cast<unsigned>(GL_UNSIGNED_SHORT));
  // Passes no data, yet the name must survive. The read-back below shows that the pixels did too:
  // 65535 becomes 255 and 0 stays 0.
  t.create(2, 1, texture_data_format::unsigned_short, texture_format::red);
  EXPECT_EQ(t.id(), id16);
  EXPECT_EQ(read_bytes(t, GL_RED, 2), (std::vector<unsigned char>{255, 0}));

  // The same size with another data type re-creates.
  t.upload(2, 1, std::vector<float>{0.5f, 1.0f}, texture_format::red);
  EXPECT_NE(t.id(), id16);
  EXPECT_EQ(t.data_type(), static_cast<unsigned>(GL_FLOAT));
  const unsigned int idf = t.id();
  t.upload(2, 1, std::vector<float>{1.0f, 0.0f}, texture_format::red);
  EXPECT_EQ(t.id(), idf);
  EXPECT_EQ(read_bytes(t, GL_RED, 2), (std::vector<unsigned char>{255, 0}));
  // An empty vector counts as no data. Here that forces a new texture, unlike the 16-bit case
  // above.
  t.upload(2, 1, std::vector<float>{}, texture_format::red);
  EXPECT_NE(t.id(), idf) << "float upload without data re-creates";

  // Raw uploads are reused only for the formats of the table.
  t.upload_raw(2, 1, grey.data(), texture_data_format::unsigned_short, GL_RED, GL_R16);
  const unsigned int raw = t.id();
  EXPECT_EQ(level_param(t, GL_TEXTURE_INTERNAL_FORMAT), GL_R16);
  t.upload_raw(2, 1, grey.data(), texture_data_format::unsigned_short, GL_RED, GL_R16);
  EXPECT_EQ(t.id(), raw);
  // Two pixels of two channels make 4 bytes. GL_RG has no matching texture_format, so format()
  // reports none and an identical second upload still gets a new name.
  const std::vector<unsigned char> rg = {1, 2, 3, 4};
  t.upload_raw(2, 1, rg.data(), texture_data_format::unsigned_byte, GL_RG, GL_RG8);
  const unsigned int rg_id = t.id();
  EXPECT_EQ(t.format(), texture_format::none);
  t.upload_raw(2, 1, rg.data(), texture_data_format::unsigned_byte, GL_RG, GL_RG8);
  EXPECT_NE(t.id(), rg_id);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_P(TextureTest, FiltersAndWrappingAreSetAtCreation) {
  texture_2d linear;  // the default: linear both ways
  linear.create(2, 2, texture_data_format::unsigned_byte, texture_format::rgb);
  EXPECT_EQ(tex_param(linear, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  EXPECT_EQ(tex_param(linear, GL_TEXTURE_MAG_FILTER), GL_LINEAR);

  // The two filters differ, so swapping the constructor's arguments (minifying first, magnifying
  // second) would be caught. This texture is made by upload and the one above by create, which
  // covers both routes.
  texture_2d nearest(GL_NEAREST, GL_LINEAR);
  nearest.upload(1, 1, std::vector<unsigned char>{1, 2, 3}, texture_format::rgb);
  EXPECT_EQ(tex_param(nearest, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
  EXPECT_EQ(tex_param(nearest, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  EXPECT_EQ(tex_param(nearest, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(tex_param(nearest, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
}

TEST_P(TextureTest, OwnsAdoptedAndMovedNames) {
  GLuint raw = 0;
  glGenTextures(1, &raw);
  // glGenTextures only reserves a name. It becomes a texture at its first bind, and without that
  // glIsTexture would return false below.
  glBindTexture(GL_TEXTURE_2D, raw);
  {
    texture_2d t;
    // No storage was ever allocated for this name, so the 8 x 4 size can only come from the
    // arguments. From here on t owns the name and has to delete it.
    t.from_id(raw, 8, 4, texture_format::rgba);
    EXPECT_EQ(t.id(), raw);
    EXPECT_EQ(t.width(), 8);
    EXPECT_EQ(t.height(), 4);

    texture_2d moved(std::move(t));
    // Reading t after the move is deliberate: it must have given up the name, or both objects
    // would delete the same texture.
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(moved.id(), raw);
    t.release();  // nothing left to delete
    EXPECT_TRUE(glIsTexture(raw));

    moved.release();
    EXPECT_FALSE(glIsTexture(raw));
    EXPECT_TRUE(moved.empty());
    moved.release();
  }
  // Declared outside the block so that the name can still be checked after the destructor has run.
  GLuint other = 0;
  {
    texture_2d t;
    t.create(1, 1, texture_data_format::unsigned_byte, texture_format::red);
    other = t.id();
    EXPECT_TRUE(glIsTexture(other));
  }
  EXPECT_FALSE(glIsTexture(other)) << "the destructor deletes the texture";
}

INSTANTIATE_TEST_SUITE_P(Profiles, TextureTest, ::testing::Values(gl_profile::legacy, gl_profile::core),
                         [](const auto& info) { return info.param == gl_profile::core ? "core" : "legacy"; });

}  // namespace
