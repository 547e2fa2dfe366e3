// The host parameters: 11 controls and popups, then five storage parameters per range slot.
#include <cstring>

#include "AE_EffectCB.h"
#include "adapter/lumaband.h"
#include "model/fixed_point.h"
#include "model/presets.h"

namespace {

// Small helpers each fill one definition, and ParamsSetup appends them to the host's list in the
// order of LumabandParam. The rest of the adapter finds a parameter by its index alone, so the
// order of the add calls and the positions passed to the helpers must stay in step with that enum.
// These flags apply to each of them: no keyframes, and a PF_Cmd_USER_CHANGED_PARAM on every user
// change, which UserChangedParam depends on.
constexpr PF_ParamFlags DEFAULT_FLAGS = PF_ParamFlag_CANNOT_TIME_VARY | PF_ParamFlag_SUPERVISE;
constexpr PF_Fixed FIXED_ONE = 0x10000;

PF_ParamDef make_def(PF_InData* in_data, PF_ParamType type, int position, const char* name) {
  PF_ParamDef def;
  // The host also reads fields that the helpers do not set, so they must be zero rather than stack
  // garbage.
  std::memset(&def, 0, sizeof def);
  def.param_type = type;
  // The host matches saved projects to parameters by this id, not by position: Transparency at
  // position 1 has id 3. Changing an id cuts stored values off from their control.
  def.uu.id = lmb_param_id(position);
  def.flags = DEFAULT_FLAGS;
  // The macro calls through a variable that must be named in_data, which is why each helper takes
  // that argument.
  PF_STRCPY(def.name, name);
  return def;
}

PF_ParamDef fixed_slider(PF_InData* in_data, int position, const char* name, PF_Fixed value) {
  PF_ParamDef def = make_def(in_data, PF_Param_FIX_SLIDER, position, name);
  // UserChangedParam clamps to valid_min and valid_max, so these limits, 0.0 to 1.0 in 16.16 fixed
  // point, also bound what reaches the model.
  def.u.fd.valid_min = def.u.fd.slider_min = 0;
  def.u.fd.valid_max = def.u.fd.slider_max = FIXED_ONE;
  def.u.fd.value = def.u.fd.dephault = value;
  def.u.fd.precision = 1;
  def.u.fd.display_flags = PF_ValueDisplayFlag_NONE;
  return def;
}

PF_ParamDef checkbox(PF_InData* in_data, int position, const char* name, const char* label, bool on) {
  PF_ParamDef def = make_def(in_data, PF_Param_CHECKBOX, position, name);
  def.u.bd.value = def.u.bd.dephault = on ? 1 : 0;
  def.u.bd.u.nameptr = label;
  return def;
}

PF_ParamDef popup(PF_InData* in_data, int position, const char* name, int choices, const char* labels, int value) {
  PF_ParamDef def = make_def(in_data, PF_Param_POPUP, position, name);
  // Popups start hidden, unlike the other kinds, whose UI flags make_def leaves at zero.
  def.ui_flags = PF_PUI_INVISIBLE;
  def.u.pd.num_choices = A_short(choices);
  def.u.pd.value = value;
  def.u.pd.dephault = A_short(value);
  def.u.pd.u.namesptr = labels;
  return def;
}

PF_ParamDef button(PF_InData* in_data, int position, const char* name, const char* text) {
  PF_ParamDef def = make_def(in_data, PF_Param_BUTTON, position, name);
  def.u.button_d.u.namesptr = text;
  return def;
}

PF_ParamDef color(PF_InData* in_data, int position, const char* name, const float* row) {
  PF_ParamDef def = make_def(in_data, PF_Param_COLOR, position, name);
  // Truncates as float_to_byte does, so 0.5 becomes 127 in both. A parameter that still holds its
  // start value is then recognised as the model's own and not read back rounded. The row's values
  // must lie within 0 to 1, since nothing saturates here.
  auto byte = [](float c) { return A_u_char(int(c * 255.0f)); };
  def.u.cd.value.red = byte(row[lmb::ROW_RED]);
  def.u.cd.value.green = byte(row[lmb::ROW_GREEN]);
  def.u.cd.value.blue = byte(row[lmb::ROW_BLUE]);
  def.u.cd.value.alpha = byte(row[lmb::ROW_ALPHA]);
  def.u.cd.dephault = def.u.cd.value;
  return def;
}

}  // namespace

namespace globals {

const std::string& available_presets() {
  // Built once: the host keeps pointing at this text for as long as it keeps the popup.
  static const std::string text = [] {
    // Popup values count from 1, so value 1 reads "0" and value 17 reads "16": the label is the
    // preset's number in the combined list.
    std::string s = "0";
    for (int k = 1; k <= 255; ++k) s += "|" + std::to_string(k);
    return s;
  }();
  return text;
}

}  // namespace globals

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*) {
  PF_Err err = PF_Err_NONE;
  auto add = [&](PF_ParamDef def) {
    // Index -1 appends at the end. After the first failure later calls do nothing, so err keeps
    // the first error.
    if (!err) err = PF_ADD_PARAM(in_data, -1, &def);
  };

  // The model's start value, 80 %, on the step every other way of setting 0.8 lands on.
  add(fixed_slider(in_data, LMB_TRANSPARENCY, "Transparency", lmb::to_fixed(0.8)));
  add(popup(in_data, LMB_MODE, "Lumaband Mode", 5, "Luminosity|Saturation I|Saturation II|Stops|Nits", 1));
  add(checkbox(in_data, LMB_DRAW_SCALE, "Draw scale", "Show", true));
  if (!err) {
    const std::string& labels = globals::available_presets();
    add(popup(in_data, LMB_PRESET, "Preset", LMB_PRESET_CHOICES, labels.c_str(), StartPresetId() + 1));
  }
  add(popup(in_data, LMB_TRANSITIONS, "Color transitions", 3, "Smooth|Sharp|Gradient", 1));
  add(button(in_data, LMB_EDIT_PRESET, "Edit preset:", "Open Editor..."));
  add(button(in_data, LMB_SAVE_DEFAULT, "Current preset:", "Save as default..."));
  add(button(in_data, LMB_SAVE_CUBE, "Export: ", "Save as LUT (CUBE)"));
  add(button(in_data, LMB_SAVE_VLT, "Export: ", "Save as LUT (VLT)"));
  add(button(in_data, LMB_IMPORT_PRESET, "Import: ", "Import Preset..."));
  add(button(in_data, LMB_EXPORT_PRESET, "Export: ", "Export Preset..."));

  // Storage for the ranges, kept out of the effect panel; they start as built-in preset 0.
  for (int i = 0; i < LMB_RANGE_SLOTS && !err; ++i) {
    // The start preset may be another one; LMB_PARAMS_BEHIND marks an instance whose slots still
    // show these values.
    const float* row = lmb::preset_arr[0][i];
    const PF_ParamUIFlags hidden = PF_PUI_INVISIBLE | PF_PUI_NO_ECW_UI;
    // The order must follow the lmb_slot_ offsets 0 to 4: slot 1 takes positions 17 to 21, and
    // slot 14 ends at 86.
    PF_ParamDef defs[5] = {
        checkbox(in_data, lmb_slot_section(i), "Section ", "Enabled", row[lmb::ROW_ON_OFF] == 1.0f),
        checkbox(in_data, lmb_slot_sharpness(i), "Sharpness ", "Enabled", row[lmb::ROW_EXTRA] == 1.0f),
        checkbox(in_data, lmb_slot_grayscale(i), "Grayscale ", "Enabled", row[lmb::ROW_GS] == 1.0f),
        fixed_slider(in_data, lmb_slot_position(i), "Position ",
                     PF_Fixed(double(row[lmb::ROW_POS]) * 65536.0)),
        color(in_data, lmb_slot_color(i), "Color ", row),
    };
    for (PF_ParamDef& def : defs) {
      def.ui_flags = hidden;
      add(def);
    }
  }
  if (err) return err;
  // Has to equal what was added plus the input layer, which the host supplies itself: 11 + 75 + 1
  // = 87.
  out_data->num_params = LMB_NUM_PARAMS;
  return PF_Err_NONE;
}
