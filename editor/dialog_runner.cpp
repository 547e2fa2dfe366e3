/*
 * Connects the toolkit's modal window to a DialogRenderer: input and frames pass straight through,
 * and the window's size is read from and written to the stored configuration. Both sides meet in
 * the renderer's result, where zero keeps the window open and another value asks it to close. A
 * caller that keeps its own reference to the renderer can read the result once the window has
 * gone.
 */
#include "editor/dialog_runner.h"

#include "kova/core/string_utils.h"
#include "storage/config_utils.h"

namespace lmb {

lmb_dialog::~lmb_dialog() { renderer.reset(); }

bool lmb_dialog::init(std::shared_ptr<kova::gl::imgui_context> ctx, unsigned int width, unsigned int height) {
  // A failed set-up is logged by the renderer; the window stays open regardless.
  renderer->init(std::move(ctx), int(width), int(height));
  return true;
}

void lmb_dialog::release() {
  // A window closed without a choice still holds 0 here; it becomes 1, while the 2 of Save & Close
  // is kept.
  if (renderer->result == 0) renderer->result = 1;
  renderer->release();
}

void lmb_dialog::render(unsigned int width, unsigned int height, bool hidpi, const std::vector<unsigned char>&) {
  // Must be set before the frame is drawn, since layout_factor derives the logical units from it.
  renderer->hidpi = hidpi;
  renderer->render(int(width), int(height));
}

void lmb_dialog::mouse_move(int x, int y) { renderer->mouse_move(x, y); }
void lmb_dialog::mouse_down(int x, int y, int button) { renderer->mouse_down(x, y, button); }
void lmb_dialog::mouse_up(int x, int y, int button) { renderer->mouse_up(x, y, button); }
void lmb_dialog::mouse_wheel(int dy, int) { renderer->mouse_wheel(dy); }
void lmb_dialog::key_down(kova::core::DialogKey key) { renderer->key_down(key); }
void lmb_dialog::key_up(kova::core::DialogKey key) { renderer->key_up(key); }

std::string lmb_dialog::window_title() {
  return kova::core::string_utils::string_format("Lumaband %d.%d | Preset Editor", 3, 76);
}

bool lmb_dialog::should_close() { return renderer->result != 0; }
bool lmb_dialog::maximize_on_startup() { return false; }

std::pair<unsigned int, unsigned int> lmb_dialog::window_size() {
  if (saved_width == 0 || saved_height == 0) {
    const OfxConfig cfg = ConfigUtils::read_lumaband_ofx_config();
    saved_width = unsigned(cfg.preset_window_w);
    saved_height = unsigned(cfg.preset_window_h);
  }
  return {saved_width, saved_height};
}

void lmb_dialog::save_window_size(std::pair<unsigned int, unsigned int> size) {
  // Read afresh and changed in two fields, so the other settings are written back as stored.
  OfxConfig cfg = ConfigUtils::read_lumaband_ofx_config();
  cfg.preset_window_w = int32_t(size.first);
  cfg.preset_window_h = int32_t(size.second);
  ConfigUtils::save_lumaband_ofx_config(cfg);
}

DialogRunner::modal_runner DialogRunner::s_run_modal = &kova::gl::dialog::run_modal;

void DialogRunner::open(std::shared_ptr<DialogRenderer> renderer, void* parent) {
  auto dialog = std::make_shared<lmb_dialog>(std::move(renderer));
  s_run_modal(dialog, parent);
  dialog.reset();
}

}  // namespace lmb
