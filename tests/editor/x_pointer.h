#pragma once
// Drives a real window on the test display the way a user does: the real pointer and
// buttons through xdotool, and the window manager's close request.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

// Last: the X11 headers define macros that clash with names in other headers.
#include <X11/Xlib.h>

namespace lmb_test {

inline std::string shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class x_pointer {
 public:
  // Waits for a visible window whose title contains `title`.
  explicit x_pointer(const std::string& title) {
    m_window = shell("timeout 30 xdotool search --sync --onlyvisible --name '" + title + "' | head -n 1");
    if (m_window.empty()) throw std::runtime_error("no window titled " + title);
    pause_ms(1000);  // its first frames, on a loaded machine too
  }
  const std::string& window() const { return m_window; }

  void move(int x, int y) {
    shell("xdotool mousemove --window " + m_window + " " + std::to_string(x) + " " + std::to_string(y));
    // A frame must see the pointer (hover) before a press acts on it.
    pause_ms(500);
  }
  void down() {
    shell("xdotool mousedown 1");
    pause_ms(300);
  }
  void up() {
    shell("xdotool mouseup 1");
    pause_ms(300);
  }
  void click(int x, int y) {
    move(x, y);
    down();
    up();
  }
  void resize(int w, int h) {
    shell("xdotool windowsize " + m_window + " " + std::to_string(w) + " " + std::to_string(h));
    pause_ms(300);
  }
  // What a window manager sends when the user presses the close button.
  void close_request() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = std::stoul(m_window);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, 0, &e);
    XFlush(d);
    XCloseDisplay(d);
  }

 private:
  std::string m_window;
};

}  // namespace lmb_test
