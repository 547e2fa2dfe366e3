// What a user change of a host parameter does: button actions, the transfer of values
// into the instance's model, the rules that keep the range slots consistent, the rebuild.
#include <algorithm>
#include <string>
#include <vector>

#include "AEGP_SuiteHandler.h"
#include "adapter/instance.h"
#include "adapter/lumaband.h"
#include "adapter/pop_dialog.h"
#include "kova/core/file_dialogs.h"
#include "kova/core/log.h"
#include "model/fixed_point.h"
#include "model/plugin.h"
#include "storage/config_utils.h"
#include "storage/preset_loader.h"

namespace {

using lmb::Plugin;

float fixed_to_float(PF_Fixed v) { return lmb::from_fixed(v); }

// Into the host's integer types, truncated. A value beyond the parameter's range (a
// damaged stored record, a host value past its slider) saturates to the range instead of
// overflowing the conversion; not-a-number gives the low end. Both fixed-point sliders,
// Transparency and the positions, take 0 to 1.
constexpr PF_Fixed kFixedOne = 0x10000;
PF_Fixed float_to_fixed(float f) {
  const double v = double(f) * 65536.0;
  if (!(v > 0.0)) return 0;
  if (v >= double(kFixedOne)) return kFixedOne;
  return PF_Fixed(v);
}
A_u_char float_to_byte(float c) {
  const float v = c * 255.0f;
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return A_u_char(v);
}

// A host parameter read back into the model. The parameters hold the model's values rounded to
// their units: while one still holds what the model's value becomes in them, the model keeps its
// own, so that a preset passing through the parameters (an import, a pick, a reopened project)
// comes out with the values it went in with, not rounded again at every pass.
void take_fixed(float& model_value, PF_Fixed held) {
  if (float_to_fixed(model_value) != held) model_value = fixed_to_float(held);
}
void take_transparency(float& model_value, PF_Fixed held) {
  if (lmb::to_fixed(model_value) != held) model_value = fixed_to_float(held);
}
void take_byte(float& model_value, A_u_char held) {
  if (float_to_byte(model_value) != held) model_value = float(held) / 255.0f;
}

// Writing stores the value in the definition the host passed and flags it so the host
// takes it over; marking only flags it.
class ParamWriter {
 public:
  explicit ParamWriter(PF_ParamDef* params[]) : m_params(params) {}

  PF_ParamDef& def(int position) { return *m_params[position]; }
  A_long checkbox(int position) { return def(position).u.bd.value; }
  A_long popup(int position) { return def(position).u.pd.value; }
  PF_Fixed fixed(int position) { return def(position).u.fd.value; }
  const PF_Pixel& color(int position) { return def(position).u.cd.value; }

  void mark(int position) { def(position).uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE; }
  void write_checkbox(int position, bool on) {
    def(position).u.bd.value = on ? 1 : 0;
    mark(position);
  }
  void write_popup(int position, A_long value) {
    def(position).u.pd.value = value;
    mark(position);
  }
  void write_fixed(int position, PF_Fixed value) {
    def(position).u.fd.value = value;
    mark(position);
  }
  void write_color(int position, float r, float g, float b, float a) {
    PF_Pixel& c = def(position).u.cd.value;
    c.red = float_to_byte(r);
    c.green = float_to_byte(g);
    c.blue = float_to_byte(b);
    c.alpha = float_to_byte(a);
    mark(position);
  }

 private:
  PF_ParamDef** m_params;
};

int& int_key(Plugin& model, const std::string& key) { return model.get_params().fetch<lmb::ParamInt>(key).value; }

// Copies the model's ranges and transition style into the host parameters, leaving out
// the parameter at `skip`.
void write_model_to_params(Plugin& model, ParamWriter& w, int skip) {
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
    const auto& rgb = model.param_rgb(i);
    if (lmb_slot_section(i) != skip) w.write_checkbox(lmb_slot_section(i), model.param_on_off(i).value == 1.0f);
    if (lmb_slot_sharpness(i) != skip) w.write_checkbox(lmb_slot_sharpness(i), model.param_extra(i).value);
    if (lmb_slot_grayscale(i) != skip) w.write_checkbox(lmb_slot_grayscale(i), model.param_gs(i).value);
    if (lmb_slot_color(i) != skip) w.write_color(lmb_slot_color(i), rgb.r, rgb.g, rgb.b, rgb.a);
    if (lmb_slot_position(i) != skip) w.write_fixed(lmb_slot_position(i), float_to_fixed(model.param_pos(i).value));
  }
  if (LMB_TRANSITIONS != skip) w.write_popup(LMB_TRANSITIONS, int_key(model, Plugin::PARAM_SHARP) + 1);
}

// Loads the preset of popup value `v`. A library file that does not load changes nothing;
// the warning names the file and says why. False then.
bool choose_preset(Plugin& model, ParamWriter& w, A_long v) {
  if (v > lmb::PRESET_COUNT) {
    const std::string file = PresetFileOf(int(v) - 1);
    std::vector<std::string> why;
    if (file.empty()) {
      kova::core::log()->warn("Lumaband: Preset {}: no library preset has this number; the settings stay as they were",
                              v);
      return false;
    }
    if (!model.import_preset(file, &why)) {
      kova::core::log()->warn("Lumaband: preset {} could not be loaded: {}; the settings stay as they were", file,
                              why.empty() ? std::string("unknown cause") : why.back());
      return false;
    }
  }
  int_key(model, Plugin::PARAM_MODE) = v - 1;
  if (v <= lmb::PRESET_COUNT) {
    const int id = v - 1;
    for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
      const float* row = lmb::preset_arr[id][i];
      w.write_checkbox(lmb_slot_section(i), row[lmb::ROW_ON_OFF] == 1.0f);
      w.write_checkbox(lmb_slot_sharpness(i), row[lmb::ROW_EXTRA] == 1.0f);
      w.write_checkbox(lmb_slot_grayscale(i), row[lmb::ROW_GS] == 1.0f);
      w.write_color(lmb_slot_color(i), row[lmb::ROW_RED], row[lmb::ROW_GREEN], row[lmb::ROW_BLUE],
                    row[lmb::ROW_ALPHA]);
      w.write_fixed(lmb_slot_position(i), float_to_fixed(row[lmb::ROW_POS]));
      model.param_extra(i).value = row[lmb::ROW_EXTRA] != 0.0f;
      model.param_gs(i).value = row[lmb::ROW_GS] != 0.0f;
      auto& rgb = model.param_rgb(i);
      rgb.r = row[lmb::ROW_RED];
      rgb.g = row[lmb::ROW_GREEN];
      rgb.b = row[lmb::ROW_BLUE];
      rgb.a = row[lmb::ROW_ALPHA];
    }
    int_key(model, Plugin::PARAM_SHARP) = lmb::preset_sharp[id];
    w.write_popup(LMB_TRANSITIONS, int_key(model, Plugin::PARAM_SHARP) + 1);
  } else {
    write_model_to_params(model, w, -1);
  }
  return true;
}

// Step 2: the buttons. Returns true when the model changed.
bool button_action(int changed, InstanceState& state, ParamWriter& w, PF_InData* in_data, PF_OutData* out_data,
                   PF_ParamDef* params[], PF_LayerDef* output) {
  namespace dialogs = kova::core::file_dialogs;
  Plugin& model = *state.model;
  std::string path;
  switch (changed) {
    case LMB_EDIT_PRESET: PopDialog(in_data, out_data, params, output); return false;
    case LMB_SAVE_CUBE:
      if (dialogs::save("cube", path, "", nullptr)) model.save_lut(path, 64);
      return false;
    case LMB_SAVE_VLT:
      if (dialogs::save("vlt", path, "", nullptr)) model.save_lut_vlt(path, 17);
      return false;
    case LMB_IMPORT_PRESET:
      if (!dialogs::open("lmb", path, "", nullptr)) return false;
      // A failed import leaves the model as it was; the parameters then show it again. The
      // imported settings are no longer the library file's the instance may have been bound to.
      if (model.import_preset(path)) SettleBinding(state, PresetBinding::of_document(w.popup(LMB_PRESET)));
      write_model_to_params(model, w, -1);
      return true;
    case LMB_EXPORT_PRESET:
      if (dialogs::save("lmb", path, "", nullptr)) model.export_preset(path);
      return false;
    case LMB_SAVE_DEFAULT: {
      lmb::OfxConfig cfg = lmb::ConfigUtils::read_lumaband_ofx_config();
      cfg.default_preset = w.popup(LMB_PRESET) - 1;
      lmb::ConfigUtils::save_lumaband_ofx_config(cfg);
      return false;
    }
    default: return false;
  }
}

// The model's colours and positions from the host parameters. `kept` keeps what the model holds
// where the parameters hold it (take_fixed); a model that is behind takes the parameters as they
// are, since its values are not the ones they were written from.
void read_ranges(Plugin& model, ParamWriter& w, bool kept = true) {
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
    const PF_Pixel& c = w.color(lmb_slot_color(i));
    auto& rgb = model.param_rgb(i);
    float& pos = model.param_pos(i).value;
    if (!kept) {
      rgb.r = float(c.red) / 255.0f;
      rgb.g = float(c.green) / 255.0f;
      rgb.b = float(c.blue) / 255.0f;
      rgb.a = float(c.alpha) / 255.0f;
      pos = fixed_to_float(w.fixed(lmb_slot_position(i)));
      continue;
    }
    take_byte(rgb.r, c.red);
    take_byte(rgb.g, c.green);
    take_byte(rgb.b, c.blue);
    take_byte(rgb.a, c.alpha);
    take_fixed(pos, w.fixed(lmb_slot_position(i)));
  }
}

}  // namespace

bool CatchUpWithParams(InstanceState& state, PF_ParamDef* params[]) {
  if (state.sync != LMB_MODEL_BEHIND || !state.model || !params) return false;
  for (int p = 1; p < LMB_NUM_PARAMS; ++p)
    if (!params[p]) return false;
  Plugin& model = *state.model;
  ParamWriter w(params);
  model.get_params().fetch<lmb::ParamFloatSlider>(Plugin::PARAM_TRANSP_STR).value =
      fixed_to_float(w.fixed(LMB_TRANSPARENCY));
  int_key(model, Plugin::PARAM_SATURATION) = w.popup(LMB_MODE) - 1;
  int_key(model, Plugin::PARAM_SCALE) = w.checkbox(LMB_DRAW_SCALE) == 1 ? 1 : 0;
  int_key(model, Plugin::PARAM_SHARP) = w.popup(LMB_TRANSITIONS) - 1;
  int last = 0;
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
    const bool on = w.checkbox(lmb_slot_section(i)) != 0;
    if (on) last = i;
    model.param_on_off(i).value = on ? 1.0f : 0.0f;
    model.param_extra(i).value = w.checkbox(lmb_slot_sharpness(i)) != 0;
    model.param_gs(i).value = w.checkbox(lmb_slot_grayscale(i)) != 0;
  }
  read_ranges(model, w, false);
  model.rebuild(last + 1);
  state.sync = LMB_IN_STEP;
  return true;
}

void WriteModelToParams(Plugin& model, PF_ParamDef* params[]) {
  ParamWriter w(params);
  write_model_to_params(model, w, -1);
}

PF_Err UserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                        const PF_UserChangedParamExtra* extra) {
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  InstanceState* state = LiveState(suites.HandleSuite2(), out_data->sequence_data);
  if (!state || !state->model || !extra || !params) return PF_Err_NONE;
  for (int p = 1; p < LMB_NUM_PARAMS; ++p)
    if (!params[p]) return PF_Err_NONE;

  Plugin& model = *state->model;
  ParamWriter w(params);
  const int changed_param = extra->param_index;
  // A slider value a host let through past the slider's ends goes back within them: the model
  // never takes it, and a later change that marks this parameter cannot hand it on.
  if (changed_param > 0 && changed_param < LMB_NUM_PARAMS && w.def(changed_param).param_type == PF_Param_FIX_SLIDER) {
    const PF_FixedSliderDef& slider = w.def(changed_param).u.fd;
    const PF_Fixed held = std::clamp(slider.value, slider.valid_min, slider.valid_max);
    if (held != slider.value) w.write_fixed(changed_param, held);
  }

  // Set when the model had to catch up with the parameters: it is rebuilt below either way.
  const bool caught_up = CatchUpWithParams(*state, params);
  // A change of the Preset popup carries the new number, not the one the settings came with.
  BindPresetFile(*state, changed_param == LMB_PRESET ? 0 : w.popup(LMB_PRESET));
  PresetBinding& binding = *state->binding;
  // The library may have changed since the number was stored: the popup shows the file's place.
  if (const A_long now = PopupOfFile(binding.file); binding.confirmed && now != 0 && changed_param != LMB_PRESET) {
    if (w.popup(LMB_PRESET) != now) w.write_popup(LMB_PRESET, now);
    binding.popup = now;
  }
  if (binding.popup == 0 && changed_param != LMB_PRESET) binding.popup = w.popup(LMB_PRESET);
  if (state->sync == LMB_PARAMS_BEHIND) {
    // The model holds a preset the range-slot parameters do not show yet; rebuilding it
    // from them below would mix two presets.
    write_model_to_params(model, w, changed_param);
    state->sync = LMB_IN_STEP;
  }

  bool changed = button_action(changed_param, *state, w, in_data, out_data, params, output) || caught_up;

  switch (changed_param) {
    case LMB_TRANSPARENCY:
      take_transparency(model.get_params().fetch<lmb::ParamFloatSlider>(Plugin::PARAM_TRANSP_STR).value,
                        w.fixed(LMB_TRANSPARENCY));
      changed = true;
      break;
    case LMB_MODE:
      int_key(model, Plugin::PARAM_SATURATION) = w.popup(LMB_MODE) - 1;
      changed = true;
      break;
    case LMB_DRAW_SCALE:
      int_key(model, Plugin::PARAM_SCALE) = w.checkbox(LMB_DRAW_SCALE) == 1 ? 1 : 0;
      changed = true;
      break;
    case LMB_TRANSITIONS:
      int_key(model, Plugin::PARAM_SHARP) = w.popup(LMB_TRANSITIONS) - 1;
      changed = true;
      break;
    case LMB_PRESET:
      // The popup offers 1 to 255; anything else names no preset.
      if (w.popup(LMB_PRESET) >= 1 && choose_preset(model, w, w.popup(LMB_PRESET))) {
        SettleBinding(*state, PresetBinding::of_popup(w.popup(LMB_PRESET)));
        changed = true;
      } else if (binding.popup >= 1) {
        w.write_popup(LMB_PRESET, binding.popup);
      }
      break;
    default: break;
  }

  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
    if (changed_param == lmb_slot_sharpness(i)) {
      model.param_extra(i).value = w.checkbox(changed_param) != 0;
      changed = true;
    } else if (changed_param == lmb_slot_grayscale(i)) {
      model.param_gs(i).value = w.checkbox(changed_param) != 0;
      changed = true;
    }
  }

  // Positions stay ordered from slot 0 down: a moved boundary pushes every one it passes,
  // in both directions and from any slot, so that no range ever lies below the next one.
  for (int k = 0; k < LMB_RANGE_SLOTS; ++k) {
    if (changed_param != lmb_slot_position(k)) continue;
    const float p = fixed_to_float(w.fixed(changed_param));
    const PF_Fixed fixed_p = float_to_fixed(p);
    for (int j = k + 1; j < LMB_RANGE_SLOTS; ++j) {
      const float below = fixed_to_float(w.fixed(lmb_slot_position(j)));
      take_fixed(model.param_pos(j).value, w.fixed(lmb_slot_position(j)));
      if (below > p) w.write_fixed(lmb_slot_position(j), fixed_p);
    }
    for (int j = 0; j < k; ++j) {
      const float above = fixed_to_float(w.fixed(lmb_slot_position(j)));
      take_fixed(model.param_pos(j).value, w.fixed(lmb_slot_position(j)));
      if (p > above) w.write_fixed(lmb_slot_position(j), fixed_p);
    }
    changed = true;
  }

  // Slots in use stay contiguous from slot 0: turning one on turns on those above it,
  // turning one off turns off those below it.
  int last = 0;
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
    const A_long s = w.checkbox(lmb_slot_section(i));
    if (changed_param == lmb_slot_section(i)) {
      if (s != 0) {
        for (int j = 1; j < i; ++j) {
          w.write_checkbox(lmb_slot_section(j), true);
          w.mark(lmb_slot_color(j));
          w.mark(lmb_slot_position(j));
        }
      } else {
        for (int j = i + 1; j < LMB_RANGE_SLOTS; ++j) {
          w.write_checkbox(lmb_slot_section(j), false);
          w.mark(lmb_slot_color(j));
          w.mark(lmb_slot_position(j));
        }
      }
    }
    if (s != 0) last = i;
    model.param_on_off(i).value = s != 0 ? 1.0f : 0.0f;
  }

  const bool color_range = changed_param >= lmb_slot_color(0) && changed_param <= lmb_slot_color(LMB_RANGE_SLOTS - 1);
  if (!changed && !color_range) return PF_Err_NONE;

  read_ranges(model, w);
  model.rebuild(last + 1);
  out_data->out_flags |= PF_OutFlag_FORCE_RERENDER;
  return PF_Err_NONE;
}
