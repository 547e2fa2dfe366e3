/*
 * Builds the UI colours in two passes on the style of the current Dear ImGui context, which must
 * exist. The first pass writes a light palette of greys with cyan accents; the second walks over
 * the colour slots and either converts them to a dark scheme or scales the translucent ones.
 */
#include "kova/gl/imgui_renderer.h"

#include <imgui.h>

namespace kova::gl {

void imgui_renderer::setup_style(bool dark, float alpha) {
  ImGuiStyle& style = ImGui::GetStyle();
  // The style's global opacity stays at 1; the alpha argument acts on single colours in the loop
  // below instead.
  style.Alpha = 1.0f;
  style.FrameRounding = 3.0f;

  // Slots not assigned below keep the value the style already had, and still pass through the
  // loop.
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = ImVec4(0.00f, 0.00f, 0.00f, 1.00f);
  c[ImGuiCol_TextDisabled] = ImVec4(0.60f, 0.60f, 0.60f, 1.00f);
  c[ImGuiCol_WindowBg] = ImVec4(0.94f, 0.94f, 0.94f, 0.94f);
  c[ImGuiCol_PopupBg] = ImVec4(1.00f, 1.00f, 1.00f, 0.94f);
  c[ImGuiCol_Border] = ImVec4(0.40f, 0.40f, 0.40f, 0.39f);
  c[ImGuiCol_BorderShadow] = ImVec4(1.00f, 1.00f, 1.00f, 0.10f);
  c[ImGuiCol_FrameBg] = ImVec4(0.75f, 0.75f, 0.75f, 0.94f);
  c[ImGuiCol_FrameBgHovered] = ImVec4(0.00f, 0.80f, 1.00f, 0.40f);
  c[ImGuiCol_FrameBgActive] = ImVec4(0.00f, 0.80f, 1.00f, 0.67f);
  c[ImGuiCol_TitleBg] = ImVec4(0.96f, 0.96f, 0.96f, 1.00f);
  c[ImGuiCol_TitleBgActive] = ImVec4(0.82f, 0.82f, 0.82f, 1.00f);
  c[ImGuiCol_TitleBgCollapsed] = ImVec4(1.00f, 1.00f, 1.00f, 0.51f);
  c[ImGuiCol_MenuBarBg] = ImVec4(0.86f, 0.86f, 0.86f, 1.00f);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0.98f, 0.98f, 0.98f, 0.53f);
  c[ImGuiCol_ScrollbarGrab] = ImVec4(0.69f, 0.69f, 0.69f, 1.00f);
  c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.59f, 0.59f, 0.59f, 1.00f);
  c[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.49f, 0.49f, 0.49f, 1.00f);
  c[ImGuiCol_CheckMark] = ImVec4(0.00f, 0.80f, 1.00f, 1.00f);
  c[ImGuiCol_SliderGrab] = ImVec4(0.00f, 0.80f, 1.00f, 0.90f);
  c[ImGuiCol_SliderGrabActive] = ImVec4(0.00f, 0.80f, 1.00f, 1.00f);
  c[ImGuiCol_Button] = ImVec4(0.00f, 0.80f, 1.00f, 0.40f);
  c[ImGuiCol_ButtonHovered] = ImVec4(0.00f, 0.80f, 1.00f, 1.00f);
  c[ImGuiCol_ButtonActive] = ImVec4(0.00f, 0.80f, 1.00f, 0.88f);
  c[ImGuiCol_Header] = ImVec4(0.00f, 0.80f, 1.00f, 0.31f);
  c[ImGuiCol_HeaderHovered] = ImVec4(0.00f, 0.80f, 1.00f, 0.80f);
  c[ImGuiCol_HeaderActive] = ImVec4(0.00f, 0.80f, 1.00f, 1.00f);
  c[ImGuiCol_ResizeGrip] = ImVec4(1.00f, 1.00f, 1.00f, 0.50f);
  c[ImGuiCol_ResizeGripHovered] = ImVec4(0.00f, 0.80f, 1.00f, 0.67f);
  c[ImGuiCol_ResizeGripActive] = ImVec4(0.00f, 0.80f, 1.00f, 0.95f);
  c[ImGuiCol_PlotLines] = ImVec4(0.39f, 0.39f, 0.39f, 1.00f);
  c[ImGuiCol_PlotLinesHovered] = ImVec4(1.00f, 0.43f, 0.35f, 1.00f);
  c[ImGuiCol_PlotHistogram] = ImVec4(0.90f, 0.70f, 0.00f, 1.00f);
  c[ImGuiCol_PlotHistogramHovered] = ImVec4(1.00f, 0.60f, 0.00f, 1.00f);
  c[ImGuiCol_TextSelectedBg] = ImVec4(0.00f, 0.80f, 1.00f, 0.35f);
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.80f, 0.80f, 0.80f, 0.55f);

  for (int i = 0; i < ImGuiCol_COUNT; ++i) {
    ImVec4& col = c[i];
    if (dark) {
      float h = 0.0f, s = 0.0f, v = 0.0f;
      // Working in HSV changes brightness without shifting the hue. WindowBg, grey 0.94, has s =
      // 0, so v becomes 0.06 and is then dimmed to 0.051. The accent (0, 0.8, 1) has s = 1, keeps
      // v = 1 and dims to (0, 0.68, 0.85).
      ImGui::ColorConvertRGBtoHSV(col.x, col.y, col.z, h, s, v);
      // Near-greys flip between light and dark; saturated colours keep their value.
      if (s < 0.1f) v = 1.0f - v;
      // Text is exempt, so black flips to full white, not to 0.85 grey.
      if (i != ImGuiCol_Text && i != ImGuiCol_ButtonHovered && i != ImGuiCol_ButtonActive) v *= 0.85f;
      ImGui::ColorConvertHSVtoRGB(h, s, v, col.x, col.y, col.z);
      // Opaque entries stay opaque whatever alpha is.
      if (col.w < 1.0f) col.w *= alpha;
    } else if (col.w < 1.0f) {
      // In the light scheme the colour channels shrink along with the opacity: with alpha 0.5,
      // FrameBg goes from grey 0.75 at 0.94 to grey 0.375 at 0.47. With alpha 1 nothing changes.
      col.x *= alpha;
      col.y *= alpha;
      col.z *= alpha;
      col.w *= alpha;
    }
  }
  style.FrameBorderSize = 1.0f;
}

}  // namespace kova::gl
