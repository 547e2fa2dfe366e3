/*
 * Finds a shipped preset by linear search and returns a pointer into the table, not a copy.
 */
#include "storage/shipped_presets.h"

#include <boost/algorithm/string/predicate.hpp>

namespace lmb {

const ShippedPreset* shipped_preset(std::string_view name) {
  for (const ShippedPreset& p : shipped_presets())
    if (boost::algorithm::iequals(p.name, name)) return &p;
  return nullptr;
}

}  // namespace lmb
