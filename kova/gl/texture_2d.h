#pragma once
// Owning wrapper of a 2D texture. Uploads of the same size, format and data type reuse
// the storage; anything else re-creates it under a new GL name, so callers ask id()
// afresh after each upload. Every call needs the owning GL context to be current.
#include <GL/glew.h>

#include <cstddef>
#include <vector>

#include "kova/gl/texture.h"

namespace kova::gl {

class texture_2d : public texture {
 public:
  explicit texture_2d(unsigned int min_filter = GL_LINEAR, unsigned int mag_filter = GL_LINEAR);
  ~texture_2d() override;
  texture_2d(const texture_2d&) = delete;
  texture_2d& operator=(const texture_2d&) = delete;
  texture_2d(texture_2d&& other) noexcept;
  texture_2d& operator=(texture_2d&& other) noexcept;

  virtual void bind() const;
  // Deletes the GL texture; safe to call more than once.
  virtual void release();
  virtual unsigned int id() const { return m_id; }
  virtual bool empty() const { return m_id == 0; }

  // 8-bit data, `channels(format)` bytes per pixel, rows packed. Null data allocates
  // without contents. `internal_format` -1 picks the 8-bit internal format.
  void upload(int width, int height, const unsigned char* data, texture_format format,
              int internal_format = -1);
  void upload(int width, int height, const std::vector<unsigned char>& data, texture_format format,
              int internal_format = -1);
  // 16-bit data, stored as 32-bit float internally unless told otherwise.
  void upload(int width, int height, const unsigned short* data, texture_format format,
              int internal_format = -1);
  void upload(int width, int height, const std::vector<unsigned short>& data, texture_format format,
              int internal_format = -1);
  // Float data, stored as 32-bit float internally unless told otherwise.
  void upload(int width, int height, const float* data, texture_format format, int internal_format = -1);
  void upload(int width, int height, const std::vector<float>& data, texture_format format,
              int internal_format = -1);
  // Any GL pixel format and type, with an explicit internal format.
  void upload_raw(int width, int height, const void* data, texture_data_format type, int gl_format,
                  int internal_format);

  // Storage without contents, for data of `type`.
  void create(int width, int height, texture_data_format type, texture_format format);
  // Adopts an existing GL texture, which this object then owns and deletes.
  void from_id(unsigned int name, int width, int height, texture_format format);

  int width() const { return m_width; }
  int height() const { return m_height; }
  texture_format format() const { return m_format; }
  // GL type of the current storage's data (0 when unknown).
  unsigned int data_type() const { return m_data_type; }
  unsigned int min_filter() const { return m_min_filter; }
  unsigned int mag_filter() const { return m_mag_filter; }

 private:
  bool can_reuse(int width, int height, texture_format format, unsigned int type) const;
  void recreate(int width, int height, texture_format format, unsigned int type, int internal_format,
                unsigned int gl_format, unsigned int gl_type, const void* data);
  static void set_unpack_state();

  texture_format m_format = texture_format::bgr;
  unsigned int m_id = 0;
  int m_width = 0;
  int m_height = 0;
  unsigned int m_min_filter;
  unsigned int m_mag_filter;
  unsigned int m_data_type = 0;
};

}  // namespace kova::gl
