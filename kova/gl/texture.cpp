/*
 * Maps a pixel format to its channel count and to GL's format constants; both internal-format
 * functions choose by channels(), so rgb and bgr get the same storage.
 */
#include <GL/glew.h>

#include "kova/gl/texture.h"

namespace kova::gl {

int texture::channels(texture_format format) {
  switch (format) {
    case texture_format::red:
      return 1;
    case texture_format::none:
    case texture_format::rgba:
    case texture_format::bgra:
      return 4;
    // rgb and bgr land here, as would a number outside the enum cast to it.
    default:
      return 3;
  }
}

unsigned int texture::gl_format(texture_format format) {
  return format == texture_format::none ? GL_RGBA : static_cast<unsigned int>(format);
}

int texture::internal_format_8bit(texture_format format) {
  switch (channels(format)) {
    case 1:
      return GL_R8;
    case 4:
      return GL_RGBA8;
    default:
      return GL_RGB8;
  }
}

int texture::internal_format_float(texture_format format) {
  switch (channels(format)) {
    case 1:
      return GL_R32F;
    case 4:
      return GL_RGBA32F;
    default:
      return GL_RGB32F;
  }
}

}  // namespace kova::gl
