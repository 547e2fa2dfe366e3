// The modal window: frames, sizes, the two close paths and real X input events.
#include <GL/glew.h>

#include "kova/gl/dialog.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kova/gl/imgui_context.h"
#include "log_capture.h"
#include "recording_dialog.h"

// Last: X11 macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

// Declared by hand with C linkage, so that the names link to GLFW's own functions. The compiler
// cannot check these signatures against GLFW's, so they must be kept equal to them.
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace {

using lmb_test::log_capture;
using lmb_test::recording_dialog;
using strings = std::vector<std::string>;

// Sends events to the window whose context is current, as the X server would deliver them.
class x_events {
 public:
  // Binds to whichever window is current at construction, so an object is made inside a dialog
  // callback such as on_render. Once run_modal has returned there is no current context and so no
  // window to address.
  x_events() : m_display(glfwGetX11Display()), m_window(glfwGetX11Window(glfwGetCurrentContext())) {}

  // `state` is the modifier mask as it stood just before the event, as X reports it: a Control
  // press carries 0, its release ControlMask.
  void key(KeySym sym, bool press, unsigned int state) {
    XEvent e{};
    e.xkey.type = press ? KeyPress : KeyRelease;
    fill(e.xkey);
    // The event carries a keycode, not a symbol, so the server's keyboard map must hold `sym`;
    // XKeysymToKeycode gives 0 for one it lacks.
    e.xkey.keycode = XKeysymToKeycode(m_display, sym);
    e.xkey.state = state;
    send(e);
  }
  void motion(int x, int y) {
    XEvent e{};
    e.xmotion.type = MotionNotify;
    fill(e.xmotion);
    e.xmotion.x = x;
    e.xmotion.y = y;
    send(e);
  }
  // The event's own x and y stay 0. The input test still expects "mouse_down 10 20 0", the place
  // of the motion sent before it, so send a motion first when the position matters.
  void button(unsigned int number, bool press) {
    XEvent e{};
    e.xbutton.type = press ? ButtonPress : ButtonRelease;
    fill(e.xbutton);
    e.xbutton.button = number;
    send(e);
  }
  // What a window manager sends when the user presses the close button.
  void close_request() {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = m_window;
    e.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    // Format 32 makes the receiver read the payload as the longs in data.l, where the protocol
    // puts the request's atom first and its timestamp second.
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    send(e);
  }
  // Moves the real pointer to the screen's far corner, off the centred window, so that
  // no crossing event reports the real pointer position in between the test's own events.
  void park_pointer() {
    Screen* screen = DefaultScreenOfDisplay(m_display);
    // With no source window and the root as destination, the coordinates are absolute. The last
    // pixel is size minus one: 1919, 1079 on a 1920x1080 screen.
    XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, WidthOfScreen(screen) - 1,
                 HeightOfScreen(screen) - 1);
    XFlush(m_display);
  }
  std::string title() {
    // Xlib allocates the name, so it is copied and then freed with XFree. A window without a title
    // gives an empty string.
    char* name = nullptr;
    std::string out;
    if (XFetchName(m_display, m_window, &name) && name) out = name;
    if (name) XFree(name);
    return out;
  }

 private:
  // A template because the key, motion and button events are unrelated structs that merely share
  // these field names. The caller sets the type and whatever else differs.
  template <typename E>
  void fill(E& e) {
    e.display = m_display;
    e.window = m_window;
    e.root = DefaultRootWindow(m_display);
    e.subwindow = None;
    e.time = CurrentTime;
    e.same_screen = True;
  }
  void send(XEvent& e) {
    // An event mask of 0 sends the event to the client that created the window, whatever events it
    // selected. The flush pushes it out of Xlib's buffer at once.
    XSendEvent(m_display, m_window, False, 0, &e);
    XFlush(m_display);
  }
  // Borrowed from GLFW, so it is not closed here.
  Display* m_display;
  Window m_window;
};

// Keeps the log's order, so that a test can compare the positions of two lines.
std::vector<std::string> info_lines(const log_capture& log) {
  std::vector<std::string> out;
  for (const auto& e : log.entries())
    if (e.level == spdlog::level::info) out.push_back(e.text);
  return out;
}

// Frames run about every millisecond; this bounds a test that waits for events.
constexpr unsigned int k_frame_limit = 5000;

TEST(RunModal, DialogThatAsksToCloseIsReleasedOnceAndItsSizeSaved) {
  auto d = std::make_shared<recording_dialog>();
  d->close_after_frames = 5;
  kova::gl::dialog::run_modal(d, nullptr);

  EXPECT_EQ(d->frames, 5u);
  // One render entry stands for all five frames, which is why the count is checked apart. Here
  // release comes before the size is saved; when the user closes the window, the order is
  // reversed.
  EXPECT_EQ(d->lifecycle_calls(), (strings{"window_size", "maximize_on_startup", "window_title", "init 320x240 ui",
                               "render 320x240", "release", "save_window_size 320x240"}));
  EXPECT_TRUE(d->last_icc.empty());
  // The window is gone when the call returns: its context is no longer current.
  EXPECT_EQ(glfwGetCurrentContext(), nullptr);
}

TEST(RunModal, CloseInUiThreadClosesOnTheNextTurnOfTheLoop) {
  log_capture log;
  auto d = std::make_shared<recording_dialog>();
  d->close_after_frames = 3;
  d->close_deferred = true;
  kova::gl::dialog::run_modal(d, nullptr);

  EXPECT_EQ(d->frames, 3u);
  EXPECT_EQ(d->calls_starting("release"), strings{"release"});
  EXPECT_EQ(d->lifecycle_calls().back(), "save_window_size 320x240");
  const auto lines = info_lines(log);
  const auto after = std::find(lines.begin(), lines.end(), "kova_gl_view::drawRect after close");
  const auto deferred = std::find(lines.begin(), lines.end(), "kova_gl_view::drawRect close action in UI thread");
  ASSERT_NE(deferred, lines.end());
  // Also fails when the "after close" line is missing: `after` is then the end iterator, which is
  // not less than `deferred`.
  EXPECT_LT(after, deferred);
  // Whole lines are compared, so the longer "close action in UI thread" line does not count here.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "kova_gl_view::drawRect close action"), 0);
}

TEST(RunModal, UserClosingTheWindowSavesItsSizeThenReleasesOnce) {
  log_capture log;
  auto d = std::make_shared<recording_dialog>();
  // The dialog's own close is only a stop for a lost request: the run would then end at the limit
  // and the EXPECT_LT below would fail.
  d->close_after_frames = k_frame_limit;
  d->on_render = [](recording_dialog&, unsigned int frame) {
    // The user resizes the window, then presses its close button.
    if (frame == 2) glfwSetWindowSize(glfwGetCurrentContext(), 400, 300);
    if (frame == 4) x_events().close_request();
  };
  kova::gl::dialog::run_modal(d, nullptr);

  EXPECT_LT(d->frames, k_frame_limit);
  const auto calls = d->lifecycle_calls();
  // Guards the `calls.end() - 2` below, which is invalid on a shorter list.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(strings(calls.end() - 2, calls.end()), (strings{"save_window_size 400x300", "release"}));
  EXPECT_EQ(d->calls_starting("release").size(), 1u);
  EXPECT_TRUE(log.has(spdlog::level::info, "kova_gl_view::release_renderer"));
  EXPECT_TRUE(log.has(spdlog::level::info, "kova_gl_view::release_renderer status not set, skipping close"));
  EXPECT_FALSE(log.has(spdlog::level::info, "kova_gl_view::drawRect detected close action"));
  EXPECT_TRUE(log.has(spdlog::level::info, "CocoaDialogRunner::open after runModalForWindow"));
}

TEST(RunModal, DialogAskingToCloseBetweenFramesIsStillReleasedWhenTheUserCloses) {
  // The dialog's own close request arrives with an input event, and the user's close
  // follows before the next frame could see it.
  auto d = std::make_shared<recording_dialog>();
  d->close_after_frames = k_frame_limit;
  d->on_key_down = [](recording_dialog& self, kova::core::DialogKey) { self.closing = true; };
  d->on_render = [](recording_dialog&, unsigned int frame) {
    if (frame != 2) return;
    x_events x;
    // Both events are sent within one frame: the key sets `closing`, and the close request follows
    // it at once.
    x.key(XK_space, true, 0);
    x.close_request();
  };
  kova::gl::dialog::run_modal(d, nullptr);
  // No third frame was drawn, so the loop never got to act on `closing` in a render; the user's
  // close alone ended the run.
  EXPECT_EQ(d->frames, 2u);
  const auto calls = d->lifecycle_calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(strings(calls.end() - 2, calls.end()), (strings{"save_window_size 320x240", "release"}));
  EXPECT_EQ(d->calls_starting("release").size(), 1u);
}

TEST(RunModal, RequestedSizeIsCentredAndTitled) {
  auto d = std::make_shared<recording_dialog>();
  d->size = {600, 400};
  d->title = "Lumaband test window";
  d->close_after_frames = 2;
  // Starting at -1 makes the position checks fail if the callback never runs.
  int x = -1, y = -1;
  std::string title;
  d->on_render = [&](recording_dialog&, unsigned int frame) {
    if (frame != 1) return;
    glfwGetWindowPos(glfwGetCurrentContext(), &x, &y);
    title = x_events().title();
  };
  kova::gl::dialog::run_modal(d, nullptr);
  EXPECT_EQ(d->calls_starting("init"), strings{"init 600x400 ui"});
  // Assumes a 1920x1080 test screen: x is 660 and y is 340.
  EXPECT_EQ(x, (1920 - 600) / 2);
  EXPECT_EQ(y, (1080 - 400) / 2);
  EXPECT_EQ(title, "Lumaband test window");
}

TEST(RunModal, MaximisedWindowFillsTheScreenWorkArea) {
  auto d = std::make_shared<recording_dialog>();
  d->maximize = true;
  d->close_after_frames = 2;
  kova::gl::dialog::run_modal(d, nullptr);
  // init already receives the full size, so the window is maximised before the dialog is set up.
  EXPECT_EQ(d->calls_starting("init"), strings{"init 1920x1080 ui"});
  EXPECT_EQ(d->lifecycle_calls().back(), "save_window_size 1920x1080");
}

TEST(RunModal, ProfileFollowsUseCoreProfile) {
  for (const bool core : {false, true}) {
    auto d = std::make_shared<recording_dialog>();
    d->core_profile = core;
    d->close_after_frames = 1;
    GLint mask = 0, major = 0, minor = 0;
    // Queried while rendering, when the dialog's context is current.
    d->on_render = [&](recording_dialog&, unsigned int) {
      glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
      glGetIntegerv(GL_MAJOR_VERSION, &major);
      glGetIntegerv(GL_MINOR_VERSION, &minor);
    };
    kova::gl::dialog::run_modal(d, nullptr);
    EXPECT_EQ((mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0, core) << core;
    // Version 3.2 becomes 32 and 2.1 becomes 21, so one number compares both parts.
    EXPECT_GE(major * 10 + minor, core ? 32 : 21) << core;
    EXPECT_EQ((mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0, !core) << core;
  }
}

TEST(RunModal, DisplayProfileIsPassedOnlyWhenAskedFor) {
  // A connection of the test's own, as the property must be in place before run_modal opens any
  // window.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Atom atom = XInternAtom(display, "_ICC_PROFILE", False);
  // The zero in the middle shows that the profile is passed by length: a copy ending at the first
  // zero would hold four bytes.
  const unsigned char profile[] = {'a', 'c', 's', 'p', 0, 1, 2, 3};
  XChangeProperty(display, DefaultRootWindow(display), atom, XA_CARDINAL, 8, PropModeReplace, profile,
                  sizeof(profile));
  // Waits until the server has handled the change, so that the dialog, on another connection,
  // finds the property.
  XSync(display, False);

  for (const bool wanted : {false, true}) {
    auto d = std::make_shared<recording_dialog>();
    d->icc = wanted;
    d->close_after_frames = 2;
    kova::gl::dialog::run_modal(d, nullptr);
    const std::vector<unsigned char> expected =
        wanted ? std::vector<unsigned char>(std::begin(profile), std::end(profile)) : std::vector<unsigned char>{};
    EXPECT_EQ(d->last_icc, expected) << wanted;
  }
  // The root window outlives the test, so the property is removed lest later tests see it.
  XDeleteProperty(display, DefaultRootWindow(display), atom);
  XCloseDisplay(display);
}

TEST(RunModal, InputEventsReachTheUiFirstThenTheDialog) {
  auto d = std::make_shared<recording_dialog>();
  d->close_after_frames = k_frame_limit;
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : ".";
  d->on_init = [home](recording_dialog& self) {
    ASSERT_TRUE(self.ui->init(home + "/input.ini", home + "/input.log", false));
  };
  bool ui_saw_space_first = false;
  d->on_key_down = [&](recording_dialog& self, kova::core::DialogKey key) {
    // The dialog's handler reads ImGui's key state: if Space is already down there, the UI got the
    // event first.
    if (key == kova::core::DialogKey::Space) ui_saw_space_first = ImGui::GetIO().KeysDown[GLFW_KEY_SPACE];
    (void)self;
  };
  d->on_render = [](recording_dialog& self, unsigned int frame) {
    self.ui->new_frame();
    ImGui::Begin("input");
    ImGui::Text("typing");
    ImGui::End();
    self.ui->render();
    // Done a frame before the test's own events, so that the crossing it causes can pass first.
    if (frame == 1) x_events().park_pointer();
    if (frame == 2) {
      x_events x;
      x.motion(10, 20);
      x.button(Button1, true);
      x.button(Button1, false);
      x.button(Button3, true);  // secondary: not delivered
      x.button(Button3, false);
      x.button(Button2, true);
      x.button(Button2, false);
      x.button(Button4, true);  // wheel up
      x.key(XK_Control_L, true, 0);
      // Control and z together yield four key_down entries in the expected list, so one press can
      // reach the dialog as more than one key.
      x.key(XK_z, true, ControlMask);
      x.key(XK_z, false, ControlMask);
      x.key(XK_Control_L, false, ControlMask);
      x.key(XK_Return, true, 0);  // not in the key table
      x.key(XK_Return, false, 0);
      x.key(XK_space, true, 0);
      x.key(XK_space, false, 0);
    }
    // Key 26 is Space, whose release is sent last, so its arrival means the earlier events have
    // been delivered.
    if (!self.calls.empty() && self.calls.back() == "key_up 26") self.closing = true;
  };
  kova::gl::dialog::run_modal(d, nullptr);

  EXPECT_LT(d->frames, k_frame_limit);
  // The real pointer may have entered the window before the test's own events.
  auto input = d->input_calls();
  const auto first = std::find(input.begin(), input.end(), "mouse_move 10 20");
  // If the move never arrived, `first` is the end, the list becomes empty and the comparison
  // fails.
  input.erase(input.begin(), first);
  EXPECT_EQ(input, (strings{
                                  "mouse_move 10 20",
                                  "mouse_down 10 20 0",
                                  "mouse_up 10 20 0",
                                  "mouse_down 10 20 2",
                                  "mouse_up 10 20 2",
                                  "mouse_wheel 120 -120",
                                  "key_down 27",
                                  "key_down 25",
                                  "key_down 27",
                                  "key_down 25",
                                  "key_up 25",
                                  "key_up 27",
                                  "key_up 25",
                                  "key_up 27",
                                  "key_down 26",
                                  "key_up 26",
                              }));
  EXPECT_TRUE(ui_saw_space_first);
}

}  // namespace
