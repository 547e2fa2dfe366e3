#pragma once
// A UI context on a hidden test window that draws one fixed panel with a line of text,
// and the read-back checks shared by the GLSL 3.30 and 1.20 test programs.
#include <GL/glew.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gl_test_context.h"
#include "kova/gl/imgui_context.h"
#include "kova/gl/imgui_os.h"
#include "kova/gl/imgui_renderer_gl3.h"

namespace lmb_test {

// The panel covers x 0..200 and y 0..100 from the top-left corner of a 320 x 240 window.
class imgui_scene {
 public:
  explicit imgui_scene(gl_profile profile, const std::string& name)
      : gl(profile, 320, 240),
        ui(std::make_unique<kova::gl::imgui_renderer_gl3>(), std::make_unique<kova::gl::imgui_os_glfw>(gl.window())),
        m_name(name) {}

  ~imgui_scene() {
    gl.make_current();
    ui.shutdown();
  }

  bool init() {
    gl.make_current();
    const char* home = std::getenv("HOME");
    const std::string dir = home ? home : ".";
    return ui.init(dir + "/" + m_name + ".ini", dir + "/" + m_name + ".log", false);
  }

  // Clears to pure blue and draws the panel.
  void frame() {
    gl.make_current();
    glViewport(0, 0, gl.width(), gl.height());
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ui.new_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(200, 100));
    ImGui::Begin(m_name.c_str(), nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
    ImGui::Text("Hello %s", m_name.c_str());
    ImGui::End();
    ui.render();
  }

  // White text pixels in a strip, y from the top.
  int bright_pixels(int x0, int y0, int w, int h) const {
    const auto px = gl.read_rgba(x0, gl.height() - y0 - h, w, h);
    int n = 0;
    for (size_t i = 0; i < px.size(); i += 4)
      if (px[i] > 200 && px[i + 1] > 200 && px[i + 2] > 200) ++n;
    return n;
  }

  // The panel is drawn in the dark style over the blue background, text in white.
  void expect_drawn() const {
    gl.make_current();
    // Outside the panel: the clear colour, untouched.
    EXPECT_EQ(gl.pixel(300, 20), (gl_test_context::rgba{0, 0, 255, 255}));
    // Panel background: the dark grey of the style at 94 % over blue.
    const auto bg = gl.pixel(190, 240 - 90);
    EXPECT_NEAR(bg.r, 12, 3) << bg;
    EXPECT_NEAR(bg.g, 12, 3) << bg;
    EXPECT_NEAR(bg.b, 27, 4) << bg;
    // The line of text near the top-left corner, and nothing bright below it.
    EXPECT_GT(bright_pixels(8, 8, 150, 30), 40);
    EXPECT_EQ(bright_pixels(8, 50, 150, 40), 0);
  }

  gl_test_context gl;
  kova::gl::imgui_context ui;

 private:
  std::string m_name;
};

}  // namespace lmb_test
