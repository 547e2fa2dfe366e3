#pragma once
// A modal OpenGL window driven by a client object. The client derives from `dialog`;
// `run_modal` opens the window, calls `render` about every millisecond with the GL
// context current, translates input into the mouse and key calls, and returns when
// the window has closed (asked for by `should_close`, or closed by the user).
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kova/core/dialog_key.h"

namespace kova::gl {

class imgui_context;

class dialog {
 public:
  virtual ~dialog() = default;

  // First frame, GL context current; size in pixels.
  virtual bool init(std::shared_ptr<imgui_context> ctx, unsigned int width, unsigned int height) = 0;
  // The window closes, GL context current: free the GL objects. Called exactly once.
  virtual void release() = 0;
  // Every frame, GL context current and viewport set; size in pixels. `hidpi` is true
  // when a point is more than one pixel.
  virtual void render(unsigned int width, unsigned int height, bool hidpi,
                      const std::vector<unsigned char>& icc_profile) = 0;
  // Positions in points from the top-left corner of the view.
  virtual void mouse_move(int x, int y) = 0;
  // Buttons: 0 primary, 2 middle.
  virtual void mouse_down(int x, int y, int button) = 0;
  virtual void mouse_up(int x, int y, int button) = 0;
  // +120 or -120 per scroll event and axis.
  virtual void mouse_wheel(int dy, int dx) = 0;
  virtual void key_down(kova::core::DialogKey key) = 0;
  virtual void key_up(kova::core::DialogKey key) = 0;
  virtual std::string window_title() = 0;
  // Polled after every frame; true closes the window after that frame.
  virtual bool should_close() = 0;
  virtual bool maximize_on_startup() = 0;
  // Content size in points.
  virtual std::pair<unsigned int, unsigned int> window_size() = 0;
  // The window closes; content size in points.
  virtual void save_window_size(std::pair<unsigned int, unsigned int> size) = 0;
  // True defers closing the window to the next turn of the event loop.
  virtual bool close_in_ui_thread() const { return false; }
  // True asks for an OpenGL 3.2 core context instead of a compatibility one.
  virtual bool use_core_profile() const { return false; }
  // True hands the display's ICC profile to `render` (empty when the display has none).
  virtual bool use_device_icc_profile() const { return false; }

  // Runs the dialog in a modal window and returns when the window has closed.
  // `parent` is accepted for callers that have a host window; it is not used.
  static void run_modal(std::shared_ptr<dialog> dialog, void* parent);
};

// Turns the window's input events (GLFW key codes, button numbers, positions in points
// from the top-left corner) into dialog calls, keeping the pointer and modifier state
// between events. Needs no window, so the translation can be exercised on its own.
class dialog_input {
 public:
  // Drawable height in pixels and whole pixels per point, as measured each frame.
  void set_view(unsigned int pixel_height, unsigned int bounds_ratio);

  void pointer_moved(dialog& d, double x, double y);
  // Clicks are reported at the last pointer position; the secondary button and buttons
  // above the middle one are not delivered.
  void mouse_button(dialog& d, int button, bool pressed);
  static void scroll(dialog& d, double dx, double dy);
  // A GLFW key event: `action` is GLFW_PRESS, GLFW_REPEAT or GLFW_RELEASE, `mods` the
  // modifier bits before the event, `characters` the key's text for the log.
  void key(dialog& d, int glfw_key, int action, int mods, const std::string& characters);
  // New modifier state; reports at most one transition, examined Command, Shift, Alt.
  void modifier_flags(dialog& d, bool command, bool shift, bool alt);

  static std::optional<kova::core::DialogKey> key_from_glfw(int glfw_key);
  static bool is_modifier(int glfw_key);

  // Last pointer position, window coordinates in points with y upwards from the bottom.
  double mouse_x() const { return m_mouse_x; }
  double mouse_y() const { return m_mouse_y; }
  bool command_down() const { return m_cmd_down; }
  bool shift_down() const { return m_shift_down; }
  bool alt_down() const { return m_alt_down; }

 private:
  int view_height_points() const;
  void point(double& x, double& y) const;

  unsigned int m_pixel_height = 0;
  unsigned int m_bounds_ratio = 1;
  double m_mouse_x = 0.0;
  double m_mouse_y = 0.0;
  bool m_cmd_down = false;
  bool m_shift_down = false;
  bool m_alt_down = false;
};

}  // namespace kova::gl
