#pragma once
// Platform layer of a UI context: feeds window input and timing to Dear ImGui.
// On this platform it drives Dear ImGui's GLFW backend with events that the window
// forwards to it, so that the window keeps its own GLFW callbacks.
#include <cstdint>

struct GLFWwindow;

namespace kova::gl {

class imgui_os {
 public:
  virtual ~imgui_os() = default;
  virtual bool init() = 0;
  virtual void shutdown() = 0;
  virtual void new_frame() = 0;
  // `native_event` is the platform's own event record (glfw_event on this platform).
  virtual void handle_event(void* native_event) = 0;
};

// One GLFW callback, recorded so that it can be handed on as a single pointer.
struct glfw_event {
  enum class kind : std::uint8_t {
    cursor_pos,    // x, y
    mouse_button,  // button, action, mods
    scroll,        // x, y: horizontal and vertical offsets
    key,           // key, scancode, action, mods
    character,     // codepoint
    focus,         // action: 1 focused, 0 not
    cursor_enter,  // action: 1 entered, 0 left
  };
  kind type = kind::cursor_pos;
  GLFWwindow* window = nullptr;
  int key = 0;
  int scancode = 0;
  int button = 0;
  int action = 0;
  int mods = 0;
  double x = 0.0;
  double y = 0.0;
  unsigned int codepoint = 0;
};

class imgui_os_glfw : public imgui_os {
 public:
  explicit imgui_os_glfw(GLFWwindow* window) : m_window(window) {}
  ~imgui_os_glfw() override = default;

  bool init() override;
  void shutdown() override;
  void new_frame() override;
  void handle_event(void* native_event) override;

  GLFWwindow* window() const { return m_window; }
  bool initialized() const { return m_initialized; }

 private:
  GLFWwindow* m_window;
  bool m_initialized = false;
};

}  // namespace kova::gl
