#pragma once
// Owning wrapper of a GLSL program, built from source texts or files, with a fallback
// from GLSL 3.30 to GLSL 1.20 sources and a per-program cache of uniform locations.
// Every call needs the owning window's GL context to be current.
#include <string>
#include <unordered_map>

#include <glm/glm.hpp>

namespace kova::gl {

enum shader_version : int {
  SHADER_NONE = 0,  // nothing could be built
  SHADER_120 = 1,   // built from the GLSL 1.20 sources
  SHADER_330 = 2,   // built from the GLSL 3.30 sources
};

class shader {
 public:
  shader() = default;
  ~shader();
  shader(const shader&) = delete;
  shader& operator=(const shader&) = delete;

  // "none", "120" or "330".
  static const char* version_str(shader_version v);

  // Builds the program from two source texts. True only when both stages compiled and
  // the program linked; a program that failed to link keeps its GL name.
  bool load_shaders_string(const std::string& vertex_src, const std::string& fragment_src,
                           const std::string& name);
  // Builds from the 3.30 pair when the context offers GLSL 3.30 or later, otherwise or on
  // failure from the 1.20 pair.
  shader_version load_shaders_string(const std::string& vs330, const std::string& fs330,
                                     const std::string& name330, const std::string& vs120,
                                     const std::string& fs120, const std::string& name120);
  // Reads both files, then builds as load_shaders_string.
  bool load_shaders(const std::string& vertex_path, const std::string& fragment_path,
                    const std::string& name);

  void use_program();
  // Deletes the program; safe to call more than once.
  void release();

  unsigned int program() const { return m_program; }
  operator unsigned int() const { return m_program; }
  const std::string& name() const { return m_name; }
  // Info logs of the last build (empty when the driver said nothing).
  const std::string& vertex_log() const { return m_vertex_log; }
  const std::string& fragment_log() const { return m_fragment_log; }
  const std::string& program_log() const { return m_program_log; }

  // Location of a uniform, asked of GL once per name; -1 when the program lacks it.
  int uniform_location(const std::string& name);
  // Location of a vertex attribute, asked of GL once per name; -1 when absent.
  int attrib_location(const std::string& name);

  // By name: a name the program lacks is skipped without any GL call after the first.
  void set_uniform(const std::string& name, int value);
  void set_uniform(const std::string& name, bool value);
  void set_uniform(const std::string& name, unsigned int value);
  void set_uniform(const std::string& name, float value);
  void set_uniform(const std::string& name, int x, int y);
  void set_uniform(const std::string& name, unsigned int x, unsigned int y);
  void set_uniform(const std::string& name, float x, float y);
  void set_uniform(const std::string& name, const glm::mat4& value);
  void set_uniform(const std::string& name, const glm::vec2& value);

  // By location: a negative location does nothing.
  void set_uniform(int location, int value);
  void set_uniform(int location, float value);
  void set_uniform(int location, bool value);
  void set_uniform(int location, int x, int y);
  void set_uniform(int location, float x, float y);
  void set_uniform(int location, const glm::mat4& value);
  void set_uniform(int location, const glm::vec2& value);
  void set_uniform(int location, const glm::vec3& value);
  void set_uniform(int location, const glm::vec4& value);

 private:
  std::unordered_map<std::string, int> m_uniforms;
  std::unordered_map<std::string, int> m_attributes;
  unsigned int m_program = 0;
  std::string m_name;
  std::string m_vertex_log;
  std::string m_fragment_log;
  std::string m_program_log;
};

}  // namespace kova::gl
