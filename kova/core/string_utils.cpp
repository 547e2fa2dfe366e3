/*
 * Formats printf-style text into a string of whatever length it needs, and tests strings for a
 * given prefix or suffix.
 */
#include "kova/core/string_utils.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace kova::core::string_utils {

std::string string_format(std::string format, ...) {
  std::vector<char> buffer(format.size() * 2 + 1);
  va_list args;
  va_start(args, format);
  va_list retry;
  // The first vsnprintf consumes args, so a copy is taken beforehand for a possible second pass.
  va_copy(retry, args);
  const int needed = std::vsnprintf(buffer.data(), buffer.size(), format.c_str(), args);
  va_end(args);
  if (needed < 0) {
    va_end(retry);
    return {};
  }
  // needed leaves out the terminating null. For the format "%s" the buffer holds 5 bytes, so
  // "hello" (needed 5) is cut short and formatted again into 6.
  if (static_cast<size_t>(needed) >= buffer.size()) {
    buffer.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format.c_str(), retry);
  }
  va_end(retry);
  return std::string(buffer.data(), static_cast<size_t>(needed));
}

bool ends_with(const std::string& s, const std::string& suffix) {
  // The size check comes first because the unsigned subtraction would wrap for a suffix longer
  // than s.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace kova::core::string_utils
