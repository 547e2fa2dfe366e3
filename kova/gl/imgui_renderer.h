#pragma once
// Renderer layer of a UI context: owns the GL side of one Dear ImGui context.
#include <string>

struct ImDrawData;

namespace kova::gl {

class imgui_renderer {
 public:
  virtual ~imgui_renderer() = default;

  // Sets up the current Dear ImGui context: settings and log files, fonts, style.
  // `extra_font` and `cjk_font` are merged into the default font when their size is not 0;
  // the atlas takes copies, the caller keeps its buffers.
  virtual bool init(const std::string& ini_path, const std::string& log_path, bool docking,
                    unsigned char* extra_font, unsigned int extra_font_size, unsigned char* cjk_font,
                    unsigned int cjk_font_size) = 0;
  virtual void shutdown() = 0;
  // Creates the GL objects of the current context when they are missing.
  virtual void new_frame() = 0;
  // Draws `data`, or the current context's draw data when null.
  virtual void render(ImDrawData* data) = 0;

  // Colour style of the current Dear ImGui context. `dark` inverts the light greys and
  // dims everything but text and hovered/active buttons; `alpha` scales translucent colours.
  static void setup_style(bool dark, float alpha);
};

}  // namespace kova::gl
