// The UI integration on a legacy GL 2.1 context: only the GLSL 1.20 shaders are tried.
#include <GL/glew.h>

#include <gtest/gtest.h>
#include <imgui.h>

#include "imgui_scene.h"
#include "kova/gl/glsl_utils.h"
#include "log_capture.h"

namespace {

using lmb_test::gl_profile;
using lmb_test::imgui_scene;

TEST(ImguiFrameGl21, TwoWindowsDrawTheirPanelsWithGlsl120) {
  lmb_test::log_capture log;
  imgui_scene a(gl_profile::legacy_2_1, "first21");
  imgui_scene b(gl_profile::legacy_2_1, "second21");
  ASSERT_EQ(a.gl.version_string().rfind("2.1", 0), 0u) << a.gl.version_string();
  ASSERT_EQ(kova::gl::glsl_utils::version(), kova::gl::glsl_utils::GLSL_1_20);
  ASSERT_TRUE(a.init());
  ASSERT_TRUE(b.init());

  for (int round = 0; round < 2; ++round) {
    a.frame();
    b.frame();
  }
  for (imgui_scene* s : {&a, &b}) {
    s->ui.make_current();
    s->gl.make_current();
    EXPECT_EQ(kova::gl::imgui_renderer_gl3::shader_level(), 1);
    s->expect_drawn();
  }
  EXPECT_EQ(log.count(spdlog::level::debug, "ImGui.330"), 0u);  // the 3.30 pair is never tried
  EXPECT_EQ(log.count(spdlog::level::err, ""), 0u);
}

}  // namespace
