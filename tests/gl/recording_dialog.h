/*
 * Lets a test play the client side of kova::gl::dialog without drawing anything. The public fields
 * are set beforehand as answers, limits and hooks; the overrides return them or add a line to
 * calls. init() keeps the UI context that release() later shuts down, while render() counts frames
 * and can raise closing, which should_close() reports to end the run. Afterwards the filter
 * methods sort the lines by prefix, so the text formats are part of what the tests rely on.
 */
#pragma once
// A dialog that records every call it receives as a line of text, for tests of the
// window and of the input translation.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kova/gl/dialog.h"
#include "kova/gl/imgui_context.h"

namespace lmb_test {

class recording_dialog : public kova::gl::dialog {
 public:
  std::vector<std::string> calls;

  // Window set-up answers.
  std::pair<unsigned int, unsigned int> size{320, 240};
  bool maximize = false;
  bool core_profile = false;
  bool close_deferred = false;
  bool icc = false;
  std::string title = "recording dialog";

  // Frame behaviour: close after this many frames (0 never); optional per-frame hook.
  unsigned int close_after_frames = 0;
  std::function<void(recording_dialog&, unsigned int frame)> on_render;
  std::function<void(recording_dialog&)> on_init;
  std::function<void(recording_dialog&, kova::core::DialogKey)> on_key_down;
  unsigned int frames = 0;
  bool closing = false;
  std::shared_ptr<kova::gl::imgui_context> ui;
  // Starts non-empty, so an empty profile passed to render() can be told apart from no render at
  // all.
  std::vector<unsigned char> last_icc{1};

  // Keys are written as the number of their enum value, so expected lines are best built with this
  // function.
  static std::string key(kova::core::DialogKey k) { return std::to_string(static_cast<int>(k)); }

  // Calls whose text starts with `prefix`.
  std::vector<std::string> calls_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  // Everything but input; the real pointer may enter the window at any time.
  std::vector<std::string> lifecycle_calls() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind("mouse_", 0) != 0 && c.rfind("key_", 0) != 0) out.push_back(c);
    return out;
  }
  // The exact complement of lifecycle_calls(): a new input line needs one of these two prefixes,
  // or both filters must change together.
  std::vector<std::string> input_calls() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind("mouse_", 0) == 0 || c.rfind("key_", 0) == 0) out.push_back(c);
    return out;
  }

  bool init(std::shared_ptr<kova::gl::imgui_context> ctx, unsigned int w, unsigned int h) override {
    ui = std::move(ctx);
    // Tests ui, not ctx, which is null after the move. The hook follows, so it sees both the
    // stored context and this line.
    calls.push_back("init " + std::to_string(w) + "x" + std::to_string(h) + (ui ? " ui" : " no-ui"));
    if (on_init) on_init(*this);
    return true;
  }
  // Like a real client: the UI context goes with the dialog's other GL objects.
  void release() override {
    calls.push_back("release");
    if (ui) ui->shutdown();
  }
  void render(unsigned int w, unsigned int h, bool hidpi, const std::vector<unsigned char>& profile) override {
    ++frames;
    last_icc = profile;
    // Only the first frame leaves a line, which keeps the list independent of how many frames run.
    if (frames == 1)
      calls.push_back("render " + std::to_string(w) + "x" + std::to_string(h) + (hidpi ? " hidpi" : ""));
    if (on_render) on_render(*this, frames);
    // Comes after the hook, so the hook also sees the last frame. With a limit of 3, the third
    // render sets closing.
    if (close_after_frames != 0 && frames >= close_after_frames) closing = true;
  }
  void mouse_move(int x, int y) override {
    calls.push_back("mouse_move " + std::to_string(x) + " " + std::to_string(y));
  }
  void mouse_down(int x, int y, int b) override {
    calls.push_back("mouse_down " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(b));
  }
  void mouse_up(int x, int y, int b) override {
    calls.push_back("mouse_up " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(b));
  }
  // The vertical step comes first, in the parameters and in the recorded line.
  void mouse_wheel(int dy, int dx) override {
    calls.push_back("mouse_wheel " + std::to_string(dy) + " " + std::to_string(dx));
  }
  void key_down(kova::core::DialogKey k) override {
    calls.push_back("key_down " + key(k));
    if (on_key_down) on_key_down(*this, k);
  }
  void key_up(kova::core::DialogKey k) override { calls.push_back("key_up " + key(k)); }
  std::string window_title() override {
    calls.push_back("window_title");
    return title;
  }
  // Leaves no line, so the list does not depend on how often it is asked.
  bool should_close() override { return closing; }
  bool maximize_on_startup() override {
    calls.push_back("maximize_on_startup");
    return maximize;
  }
  std::pair<unsigned int, unsigned int> window_size() override {
    calls.push_back("window_size");
    return size;
  }
  void save_window_size(std::pair<unsigned int, unsigned int> s) override {
    calls.push_back("save_window_size " + std::to_string(s.first) + "x" + std::to_string(s.second));
  }
  // This and the two getters below are const and cannot append to calls, so they leave no line
  // either.
  bool close_in_ui_thread() const override { return close_deferred; }
  bool use_core_profile() const override { return core_profile; }
  bool use_device_icc_profile() const override { return icc; }
};

}  // namespace lmb_test
