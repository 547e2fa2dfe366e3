#pragma once
// A Preset Editor drawn into a hidden test window, with the UI's input scripted by the
// test: pointer, primary button, wheel, Ctrl, Enter and typed text, all in logical units.
// The texts the UI showed in the last frame are read back through Dear ImGui's log.
#include <GL/glew.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>


#include "editor/dialog_renderer.h"
#include "gl/gl_test_context.h"
#include "kova/gl/imgui_context.h"
#include "kova/gl/imgui_os.h"
#include "kova/gl/imgui_renderer_gl3.h"

namespace lmb_test {

class scripted_os : public kova::gl::imgui_os {
 public:
  static constexpr int k_enter = 257;
  ImVec2 display{1100, 500};
  float scale = 1.0f;
  ImVec2 mouse{-1e5f, -1e5f};
  bool down = false;
  bool ctrl = false;
  bool enter = false;
  float wheel = 0.0f;  // one frame's turn; negative scrolls down
  std::string text;

  bool init() override {
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = k_enter;
    return true;
  }
  void shutdown() override {}
  void new_frame() override {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    io.KeyCtrl = ctrl;
    io.KeysDown[k_enter] = enter;
    io.MouseWheel = wheel;
    wheel = 0.0f;
    for (char c : text) io.AddInputCharacter(static_cast<unsigned char>(c));
    text.clear();
  }
  void handle_event(void*) override {}
};

class editor_view {
 public:
  // A view of width × height pixels; with `hidpi` a point is two pixels.
  explicit editor_view(int width = 1100, int height = 500, bool hidpi = false)
      : gl(gl_profile::legacy, width, height), r(std::make_shared<DialogRenderer>()) {
    auto os_layer = std::make_unique<scripted_os>();
    os = os_layer.get();
    const float f = hidpi ? 0.5f : 1.0f;
    os->display = ImVec2(float(width) * f, float(height) * f);
    os->scale = hidpi ? 2.0f : 1.0f;
    ui = std::make_shared<kova::gl::imgui_context>(std::make_unique<kova::gl::imgui_renderer_gl3>(),
                                                   std::move(os_layer));
    r->hidpi = hidpi;
  }
  ~editor_view() {
    gl.make_current();
    if (!released) r->release();
    r.reset();
    ui.reset();
  }

  // `with_ui` false draws the scene alone (no panels over the picture).
  bool init(bool with_ui = true) {
    gl.make_current();
    const bool ok = r->init(with_ui ? ui : nullptr, gl.width(), gl.height());
    if (with_ui && ui->context()) capture_texts();
    return ok;
  }
  void release() {
    gl.make_current();
    r->release();
    released = true;
  }

  void frame(int count = 1) {
    for (int i = 0; i < count; ++i) {
      gl.make_current();
      glViewport(0, 0, gl.width(), gl.height());
      r->render(gl.width(), gl.height());
    }
  }

  glm::vec2 centre(const std::string& item) const {
    const auto it = r->item_rects.find(item);
    if (it == r->item_rects.end()) throw std::runtime_error("no control \"" + item + "\" in the last frame");
    return {(it->second.x + it->second.z) * 0.5f, (it->second.y + it->second.w) * 0.5f};
  }
  bool shown(const std::string& item) const { return r->item_rects.count(item) != 0; }

  // Pointer to a point, in the UI and in the editor (as the window forwards both).
  void point(glm::vec2 p) {
    os->mouse = ImVec2(p.x, p.y);
    r->mouse_move(int(p.x), int(p.y));
  }
  void click_at(glm::vec2 p) {
    point(p);
    frame();
    os->down = true;
    frame();
    os->down = false;
    // Popups that open take a few frames to size and centre themselves.
    frame(4);
  }
  void click(const std::string& item) { click_at(centre(item)); }

  // Presses on a slider and moves the pointer far to one side before letting go.
  void drag_slider(const std::string& item, bool to_right) {
    const glm::vec2 c = centre(item);
    point(c);
    frame();
    os->down = true;
    frame();
    point({to_right ? c.x + 2000.0f : c.x - 2000.0f, c.y});
    frame();
    os->down = false;
    frame(2);
  }

  // Ctrl+click turns a slider (or a colour field) into a text field; typing replaces its
  // text, Enter applies.
  void type_into_slider(const std::string& item, const std::string& value) { type_into_at(centre(item), value); }
  void type_into_at(glm::vec2 p, const std::string& value) {
    point(p);
    frame();
    os->ctrl = true;
    os->down = true;
    frame();
    os->down = false;
    os->ctrl = false;
    frame();
    os->text = value;
    frame();
    os->enter = true;
    frame();
    os->enter = false;
    frame(2);
  }

  // The number a slider showed in the last frame, read from the line that ends with its
  // label ("{ 13 } Number of ranges").
  int shown_number(const std::string& label) const {
    std::istringstream lines(shown_texts);
    for (std::string line; std::getline(lines, line);) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (line.size() > label.size() && line.compare(line.size() - label.size(), label.size(), label) == 0)
        return std::stoi(line.substr(line.find_first_of("-0123456789")));
    }
    throw std::runtime_error("no line ending with \"" + label + "\" in:\n" + shown_texts);
  }

  int& int_param(const std::string& key) { return r->plugin.get_params().fetch<lmb::ParamInt>(key).value; }
  float& position(int slot) { return r->plugin.param_pos(slot).value; }

  gl_test_context gl;
  scripted_os* os = nullptr;
  std::shared_ptr<kova::gl::imgui_context> ui;
  std::shared_ptr<DialogRenderer> r;
  bool released = false;
  std::string shown_texts;  // the panel's texts in the last frame, one line per row of widgets

 private:
  // Dear ImGui logs the texts it draws from the start of a frame to the end of the first
  // window (the panel, or an open popup) and hands them over as clipboard text.
  void capture_texts() {
    ui->make_current();
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = this;
    io.SetClipboardTextFn = [](void* self, const char* text) { static_cast<editor_view*>(self)->shown_texts = text; };
    ImGuiContextHook start;
    start.Type = ImGuiContextHookType_NewFramePost;
    // Depth 0: logging opens no collapsed section.
    start.Callback = [](ImGuiContext*, ImGuiContextHook*) { ImGui::LogToClipboard(0); };
    ImGui::AddContextHook(ui->context(), &start);
  }
};

}  // namespace lmb_test
