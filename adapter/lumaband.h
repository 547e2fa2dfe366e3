#pragma once
// The host effect adapter: the exported entry point, the per-instance record kept in the
// host's sequence-data handle, its stored form, and the host parameter layout.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AE_Effect.h"

namespace lmb {
class Plugin;
}

extern "C" DllExport PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                           PF_ParamDef* params[], PF_LayerDef* output, void* extra);

#define LUMABAND_MAJOR_VERSION 3
#define LUMABAND_MINOR_VERSION 76

// Every model the effect makes has this many range slots.
constexpr int LMB_RANGE_SLOTS = 15;

// Which side of an instance lags behind the other until the first command that carries
// the host parameters brings them in step.
enum InstanceSync : uint8_t {
  LMB_IN_STEP = 0,
  // The range-slot parameters may still hold the defaults of built-in preset 0 instead of
  // the model's ranges (a new instance with another start preset, or one read back from a
  // stored record): the model is written into them.
  LMB_PARAMS_BEHIND = 1,
  // The stored record was damaged, so the model holds only the start preset; the host
  // parameters, saved with the project, are the one copy of the user's settings left:
  // the model is read from them and nothing is written over them.
  LMB_MODEL_BEHIND = 2,
};

// The library file an instance's preset belongs to: the one file the instance's editor may
// rewrite on "Save & Close" without asking.
struct PresetBinding {
  std::string file;  // empty: a built-in preset, or settings no library file holds
  // False when the file was only inferred from the Preset popup's number, which names
  // another file once the library changed (a project stored without its file's name): the
  // editor then asks before writing it.
  bool confirmed = true;
  // The Preset popup value that goes with the instance's settings; 0 when not known. A
  // library preset that fails to load puts the popup back to it.
  A_long popup = 0;
  // The settings came from a preset document (Import Preset..., a file or shipped preset
  // given to the command): neither a library file nor the popup's entry holds them.
  bool document = false;

  // The preset of Preset popup value `popup`: a built-in one, or the library file at that
  // number as listed now.
  static PresetBinding of_popup(A_long popup);
  // Settings imported from a preset document, the popup left at `popup`.
  static PresetBinding of_document(A_long popup) { return {std::string(), true, popup, true}; }
};

// The live record, in a 24-byte handle. It is never stored: projects keep the stored record.
struct InstanceState {
  uint8_t flat;  // 0 for this live form; a stored record has 1 here
  uint8_t sync;  // InstanceSync
  lmb::Plugin* model;  // owned
  // owned; null until known: a record stored without its file's name has only the Preset
  // popup's number, which the first command that carries it turns into a binding to the
  // file at that number, unconfirmed (BindPresetFile).
  PresetBinding* binding;
};
static_assert(sizeof(InstanceState) == 24, "the live record fills a 24-byte handle");

// Deletes what a live record owns and clears its pointers.
void FreeInstance(InstanceState& state);

// The stored record: 492 little-endian bytes (see flatten_model for the layout), then, when
// the instance knows its preset's file, a tail naming it: FLAT_FILE_TAG, the name's length
// as a uint32 and the file name without its folder (length 0: no library file). A record
// without the tail, as older versions wrote, leaves the file to the Preset popup's number.
constexpr std::size_t FLAT_RECORD_SIZE = 492;
constexpr std::size_t FLAT_RANGE_OFFSET = 12;
constexpr std::size_t FLAT_RANGE_SIZE = 32;
static_assert(FLAT_RANGE_OFFSET + LMB_RANGE_SLOTS * FLAT_RANGE_SIZE == FLAT_RECORD_SIZE);
constexpr char FLAT_FILE_TAG[4] = {'L', 'B', 'F', '1'};
constexpr std::size_t FLAT_FILE_HEADER_SIZE = 8;
// Longer names are no file name a file system keeps.
constexpr std::size_t FLAT_FILE_NAME_MAX = 4096;

// Positions of the host parameters (index in the params array and in change reports).
enum LumabandParam : int {
  LMB_INPUT = 0,
  LMB_TRANSPARENCY = 1,
  LMB_MODE = 2,
  LMB_DRAW_SCALE = 3,
  LMB_PRESET = 4,
  LMB_TRANSITIONS = 5,
  LMB_EDIT_PRESET = 6,
  LMB_SAVE_DEFAULT = 7,
  LMB_SAVE_CUBE = 8,
  LMB_SAVE_VLT = 9,
  LMB_IMPORT_PRESET = 10,
  LMB_EXPORT_PRESET = 11,
  LMB_FIRST_SLOT_PARAM = 12,
  LMB_NUM_PARAMS = LMB_FIRST_SLOT_PARAM + 5 * LMB_RANGE_SLOTS,  // 87, the input layer included
};

// The five parameters of range slot i.
constexpr int lmb_slot_section(int i) { return LMB_FIRST_SLOT_PARAM + 5 * i; }
constexpr int lmb_slot_sharpness(int i) { return LMB_FIRST_SLOT_PARAM + 5 * i + 1; }
constexpr int lmb_slot_grayscale(int i) { return LMB_FIRST_SLOT_PARAM + 5 * i + 2; }
constexpr int lmb_slot_position(int i) { return LMB_FIRST_SLOT_PARAM + 5 * i + 3; }
constexpr int lmb_slot_color(int i) { return LMB_FIRST_SLOT_PARAM + 5 * i + 4; }
// The stored identity of the parameter at a position.
constexpr A_long lmb_param_id(int position) { return position + 2; }

// Highest popup value the Preset popup offers.
constexpr int LMB_PRESET_CHOICES = 255;

namespace globals {
// Labels of the Preset popup: "0|1|...|255".
const std::string& available_presets();
}  // namespace globals

// The preset a new instance starts with: the configured default, limited to the last
// preset of the combined list (16 built-in presets, then the library).
int StartPresetId();
// Loads preset `id` of the combined list into `model`; false when a library file could
// not be loaded (the model is then unchanged).
bool LoadPresetById(lmb::Plugin& model, int id);
// The library file of preset `id` of the combined list as listed now; empty for a
// built-in preset or a number past the list.
std::string PresetFileOf(int id);
// The Preset popup value (1-based) of library file `file` in the library as listed now;
// 0 when it is not listed or lies beyond the popup's choices.
A_long PopupOfFile(const std::string& file);
// Every door by which settings reach an instance's model (a new instance's start preset, a
// stored record, the Preset popup, Import Preset..., the editor's Save & Close) passes here in
// the same step: the binding says which library file holds exactly these settings, the only
// file the editor may rewrite without asking, or rename and delete.
void SettleBinding(InstanceState& state, const PresetBinding& binding);
// Gives an instance whose preset file is not known yet the file its Preset popup value
// (1-based) names in the library as listed now, unconfirmed.
void BindPresetFile(InstanceState& state, A_long popup);
// Brings the model of an instance whose stored record was damaged in step with the host
// parameters (which must all be present) and rebuilds it; does nothing otherwise. True
// when the model changed.
bool CatchUpWithParams(InstanceState& state, PF_ParamDef* params[]);

// The stored record of `model` (FLAT_RECORD_SIZE bytes at `out`).
void flatten_model(lmb::Plugin& model, uint8_t* out);
// Loads a stored record (FLAT_RECORD_SIZE bytes) into `model` and rebuilds it; values
// beyond the ranges of their controls are brought into range (and logged).
void unflatten_model(const uint8_t* in, lmb::Plugin& model);
// The tail that names `binding`'s file after the 492 bytes; empty when the binding is not
// known or not confirmed (the record then leaves the file to the popup's number).
std::vector<uint8_t> flat_file_tail(const PresetBinding* binding);

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err UpdateParameterUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
// Writes the model's ranges and transition style into the range-slot parameters and the
// "Color transitions" popup, flagging each as changed.
void WriteModelToParams(lmb::Plugin& model, PF_ParamDef* params[]);
PF_Err UserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                        const PF_UserChangedParamExtra* extra);
