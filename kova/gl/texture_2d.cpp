/*
 * Keeps one GL texture name together with the size, format and data type its storage was made for,
 * and fills it from CPU memory. An upload first resets the unpack state, then asks can_reuse
 * whether that description matches: if it does, new pixels overwrite the storage in place,
 * otherwise recreate makes a new name and new storage. create takes the same path with null data,
 * while from_id takes over a name made elsewhere. Uploads that transfer or allocate leave the
 * texture bound to GL_TEXTURE_2D.
 */
#include <GL/glew.h>

#include "kova/gl/texture_2d.h"

#include <utility>

namespace kova::gl {

namespace {

bool is_known_format(int gl_format) {
  switch (gl_format) {
    case GL_RED:
    case GL_RGB:
    case GL_RGBA:
    case GL_BGR:
    case GL_BGRA:
      return true;
    default:
      return false;
  }
}

}  // namespace

texture_2d::texture_2d(unsigned int min_filter, unsigned int mag_filter)
    : m_min_filter(min_filter), m_mag_filter(mag_filter) {}

// The qualified call names this class's release outright, as a derived part is already destroyed
// when this runs.
texture_2d::~texture_2d() { texture_2d::release(); }

// The source keeps its size and format but gets id 0, so its destructor deletes nothing and
// can_reuse refuses it.
texture_2d::texture_2d(texture_2d&& other) noexcept
    : m_format(other.m_format),
      m_id(std::exchange(other.m_id, 0)),
      m_width(other.m_width),
      m_height(other.m_height),
      m_min_filter(other.m_min_filter),
      m_mag_filter(other.m_mag_filter),
      m_data_type(other.m_data_type) {}

texture_2d& texture_2d::operator=(texture_2d&& other) noexcept {
  if (this != &other) {
    // Must come before m_id is overwritten, or the old name would be lost and its texture never
    // deleted.
    release();
    m_format = other.m_format;
    m_id = std::exchange(other.m_id, 0);
    m_width = other.m_width;
    m_height = other.m_height;
    m_min_filter = other.m_min_filter;
    m_mag_filter = other.m_mag_filter;
    m_data_type = other.m_data_type;
  }
  return *this;
}

void texture_2d::bind() const { glBindTexture(GL_TEXTURE_2D, m_id); }

void texture_2d::release() {
  if (m_id != 0) {
    glDeleteTextures(1, &m_id);
    m_id = 0;
  }
}

// Describes tightly packed rows. With GL's default alignment of 4, a 3-pixel row of 8-bit RGB (9
// bytes) would be read as 12. These settings belong to the context, so values left by other code
// would otherwise apply here.
void texture_2d::set_unpack_state() {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
}

// The id test matters after release, which leaves the old size, format and type in place.
bool texture_2d::can_reuse(int width, int height, texture_format format, unsigned int type) const {
  return m_id != 0 && m_width == width && m_height == height && m_format == format && m_data_type == type;
}

// `type` is what can_reuse compares later, `gl_type` is how GL reads `data`; they differ for 8-bit
// data with four channels.
void texture_2d::recreate(int width, int height, texture_format format, unsigned int type, int internal_format,
                          unsigned int gl_format, unsigned int gl_type, const void* data) {
  // The new name is taken before the old one is freed, so that it always differs and
  // a caller holding the old id() sees the change.
  GLuint fresh = 0;
  glGenTextures(1, &fresh);
  release();
  m_id = fresh;
  m_width = width;
  m_height = height;
  m_format = format;
  glBindTexture(GL_TEXTURE_2D, m_id);
  m_data_type = type;
  glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, gl_format, gl_type, data);
  // Set for each new name, since parameters belong to the texture. GL's default minification
  // filter expects mipmaps, and with only level 0 filled the texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(m_mag_filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(m_min_filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void texture_2d::upload(int width, int height, const unsigned char* data, texture_format format,
                        int internal_format) {
  set_unpack_state();
  const unsigned int gl_fmt = gl_format(format);
  // Four 8-bit channels travel as one packed value per pixel.
  const unsigned int gl_type = channels(format) == 4 ? GL_UNSIGNED_INT_8_8_8_8_REV : GL_UNSIGNED_BYTE;
  // The comparison uses GL_UNSIGNED_BYTE even for packed transfers, because that is what recreate
  // is given below. Null data skips reuse and gets fresh storage under a new name.
  if (data != nullptr && can_reuse(width, height, format, GL_UNSIGNED_BYTE)) {
    bind();
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, gl_fmt, gl_type, data);
    return;
  }
  const int internal = internal_format == -1 ? internal_format_8bit(format) : internal_format;
  recreate(width, height, format, GL_UNSIGNED_BYTE, internal, gl_fmt, gl_type, data);
}

void texture_2d::upload(int width, int height, const std::vector<unsigned char>& data, texture_format format,
                        int internal_format) {
  // An empty vector's data() need not be null, so null is passed explicitly to ask for storage
  // without contents. Otherwise the vector must hold width × height × channels values: 24 for a
  // 4×2 rgb image.
  upload(width, height, data.empty() ? nullptr : data.data(), format, internal_format);
}

void texture_2d::upload(int width, int height, const unsigned short* data, texture_format format,
                        int internal_format) {
  set_unpack_state();
  const unsigned int gl_fmt = gl_format(format);
  if (can_reuse(width, height, format, GL_UNSIGNED_SHORT)) {
    // Without data the existing storage already is what was asked for; a null
    // sub-image would make the driver read from address 0.
    if (data != nullptr) {
      bind();
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, gl_fmt, GL_UNSIGNED_SHORT, data);
    }
    return;
  }
  // GL scales the shorts to 0..1, 65535 becoming 1.0; 8-bit storage would drop their finer steps.
  const int internal = internal_format == -1 ? internal_format_float(format) : internal_format;
  recreate(width, height, format, GL_UNSIGNED_SHORT, internal, gl_fmt, GL_UNSIGNED_SHORT, data);
}

void texture_2d::upload(int width, int height, const std::vector<unsigned short>& data, texture_format format,
                        int internal_format) {
  upload(width, height, data.empty() ? nullptr : data.data(), format, internal_format);
}

void texture_2d::upload(int width, int height, const float* data, texture_format format, int internal_format) {
  set_unpack_state();
  const unsigned int gl_fmt = gl_format(format);
  // Unlike the 16-bit overload, null data here re-creates the storage even when everything
  // matches.
  if (data != nullptr && can_reuse(width, height, format, GL_FLOAT)) {
    bind();
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, gl_fmt, GL_FLOAT, data);
    return;
  }
  const int internal = internal_format == -1 ? internal_format_float(format) : internal_format;
  recreate(width, height, format, GL_FLOAT, internal, gl_fmt, GL_FLOAT, data);
}

void texture_2d::upload(int width, int height, const std::vector<float>& data, texture_format format,
                        int internal_format) {
  upload(width, height, data.empty() ? nullptr : data.data(), format, internal_format);
}

void texture_2d::upload_raw(int width, int height, const void* data, texture_data_format type, int gl_format,
                            int internal_format) {
  set_unpack_state();
  const auto gl_type = static_cast<unsigned int>(type);
  // Formats outside the table are remembered as 0, so such a texture is never reused.
  const bool known = is_known_format(gl_format);
  const auto format = known ? static_cast<texture_format>(gl_format) : texture_format::none;
  // upload can store `none` too, so equal formats alone could match an unlisted GL format to that
  // storage; `known` rules this out.
  if (known && can_reuse(width, height, format, gl_type)) {
    if (data != nullptr) {
      bind();
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, static_cast<GLenum>(gl_format), gl_type, data);
    }
    return;
  }
  // internal_format reaches GL as given; -1 has no special meaning here.
  recreate(width, height, format, gl_type, internal_format, static_cast<unsigned int>(gl_format), gl_type, data);
}

// The typed null pointers select the overload, and with it the internal format: bgr gives GL_RGB8
// for bytes but GL_RGB32F for shorts and floats. The packed type is recorded as GL_UNSIGNED_BYTE.
void texture_2d::create(int width, int height, texture_data_format type, texture_format format) {
  switch (type) {
    case texture_data_format::unsigned_byte:
    case texture_data_format::uint_8_8_8_8_rev:
      upload(width, height, static_cast<const unsigned char*>(nullptr), format);
      break;
    case texture_data_format::unsigned_short:
      upload(width, height, static_cast<const unsigned short*>(nullptr), format);
      break;
    default:
      upload(width, height, static_cast<const float*>(nullptr), format);
      break;
  }
}

void texture_2d::from_id(unsigned int name, int width, int height, texture_format format) {
  // Adopting the name already held must not delete it.
  if (name != m_id) release();
  m_id = name;
  m_width = width;
  m_height = height;
  m_format = format;
  // The storage's data type is not known; the next upload re-creates it.
  m_data_type = 0;
}

}  // namespace kova::gl
