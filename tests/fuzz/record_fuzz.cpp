// The stored instance record, as a damaged or hostile project hands it back: records of
// any size and content go through the entry point (unflatten, a parameter UI update,
// renders at both depths, user changes of the parameters, a flat copy, flatten,
// set-down). Nothing may read out of bounds, leak, overflow a conversion, or fail a
// command that a valid instance answers.
//
// The record's padding bytes 1 to 3, which the effect ignores, choose the user changes:
// bytes 1 and 2 one change each (the parameter kind in the low four bits, the value in the
// high four), byte 3 the range slot. The first change writes the loaded model into the host
// parameters, the second reads them back. A flattened record is not loaded again: it is
// one of the records the fuzzer makes itself.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/lumaband.h"
#include "fuzz_home.h"
#include "host/effect_host.h"
#include "kova/core/file_dialogs.h"
#include "kova/core/log.h"

namespace {

using lmb::host::EffectHost;
using lmb::host::Frame;

struct Fixture {
  std::unique_ptr<EffectHost> host;
  // Every parameter at its default: each input starts from these, so that no input depends
  // on the changes an earlier one made.
  lmb::host::Project defaults;
  std::string config;
  Frame in8 = lmb::host::make_test_pattern(24, 6, false);
  Frame in16 = lmb::host::make_test_pattern(24, 6, true);

  Fixture() {
    config = lmb_fuzz::product_dir() + "/config.ini";
    host = std::make_unique<EffectHost>(&EntryPointFunc, 1);
    if (host->global_setup() || host->params_setup()) lmb_fuzz::fail("the host cannot set the effect up");
    for (int p = 1; p < host->param_count(); ++p) defaults.values[host->param_id(p)] = host->param(p).u;
    // File dialogs are cancelled: the buttons' own logic runs, no chooser does.
    kova::core::file_dialogs::set_responder([](const auto&) { return std::optional<std::string>(); });
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void check(PF_Err err, const char* what) {
  if (err != PF_Err_NONE) lmb_fuzz::fail(std::string(what) + " failed with " + std::to_string(err));
}

// Slider values in and far beyond the 0..1 range (16.16 fixed point).
constexpr A_long kFixed[16] = {0,       1,  0x4000,  0x8000,  0xC000,  0xFFFF, 0x10000, 0x10001,
                               0x18000, -1, -0x8000, INT_MAX, INT_MIN, 0x1999, 0xE666,  0x7FFF};

// One user change: `selector` picks the parameter kind and the value, `slot` the range slot.
PF_Err change(EffectHost& h, uint8_t selector, int slot) {
  const int v = selector >> 4;
  switch (selector & 15) {
    case 0: return h.change_param(LMB_TRANSPARENCY, kFixed[v]);
    case 1: return h.change_param(LMB_MODE, v);
    case 2: return h.change_param(LMB_DRAW_SCALE, v);
    case 3: return h.change_param(LMB_PRESET, v == 15 ? 255 : v + 1);
    case 4: return h.change_param(LMB_TRANSITIONS, v);
    case 5: return h.change_param(lmb_slot_section(slot), v & 1);
    case 6: return h.change_param(lmb_slot_section(slot), v);
    case 7: return h.change_param(lmb_slot_sharpness(slot), v);
    case 8: return h.change_param(lmb_slot_grayscale(slot), v);
    case 9: return h.change_param(lmb_slot_position(slot), kFixed[v]);
    case 10: {
      const A_u_char c = A_u_char(v * 17);
      return h.change_color(lmb_slot_color(slot), PF_Pixel{A_u_char(255 - c), c, A_u_char(c / 2), A_u_char(c ^ 0x5A)});
    }
    case 11: return h.press_button(LMB_SAVE_DEFAULT);
    case 12: return h.press_button(LMB_SAVE_CUBE);
    case 13: return h.press_button(LMB_SAVE_VLT);
    case 14: return h.press_button(LMB_IMPORT_PRESET);
    default: return h.press_button(LMB_EXPORT_PRESET);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  EffectHost& h = *f.host;
  // "Save as default..." writes it; a damaged record loads the preset it names.
  std::remove(f.config.c_str());
  lmb::host::Project project = f.defaults;
  project.sequence_data.assign(data, data + size);
  check(h.load_project(project), "unflatten");
  check(h.update_params_ui(), "parameter UI update");
  Frame out;
  check(h.render(f.in8, out), "8-bit render");

  auto byte = [&](std::size_t k) -> uint8_t { return k < size ? data[k] : 0; };
  const int slot = byte(3) % LMB_RANGE_SLOTS;
  for (int k = 0; k < 2; ++k) {
    check(change(h, byte(1 + std::size_t(k)), (slot + k) % LMB_RANGE_SLOTS), "a change");
    // What the effect writes into a slider lies within the slider, whatever the model held.
    for (int p : h.changed()) {
      const PF_ParamDef& def = h.param(p);
      if (def.param_type == PF_Param_FIX_SLIDER &&
          (def.u.fd.value < def.u.fd.valid_min || def.u.fd.value > def.u.fd.valid_max))
        lmb_fuzz::fail("parameter " + std::to_string(p) + " was written as " + std::to_string(def.u.fd.value));
    }
  }
  check(h.render(f.in16, out), "16-bit render after the changes");

  std::vector<uint8_t> copy, stored;
  check(h.flattened_copy(&copy), "flat copy");
  check(h.flatten(&stored), "flatten");
  if (stored != copy) lmb_fuzz::fail("flatten and the flat copy differ");
  check(h.sequence_setdown(), "set-down");
  // The host keeps every parameter UI update for tests to read; over millions of inputs
  // that record alone would reach the memory limit.
  h.clear_ui_updates();
  return 0;
}
