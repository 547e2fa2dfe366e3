// The entry point: command dispatch, about text, global set-up and rendering.
#include "adapter/lumaband.h"

#include <exception>

#include "AEGP_SuiteHandler.h"
#include "adapter/instance.h"
#include "adapter/lumaband_strings.h"
#include "adapter/sequence_data.h"
#include "kova/core/log.h"
#include "model/plugin.h"
#include "model/mapping_constants.h"
#include "model/render.h"
#include "storage/file_utils.h"
#include "storage/preset_loader.h"

namespace {

// Version 3, subversion 12, fix level 0, develop stage, build 1.
constexpr A_u_long LUMABAND_SDK_VERSION = PF_VERSION(3, 12, 0, PF_Stage_DEVELOP, 1);
// PF_VERSION packs the build into the low 9 bits, then 2 bits of stage, 4 of fix level and 4 of
// subversion, with the version from bit 19 up. So 3 << 19 gives 0x180000, 12 << 15 adds 0x60000,
// and build 1 makes 0x1E0001. The 76 of the about text would not fit, since four bits end at 15.
static_assert(LUMABAND_SDK_VERSION == 0x1E0001);

PF_Err About(PF_InData* in_data, PF_OutData* out_data) {
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  suites.ANSICallbacksSuite1()->sprintf(out_data->return_msg, "Lumaband v%d.%d\r%s", LUMABAND_MAJOR_VERSION,
                                        LUMABAND_MINOR_VERSION, GetStringPtr(StrID_Description));
  return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_OutData* out_data) {
  // The host compares this number and the two flag words below with those in the plug-in's PiPL
  // resource, so a change here has to be made there too.
  out_data->my_version = LUMABAND_SDK_VERSION;
  kova::core::start_logger(lmb::FileUtils::get_rodirez_log_path(), kova::core::LogLevel::Default);
  // Resetting the flag and the list lets a repeated set-up in one process begin with no presets
  // left from the earlier one.
  lmb::PresetLoader::s_loaded = false;
  lmb::PresetLoader::s_presets.clear();
  lmb::PresetLoader::load_presets();
  // The live record holds pointers, which mean nothing once saved; the flattening flag makes the
  // host send PF_Cmd_SEQUENCE_FLATTEN first. The deep colour flag brings 16-bit worlds, which
  // Render has a branch for.
  out_data->out_flags = PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING | PF_OutFlag_I_DO_DIALOG |
                        PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI;
  // The second flag lets the host fetch a stored copy through PF_Cmd_GET_FLATTENED_SEQUENCE_DATA
  // while the live record stays in use.
  out_data->out_flags2 = PF_OutFlag2_AE13_5_THREADSAFE | PF_OutFlag2_SUPPORTS_GET_FLATTENED_SEQUENCE_DATA;
  return PF_Err_NONE;
}

// Stops are read from a picture's scene light, and a host's frames here are the video signal:
// they are shown as they are rather than coloured by a measure they cannot have. Nits need the
// colour library's display light, which only the session's paths (command, video filters) hold.
template <class Pixel>
PF_Err copy_pixel(void*, A_long, A_long, Pixel* in, Pixel* out) {
  if (in && out) *out = *in;
  return PF_Err_NONE;
}

PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output) {
  if (!output) return PF_Err_BAD_CALLBACK_PARAM;
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  InstanceState* state = LiveState(suites.HandleSuite2(), out_data->sequence_data);
  // LiveState gives null for a stored record too, so a render that meets one ends here with an
  // error instead of taking its bytes for pointers.
  if (!state || !state->model) return PF_Err_INTERNAL_STRUCT_DAMAGED;

  RenderContext context{output->extent_hint.right - output->extent_hint.left,
                        output->extent_hint.bottom - output->extent_hint.top, state->model};
  if (context.width <= 0 || context.height <= 0) {
    // No extent given: the whole output is the frame.
    context.width = output->width;
    context.height = output->height;
  }
  // The pixel calls may run in parallel; they must find the scale geometry ready.
  if (context.width > 0 && context.height > 0) state->model->update_geometry(context.width, context.height);

  PF_EffectWorld* src = params && params[0] ? &params[0]->u.ld : nullptr;
  const bool unmapped =
      state->model->saturation == lmb::kMeasureStops || state->model->saturation == lmb::kMeasureNits;
  // The world's depth picks both the suite and the pixel function, and the two must agree on the
  // pixel type. The null area means the whole image; 0 and context.height only set the progress
  // range. The context can live on this stack frame because iterate returns after the last pixel
  // is done.
  if (output->world_flags & PF_WorldFlag_DEEP)
    return suites.Iterate16Suite1()->iterate(in_data, 0, context.height, src, nullptr, &context,
                                             unmapped ? copy_pixel<PF_Pixel16> : Render16, output);
  return suites.Iterate8Suite1()->iterate(in_data, 0, context.height, src, nullptr, &context,
                                          unmapped ? copy_pixel<PF_Pixel> : Render8, output);
}

// Runs inside the catch handlers of EntryPointFunc, so an exception thrown by the logging itself
// is swallowed here; otherwise it would escape into the host.
void log_failure(PF_Cmd cmd, const char* what) {
  try {
    kova::core::log()->error("EntryPointFunc command {} failed: {}", cmd, what);
  } catch (...) {
  }
}

}  // namespace

extern "C" DllExport PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                           PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  if (!in_data || !out_data) return PF_Err_BAD_CALLBACK_PARAM;
  try {
    switch (cmd) {
      case PF_Cmd_ABOUT: return About(in_data, out_data);
      case PF_Cmd_GLOBAL_SETUP: return GlobalSetup(out_data);
      case PF_Cmd_PARAMS_SETUP: return ParamsSetup(in_data, out_data, params, output);
      case PF_Cmd_SEQUENCE_SETUP: return SequenceSetup(in_data, out_data);
      case PF_Cmd_SEQUENCE_RESETUP: return SequenceResetup(in_data, out_data);
      case PF_Cmd_SEQUENCE_FLATTEN: return SequenceFlatten(in_data, out_data);
      case PF_Cmd_SEQUENCE_SETDOWN: return SequenceSetdown(in_data, out_data);
      case PF_Cmd_RENDER: return Render(in_data, out_data, params, output);
      case PF_Cmd_USER_CHANGED_PARAM:
        return UserChangedParam(in_data, out_data, params, output, static_cast<const PF_UserChangedParamExtra*>(extra));
      case PF_Cmd_UPDATE_PARAMS_UI: return UpdateParameterUI(in_data, out_data, params, output);
      case PF_Cmd_GET_FLATTENED_SEQUENCE_DATA: return GetFlattenedSequenceData(in_data, out_data);
      // Commands without a case count as handled, so the host carries on.
      default: return PF_Err_NONE;
    }
  } catch (A_Err err) {
    // The SDK's suite handler throws a plain A_Err when a suite cannot be had. It is an integer
    // and no std::exception, so it needs its own handler, and its code goes back to the host
    // unchanged.
    return err;
  } catch (const std::exception& e) {
    log_failure(cmd, e.what());
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  } catch (...) {
    log_failure(cmd, "unknown exception");
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}
