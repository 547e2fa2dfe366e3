/*
 * Runs the modal part of the effect: the popup's preset number goes into the instance's model, the
 * model is copied into a renderer, and the input layer is turned into RGB bytes for it to show.
 * The dialog then works on that renderer alone. Only a result of 2 sends data back, first into the
 * model and its preset binding, then from there into the host's parameters, so the model must be
 * updated before any parameter is written.
 */
#include "adapter/pop_dialog.h"

#include <algorithm>
#include <cstring>

#include "AEGP_SuiteHandler.h"
#include "adapter/instance.h"
#include "adapter/lumaband.h"
#include "editor/dialog_runner.h"
#include "model/fixed_point.h"
#include "model/plugin.h"

namespace {

using lmb::Plugin;

void write_value(PF_ParamDef* def, A_long value) {
  switch (def->param_type) {
    case PF_Param_POPUP: def->u.pd.value = value; break;
    case PF_Param_CHECKBOX: def->u.bd.value = value; break;
    case PF_Param_FIX_SLIDER: def->u.fd.value = value; break;
    // Other parameter types return before the change flag is set, so the host is not told of a
    // value that was never written.
    default: return;
  }
  def->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
}

// Returns a checked-out layer however the editor is left, an exception included.
class LayerCheckout {
 public:
  explicit LayerCheckout(PF_InData* in_data) : m_in(in_data) {
    // Success is remembered because only a layer that was checked out may be checked in again.
    m_out = m_in->inter.checkout_param(m_in->effect_ref, LMB_INPUT, m_in->current_time, m_in->time_step,
                                       m_in->time_scale, &m_layer) == PF_Err_NONE;
  }
  ~LayerCheckout() {
    if (m_out) m_in->inter.checkin_param(m_in->effect_ref, &m_layer);
  }
  // A copy would check the same layer in twice.
  LayerCheckout(const LayerCheckout&) = delete;
  LayerCheckout& operator=(const LayerCheckout&) = delete;
  // The layer's pixels, or null when the checkout failed.
  const PF_LayerDef* layer() const { return m_out ? &m_layer.u.ld : nullptr; }

 private:
  PF_InData* m_in;
  PF_ParamDef m_layer{};
  bool m_out = false;
};

}  // namespace

std::shared_ptr<std::vector<uint8_t>> LayerToRgb(const PF_LayerDef& layer) {
  // The width test also keeps the division by the width below from dividing by zero.
  if (!layer.data || layer.width <= 0 || layer.height <= 0 || layer.rowbytes <= 0) return nullptr;
  const size_t w = size_t(layer.width), h = size_t(layer.height);
  auto picture = std::make_shared<std::vector<uint8_t>>(w * h * 3);
  const bool is_float = layer.rowbytes / layer.width == 16;
  const bool deep = (layer.world_flags & PF_WorldFlag_DEEP) != 0;
  uint8_t* out = picture->data();
  for (size_t y = 0; y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(layer.data) + y * size_t(layer.rowbytes);
    for (size_t x = 0; x < w; ++x) {
      // Pixels are stored alpha first, so channels 1 to 3 are red, green and blue.
      for (int c = 1; c < 4; ++c) {
        uint8_t v;
        if (is_float) {
          float f;
          std::memcpy(&f, row + (x * 4 + size_t(c)) * sizeof(float), sizeof f);
          // Out-of-range values are clamped: wrapping bytes would turn 1.01 into 2.
          const float scaled = f * 255.0f;
          // Not-a-number fails both comparisons and becomes 0; 0.5 gives 127.5, cut to 127.
          v = uint8_t(scaled >= 255.0f ? 255 : scaled > 0.0f ? int(scaled) : 0);
        } else if (deep) {
          uint16_t s;
          std::memcpy(&s, row + (x * 4 + size_t(c)) * sizeof(uint16_t), sizeof s);
          // Full scale is 32768, which gives 255, and 16384 gives 127; the minimum stops larger
          // samples from wrapping.
          v = uint8_t(std::min(int(float(s) * 255.0f * (1.0f / 32768.0f)), 255));
        } else {
          v = row[x * 4 + size_t(c)];
        }
        *out++ = v;
      }
    }
  }
  return picture;
}

void PopDialog(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef*) {
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  InstanceState* state = LiveState(suites.HandleSuite2(), out_data->sequence_data);
  if (!state || !state->model) return;
  Plugin& model = *state->model;
  auto& params_store = model.get_params();

  auto renderer = std::make_shared<DialogRenderer>();
  // The popup counts from 1 and the mode from 0. This must come before the copy, so that the
  // editor opens on the popup's preset.
  params_store.fetch<lmb::ParamInt>(Plugin::PARAM_MODE).value = params[LMB_PRESET]->u.pd.value - 1;
  renderer->plugin.copy_from(model);
  // Creates a binding only if there is none yet, which makes the dereference below valid.
  BindPresetFile(*state, params[LMB_PRESET]->u.pd.value);
  const PresetBinding& binding = *state->binding;
  renderer->settle({binding.file, binding.confirmed, std::string(), binding.document});
  renderer->host_menu_reach = LMB_PRESET_CHOICES - lmb::PRESET_COUNT;

  const LayerCheckout input(in_data);
  // Without a picture the editor shows its black view.
  if (const PF_LayerDef* layer = input.layer()) {
    if (auto picture = LayerToRgb(*layer)) renderer->update_image(layer->width, layer->height, picture, 3, false);
  }

  lmb::DialogRunner::open(renderer, nullptr);

  if (renderer->result == 2) {
    // The reads from params_store below must see the edited values, so this copy comes first.
    model.copy_from(renderer->plugin);
    // The editor found the preset by its file; the number it hands back is the file's now.
    SettleBinding(*state, {renderer->bound_file(), renderer->file_confirmed,
                           params_store.fetch<lmb::ParamInt>(Plugin::PARAM_MODE).value + 1, renderer->from_document});
    write_value(params[LMB_PRESET], state->binding->popup);
    write_value(params[LMB_DRAW_SCALE], params_store.fetch<lmb::ParamInt>(Plugin::PARAM_SCALE).value == 1 ? 1 : 0);
    write_value(params[LMB_TRANSPARENCY],
                lmb::to_fixed(params_store.fetch<lmb::ParamFloatSlider>(Plugin::PARAM_TRANSP_STR).value));
    out_data->out_flags |= PF_OutFlag_REFRESH_UI;
    WriteModelToParams(model, params);
  }
  out_data->out_flags |= PF_OutFlag_FORCE_RERENDER;
}
