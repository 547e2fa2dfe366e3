// The generated mapping text compiled by a real GL driver in each GLSL version, for every
// measure: each pixel must read the table entry the effect's own mapping reads. The table
// numbers its entries and is filtered linearly, so a read off a texel's centre shows too.
// The saturation measures are ratios that 8-bit colours often put exactly on an entry's
// edge; the GPU turns bytes into floats and divides within an ulp of the CPU, not exactly
// as it does, so there some pixels read the entry beside: never further.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "gl/gl_test_context.h"
#include "kova/gl/shader.h"
#include "model/gpu_mapping.h"
#include "model/plugin.h"
#include "model/presets.h"

namespace {

constexpr int kSize = 256;

GLuint texture(int width, int height, GLenum format, const std::vector<uint8_t>& data) {
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, format, GL_UNSIGNED_BYTE, data.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return id;
}

TEST(GpuMappingShaders, EveryLanguageAndMeasureReadsTheEffectsEntry) {
  struct Case {
    const char* name;
    lmb_test::gl_profile profile;
    lmb::ShaderLanguage language;
    int measure;
    double same_share;  // of pixels reading exactly the CPU's entry
  };
  const Case cases[] = {
      {"GLSL 1.20, luminosity", lmb_test::gl_profile::legacy, lmb::ShaderLanguage::Glsl120, 0, 0.999},
      {"GLSL 1.20, Saturation I", lmb_test::gl_profile::legacy, lmb::ShaderLanguage::Glsl120, 1, 0.99},
      {"GLSL 1.20, Saturation II", lmb_test::gl_profile::legacy, lmb::ShaderLanguage::Glsl120, 2, 0.99},
      {"GLSL 3.30, luminosity", lmb_test::gl_profile::core, lmb::ShaderLanguage::Glsl330, 0, 0.999},
      {"GLSL 3.30, Saturation I", lmb_test::gl_profile::core, lmb::ShaderLanguage::Glsl330, 1, 0.99},
      {"GLSL 3.30, Saturation II", lmb_test::gl_profile::core, lmb::ShaderLanguage::Glsl330, 2, 0.99},
  };
  // Every pixel a different colour, greys and clipped channels among them.
  std::mt19937 random(11);
  std::vector<uint8_t> image;
  for (int i = 0; i < kSize * kSize; ++i) {
    const auto v = uint8_t(random());
    if (i % 7 == 0) image.insert(image.end(), {v, v, v});
    else if (i % 11 == 0) image.insert(image.end(), {255, v, 0});
    else image.insert(image.end(), {uint8_t(random()), uint8_t(random()), uint8_t(random())});
  }
  std::vector<uint8_t> table;
  for (int k = 0; k < 1024; ++k) table.insert(table.end(), {uint8_t(k & 255), uint8_t(k >> 8), 0, 255});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lmb_test::gl_test_context gl(c.profile, kSize, kSize);
    const lmb::ShaderPair texts = lmb::preview_shaders(c.language);
    kova::gl::shader program;
    ASSERT_TRUE(program.load_shaders_string(texts.vertex, texts.fragment, c.name));
    const GLuint image_texture = texture(kSize, kSize, GL_RGB, image);
    const GLuint table_texture = texture(1, 1024, GL_RGBA, table);

    // The quad's texel centres land on pixel centres: one image texel per pixel.
    const float quad[] = {0, 0, 0, 0, 1, 1, 1, float(kSize), 0, 1, 0, 1, 1, 1,
                          0, float(kSize), 0, 1, 1, 1, 1, float(kSize), float(kSize), 1, 1, 1, 1, 1};
    GLuint array = 0, buffer = 0;
    glGenVertexArrays(1, &array);
    glBindVertexArray(array);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    program.use_program();
    const GLsizei stride = 7 * sizeof(float);
    const char* attributes[] = {"a_position", "a_texcoord", "a_color"};
    const int sizes[] = {2, 2, 3}, offsets[] = {0, 2, 4};
    for (int a = 0; a < 3; ++a) {
      const int location = program.attrib_location(attributes[a]);
      ASSERT_GE(location, 0) << attributes[a];
      glEnableVertexAttribArray(GLuint(location));
      glVertexAttribPointer(GLuint(location), sizes[a], GL_FLOAT, GL_FALSE, stride,
                            reinterpret_cast<const void*>(size_t(offsets[a]) * sizeof(float)));
    }
    program.set_uniform("u_projection", glm::ortho(0.0f, float(kSize), 0.0f, float(kSize), -1.0f, 1.0f));
    program.set_uniform("u_image", 0);
    program.set_uniform("u_overlay", 1);
    program.set_uniform(lmb::MappingUniforms::table, 1);
    program.set_uniform(lmb::MappingUniforms::measure, c.measure);
    program.set_uniform(lmb::MappingUniforms::transparency, 1.0f);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, table_texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, image_texture);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    const auto shown = gl.read_rgba(0, 0, kSize, kSize);

    lmb::Plugin cpu(lmb::RANGE_SLOTS);
    cpu.get_params().fetch<lmb::ParamInt>(lmb::Plugin::PARAM_SATURATION).value = c.measure;
    cpu.get_params().fetch<lmb::ParamFloatSlider>(lmb::Plugin::PARAM_TRANSP_STR).value = 1.0f;
    cpu.get_params().fetch<lmb::ParamInt>(lmb::Plugin::PARAM_SCALE).value = 0;
    cpu.rebuild(0);
    for (uint32_t k = 0; k < 1024; ++k) cpu.table[k] = ((k & 255u) << 24) | ((k >> 8) << 16) | 255u;
    cpu.update_overlay();
    long same = 0, far = 0;
    for (int i = 0; i < kSize * kSize; ++i) {
      const float src[4] = {image[3 * i] / 255.0f, image[3 * i + 1] / 255.0f, image[3 * i + 2] / 255.0f, 1.0f};
      float dst[4];
      cpu.render(i % kSize, i / kSize, kSize, kSize, src, dst, false);
      const int want = int(dst[0] * 255.0f + 0.5f) + 256 * int(dst[1] * 255.0f + 0.5f);
      const int got = shown[4 * size_t(i)] + 256 * shown[4 * size_t(i) + 1];
      same += got == want;
      far += std::abs(got - want) > 1;
    }
    EXPECT_GE(double(same) / (kSize * kSize), c.same_share) << same << " of " << kSize * kSize << " pixels";
    EXPECT_EQ(far, 0) << "pixels more than one entry away";

    glDeleteBuffers(1, &buffer);
    glDeleteVertexArrays(1, &array);
    GLuint textures[] = {image_texture, table_texture};
    glDeleteTextures(2, textures);
    program.release();
  }
}

}  // namespace
