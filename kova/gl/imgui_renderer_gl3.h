#pragma once
// OpenGL renderer layer for Dear ImGui. GL objects are kept per Dear ImGui context, so
// several windows, each with its own context, can draw in one process. Shaders are built
// from GLSL 3.30 sources, or 1.20 ones on a legacy context.
#include <string>

#include "kova/gl/imgui_renderer.h"

struct ImGuiContext;

namespace kova::gl {

class imgui_renderer_gl3 : public imgui_renderer {
 public:
  imgui_renderer_gl3() = default;
  // Needs no GL context; the GL objects go at shutdown(). The Dear ImGui context must
  // not outlive this object, since it keeps pointers to the file names held here.
  ~imgui_renderer_gl3() override = default;

  bool init(const std::string& ini_path, const std::string& log_path, bool docking,
            unsigned char* extra_font, unsigned int extra_font_size, unsigned char* cjk_font,
            unsigned int cjk_font_size) override;
  void shutdown() override;
  void new_frame() override;
  void render(ImDrawData* data) override;

  bool initialized() const { return m_initialized; }
  // GLSL level of the current context's shader: 0 none yet, 1 GLSL 1.20, 2 GLSL 3.30.
  static int shader_level();
  // Number of Dear ImGui contexts that currently hold GL data.
  static std::size_t context_count();

 private:
  bool m_initialized = false;
  ImGuiContext* m_context = nullptr;
  // Dear ImGui keeps only pointers to these names.
  std::string m_ini_path;
  std::string m_log_path;
};

}  // namespace kova::gl
