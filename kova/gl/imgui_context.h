#pragma once
// One Dear ImGui context bound to one toolkit window, with its renderer and platform
// layers. Shared by the window (which forwards input) and the dialog (which draws).
#include <memory>
#include <string>

#include "kova/gl/imgui_os.h"
#include "kova/gl/imgui_renderer.h"

struct ImGuiContext;

namespace kova::gl {

class imgui_context {
 public:
  imgui_context(std::unique_ptr<imgui_renderer> renderer, std::unique_ptr<imgui_os> os);
  // Shuts down (needs the window's GL context current when init succeeded), then
  // deletes the platform layer and the renderer layer.
  ~imgui_context();
  imgui_context(const imgui_context&) = delete;
  imgui_context& operator=(const imgui_context&) = delete;

  // Creates the Dear ImGui context, makes it current and initialises both layers.
  // True only when both succeeded.
  bool init(const std::string& ini_path, const std::string& log_path, bool docking,
            unsigned char* extra_font = nullptr, unsigned int extra_font_size = 0,
            unsigned char* cjk_font = nullptr, unsigned int cjk_font_size = 0);
  // Shuts both layers down and destroys the Dear ImGui context; does nothing the
  // second time or when init never ran.
  void shutdown();

  // Makes this context's Dear ImGui context current (nothing when there is none).
  void make_current() const;
  // Forwards a platform event to the platform layer with this context current.
  void handle_event(void* native_event);

  // One frame, for clients that need no finer control: new_frame() makes the context
  // current and starts the platform, renderer and Dear ImGui frames; render() ends the
  // Dear ImGui frame and draws it.
  void new_frame();
  void render();

  ImGuiContext* context() const { return m_context; }
  bool initialized() const { return m_context != nullptr; }
  imgui_renderer& renderer() { return *m_renderer; }
  imgui_os& os() { return *m_os; }

 private:
  std::unique_ptr<imgui_renderer> m_renderer;
  std::unique_ptr<imgui_os> m_os;
  ImGuiContext* m_context = nullptr;
};

}  // namespace kova::gl
