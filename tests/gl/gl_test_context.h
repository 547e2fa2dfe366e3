#pragma once
// A hidden GLFW window with a current GL context for tests, and pixel read-back.
//
// Profiles: `legacy` is a compatibility context (what the editor uses), `core` a 3.2
// core forward-compatible one, `legacy_2_1` a compatibility context capped at GL 2.1
// through MESA_GL_VERSION_OVERRIDE, to exercise the GLSL 1.20 paths. Mesa reads that
// variable once per process, and kova::gl::glsl_utils keeps the first level it sees, so
// a test program that uses `legacy_2_1` should use it for all of its contexts.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lmb_test {

enum class gl_profile { legacy, core, legacy_2_1 };

class gl_test_context {
 public:
  explicit gl_test_context(gl_profile profile = gl_profile::legacy, int width = 256, int height = 256)
      : m_width(width), m_height(height) {
    if (profile == gl_profile::legacy_2_1) setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
    acquire_glfw();
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_STENCIL_BITS, 8);
    glfwWindowHint(GLFW_ALPHA_BITS, 8);
    glfwWindowHint(GLFW_SAMPLES, 0);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    if (profile == gl_profile::core) {
      glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
      glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
      glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
      glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    }
    m_window = glfwCreateWindow(width, height, "gl test", nullptr, nullptr);
    if (m_window == nullptr) {
      throw std::runtime_error("gl_test_context: cannot create a GL window: " + last_glfw_error());
    }
    glfwMakeContextCurrent(m_window);
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    if (status != GLEW_OK) {
      glfwDestroyWindow(m_window);
      throw std::runtime_error(std::string("gl_test_context: glewInit failed: ") +
                               reinterpret_cast<const char*>(glewGetErrorString(status)));
    }
    // glewInit on a core context leaves a harmless GL_INVALID_ENUM behind.
    while (glGetError() != GL_NO_ERROR) {
    }
    glViewport(0, 0, width, height);
  }

  ~gl_test_context() {
    glfwMakeContextCurrent(m_window);
    glfwDestroyWindow(m_window);
  }

  gl_test_context(const gl_test_context&) = delete;
  gl_test_context& operator=(const gl_test_context&) = delete;

  void make_current() const { glfwMakeContextCurrent(m_window); }
  GLFWwindow* window() const { return m_window; }
  int width() const { return m_width; }
  int height() const { return m_height; }

  std::string version_string() const { return reinterpret_cast<const char*>(glGetString(GL_VERSION)); }

  // RGBA bytes of a rectangle of the back buffer, rows from the bottom up (GL order).
  std::vector<unsigned char> read_rgba(int x, int y, int w, int h) const {
    glFinish();
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<unsigned char> out(static_cast<size_t>(w) * h * 4);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
  }

  // One pixel, x from the left and y from the bottom.
  struct rgba {
    unsigned char r, g, b, a;
    bool operator==(const rgba&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const rgba& c) {
      return os << "rgba(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
    }
  };
  rgba pixel(int x, int y) const {
    const auto p = read_rgba(x, y, 1, 1);
    return {p[0], p[1], p[2], p[3]};
  }

 private:
  static std::string& last_glfw_error() {
    static std::string text;
    return text;
  }
  // GLFW stays initialised for the rest of the process: closing the last X connection
  // makes Xvfb reset, and a connection attempted during that reset is refused. The same
  // can happen between test processes, hence the retries.
  static void acquire_glfw() {
    // glfwInit returns at once when GLFW is already initialised.
    bool ready = false;
    glfwSetErrorCallback([](int, const char* text) { last_glfw_error() = text ? text : ""; });
    for (int attempt = 0; attempt < 50 && !ready; ++attempt) {
      ready = glfwInit() == GLFW_TRUE;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ready) throw std::runtime_error("gl_test_context: glfwInit failed: " + last_glfw_error());
  }

  GLFWwindow* m_window = nullptr;
  int m_width;
  int m_height;
};

}  // namespace lmb_test
