// Preset documents on any text: the import either refuses the text with the model
// unchanged or loads it; what the model then exports imports again without a message and
// exports the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_home.h"
#include "model/plugin.h"

namespace {

// Each input goes to a model holding a whole built-in preset, every setting included (a
// preset switch sets only the ranges), whose export is made once. A refused document
// leaves the model as it was, so only a loaded one costs a reset: most inputs are refused.
struct Start {
  lmb::Plugin pristine{15}, model{15};
  std::string text;
};

Start& start(std::size_t id) {
  static Start starts[16];
  static bool made = false;
  if (!made) {
    for (std::size_t k = 0; k < 16; ++k) {
      starts[k].pristine.switch_preset(static_cast<unsigned char>(k));
      starts[k].model.copy_from(starts[k].pristine);
      starts[k].text = starts[k].pristine.export_string();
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
  const std::string& before = from.text;
  static lmb::Plugin other(15);
  std::vector<std::string> messages;
  if (!model.import_string(text, &messages)) {
    if (model.export_string() != before) lmb_fuzz::fail("a refused document changed the model");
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
