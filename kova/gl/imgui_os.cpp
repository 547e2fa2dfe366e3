/*
 * Replays recorded window events into Dear ImGui's GLFW backend. After init has attached the
 * backend to the window and the current UI context, handle_event picks the backend callback that
 * fits the event's kind, and new_frame lets the backend refresh display size and timing ahead of
 * ImGui::NewFrame. Until init succeeds, and again after shutdown, these calls do nothing.
 */
#include "kova/gl/imgui_os.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>

#include "kova/core/log.h"

namespace kova::gl {

bool imgui_os_glfw::init() {
  if (m_initialized) return true;
  // The backend registers itself in the current context's IO, so that context must exist first.
  if (!m_window || !ImGui::GetCurrentContext()) {
    kova::core::log()->error("imgui_os_glfw::init no window or no UI context");
    return false;
  }
  // The window owns the GLFW callbacks; events reach the backend through handle_event.
  m_initialized = ImGui_ImplGlfw_InitForOpenGL(m_window, false);
  return m_initialized;
}

void imgui_os_glfw::shutdown() {
  // Keeps the backend's shutdown paired with one successful init; a repeated call returns here.
  if (!m_initialized) return;
  ImGui_ImplGlfw_Shutdown();
  m_initialized = false;
}

void imgui_os_glfw::new_frame() {
  if (m_initialized) ImGui_ImplGlfw_NewFrame();
}

void imgui_os_glfw::handle_event(void* native_event) {
  if (!m_initialized || !native_event || !ImGui::GetCurrentContext()) return;
  const auto& e = *static_cast<const glfw_event*>(native_event);
  // An event recorded without a window counts as coming from this layer's own window.
  GLFWwindow* w = e.window ? e.window : m_window;
  switch (e.type) {
    case glfw_event::kind::cursor_pos:
      // The backend reads the pointer position itself at each new frame.
      break;
    case glfw_event::kind::mouse_button:
      ImGui_ImplGlfw_MouseButtonCallback(w, e.button, e.action, e.mods);
      break;
    case glfw_event::kind::scroll:
      ImGui_ImplGlfw_ScrollCallback(w, e.x, e.y);
      break;
    case glfw_event::kind::key:
      ImGui_ImplGlfw_KeyCallback(w, e.key, e.scancode, e.action, e.mods);
      break;
    case glfw_event::kind::character:
      ImGui_ImplGlfw_CharCallback(w, e.codepoint);
      break;
    case glfw_event::kind::focus:
      ImGui_ImplGlfw_WindowFocusCallback(w, e.action);
      break;
    case glfw_event::kind::cursor_enter:
      ImGui_ImplGlfw_CursorEnterCallback(w, e.action);
      break;
  }
}

}  // namespace kova::gl
