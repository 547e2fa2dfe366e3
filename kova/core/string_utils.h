#pragma once
#include <string>

namespace kova::core::string_utils {

// printf-style formatting into a std::string of any length.
std::string string_format(std::string format, ...);

bool ends_with(const std::string& s, const std::string& suffix);
bool starts_with(const std::string& s, const std::string& prefix);

}  // namespace kova::core::string_utils
