// Per-instance records: a new instance, its stored form and back, and its end.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "AEGP_SuiteHandler.h"
#include "adapter/instance.h"
#include "adapter/lumaband.h"
#include "adapter/sequence_data.h"
#include "model/mapping_constants.h"
#include "kova/core/log.h"
#include "model/plugin.h"
#include "storage/config_utils.h"
#include "storage/preset_loader.h"

namespace {

void put_f32(uint8_t* at, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int k = 0; k < 4; ++k) at[k] = uint8_t(bits >> (8 * k));
}

float get_f32(const uint8_t* at) {
  uint32_t bits = 0;
  for (int k = 0; k < 4; ++k) bits |= uint32_t(at[k]) << (8 * k);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Stored values outside the range their control allows come from a damaged disk or another
// program: they are brought into range, as preset documents are, so that no infinity or
// not-a-number reaches the model and the host parameters written from it. Each counts in
// `outside`.
class StoredValues {
 public:
  // A colour component, position or transparency: clamped to 0..1, not-a-number to 0.
  float unit(float v) {
    if (v >= 0.0f && v <= 1.0f) return v;
    ++m_outside;
    return v > 1.0f ? 1.0f : 0.0f;
  }
  // A measure or transition style (0 to `last`), or the scale (0 or 1). The model renders
  // any other value as 0, so that is what it becomes.
  int32_t choice(uint8_t v, int32_t last) {
    if (v <= last) return v;
    ++m_outside;
    return 0;
  }
  int outside() const { return m_outside; }

 private:
  int m_outside = 0;
};

// Disposes a handle unless it was handed over.
class HandleGuard {
 public:
  HandleGuard(const PF_HandleSuite2* suite, PF_Handle handle) : m_suite(suite), m_handle(handle) {}
  ~HandleGuard() {
    if (m_handle) m_suite->host_dispose_handle(m_handle);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  PF_Handle release() {
    PF_Handle h = m_handle;
    m_handle = nullptr;
    return h;
  }

 private:
  const PF_HandleSuite2* m_suite;
  PF_Handle m_handle;
};

uint32_t get_u32(const uint8_t* at) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= uint32_t(at[k]) << (8 * k);
  return v;
}

// The file name a stored record's tail holds, or nothing for a record of 492 bytes. False
// when the bytes after the 492 are no tail of ours (a record of another size).
bool read_file_tail(const uint8_t* bytes, std::size_t size, std::optional<std::string>* name) {
  name->reset();
  if (size == FLAT_RECORD_SIZE) return true;
  if (size < FLAT_RECORD_SIZE + FLAT_FILE_HEADER_SIZE) return false;
  const uint8_t* tail = bytes + FLAT_RECORD_SIZE;
  if (std::memcmp(tail, FLAT_FILE_TAG, sizeof FLAT_FILE_TAG) != 0) return false;
  const uint32_t length = get_u32(tail + 4);
  if (length > FLAT_FILE_NAME_MAX || size != FLAT_RECORD_SIZE + FLAT_FILE_HEADER_SIZE + length) return false;
  name->emplace(reinterpret_cast<const char*>(tail + FLAT_FILE_HEADER_SIZE), length);
  return true;
}

bool is_stored_record(const PF_HandleSuite2* hs, PF_Handle handle) {
  if (!handle || !*handle) return false;
  const A_u_long size = hs->host_get_handle_size(handle);
  std::optional<std::string> name;
  return size >= FLAT_RECORD_SIZE && static_cast<const uint8_t*>(*handle)[0] == 1 &&
         read_file_tail(static_cast<const uint8_t*>(*handle), size, &name);
}

// The binding a stored record names. A name that could lead out of the presets folder is
// not followed: the binding is then left to the popup's number, unconfirmed.
std::optional<PresetBinding> binding_of_record(const uint8_t* bytes, std::size_t size) {
  std::optional<std::string> name;
  if (!read_file_tail(bytes, size, &name) || !name) return std::nullopt;
  if (name->empty()) return PresetBinding{};
  if (!lmb::PresetLoader::is_valid_preset_name(*name)) {
    kova::core::log()->warn("Lumaband::unflatten stored preset file name \"{}\" is not a plain file name; ignored",
                            *name);
    return std::nullopt;
  }
  return PresetBinding{(boost::filesystem::path(lmb::PresetLoader::get_preset_dir()) / *name).string(), true, 0};
}

// Makes a live record with a fresh model in a new handle and lets `fill` load the model
// and settle its binding (left null when not known). Returns the handle, or null when the
// host gave nothing. `fill` returns the record's InstanceSync.
template <class Fill>
PF_Handle new_live_record(const PF_HandleSuite2* hs, Fill fill) {
  PF_Handle handle = hs->host_new_handle(sizeof(InstanceState));
  if (!handle) return nullptr;
  HandleGuard guard(hs, handle);
  auto* state = static_cast<InstanceState*>(hs->host_lock_handle(handle));
  if (!state) return nullptr;
  std::memset(static_cast<void*>(state), 0, sizeof(InstanceState));
  auto model = std::make_unique<lmb::Plugin>(LMB_RANGE_SLOTS);
  InstanceState fresh{};
  fresh.model = model.get();
  std::unique_ptr<PresetBinding> binding;
  const uint8_t sync = fill(fresh);
  binding.reset(fresh.binding);
  state->sync = sync;
  state->flat = 0;
  state->model = model.release();
  state->binding = binding.release();
  hs->host_unlock_handle(handle);
  return guard.release();
}

// The stored bytes of the record behind in_data->sequence_data in a new handle, or an
// error. `take_model` deletes the live model once its bytes are out.
PF_Err stored_copy(const PF_HandleSuite2* hs, PF_Handle handle, bool take_model, PF_Handle* out) {
  *out = nullptr;
  InstanceState* state = LiveState(hs, handle);
  if (!state) {
    // Already in stored form (or bytes we do not know): copied as they stand.
    const A_u_long size = hs->host_get_handle_size(handle);
    if (!is_stored_record(hs, handle))
      kova::core::log()->warn("Lumaband::flatten sequence data of {} bytes is not an instance record; kept as it is",
                              size);
    PF_Handle copy = hs->host_new_handle(size);
    if (!copy) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    HandleGuard guard(hs, copy);
    void* dst = hs->host_lock_handle(copy);
    if (!dst) return PF_Err_NONE;
    std::memcpy(dst, *handle, size);
    hs->host_unlock_handle(copy);
    *out = guard.release();
    return PF_Err_NONE;
  }
  if (!state->model) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  const std::vector<uint8_t> tail = flat_file_tail(state->binding);
  PF_Handle flat = hs->host_new_handle(A_u_long(FLAT_RECORD_SIZE + tail.size()));
  if (!flat) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  HandleGuard guard(hs, flat);
  auto* bytes = static_cast<uint8_t*>(hs->host_lock_handle(flat));
  if (!bytes) return PF_Err_NONE;
  flatten_model(*state->model, bytes);
  if (!tail.empty()) std::memcpy(bytes + FLAT_RECORD_SIZE, tail.data(), tail.size());
  if (take_model) FreeInstance(*state);
  hs->host_unlock_handle(flat);
  *out = guard.release();
  return PF_Err_NONE;
}

}  // namespace

void FreeInstance(InstanceState& state) {
  delete state.model;
  state.model = nullptr;
  delete state.binding;
  state.binding = nullptr;
}

void flatten_model(lmb::Plugin& model, uint8_t* out) {
  using lmb::Plugin;
  auto& params = model.get_params();
  std::memset(out, 0, FLAT_RECORD_SIZE);
  out[0] = 1;
  put_f32(out + 4, params.fetch<lmb::ParamFloatSlider>(Plugin::PARAM_TRANSP_STR).value);
  out[8] = uint8_t(params.fetch<lmb::ParamInt>(Plugin::PARAM_SATURATION).value & 0xFF);
  out[9] = uint8_t(params.fetch<lmb::ParamInt>(Plugin::PARAM_SHARP).value & 0xFF);
  out[10] = uint8_t(params.fetch<lmb::ParamInt>(Plugin::PARAM_SCALE).value & 0xFF);
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
    uint8_t* range = out + FLAT_RANGE_OFFSET + FLAT_RANGE_SIZE * std::size_t(i);
    const auto& rgb = model.param_rgb(i);
    put_f32(range + 0, model.param_on_off(i).value);
    put_f32(range + 4, rgb.r);
    put_f32(range + 8, rgb.g);
    put_f32(range + 12, rgb.b);
    put_f32(range + 16, rgb.a);
    put_f32(range + 20, model.param_extra(i).value ? 1.0f : 0.0f);
    put_f32(range + 24, model.param_gs(i).value ? 1.0f : 0.0f);
    put_f32(range + 28, model.param_pos(i).value);
  }
}

void unflatten_model(const uint8_t* in, lmb::Plugin& model) {
  using lmb::Plugin;
  auto& params = model.get_params();
  StoredValues stored;
  params.fetch<lmb::ParamFloatSlider>(Plugin::PARAM_TRANSP_STR).value = stored.unit(get_f32(in + 4));
  params.fetch<lmb::ParamInt>(Plugin::PARAM_SHARP).value = stored.choice(in[9], 2);
  params.fetch<lmb::ParamInt>(Plugin::PARAM_SATURATION).value = stored.choice(in[8], lmb::kMeasureLast);
  params.fetch<lmb::ParamInt>(Plugin::PARAM_SCALE).value = stored.choice(in[10], 1);
  int last = 0;
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
    const uint8_t* range = in + FLAT_RANGE_OFFSET + FLAT_RANGE_SIZE * std::size_t(i);
    auto& rgb = model.param_rgb(i);
    rgb.r = stored.unit(get_f32(range + 4));
    rgb.g = stored.unit(get_f32(range + 8));
    rgb.b = stored.unit(get_f32(range + 12));
    rgb.a = stored.unit(get_f32(range + 16));
    model.param_pos(i).value = stored.unit(get_f32(range + 28));
    const float on_off = get_f32(range + 0);
    model.param_on_off(i).value = on_off;
    model.param_extra(i).value = get_f32(range + 20) != 0.0f;
    model.param_gs(i).value = get_f32(range + 24) != 0.0f;
    if (on_off == 1.0f) last = i;
  }
  if (stored.outside() > 0)
    kova::core::log()->warn("Lumaband::unflatten stored instance record: values outside their ranges brought into "
                            "range: {}",
                            stored.outside());
  model.rebuild(last + 1);
}

int StartPresetId() {
  const lmb::OfxConfig cfg = lmb::ConfigUtils::read_lumaband_ofx_config();
  const int library = int(lmb::PresetLoader::s_presets.size());
  int id = cfg.default_preset < 15 + library ? cfg.default_preset : 15 + library;
  // A hand-edited configuration may hold any number; the popup offers ids 0 to 254.
  if (id < 0) id = 0;
  if (id > LMB_PRESET_CHOICES - 1) id = LMB_PRESET_CHOICES - 1;
  return id;
}

bool LoadPresetById(lmb::Plugin& model, int id) {
  if (id >= lmb::PRESET_COUNT) return model.import_preset(PresetFileOf(id));
  model.switch_preset(static_cast<unsigned char>(id));
  return true;
}

std::string PresetFileOf(int id) {
  return id >= lmb::PRESET_COUNT ? lmb::PresetLoader::preset_path(id - lmb::PRESET_COUNT) : std::string();
}

A_long PopupOfFile(const std::string& file) {
  const int id = lmb::PresetLoader::id_of_file(file);
  const A_long popup = A_long(id) + lmb::PRESET_COUNT + 1;
  return id >= 0 && popup <= LMB_PRESET_CHOICES ? popup : 0;
}

PresetBinding PresetBinding::of_popup(A_long popup) { return {PresetFileOf(int(popup) - 1), true, popup}; }

void SettleBinding(InstanceState& state, const PresetBinding& binding) {
  if (state.binding) *state.binding = binding;
  else state.binding = new PresetBinding(binding);
}

void BindPresetFile(InstanceState& state, A_long popup) {
  if (!state.binding) SettleBinding(state, {PresetFileOf(int(popup) - 1), false, popup});
}

std::vector<uint8_t> flat_file_tail(const PresetBinding* binding) {
  if (!binding || !binding->confirmed) return {};
  const std::string name = binding->file.empty() ? std::string() : boost::filesystem::path(binding->file).filename().string();
  std::vector<uint8_t> tail(FLAT_FILE_TAG, FLAT_FILE_TAG + sizeof FLAT_FILE_TAG);
  for (int k = 0; k < 4; ++k) tail.push_back(uint8_t(uint32_t(name.size()) >> (8 * k)));
  tail.insert(tail.end(), name.begin(), name.end());
  return tail;
}

PF_Err SequenceSetup(PF_InData* in_data, PF_OutData* out_data) {
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  const PF_HandleSuite2* hs = suites.HandleSuite2();
  PF_Handle handle = new_live_record(hs, [](InstanceState& state) {
    const int id = StartPresetId();
    // The range-slot parameters start with built-in preset 0's values; a preset that did
    // not load leaves the model as constructed, and the parameters win at the first change.
    const bool loaded = LoadPresetById(*state.model, id);
    SettleBinding(state, loaded ? PresetBinding::of_popup(id + 1) : PresetBinding{});
    return loaded && id != 0 ? LMB_PARAMS_BEHIND : LMB_IN_STEP;
  });
  if (handle) out_data->sequence_data = handle;
  return PF_Err_NONE;
}

PF_Err SequenceResetup(PF_InData* in_data, PF_OutData* out_data) {
  PF_Handle incoming = in_data->sequence_data;
  if (!incoming || !*incoming) return PF_Err_NONE;
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  const PF_HandleSuite2* hs = suites.HandleSuite2();
  PF_Handle handle = new_live_record(hs, [&](InstanceState& state) {
    lmb::Plugin& model = *state.model;
    const A_u_long size = hs->host_get_handle_size(incoming);
    if (is_stored_record(hs, incoming)) {
      const auto* bytes = static_cast<const uint8_t*>(*incoming);
      unflatten_model(bytes, model);
      // A record without its file's name leaves the file to the Preset popup (BindPresetFile).
      if (const std::optional<PresetBinding> binding = binding_of_record(bytes, size)) SettleBinding(state, *binding);
      return LMB_PARAMS_BEHIND;
    }
    kova::core::log()->warn(
        "Lumaband::unflatten stored instance record is damaged ({} bytes, marker {}; expected {} bytes, marker 1): "
        "the default preset renders until the host parameters arrive",
        size, size > 0 ? int(static_cast<const uint8_t*>(*incoming)[0]) : -1, FLAT_RECORD_SIZE);
    LoadPresetById(model, StartPresetId());
    return LMB_MODEL_BEHIND;
  });
  if (handle) out_data->sequence_data = handle;
  return PF_Err_NONE;
}

PF_Err SequenceFlatten(PF_InData* in_data, PF_OutData* out_data) {
  PF_Handle handle = in_data->sequence_data;
  if (!handle) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  if (!*handle) return PF_Err_NONE;
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  const PF_HandleSuite2* hs = suites.HandleSuite2();
  if (!LiveState(hs, handle)) {
    // A record that is already stored keeps its bytes, and its handle.
    if (!is_stored_record(hs, handle))
      kova::core::log()->warn("Lumaband::flatten sequence data of {} bytes is not an instance record; kept as it is",
                              hs->host_get_handle_size(handle));
    out_data->sequence_data = handle;
    return PF_Err_NONE;
  }
  PF_Handle flat = nullptr;
  if (PF_Err err = stored_copy(hs, handle, true, &flat)) return err;
  if (!flat) return PF_Err_NONE;
  hs->host_dispose_handle(handle);
  out_data->sequence_data = flat;
  return PF_Err_NONE;
}

PF_Err GetFlattenedSequenceData(PF_InData* in_data, PF_OutData* out_data) {
  PF_Handle handle = in_data->sequence_data;
  if (!handle) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  if (!*handle) return PF_Err_NONE;
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  PF_Handle copy = nullptr;
  if (PF_Err err = stored_copy(suites.HandleSuite2(), handle, false, &copy)) return err;
  if (copy) out_data->sequence_data = copy;
  return PF_Err_NONE;
}

PF_Err SequenceSetdown(PF_InData* in_data, PF_OutData* out_data) {
  PF_Handle handle = in_data->sequence_data;
  if (!handle) return PF_Err_NONE;
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  const PF_HandleSuite2* hs = suites.HandleSuite2();
  if (InstanceState* state = LiveState(hs, handle)) FreeInstance(*state);
  hs->host_dispose_handle(handle);
  out_data->sequence_data = nullptr;
  return PF_Err_NONE;
}
