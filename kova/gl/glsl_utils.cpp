/*
 * Works out the GLSL level of the current OpenGL context by matching the start of its GL_VERSION
 * text against a table, and keeps the first known result in a process-wide atomic. Level names
 * come from a second table indexed by the enum value.
 */
#include <GL/glew.h>

#include "kova/gl/glsl_utils.h"

#include <atomic>
#include <cstring>
#include <iterator>

namespace kova::gl::glsl_utils {

namespace {

struct prefix_entry {
  const char* prefix;
  glsl_version level;
};

// Pairs an OpenGL version with the GLSL level it introduced: "4.6.0" starts with "4.6" and gives
// GLSL_4_60. Text that starts otherwise, such as "OpenGL ES 3.2", matches no entry.
constexpr prefix_entry k_prefixes[] = {
    {"2.0", GLSL_1_10}, {"2.1", GLSL_1_20}, {"3.0", GLSL_1_30}, {"3.1", GLSL_1_40},
    {"3.2", GLSL_1_50}, {"3.3", GLSL_3_30}, {"4.0", GLSL_4_00}, {"4.1", GLSL_4_10},
    {"4.2", GLSL_4_20}, {"4.3", GLSL_4_30}, {"4.4", GLSL_4_40}, {"4.5", GLSL_4_50},
    {"4.6", GLSL_4_60},
};

// The order must follow the glsl_version values, since version_name uses them as indexes.
constexpr const char* k_names[] = {
    "GLSL_UNKNOWN", "GLSL_1_10", "GLSL_1_20", "GLSL_1_30", "GLSL_1_40", "GLSL_1_50", "GLSL_3_30",
    "GLSL_4_00",    "GLSL_4_10", "GLSL_4_20", "GLSL_4_30", "GLSL_4_40", "GLSL_4_50", "GLSL_4_60",
};

std::atomic<int> current_version{GLSL_UNKNOWN};

}  // namespace

glsl_version version_from_string(const char* gl_version) {
  if (gl_version == nullptr) return GLSL_UNKNOWN;
  for (const auto& entry : k_prefixes) {
    if (std::strncmp(gl_version, entry.prefix, std::strlen(entry.prefix)) == 0) return entry.level;
  }
  return GLSL_UNKNOWN;
}

glsl_version version() {
  const int cached = current_version.load();
  if (cached != GLSL_UNKNOWN) return static_cast<glsl_version>(cached);
  // glGetString gives null when no context is current, which version_from_string maps to
  // GLSL_UNKNOWN.
  const auto text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const glsl_version found = version_from_string(text);
  if (found != GLSL_UNKNOWN) current_version.store(found);
  return found;
}

const char* version_name(glsl_version v) {
  const int i = static_cast<int>(v);
  if (i < 0 || i >= static_cast<int>(std::size(k_names))) return k_names[0];
  return k_names[i];
}

}  // namespace kova::gl::glsl_utils
