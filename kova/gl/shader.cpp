/*
 * Builds GL programs from source strings or files and sets their uniforms. A load releases the
 * former program, compiles both stages, links them and keeps the driver's logs; the six-string
 * overload tries GLSL 3.30 first and falls back to 1.20. Location lookups are cached per program
 * and emptied on release. Uniform setters by name resolve the location and mostly forward to the
 * setters by location, which ignore negative ones. The setters act on the program in use, so
 * use_program has to come first.
 */
#include <GL/glew.h>

#include "kova/gl/shader.h"

#include <fstream>

#include <glm/gtc/type_ptr.hpp>

#include "kova/core/log.h"
#include "kova/core/perf_timer.h"
#include "kova/gl/glsl_utils.h"

namespace kova::gl {

namespace {

using kova::core::log;

// Compiles one stage; fills `info` with the driver's log (empty when it has none).
bool compile_stage(GLuint object, const std::string& source, std::string& info) {
  // A null length array tells GL to read up to the terminating zero, which c_str() provides.
  const char* text = source.c_str();
  glShaderSource(object, 1, &text, nullptr);
  glCompileShader(object);
  GLint status = GL_FALSE;
  GLint length = 0;
  glGetShaderiv(object, GL_COMPILE_STATUS, &status);
  glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  info.clear();
  if (length > 0) {
    // The reported length includes the terminating zero, while `written` does not, so the later
    // resize trims it from the string.
    info.assign(static_cast<size_t>(length), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(object, length, &written, info.data());
    info.resize(static_cast<size_t>(written));
    log()->debug("{}", info);
  }
  return status == GL_TRUE;
}

// GLSL before 1.30 has no unsigned type: its integer uniforms take signed values.
bool has_unsigned_uniforms() {
  // GLEW leaves a function pointer null when the driver does not supply the function, so the
  // pointers are tested as well as the version.
  return glsl_utils::version() >= glsl_utils::GLSL_1_30 && glUniform1ui != nullptr && glUniform2ui != nullptr;
}

// Returns false and leaves `out` untouched when the file cannot be opened; an empty file gives an
// empty string and true.
bool read_source(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in) {
    log()->error("Impossible to open {}. Are you in the right directory ?", path);
    return false;
  }
  out.clear();
  std::string line;
  while (std::getline(in, line)) {
    // The newline goes before each line, so the text starts with an empty one and line n of the
    // file is line n + 1 in the driver's messages.
    out += "\n";
    out += line;
  }
  return true;
}

}  // namespace

// Needs a current GL context if a program is still held, because release() then calls
// glDeleteProgram.
shader::~shader() { release(); }

const char* shader::version_str(shader_version v) {
  switch (v) {
    case SHADER_120:
      return "120";
    case SHADER_330:
      return "330";
    default:
      return "none";
  }
}

// Returns true only if both stages compile and the program links. On failure the logs stay in the
// members and m_program keeps the unusable program until the next load or release.
bool shader::load_shaders_string(const std::string& vertex_src, const std::string& fragment_src,
                                 const std::string& name) {
  // A rebuild must not leak the previous program nor keep its cached locations.
  release();
  m_name = name;
  log()->debug("shader::load_shader_string {}...", m_name);
  unsigned int elapsed_ms = 0;
  bool ok = false;
  {
    // The inner block ends the timer's lifetime before elapsed_ms is logged below.
    kova::core::PerfTimerMs timer(elapsed_ms);
    const GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    const GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);

    log()->debug("shader::load_shader_string {}: Compiling Shader...", m_name);
    const bool vs_ok = compile_stage(vs, vertex_src, m_vertex_log);
    log()->debug("shader::load_shader_string {}: Compiling Fragment...", m_name);
    // The fragment stage is compiled even if the vertex stage failed, so one attempt collects the
    // messages of both.
    const bool fs_ok = compile_stage(fs, fragment_src, m_fragment_log);

    log()->debug("shader::load_shader_string {}: Linking program", m_name);
    m_program = glCreateProgram();
    glAttachShader(m_program, vs);
    glAttachShader(m_program, fs);
    glLinkProgram(m_program);
    GLint linked = GL_FALSE;
    GLint length = 0;
    glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
    glGetProgramiv(m_program, GL_INFO_LOG_LENGTH, &length);
    m_program_log.clear();
    if (length > 0) {
      m_program_log.assign(static_cast<size_t>(length), '\0');
      GLsizei written = 0;
      glGetProgramInfoLog(m_program, length, &written, m_program_log.data());
      // As in compile_stage, this drops the terminating zero counted in the reported length.
      m_program_log.resize(static_cast<size_t>(written));
      log()->debug("{}", m_program_log);
    }

    // A shader object that is still attached is only marked for deletion; detaching first lets it
    // go at once. The linked program no longer needs it.
    glDetachShader(m_program, vs);
    glDetachShader(m_program, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    ok = vs_ok && fs_ok && linked == GL_TRUE;
  }
  log()->debug("shader::load_shader_string {}: Built in {}ms", m_name, elapsed_ms);
  return ok;
}

// The return value tells which sources are in use. A context below GLSL 3.30 goes straight to the
// 1.20 pair; otherwise that pair is tried only after the first one fails.
shader_version shader::load_shaders_string(const std::string& vs330, const std::string& fs330,
                                           const std::string& name330, const std::string& vs120,
                                           const std::string& fs120, const std::string& name120) {
  const auto level = glsl_utils::version();
  if (level >= glsl_utils::GLSL_3_30) {
    if (load_shaders_string(vs330, fs330, name330)) return SHADER_330;
    log()->debug("shader: Cannot init shaders in version 330: {}!, supported GLSL: {}", name330,
                 glsl_utils::version_name(level));
  }
  // This second load begins with release(), which deletes the program left by a failed 3.30
  // attempt.
  if (load_shaders_string(vs120, fs120, name120)) return SHADER_120;
  log()->error("shader: Cannot init shaders in version 120: {}!, supported GLSL: {}", name120,
               glsl_utils::version_name(level));
  return SHADER_NONE;
}

bool shader::load_shaders(const std::string& vertex_path, const std::string& fragment_path,
                          const std::string& name) {
  std::string vertex_src;
  std::string fragment_src;
  // Both files are read before anything is built, so a missing file leaves the present program and
  // its cached locations in place.
  if (!read_source(vertex_path, vertex_src)) return false;
  if (!read_source(fragment_path, fragment_src)) return false;
  return load_shaders_string(vertex_src, fragment_src, name);
}

// Without a program m_program is 0, and this call then leaves no program in use.
void shader::use_program() { glUseProgram(m_program); }

void shader::release() {
  if (m_program != 0) {
    glDeleteProgram(m_program);
    // Zeroing the name makes a repeated release() skip the deletion.
    m_program = 0;
  }
  // Locations are valid only for the program they were queried from; the next one may number them
  // differently.
  m_uniforms.clear();
  m_attributes.clear();
}

// Misses are cached too: a name the program lacks gives -1, and asking again costs no further GL
// query.
int shader::uniform_location(const std::string& name) {
  const auto found = m_uniforms.find(name);
  if (found != m_uniforms.end()) return found->second;
  const int location = glGetUniformLocation(m_program, name.c_str());
  m_uniforms.emplace(name, location);
  return location;
}

// Attributes have their own map because their locations are numbered separately from uniforms, and
// one name could otherwise return the wrong kind.
int shader::attrib_location(const std::string& name) {
  const auto found = m_attributes.find(name);
  if (found != m_attributes.end()) return found->second;
  const int location = glGetAttribLocation(m_program, name.c_str());
  m_attributes.emplace(name, location);
  return location;
}

void shader::set_uniform(const std::string& name, int value) { set_uniform(uniform_location(name), value); }
void shader::set_uniform(const std::string& name, bool value) { set_uniform(uniform_location(name), value); }
// Handled here rather than forwarded, since the setters by location have no unsigned overload.
void shader::set_uniform(const std::string& name, unsigned int value) {
  const int location = uniform_location(name);
  if (location < 0) return;
  if (has_unsigned_uniforms()) {
    glUniform1ui(location, value);
  } else {
    // The cast keeps the bits, so values above 2147483647 arrive as negative numbers: 4294967295
    // becomes -1.
    glUniform1i(location, static_cast<GLint>(value));
  }
}
void shader::set_uniform(const std::string& name, float value) { set_uniform(uniform_location(name), value); }
void shader::set_uniform(const std::string& name, int x, int y) { set_uniform(uniform_location(name), x, y); }
// Same choice as for a single unsigned value, with both components sent in one call so that the
// location receives a complete pair.
void shader::set_uniform(const std::string& name, unsigned int x, unsigned int y) {
  const int location = uniform_location(name);
  if (location < 0) return;
  if (has_unsigned_uniforms()) {
    glUniform2ui(location, x, y);
  } else {
    glUniform2i(location, static_cast<GLint>(x), static_cast<GLint>(y));
  }
}
void shader::set_uniform(const std::string& name, float x, float y) { set_uniform(uniform_location(name), x, y); }
void shader::set_uniform(const std::string& name, const glm::mat4& value) {
  set_uniform(uniform_location(name), value);
}
void shader::set_uniform(const std::string& name, const glm::vec2& value) {
  set_uniform(uniform_location(name), value);
}

// A uniform that the linker removed as unused has location -1, so callers may set it without
// checking first.
void shader::set_uniform(int location, int value) {
  if (location >= 0) glUniform1i(location, value);
}
void shader::set_uniform(int location, float value) {
  if (location >= 0) glUniform1f(location, value);
}
// GL has no setter for bool uniforms; they accept an integer, where 0 is false and anything else
// true.
void shader::set_uniform(int location, bool value) {
  if (location >= 0) glUniform1i(location, value ? 1 : 0);
}
void shader::set_uniform(int location, int x, int y) {
  if (location >= 0) glUniform2i(location, x, y);
}
void shader::set_uniform(int location, float x, float y) {
  if (location >= 0) glUniform2f(location, x, y);
}
// GL_FALSE means no transposition: glm stores matrices column by column, which is the order GL
// reads.
void shader::set_uniform(int location, const glm::mat4& value) {
  if (location >= 0) glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(value));
}
// The count of 1 is the number of vectors, not of floats; value_ptr gives the address of the first
// component.
void shader::set_uniform(int location, const glm::vec2& value) {
  if (location >= 0) glUniform2fv(location, 1, glm::value_ptr(value));
}
void shader::set_uniform(int location, const glm::vec3& value) {
  if (location >= 0) glUniform3fv(location, 1, glm::value_ptr(value));
}
void shader::set_uniform(int location, const glm::vec4& value) {
  if (location >= 0) glUniform4fv(location, 1, glm::value_ptr(value));
}

}  // namespace kova::gl
