/*
 * Opens a GLFW window with an OpenGL context, drives a client dialog in a blocking loop, and
 * returns once the window has closed. A turn of the loop normally draws a frame and then waits
 * briefly for events. GLFW callbacks pass events to the UI context once it exists; pointer,
 * button, scroll and key events then go on to the input translator, which makes dialog calls of
 * them. A close requested by the dialog and one made by the user run through the same steps, and
 * shared flags keep the dialog from being released twice. The window object must be created, run
 * and destroyed in that order.
 */
#include <GL/glew.h>

#include "kova/gl/dialog.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include <GLFW/glfw3.h>

#include "kova/core/log.h"
#include "kova/gl/imgui_context.h"
#include "kova/gl/imgui_os.h"
#include "kova/gl/imgui_renderer_gl3.h"

// Last: the X11 headers define macros (None, Status, ...) that clash with C++ names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// GLFW's native-access header also pulls in the RandR headers; only this is needed.
extern "C" Display* glfwGetX11Display(void);

namespace kova::gl {

using kova::core::DialogKey;

// ---------------------------------------------------------------------------------
// Input translation

void dialog_input::set_view(unsigned int pixel_height, unsigned int bounds_ratio) {
  m_pixel_height = pixel_height;
  // A ratio of 0 is raised to 1 because view_height_points divides by it.
  m_bounds_ratio = bounds_ratio == 0 ? 1 : bounds_ratio;
}

int dialog_input::view_height_points() const { return static_cast<int>(m_pixel_height / m_bounds_ratio); }

// Flips the stored position back to a top-left origin, using the view height of the moment. With
// 1600 pixels at ratio 2 the height is 800 points, so a stored y of 700 gives 100. Coordinates are
// cut to whole points before the flip: a cursor at y 100.4 is stored as 699.6, cut to 699 and
// reported as 101.
void dialog_input::point(double& x, double& y) const {
  x = static_cast<int>(m_mouse_x);
  y = view_height_points() - static_cast<int>(m_mouse_y);
}

void dialog_input::pointer_moved(dialog& d, double x, double y) {
  // Kept in window coordinates with y upwards, so that a click before any movement is
  // reported at the bottom-left corner.
  m_mouse_x = x;
  m_mouse_y = view_height_points() - y;
  double px = 0, py = 0;
  point(px, py);
  d.mouse_move(static_cast<int>(px), static_cast<int>(py));
}

void dialog_input::mouse_button(dialog& d, int button, bool pressed) {
  if (button != 0 && button != 2) return;
  double px = 0, py = 0;
  point(px, py);
  if (pressed) d.mouse_down(static_cast<int>(px), static_cast<int>(py), button);
  else d.mouse_up(static_cast<int>(px), static_cast<int>(py), button);
}

void dialog_input::scroll(dialog& d, double dx, double dy) {
  d.mouse_wheel(dy > 0 ? 120 : -120, dx > 0 ? 120 : -120);
}

std::optional<DialogKey> dialog_input::key_from_glfw(int glfw_key) {
  // The cast needs DialogKey to hold the letters A to Z in order from value 0: GLFW_KEY_C minus
  // GLFW_KEY_A is 2, the third letter.
  if (glfw_key >= GLFW_KEY_A && glfw_key <= GLFW_KEY_Z) return static_cast<DialogKey>(glfw_key - GLFW_KEY_A);
  if (glfw_key == GLFW_KEY_SPACE) return DialogKey::Space;
  return std::nullopt;
}

// The Super keys are not in this list, so key treats them like other unmapped keys: they are
// logged but not delivered.
bool dialog_input::is_modifier(int glfw_key) {
  switch (glfw_key) {
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
      return true;
    default:
      return false;
  }
}

void dialog_input::key(dialog& d, int glfw_key, int action, int mods, const std::string& characters) {
  if (is_modifier(glfw_key)) {
    // Each modifier arrives as its own key event, with the flags as they were before it.
    bool command = (mods & GLFW_MOD_CONTROL) != 0;
    bool shift = (mods & GLFW_MOD_SHIFT) != 0;
    bool alt = (mods & GLFW_MOD_ALT) != 0;
    // GLFW_REPEAT counts as down, so holding a modifier leaves the stored state as it is and
    // modifier_flags makes no further call.
    const bool down = action != GLFW_RELEASE;
    // Only the flag of the key in this event is replaced. Pressing left Control alone arrives with
    // mods 0: command becomes true, while shift and alt keep the values taken from mods.
    if (glfw_key == GLFW_KEY_LEFT_CONTROL || glfw_key == GLFW_KEY_RIGHT_CONTROL) command = down;
    else if (glfw_key == GLFW_KEY_LEFT_SHIFT || glfw_key == GLFW_KEY_RIGHT_SHIFT) shift = down;
    else alt = down;
    modifier_flags(d, command, shift, alt);
    return;
  }

  const auto mapped = key_from_glfw(glfw_key);
  if (action == GLFW_RELEASE) {
    if (mapped) d.key_up(*mapped);
    kova::core::log()->debug("keyUp: {}", characters);
    return;
  }
  // Press and repeat both arrive here, so a held letter gives several key_down calls before its
  // one key_up.
  if (mapped) d.key_down(*mapped);
  kova::core::log()->debug("keyDown: {}", characters);
  if (glfw_key == GLFW_KEY_Z && (mods & GLFW_MOD_CONTROL) != 0) {
    d.key_down(DialogKey::Command);
    d.key_down(DialogKey::Z);
    d.key_up(DialogKey::Z);
    d.key_up(DialogKey::Command);
  }
}

// Finds the transition by comparing with the flags kept from the previous call, so an unchanged
// state makes no call. All three flags are stored before the dialog is called, which means the
// accessors already show the new state during that call.
void dialog_input::modifier_flags(dialog& d, bool command, bool shift, bool alt) {
  const bool cmd_changed = command != m_cmd_down;
  const bool shift_changed = shift != m_shift_down;
  const bool alt_changed = alt != m_alt_down;
  m_cmd_down = command;
  m_shift_down = shift;
  m_alt_down = alt;
  auto report = [&d](DialogKey key, bool down) { down ? d.key_down(key) : d.key_up(key); };
  if (cmd_changed) report(DialogKey::Command, command);
  else if (shift_changed) report(DialogKey::Shift, shift);
  else if (alt_changed) report(DialogKey::Alt, alt);
}

// ---------------------------------------------------------------------------------
// The window: view (GL context, frames, UI context) and controller (events, modal loop)

namespace {

// Returns the raw profile bytes, or an empty vector when there is no X11 display, no such
// property, or data in another format.
std::vector<unsigned char> read_display_icc_profile() {
  std::vector<unsigned char> out;
  Display* display = glfwGetX11Display();
  if (!display) return out;
  // The display profile as published by colour managers on the root window.
  const Atom atom = XInternAtom(display, "_ICC_PROFILE", True);
  // The lookup does not create the atom, so None means that nothing on this X server has used the
  // name yet.
  if (atom == None) return out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so LONG_MAX / 4 asks for the whole property in one
  // read.
  if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, LONG_MAX / 4, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success) {
    // Only with format 8 is count a number of bytes; for 16 or 32 the items are wider and count
    // would not match the byte length.
    if (data && format == 8) out.assign(data, data + count);
  }
  // Xlib allocated the data, so it is freed even when its format was not accepted.
  if (data) XFree(data);
  return out;
}

// Gives the key's text for the log. Letters are lower case whatever Shift is doing, and a key for
// which GLFW has no name gives an empty string.
std::string key_characters(int key, int scancode) {
  if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) return std::string(1, static_cast<char>('a' + (key - GLFW_KEY_A)));
  if (key == GLFW_KEY_SPACE) return " ";
  const char* name = glfwGetKeyName(key, scancode);
  return name ? name : "";
}

// Owns the GLFW window and shares ownership of the dialog, which therefore outlives every
// callback. It cannot be copied, because the window's user pointer holds this object's address and
// the window must be destroyed by one owner.
class modal_window {
 public:
  explicit modal_window(std::shared_ptr<dialog> d) : m_dialog(std::move(d)) {}
  ~modal_window() { destroy(); }
  modal_window(const modal_window&) = delete;
  modal_window& operator=(const modal_window&) = delete;

  bool create(const std::pair<unsigned int, unsigned int>& size, bool maximize, const std::string& title,
              bool core_profile);
  void run();
  void destroy();

 private:
  static modal_window* from(GLFWwindow* w) { return static_cast<modal_window*>(glfwGetWindowUserPointer(w)); }
  // Before the first drawn frame there is no UI context, and the event is dropped here; the
  // callbacks still pass input on to the dialog.
  void forward(glfw_event& e) {
    e.window = m_wnd_handle;
    if (imgui_ctx) imgui_ctx->handle_event(&e);
  }

  void measure();
  void draw_frame();
  void close_window();
  void window_will_close();
  void release_renderer();
  void stop_timer();

  // Controller
  std::atomic<bool> m_active{false};
  GLFWwindow* m_wnd_handle = nullptr;
  std::shared_ptr<dialog> m_dialog;
  dialog_input m_input;
  // Set by the first close and never cleared, so the close steps run once.
  bool m_closed = false;
  // Set when the dialog wants its close deferred; run acts on it at the start of its next turn.
  bool m_close_posted = false;
  // View
  bool timer_running = false;
  // True from the start of run until the dialog is released. It gates both drawing and the release
  // call.
  bool initialized = false;
  // Kept apart from initialized because the dialog's init waits for the first frame with a usable
  // size.
  bool setup_done = false;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int m_bounds_ratio = 1;
  std::vector<unsigned char> icc_data;
  // Created on the first drawn frame and shared with the dialog through init.
  std::shared_ptr<imgui_context> imgui_ctx;
};

bool modal_window::create(const std::pair<unsigned int, unsigned int>& size, bool maximize, const std::string& title,
                          bool core_profile) {
  auto log = kova::core::log();
  // Hints stay set in GLFW between window creations, so they are reset before this window's own
  // are applied.
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  // The window stays hidden until run shows it, by which time it has its final size and position.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUSED, GLFW_TRUE);
  glfwWindowHint(GLFW_RED_BITS, 8);
  glfwWindowHint(GLFW_GREEN_BITS, 8);
  glfwWindowHint(GLFW_BLUE_BITS, 8);
  glfwWindowHint(GLFW_ALPHA_BITS, 8);
  glfwWindowHint(GLFW_DEPTH_BITS, 24);
  glfwWindowHint(GLFW_STENCIL_BITS, 8);
  glfwWindowHint(GLFW_SAMPLES, 0);
  glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
  if (core_profile) {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  }

  // GLFW needs positive int sizes: 0 becomes 1, and a value above INT_MAX is capped so that the
  // cast cannot turn it negative.
  const int w = static_cast<int>(std::min<unsigned int>(std::max(size.first, 1u), INT_MAX));
  const int h = static_cast<int>(std::min<unsigned int>(std::max(size.second, 1u), INT_MAX));
  m_wnd_handle = glfwCreateWindow(w, h, title.c_str(), nullptr, nullptr);
  if (!m_wnd_handle) {
    log->error("CocoaDialogRunner::open cannot create a {}x{} window with an OpenGL {} context", w, h,
               core_profile ? "3.2 core" : "compatibility");
    return false;
  }
  // Must be set before events are handled: the callbacks below capture nothing and find this
  // object only through the user pointer.
  glfwSetWindowUserPointer(m_wnd_handle, this);

  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  if (monitor) {
    int area_x = 0, area_y = 0, area_w = 0, area_h = 0;
    glfwGetMonitorWorkarea(monitor, &area_x, &area_y, &area_w, &area_h);
    // Maximising means taking over the monitor's work area, not entering the window manager's
    // maximised state.
    if (maximize && area_w > 0 && area_h > 0) {
      glfwSetWindowSize(m_wnd_handle, area_w, area_h);
      glfwSetWindowPos(m_wnd_handle, area_x, area_y);
    } else {
      int cur_w = 0, cur_h = 0;
      glfwGetWindowSize(m_wnd_handle, &cur_w, &cur_h);
      // Centres the window in the work area: a 1280 wide window in a 1920 wide area starting at 0
      // is placed at x 320.
      glfwSetWindowPos(m_wnd_handle, area_x + (area_w - cur_w) / 2, area_y + (area_h - cur_h) / 2);
    }
  }
  m_active = true;

  glfwSetCursorPosCallback(m_wnd_handle, [](GLFWwindow* win, double x, double y) {
    modal_window* self = from(win);
    glfw_event e;
    e.type = glfw_event::kind::cursor_pos;
    e.x = x;
    e.y = y;
    self->forward(e);
    self->m_input.pointer_moved(*self->m_dialog, x, y);
  });
  glfwSetMouseButtonCallback(m_wnd_handle, [](GLFWwindow* win, int button, int action, int mods) {
    modal_window* self = from(win);
    glfw_event e;
    e.type = glfw_event::kind::mouse_button;
    e.button = button;
    e.action = action;
    e.mods = mods;
    self->forward(e);
    self->m_input.mouse_button(*self->m_dialog, button, action == GLFW_PRESS);
  });
  glfwSetScrollCallback(m_wnd_handle, [](GLFWwindow* win, double dx, double dy) {
    modal_window* self = from(win);
    glfw_event e;
    e.type = glfw_event::kind::scroll;
    e.x = dx;
    e.y = dy;
    self->forward(e);
    dialog_input::scroll(*self->m_dialog, dx, dy);
  });
  glfwSetKeyCallback(m_wnd_handle, [](GLFWwindow* win, int key, int scancode, int action, int mods) {
    modal_window* self = from(win);
    glfw_event e;
    e.type = glfw_event::kind::key;
    e.key = key;
    e.scancode = scancode;
    e.action = action;
    e.mods = mods;
    self->forward(e);
    self->m_input.key(*self->m_dialog, key, action, mods, key_characters(key, scancode));
  });
  glfwSetCharCallback(m_wnd_handle, [](GLFWwindow* win, unsigned int codepoint) {
    glfw_event e;
    e.type = glfw_event::kind::character;
    e.codepoint = codepoint;
    from(win)->forward(e);
  });
  glfwSetWindowFocusCallback(m_wnd_handle, [](GLFWwindow* win, int focused) {
    glfw_event e;
    e.type = glfw_event::kind::focus;
    e.action = focused;
    from(win)->forward(e);
  });
  glfwSetCursorEnterCallback(m_wnd_handle, [](GLFWwindow* win, int entered) {
    glfw_event e;
    e.type = glfw_event::kind::cursor_enter;
    e.action = entered;
    from(win)->forward(e);
  });
  glfwSetWindowCloseCallback(m_wnd_handle, [](GLFWwindow* win) {
    // The user's close button: the window goes through the same close steps as a close
    // requested by the dialog; GLFW's own flag is not used.
    glfwSetWindowShouldClose(win, GLFW_FALSE);
    from(win)->close_window();
  });
  glfwSetWindowContentScaleCallback(m_wnd_handle, [](GLFWwindow* win, float, float) {
    // Moved to a display with other properties.
    modal_window* self = from(win);
    if (!self->m_dialog->use_device_icc_profile()) return;
    auto profile = read_display_icc_profile();
    // An empty result keeps the profile already held. The next frame passes the new one to render.
    if (!profile.empty()) self->icc_data = std::move(profile);
  });

  glfwMakeContextCurrent(m_wnd_handle);
  // glewInit resolves functions through the current context, hence the call above. The
  // experimental flag exposes functions with valid entry points even if the driver does not list
  // their extension.
  glewExperimental = GL_TRUE;
  const GLenum glew = glewInit();
  if (glew != GLEW_OK) {
    log->error("CocoaDialogRunner::open cannot load OpenGL entry points: {}",
               reinterpret_cast<const char*>(glewGetErrorString(glew)));
  }
  // Paces frames to the display; the 1 ms wait below only bounds the idle time.
  glfwSwapInterval(1);
  // Gives the input translator a real view height before the first event arrives.
  measure();
  log->info("CocoaDialogRunner::open initWithFrame done");
  return true;
}

// Refreshes the pixel size and the scale, which is a whole number: 3200 pixels over 1600 points
// give 2, while 2400 over 1600 give 1. The input translator gets the same values, so pointer
// positions match the frame being drawn.
void modal_window::measure() {
  int fb_w = 0, fb_h = 0, win_w = 0, win_h = 0;
  glfwGetFramebufferSize(m_wnd_handle, &fb_w, &fb_h);
  glfwGetWindowSize(m_wnd_handle, &win_w, &win_h);
  width = static_cast<unsigned int>(std::max(fb_w, 0));
  height = static_cast<unsigned int>(std::max(fb_h, 0));
  // A window without width (minimised) keeps the last known scale.
  if (win_w > 0 && fb_w >= win_w) m_bounds_ratio = static_cast<unsigned int>(fb_w / win_w);
  else if (win_w > 0) m_bounds_ratio = 1;
  m_input.set_view(height, m_bounds_ratio);
}

void modal_window::run() {
  auto log = kova::core::log();
  glfwShowWindow(m_wnd_handle);
  glfwFocusWindow(m_wnd_handle);

  log->info("[opengl startTimer]...");
  timer_running = true;
  log->info("kova_gl_view::startTimer");

  log->info("kova_gl_view::prepareOpenGL");
  // From here on draw_frame draws, and a close owes the dialog a release.
  initialized = true;

  while (m_active) {
    log->info("CocoaDialogRunner::open starting runModalForWindow");
    while (m_active) {
      // A deferred close is handled before any further frame. close_window clears m_active, so the
      // continue ends the loop.
      if (m_close_posted) {
        m_close_posted = false;
        log->info("kova_gl_view::drawRect close action in UI thread");
        close_window();
        continue;
      }
      if (timer_running) draw_frame();
      // The frame may have closed the window itself; waiting for events would then only delay the
      // return.
      if (!m_active) break;
      // The callbacks run inside this call, so a close by the user clears m_active here and the
      // loop condition sees it.
      glfwWaitEventsTimeout(0.001);
    }
    log->info("CocoaDialogRunner::open after runModalForWindow");
  }
}

void modal_window::draw_frame() {
  if (!initialized || m_closed) return;
  glfwMakeContextCurrent(m_wnd_handle);
  measure();
  // Without a drawable area the frame is skipped, and the first-time setup below waits for a later
  // frame.
  if (width == 0 || height == 0) return;

  if (!setup_done) {
    if (m_dialog->use_device_icc_profile()) icc_data = read_display_icc_profile();
    if (!imgui_ctx)
      imgui_ctx = std::make_shared<imgui_context>(std::make_unique<imgui_renderer_gl3>(),
                                                  std::make_unique<imgui_os_glfw>(m_wnd_handle));
    m_dialog->init(imgui_ctx, width, height);
    setup_done = true;
  }

  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  m_dialog->render(width, height, m_bounds_ratio != 1, icc_data);
  glfwSwapBuffers(m_wnd_handle);

  if (m_dialog->should_close()) {
    auto log = kova::core::log();
    // Cleared before the release so that release_renderer, reached later through close_window,
    // does not release the dialog again.
    initialized = false;
    m_dialog->release();
    log->info("kova_gl_view::drawRect detected close action");
    if (m_dialog->close_in_ui_thread()) {
      // The window stays open until run's next turn; with initialized cleared, nothing more is
      // drawn into it.
      m_close_posted = true;
    } else {
      log->info("kova_gl_view::drawRect close action");
      close_window();
    }
    log->info("kova_gl_view::drawRect after close");
  }
}

void modal_window::close_window() {
  if (m_closed) return;
  m_closed = true;
  window_will_close();
  // The window is only hidden, since this can run inside its own close callback, where GLFW does
  // not allow it to be destroyed. destroy follows once run has returned.
  glfwHideWindow(m_wnd_handle);
}

// Saves the size while the window still exists, then releases the dialog if that is still due, and
// finally clears m_active, which ends the loops in run.
void modal_window::window_will_close() {
  auto log = kova::core::log();
  int w = 0, h = 0;
  glfwGetWindowSize(m_wnd_handle, &w, &h);
  m_dialog->save_window_size({static_cast<unsigned int>(std::max(w, 0)), static_cast<unsigned int>(std::max(h, 0))});
  release_renderer();
  stop_timer();
  log->debug("windowWillClose...");
  m_active = false;
  log->info("CocoaDialogRunner::open starting stopModal");
  log->info("CocoaDialogRunner::open after stopModal");
}

void modal_window::release_renderer() {
  if (!initialized) return;  // the frame step has released the dialog already
  auto log = kova::core::log();
  log->info("kova_gl_view::release_renderer");
  // A dialog that asked to close between two frames has not been released yet either:
  // release it here too, so that every dialog is released exactly once.
  if (!m_dialog->should_close()) log->info("kova_gl_view::release_renderer status not set, skipping close");
  initialized = false;
  // A close by the user comes from event handling and not from a frame, so the context is made
  // current for the dialog's GL clean-up.
  glfwMakeContextCurrent(m_wnd_handle);
  m_dialog->release();
}

void modal_window::stop_timer() {
  if (!timer_running) return;
  timer_running = false;
  kova::core::log()->info("kova_gl_view::stopTimer");
}

// A second call does nothing because the handle is null by then: run_modal calls this directly and
// the destructor calls it again.
void modal_window::destroy() {
  if (!m_wnd_handle) return;
  // The UI context's GL objects belong to this window's context: a dialog that did not
  // shut its UI context down still has them deleted while that context exists.
  glfwMakeContextCurrent(m_wnd_handle);
  // The dialog was given the same shared pointer and may still hold it, so dropping ours would not
  // be certain to free the GL objects; shutdown is called explicitly.
  if (imgui_ctx) imgui_ctx->shutdown();
  imgui_ctx.reset();
  glfwMakeContextCurrent(nullptr);
  glfwDestroyWindow(m_wnd_handle);
  m_wnd_handle = nullptr;
}

}  // namespace

void dialog::run_modal(std::shared_ptr<dialog> dialog, void* parent) {
  (void)parent;
  auto log = kova::core::log();
  log->info("CocoaDialogRunner::open addOperationWithBlock:");
  if (!dialog) {
    log->error("CocoaDialogRunner::open no dialog");
    return;
  }
  const auto size = dialog->window_size();
  const bool maximize = dialog->maximize_on_startup();
  const std::string title = dialog->window_title();
  const bool core_profile = dialog->use_core_profile();

  // GLFW accepts an error callback before glfwInit, so a failing initialisation is logged too.
  glfwSetErrorCallback([](int code, const char* text) { kova::core::log()->error("GLFW error {}: {}", code, text); });
  if (!glfwInit()) {
    log->error("CocoaDialogRunner::open cannot initialise the window system (no display?)");
    return;
  }
  // The caller may have a GLFW context of its own current. It is remembered here and restored
  // after the inner block has destroyed the dialog window; if there was none, the final call
  // leaves no context current.
  GLFWwindow* previous = glfwGetCurrentContext();
  {
    modal_window window(dialog);
    if (window.create(size, maximize, title, core_profile)) {
      window.run();
      window.destroy();
    }
  }
  glfwMakeContextCurrent(previous);
}

}  // namespace kova::gl
