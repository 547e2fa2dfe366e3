#pragma once
// GLSL level of the current GL context, derived from its GL_VERSION string.

namespace kova::gl::glsl_utils {

enum glsl_version : int {
  GLSL_UNKNOWN = 0,
  GLSL_1_10 = 1,
  GLSL_1_20 = 2,
  GLSL_1_30 = 3,
  GLSL_1_40 = 4,
  GLSL_1_50 = 5,
  GLSL_3_30 = 6,
  GLSL_4_00 = 7,
  GLSL_4_10 = 8,
  GLSL_4_20 = 9,
  GLSL_4_30 = 10,
  GLSL_4_40 = 11,
  GLSL_4_50 = 12,
  GLSL_4_60 = 13,
};

// Level of the current context. The first known level is kept for the rest of the
// process; an unknown one (no context, unexpected text) is asked again next time.
glsl_version version();

// Maps a GL_VERSION text by its prefix; null or unexpected text gives GLSL_UNKNOWN.
glsl_version version_from_string(const char* gl_version);

// "GLSL_1_20" etc.; "GLSL_UNKNOWN" for values outside the table.
const char* version_name(glsl_version v);

}  // namespace kova::gl::glsl_utils
