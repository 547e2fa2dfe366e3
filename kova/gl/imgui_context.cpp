/*
 * Takes one Dear ImGui context through its life: init creates it and starts the renderer and then
 * the platform layer, a frame runs new_frame, the client's widgets and render, and shutdown takes
 * it all down. Dear ImGui works on one global current context, so the calls here switch to
 * m_context before they touch it. A null m_context means not started or already shut down, and the
 * frame and event calls then return at once.
 */
#include "kova/gl/imgui_context.h"

#include <imgui.h>

#include "kova/core/log.h"

namespace kova::gl {

imgui_context::imgui_context(std::unique_ptr<imgui_renderer> renderer, std::unique_ptr<imgui_os> os)
    : m_renderer(std::move(renderer)), m_os(std::move(os)) {}

imgui_context::~imgui_context() {
  shutdown();
  m_os.reset();
  m_renderer.reset();
}

bool imgui_context::init(const std::string& ini_path, const std::string& log_path, bool docking,
                         unsigned char* extra_font, unsigned int extra_font_size, unsigned char* cjk_font,
                         unsigned int cjk_font_size) {
  if (m_context) {
    kova::core::log()->error("imgui_context init {} called twice", static_cast<void*>(m_context));
    return false;
  }
  m_context = ImGui::CreateContext();
  kova::core::log()->debug("imgui_context init {}", static_cast<void*>(m_context));
  // CreateContext leaves an already current context in place, so a second window's context has to
  // be selected here before the layers attach to it.
  ImGui::SetCurrentContext(m_context);
  const bool renderer_ok = m_renderer && m_renderer->init(ini_path, log_path, docking, extra_font,
                                                          extra_font_size, cjk_font, cjk_font_size);
  // Runs even when the renderer failed. The context stays alive after a false result, so init is
  // refused until shutdown() has run.
  const bool os_ok = m_os && m_os->init();
  return renderer_ok && os_ok;
}

void imgui_context::shutdown() {
  if (!m_context) return;
  ImGui::SetCurrentContext(m_context);
  kova::core::log()->debug("imgui_context shutdown {}", static_cast<void*>(m_context));
  // Both layers clean up through the current context, so they go before DestroyContext.
  if (m_os) m_os->shutdown();
  if (m_renderer) m_renderer->shutdown();
  ImGui::DestroyContext(m_context);
  m_context = nullptr;
}

void imgui_context::make_current() const {
  if (m_context) ImGui::SetCurrentContext(m_context);
}

void imgui_context::handle_event(void* native_event) {
  if (!m_context || !m_os) return;
  ImGui::SetCurrentContext(m_context);
  m_os->handle_event(native_event);
}

void imgui_context::new_frame() {
  if (!m_context) return;
  ImGui::SetCurrentContext(m_context);
  m_os->new_frame();
  m_renderer->new_frame();
  ImGui::NewFrame();
}

void imgui_context::render() {
  if (!m_context) return;
  ImGui::SetCurrentContext(m_context);
  // Finishes the draw data that render(nullptr) then picks up from the current context.
  ImGui::Render();
  m_renderer->render(nullptr);
}

}  // namespace kova::gl
