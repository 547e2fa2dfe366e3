#pragma once
// Records the fixed GL entry points that the primitive renderer calls directly
// (draws, line width, stipple, point size), then forwards them to the driver.
// The definitions below take the place of libGL's for the code linked into this
// program, so include this header in exactly one source file of a test program.
#include <GL/glew.h>

#include <dlfcn.h>

#include <utility>
#include <vector>

namespace lmb_test {

struct draw_call {
  GLenum mode;
  GLint first;
  GLsizei count;
  GLboolean stipple_enabled;
};

struct gl_draw_spy {
  std::vector<draw_call> draws;
  std::vector<GLfloat> line_widths;
  std::vector<GLfloat> point_sizes;
  std::vector<std::pair<GLint, GLushort>> stipples;
  // GL_LINE_STIPPLE exists on legacy contexts only; asking a core one is an error.
  bool record_stipple_state = false;

  void clear() {
    draws.clear();
    line_widths.clear();
    point_sizes.clear();
    stipples.clear();
  }
  size_t calls() const { return draws.size() + line_widths.size() + point_sizes.size() + stipples.size(); }

  static gl_draw_spy& get() {
    static gl_draw_spy spy;
    return spy;
  }
};

template <typename F>
F real_gl(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace lmb_test

extern "C" {

void GLAPIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  static const auto real = lmb_test::real_gl<void(GLAPIENTRY*)(GLenum, GLint, GLsizei)>("glDrawArrays");
  using is_enabled_fn = GLboolean(GLAPIENTRY*)(GLenum);
  static const auto is_enabled = lmb_test::real_gl<is_enabled_fn>("glIsEnabled");
  auto& spy = lmb_test::gl_draw_spy::get();
  const GLboolean stipple = spy.record_stipple_state ? is_enabled(GL_LINE_STIPPLE) : GL_FALSE;
  spy.draws.push_back({mode, first, count, stipple});
  real(mode, first, count);
}

void GLAPIENTRY glLineWidth(GLfloat width) {
  static const auto real = lmb_test::real_gl<void(GLAPIENTRY*)(GLfloat)>("glLineWidth");
  lmb_test::gl_draw_spy::get().line_widths.push_back(width);
  real(width);
}

void GLAPIENTRY glPointSize(GLfloat size) {
  static const auto real = lmb_test::real_gl<void(GLAPIENTRY*)(GLfloat)>("glPointSize");
  lmb_test::gl_draw_spy::get().point_sizes.push_back(size);
  real(size);
}

void GLAPIENTRY glLineStipple(GLint factor, GLushort pattern) {
  static const auto real = lmb_test::real_gl<void(GLAPIENTRY*)(GLint, GLushort)>("glLineStipple");
  lmb_test::gl_draw_spy::get().stipples.emplace_back(factor, pattern);
  real(factor, pattern);
}

}  // extern "C"
