// Preset documents on any text: the import either refuses the text with the model
// unchanged or loads it; what the model then exports imports again without a message and
// exports the same text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_home.h"
#include "model/plugin.h"

namespace {

bool same_bits(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

// Every setting, bit for bit, and the colour table: a refused document must leave all of
// them. (Cheaper than comparing exports, and stricter: an export drops nothing it should
// not, but a setting it does not hold could still change.)
bool same_model(const lmb::Plugin& a, const lmb::Plugin& b) {
  const lmb::Params &pa = a.get_params(), &pb = b.get_params();
  if (pa.size() != pb.size()) return false;
  for (auto ia = pa.begin(), ib = pb.begin(); ia != pa.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second->get_type() != ib->second->get_type()) return false;
    const lmb::Param *x = ia->second.get(), *y = ib->second.get();
    bool same = false;
    switch (x->get_type()) {
      case lmb::ParamType::Bool:
        same = static_cast<const lmb::ParamBool*>(x)->value == static_cast<const lmb::ParamBool*>(y)->value;
        break;
      case lmb::ParamType::Int:
        same = static_cast<const lmb::ParamInt*>(x)->value == static_cast<const lmb::ParamInt*>(y)->value;
        break;
      case lmb::ParamType::Float:
        same = same_bits(&static_cast<const lmb::ParamFloat*>(x)->value, &static_cast<const lmb::ParamFloat*>(y)->value,
                         sizeof(float));
        break;
      case lmb::ParamType::FloatSlider: {
        auto *u = static_cast<const lmb::ParamFloatSlider*>(x), *v = static_cast<const lmb::ParamFloatSlider*>(y);
        same = same_bits(&u->value, &v->value, sizeof(float)) && same_bits(&u->min, &v->min, sizeof(float)) &&
               same_bits(&u->max, &v->max, sizeof(float));
        break;
      }
      case lmb::ParamType::RGBAFloat: {
        auto *u = static_cast<const lmb::ParamRGBAFloat*>(x), *v = static_cast<const lmb::ParamRGBAFloat*>(y);
        const float cu[4] = {u->r, u->g, u->b, u->a}, cv[4] = {v->r, v->g, v->b, v->a};
        same = same_bits(cu, cv, sizeof cu);
        break;
      }
    }
    if (!same) return false;
  }
  return a.get_range_size() == b.get_range_size() &&
         same_bits(a.table, b.table, sizeof(uint32_t) * lmb::Plugin::TABLE_SIZE) &&
         same_bits(&a.transparency, &b.transparency, sizeof(float)) && a.scale == b.scale &&
         a.saturation == b.saturation;
}

// Each input goes to a model holding a whole built-in preset, every setting included (a
// preset switch sets only the ranges), beside an untouched copy of itself. A refused
// document leaves the model as it was, so only a loaded one costs a reset: most inputs are
// refused.
struct Start {
  lmb::Plugin pristine{15}, model{15}, reference{15};
};

Start& start(std::size_t id) {
  static Start starts[16];
  static bool made = false;
  if (!made) {
    for (std::size_t k = 0; k < 16; ++k) {
      starts[k].pristine.switch_preset(static_cast<unsigned char>(k));
      starts[k].model.copy_from(starts[k].pristine);
      starts[k].reference.copy_from(starts[k].pristine);
    }
    made = true;
  }
  return starts[id];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  lmb_fuzz::product_dir();
  const std::string text(reinterpret_cast<const char*>(data), size);
  Start& from = start(size % 16);
  lmb::Plugin& model = from.model;
  static lmb::Plugin other(15);
  std::vector<std::string> messages;
  if (!model.import_string(text, &messages)) {
    if (!same_model(model, from.reference)) lmb_fuzz::fail("a refused document changed the model");
    if (messages.empty()) lmb_fuzz::fail("a refused document gave no reason");
    return 0;
  }
  const std::string exported = model.export_string();
  model.copy_from(from.pristine);
  messages.clear();
  if (!other.import_string(exported, &messages) || !messages.empty())
    lmb_fuzz::fail("the export is not taken back as it stands: " + exported);
  if (other.export_string() != exported) lmb_fuzz::fail("the export changes when read back: " + exported);
  // The mapping runs on whatever the document held.
  const float src[4] = {1.0f, 0.25f, 0.5f, 0.75f};
  float dst[4];
  other.render(3, 2, 1920, 1080, src, dst, true);
  return 0;
}
