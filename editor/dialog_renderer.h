#pragma once
// The Preset Editor: a private copy of the effect's model edited against a still of the
// current frame. The colouring of the still is computed on the GPU from the frame texture
// and the colour table uploaded as a 1 × 1024 texture.
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "colour/input_transform.h"
#include "kova/core/dialog_key.h"
#include "kova/gl/primitive_renderer.h"
#include "kova/gl/shader.h"
#include "kova/gl/texture_2d.h"
#include "kova/gl/vertex_array.h"
#include "kova/gl/vertex_buffer.h"
#include "model/plugin.h"

namespace kova::gl {
class imgui_context;
}

class DialogRenderer {
 public:
  static constexpr int NAME_SIZE = 128;
  // Text of the Save As field; kept for the whole process so the last name comes back.
  static char save_as_name[NAME_SIZE];

  DialogRenderer();
  ~DialogRenderer();
  DialogRenderer(const DialogRenderer&) = delete;
  DialogRenderer& operator=(const DialogRenderer&) = delete;

  bool init(std::shared_ptr<kova::gl::imgui_context> ctx, int width, int height);
  bool release();
  bool update_image(int width, int height, std::shared_ptr<std::vector<uint8_t>> data, uint8_t channels, bool flip);
  // A picture of packed RGB floats, values beyond 0..1 kept (scene-linear light), drawn
  // instead of the 8-bit one; `update_image` with bytes replaces it again.
  bool update_image(int width, int height, std::shared_ptr<std::vector<float>> rgb, bool flip);
  // The picture's input encoding: the preview takes the picture through the transform's own
  // shader text (in the editor's GLSL, made here once per setting) before it measures and
  // shows it. The video signal's identity removes it. False when the new program does not build.
  // An input with scene light also gives the preview its luminance, which the stops measure
  // reads; without it that measure shows the picture unmapped and the panel says why.
  bool set_view(const lmb::colour::InputTransform& transform);
  // The stops measure is chosen; and whether the preview can show it.
  bool measures_stops();
  bool stops_shown();
  // The same for the nits measure, which every input the command hands over can show.
  bool measures_nits();
  bool nits_shown();
  // Where the settings being edited came from.
  struct Origin {
    std::string file;       // the library file that holds them; empty for none
    bool confirmed = true;  // false: only a project's number named `file`, which may hold another preset since
    std::string shipped;    // the shipped preset they are, by name
    bool document = false;  // a preset document the effect imported: no entry of the menu holds them

    static Origin library(std::string file, bool confirmed = true) {
      Origin o;
      o.file = std::move(file);
      o.confirmed = confirmed;
      return o;
    }
  };
  // Every way settings arrive in the editor (the effect's hand-over, the preset menu, a shipped
  // preset, Save As, Rename, Delete) passes here once they are in `plugin`: it settles in one
  // step what the preset menu shows as current and the one library file Save & Close may
  // rewrite and Rename and Delete act on, so that the two never differ.
  void settle(Origin origin);
  // Loads shipped preset `index` (of lmb::shipped_presets()) as a library preset loads, but
  // bound to no file: Rename and Delete do not offer themselves, and Save & Close asks for a
  // name as Save As does.
  void load_shipped_preset(int index);
  void rebuild_mapping_tex();
  int get_current_range();
  void set_current_range(int count);
  void load_preset_no(int index);
  bool load_preset(const std::string& path);
  bool save_preset(const std::string& path);
  void set_preview_mode(bool on);
  void mouse_move(int x, int y);
  void mouse_down(int x, int y, int button);
  void mouse_up(int x, int y, int button);
  void mouse_wheel(int delta);
  void key_down(kova::core::DialogKey key);
  void key_up(kova::core::DialogKey key);
  void show_notification(const std::string& text);
  // The notification's OK or close button: it goes, and a Save & Close that waited for it closes.
  void acknowledge_notification();
  // Lists the presets folder again, as every opening does, and selects the current preset
  // by its file in the new list. A folder that cannot be listed leaves the library empty
  // and is reported in the notification; a current preset whose file is gone is reported
  // too, and stays selected by no entry.
  void rescan_library();
  // "Save & Close": rewrites the current preset's file when it is a listed library file,
  // then closes with result 2. A file not confirmed in this instance is only written after
  // the "Replace Preset File" popup, which names it, says so.
  void save_and_close();
  // Rename's and Delete's "OK": act on the current library preset; false when refused
  // (Rename says why in `rename_error`).
  bool rename_preset(const std::string& name);
  bool delete_preset();
  // The library file the edited preset belongs to as the editor leaves it: `preset_file`
  // when it is listed, else empty.
  std::string bound_file();

  bool render(int width, int height);
  void push_vertex(const glm::vec2& position, const glm::vec2& texcoord, const glm::vec3& color);
  bool load_shaders();

  void draw_ui();
  void draw_popups();
  void draw_range_edit_window();
  void draw_queued_notifications();

  // 0.5 on a view of two pixels per point, else 1.
  float layout_factor() const { return hidpi ? 0.5f : 1.0f; }
  // y of position p on the scale column of a view `h` logical units high.
  static float scale_y(float p, float h) { return (h - 60.0f) * (1.0f - p) + 30.0f; }

  std::unique_ptr<kova::gl::primitive_renderer> primitives;
  float mouse_x = 0.0f;
  float mouse_y = 0.0f;
  bool dragging = false;
  lmb::Plugin plugin;
  kova::gl::texture_2d mapping_texture;
  kova::gl::texture_2d image_texture;
  std::vector<uint8_t> mapping_bytes;
  bool mapping_dirty = true;
  int32_t hovered_range = -1;
  int32_t dragged_range = -1;
  int32_t selected_range = 0;
  int32_t view_width = 0;
  int32_t view_height = 0;
  kova::gl::shader shader;
  std::unique_ptr<kova::gl::vertex_buffer> quad_buffer;
  std::unique_ptr<kova::gl::vertex_array> quad_array;
  std::vector<float> vertices;
  int32_t attrib_position = 0;
  int32_t attrib_texcoord = 0;
  int32_t attrib_color = 0;
  int32_t hovered_handle_y = 0;
  int32_t drag_offset = 0;
  bool preview_mode = false;
  uint8_t result = 0;
  bool gl_ready = false;
  std::shared_ptr<std::vector<uint8_t>> image;
  std::shared_ptr<std::vector<float>> image_floats;  // when set, drawn instead of `image`
  // The input encoding's shader text and textures, and the GL textures made from them
  // (texture unit 2 onwards, in the order of `view.textures`).
  struct GlTexture {
    unsigned int target = 0;
    unsigned int id = 0;
  };
  lmb::colour::GpuTransform view;
  // The input's scene luminance (CIE XYZ) as text, empty without scene light; its textures
  // follow the view's.
  lmb::colour::GpuTransform luminance;
  // The input's nits measure as text (its green), empty until an input is handed over; its
  // textures follow the luminance's.
  lmb::colour::GpuTransform nits;
  // An HDR signal's graphics functions, empty for other inputs; their textures follow the nits'.
  lmb::colour::GpuTransform hdr;
  std::vector<GlTexture> view_textures;
  int32_t image_width = 0;
  int32_t image_height = 0;
  int32_t image_channels = 0;
  bool image_flip = false;
  bool imgui_ready = false;
  bool hidpi = false;
  bool notification_pending = false;
  std::string notification_text;
  std::shared_ptr<kova::gl::imgui_context> imgui;
  bool save_as_requested = false;
  bool rename_requested = false;
  bool delete_requested = false;
  bool overwrite_requested = false;
  char rename_buffer[NAME_SIZE] = {};

  // Set only by `settle`. The library file the preset being edited was loaded from or saved
  // to; empty for a built-in preset. The library's numbering changes when files are added,
  // renamed or deleted, so the editor finds its preset by this file, and writes no other.
  std::string preset_file;
  // False while `preset_file` is only the file at a number a project stored (it may be
  // another preset since): Save & Close asks before writing it. Choosing, saving or
  // renaming a preset in the editor confirms it.
  bool file_confirmed = true;
  // The settings are an imported document's or a shipped preset's (see Origin), or a deleted
  // preset's: no entry of the menu shows as current.
  bool from_document = false;
  // What Save & Close wrote: the library file, or why writing it failed (one line naming
  // the file). Both empty when it wrote nothing.
  std::string written_file;
  std::string write_error;
  // The shipped preset loaded last, when no other preset has been chosen or saved since;
  // empty otherwise. Set only by `settle`.
  std::string shipped_name;
  // Save & Close could not write the library file: the editor closes once the notification
  // that says so is acknowledged.
  bool close_when_acknowledged = false;
  // Save & Close asked for a name: the editor closes once Save As has written the file.
  bool close_after_save_as = false;
  // How many library presets the host's Preset menu can number; a preset beyond them is
  // handed back as built-in preset 0, and the panel says that the rest are reachable here only.
  int host_menu_reach = std::numeric_limits<int>::max();
  // Why the last Rename "OK" was refused; shown under the name field.
  std::string rename_error;
  // Why the last Save As "OK" was refused; shown under the name field.
  std::string save_as_error;
  // The existing file Save As asks to replace; empty while it is not asking.
  std::string save_as_replace;
  // Where each labelled control was drawn in the last frame, as (x0, y0, x1, y1) in
  // logical units: scripted sessions and tests find the controls through it.
  std::map<std::string, glm::vec4> item_rects;
  // The scale's texts in the last frame that drew them: the dragged range's IRE label (in
  // stops with the stops measure) first when there is one, then the tick numbers from the top.
  std::vector<std::string> scale_texts;

 private:
  float pos(int slot);
  float logical_height() const { return float(view_height) * layout_factor(); }
  void upload_image();
  void upload_view_textures();
  void release_view_textures();
  void image_pass(float w, float h, const glm::mat4& projection, bool scale_shown);
  void scale_pass(float h, int n, const glm::mat4& projection);
  void scale_labels(float h, int n);
  // The scale's ticks from the top: y in a view `h` logical units high, and the number shown.
  struct Tick {
    float y;
    std::string text;
  };
  std::vector<Tick> ticks(float h);
  void export_lut();
  void save_as(const std::string& path);
  // Reports a presets folder that could not be listed; false when it could.
  bool library_unreadable();
  // Writes the library file (when `write`), hands the selection back as the popup's
  // number and closes with result 2.
  void close_saved(bool write);
  // Index of `preset_file` in the library; -1 for a built-in preset or a file not listed.
  int library_id();
  void draw_overwrite_popup();
  // Slot `s`'s position slider with the stops measure; `inner` when the slot can move.
  void position_in_stops(int s, bool inner);
  void position_in_nits(int s, bool inner);
  void remember_item(const std::string& key);
  int mode();
};
