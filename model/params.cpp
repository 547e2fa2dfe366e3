/*
 * Holds the non-template part of the settings store: the errors a failed fetch throws, the keys of
 * numbered slots, and the stamps that tell holders of cached references when to look them up
 * again.
 */
#include "model/params.h"

#include <atomic>

namespace lmb {

const char* param_type_name(ParamType type) {
  switch (type) {
    case ParamType::Bool: return "ParamBool";
    case ParamType::Int: return "ParamInt";
    case ParamType::Float: return "ParamFloat";
    case ParamType::FloatSlider: return "ParamFloatSlider";
    case ParamType::RGBAFloat: return "ParamRGBAFloat";
  }
  return "unknown parameter class";
}

// One atomic counter serves every store, so concurrent callers get different stamps. The first is
// 1, which leaves 0 free to mean "nothing cached yet".
std::uint64_t Params::next_stamp() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

std::string Params::combine(const std::string& prefix, int index) {
  return prefix + std::to_string(index);
}

void Params::missing(const std::string& key, ParamType wanted) {
  throw ParamError("Params::fetch: key \"" + key + "\" is not defined (asked for " +
                   param_type_name(wanted) + ")");
}

void Params::mismatch(const std::string& key, ParamType held, ParamType wanted) {
  throw ParamError("Params::fetch: key \"" + key + "\" holds " + param_type_name(held) +
                   ", asked for " + param_type_name(wanted));
}

}  // namespace lmb
