#pragma once
// Shows the Preset Editor in a modal window and returns when the window has closed; the
// outcome stays in the renderer (`result` 2: "Save & Close", 1: cancelled or closed).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "editor/dialog_renderer.h"
#include "kova/gl/dialog.h"

namespace lmb {

class lmb_dialog : public kova::gl::dialog {
 public:
  explicit lmb_dialog(std::shared_ptr<DialogRenderer> r) : renderer(std::move(r)) {}
  ~lmb_dialog() override;

  bool init(std::shared_ptr<kova::gl::imgui_context> ctx, unsigned int width, unsigned int height) override;
  void release() override;
  void render(unsigned int width, unsigned int height, bool hidpi,
              const std::vector<unsigned char>& icc_profile) override;
  void mouse_move(int x, int y) override;
  void mouse_down(int x, int y, int button) override;
  void mouse_up(int x, int y, int button) override;
  void mouse_wheel(int dy, int dx) override;
  void key_down(kova::core::DialogKey key) override;
  void key_up(kova::core::DialogKey key) override;
  std::string window_title() override;
  bool should_close() override;
  bool maximize_on_startup() override;
  std::pair<unsigned int, unsigned int> window_size() override;
  void save_window_size(std::pair<unsigned int, unsigned int> size) override;

  std::shared_ptr<DialogRenderer> renderer;
  unsigned int saved_width = 0;
  unsigned int saved_height = 0;
};

class DialogRunner {
 public:
  static void open(std::shared_ptr<DialogRenderer> renderer, void* parent);

  // What shows the dialog: the toolkit's modal window unless a scripted host replaces it.
  using modal_runner = void (*)(std::shared_ptr<kova::gl::dialog> dialog, void* parent);
  static modal_runner s_run_modal;
};

}  // namespace lmb
