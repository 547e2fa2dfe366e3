#pragma once
// Writes a whole file so that readers see either the old content or the new one, never
// a truncated mix (see output_file for the rules on links and special files).
#include <string>

namespace kova::core {

// True when `content` is now the file at `path`. On failure the target is untouched,
// no temporary file is left, and `error` (when given) says what went wrong.
bool write_file_atomically(const std::string& path, const std::string& content, std::string* error = nullptr);

}  // namespace kova::core
