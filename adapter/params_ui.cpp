// Enables the Position control of each range slot in use.
#include <cstring>

#include "AEGP_SuiteHandler.h"
#include "adapter/instance.h"
#include "adapter/lumaband.h"

PF_Err UpdateParameterUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef*) {
  if (!params) return PF_Err_BAD_CALLBACK_PARAM;
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  const PF_ParamUtilsSuite3* utils = suites.ParamUtilsSuite3();
  // The first command that carries the parameters after a damaged stored record, or after
  // any stored record: its Preset number is bound to a file while the library lists as now.
  if (InstanceState* state = LiveState(suites.HandleSuite2(), out_data->sequence_data)) {
    CatchUpWithParams(*state, params);
    if (params[LMB_PRESET]) BindPresetFile(*state, params[LMB_PRESET]->u.pd.value);
  }

  // Private copies: only the UI flags of the Position copies change, and the host's own
  // definitions are never written.
  PF_ParamDef copies[LMB_NUM_PARAMS];
  std::memset(copies, 0, sizeof copies);
  for (int p = 1; p < LMB_NUM_PARAMS; ++p)
    if (params[p]) copies[p] = *params[p];

  PF_Err err = PF_Err_NONE;
  for (int i = 0; i < LMB_RANGE_SLOTS && !err; ++i) {
    PF_ParamDef& position = copies[lmb_slot_position(i)];
    const bool in_use = i != 0 && copies[lmb_slot_section(i)].u.bd.value != 0;
    if (i == 0) copies[lmb_slot_section(i)].ui_flags |= PF_PUI_DISABLED;
    if (in_use)
      position.ui_flags &= ~PF_PUI_DISABLED;
    else
      position.ui_flags |= PF_PUI_DISABLED;
    err = utils->PF_UpdateParamUI(in_data->effect_ref, lmb_slot_position(i), &position);
  }
  out_data->out_flags |= PF_OutFlag_REFRESH_UI | PF_OutFlag_FORCE_RERENDER;
  return err;
}
