#pragma once
// Pixel formats shared by the texture classes.
#include <GL/glew.h>

namespace kova::gl {

// Values are the GL format constants; `none` (0) stands for GL_RGBA.
enum class texture_format : unsigned int {
  none = 0,
  red = GL_RED,
  rgb = GL_RGB,
  rgba = GL_RGBA,
  bgr = GL_BGR,
  bgra = GL_BGRA,
};

// Values are the GL type constants.
enum class texture_data_format : unsigned int {
  unsigned_byte = GL_UNSIGNED_BYTE,
  unsigned_short = GL_UNSIGNED_SHORT,
  float32 = GL_FLOAT,
  uint_8_8_8_8_rev = GL_UNSIGNED_INT_8_8_8_8_REV,
};

class texture {
 public:
  virtual ~texture() = default;

  // Number of channels: 1 for red, 4 for RGBA/BGRA (and `none`), 3 otherwise.
  static int channels(texture_format format);
  // The GL pixel format to hand to GL (`none` becomes GL_RGBA).
  static unsigned int gl_format(texture_format format);
  // Internal format for 8-bit data: GL_R8, GL_RGBA8 or GL_RGB8.
  static int internal_format_8bit(texture_format format);
  // Internal format for 16-bit and float data: GL_R32F, GL_RGBA32F or GL_RGB32F.
  static int internal_format_float(texture_format format);
};

}  // namespace kova::gl
