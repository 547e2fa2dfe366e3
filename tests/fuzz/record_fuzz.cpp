// The stored instance record, as a damaged or hostile project hands it back: records of
// any size and content go through the entry point (unflatten, a parameter UI update,
// renders at both depths, a flat copy, flatten and unflatten again, set-down). Nothing
// may read out of bounds, leak, or fail a command that a valid instance answers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapter/lumaband.h"
#include "fuzz_home.h"
#include "host/effect_host.h"
#include "kova/core/log.h"

namespace {

using lmb::host::EffectHost;
using lmb::host::Frame;

EffectHost& host() {
  static std::unique_ptr<EffectHost> h = [] {
    lmb_fuzz::product_dir();
    auto made = std::make_unique<EffectHost>(&EntryPointFunc, 1);
    if (made->global_setup() || made->params_setup()) lmb_fuzz::fail("the host cannot set the effect up");
    kova::core::log()->set_level(spdlog::level::err);
    return made;
  }();
  return *h;
}

void check(PF_Err err, const char* what) {
  if (err != PF_Err_NONE) lmb_fuzz::fail(std::string(what) + " failed with " + std::to_string(err));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  EffectHost& h = host();
  static Frame in8 = lmb::host::make_test_pattern(24, 6, false);
  static Frame in16 = lmb::host::make_test_pattern(24, 6, true);
  lmb::host::Project project;
  project.sequence_data.assign(data, data + size);
  check(h.load_project(project), "unflatten");
  check(h.update_params_ui(), "parameter UI update");
  Frame out;
  check(h.render(in8, out), "8-bit render");
  check(h.render(in16, out), "16-bit render");
  std::vector<uint8_t> copy, stored;
  check(h.flattened_copy(&copy), "flat copy");
  check(h.flatten(&stored), "flatten");
  if (stored != copy) lmb_fuzz::fail("flatten and the flat copy differ");
  check(h.unflatten(), "unflatten of a flattened record");
  check(h.render(in8, out), "render after reloading");
  check(h.sequence_setdown(), "set-down");
  return 0;
}
