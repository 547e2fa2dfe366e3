/*
 * Chains the three steps of one output_file; if any fails, the rest are skipped and its destructor
 * cleans up.
 */
#include "kova/core/atomic_file.h"

#include "kova/core/output_file.h"

namespace kova::core {

bool write_file_atomically(const std::string& path, const std::string& content, std::string* error) {
  output_file out;
  return out.open(path, error) && out.write(content.data(), content.size(), error) && out.commit(error);
}

}  // namespace kova::core
