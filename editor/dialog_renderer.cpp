#include <GL/glew.h>

#include "editor/dialog_renderer.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "kova/core/error_stream_to_log.h"
#include "kova/core/log.h"
#include "kova/core/string_utils.h"
#include "kova/gl/imgui_context.h"
#include "kova/gl/imgui_renderer.h"
#include "kova/gl/primitive_renderer_pipeline.h"
#include "model/gpu_mapping.h"
#include "model/mapping_constants.h"
#include "storage/file_utils.h"
#include "storage/preset_loader.h"
#include "storage/shipped_presets.h"

using kova::core::log;
using kova::core::string_utils::string_format;
using lmb::Plugin;
using lmb::PresetLoader;

char DialogRenderer::save_as_name[DialogRenderer::NAME_SIZE] = {};

DialogRenderer::DialogRenderer() : plugin(15) { plugin.switch_preset(0); }

DialogRenderer::~DialogRenderer() = default;

float DialogRenderer::pos(int slot) { return plugin.param_pos(slot).value; }

int DialogRenderer::mode() { return plugin.get_params().fetch<lmb::ParamInt>(Plugin::PARAM_MODE).value; }

bool DialogRenderer::init(std::shared_ptr<kova::gl::imgui_context> ctx, int width, int height) {
  imgui = std::move(ctx);
  glewExperimental = GL_TRUE;
  if (glewInit() != GLEW_OK) {
    log()->info("Cannot init GLEW");
    return false;
  }
  // glewInit may leave an error behind on some contexts; it is not ours to report.
  while (glGetError() != GL_NO_ERROR) {
  }
  log()->info("DialogRenderer::init {} {}", width, height);
  view_width = width;
  view_height = height;

  if (imgui) {
    imgui->init(lmb::FileUtils::get_lumaband_preset_editor_imgui_ini_path(),
                lmb::FileUtils::get_lumaband_preset_editor_imgui_log_path(), false);
    kova::gl::imgui_renderer::setup_style(true, 1.0f);
    // The UI lays out in points, as the scene does. Its text font is rasterised at 28
    // pixels, the size of 14-point text on a display of two pixels per point; shown at
    // half that many points it reads as 14 points on every display, and on such a
    // display each glyph pixel is one screen pixel.
    ImGui::GetIO().FontGlobalScale = 0.5f;
    imgui_ready = true;
  }

  primitives = std::make_unique<kova::gl::primitive_renderer_pipeline>();
  quad_buffer = std::make_unique<kova::gl::vertex_buffer>();
  quad_array = std::make_unique<kova::gl::vertex_array>();
  if (!load_shaders()) return false;

  gl_ready = true;
  if (image || image_floats) upload_image();

  rescan_library();
  return true;
}

bool DialogRenderer::release() {
  // Every GL object goes now, while the window's context is current: after release the
  // window and its context are gone.
  gl_ready = false;
  shader.release();
  if (primitives) primitives->release();
  mapping_texture.release();
  image_texture.release();
  release_view_textures();
  if (quad_buffer) quad_buffer->release();
  if (quad_array) quad_array->release();
  if (imgui_ready) {
    imgui->shutdown();
    imgui_ready = false;
  }
  return true;
}

void DialogRenderer::upload_image() {
  // An empty or short picture is not drawn: the view shows black behind the scale.
  const size_t channels = image_floats ? 3 : size_t(std::max(image_channels, 0));
  const size_t need = size_t(std::max(image_width, 0)) * size_t(std::max(image_height, 0)) * channels;
  const size_t have = image_floats ? image_floats->size() : image ? image->size() : 0;
  if (image_width <= 0 || image_height <= 0 || need == 0 || have < need) {
    image_texture.release();
    return;
  }
  // Floats stay floats on the GPU: scene-linear values beyond 1 reach the transform as read.
  if (image_floats)
    image_texture.upload(image_width, image_height, image_floats->data(), kova::gl::texture_format::rgb, GL_RGB32F);
  else
    image_texture.upload(image_width, image_height, image->data(),
                         image_channels == 3 ? kova::gl::texture_format::rgb : kova::gl::texture_format::rgba);
}

bool DialogRenderer::update_image(int width, int height, std::shared_ptr<std::vector<uint8_t>> data,
                                  uint8_t channels, bool flip) {
  image = std::move(data);
  image_floats.reset();
  image_width = width;
  image_height = height;
  image_channels = channels;
  image_flip = flip;
  if (gl_ready) upload_image();
  return true;
}

bool DialogRenderer::update_image(int width, int height, std::shared_ptr<std::vector<float>> rgb, bool flip) {
  image_floats = std::move(rgb);
  image.reset();
  image_width = width;
  image_height = height;
  image_channels = 3;
  image_flip = flip;
  if (gl_ready) upload_image();
  return true;
}

namespace {

// A 1D LUT the transform's text reads as sampler1D (one row), a long one as sampler2D.
GLenum view_target(const lmb::colour::GpuTexture& t) {
  return t.depth > 0 ? GL_TEXTURE_3D : t.height == 1 ? GL_TEXTURE_1D : GL_TEXTURE_2D;
}

}  // namespace

bool DialogRenderer::set_view(const lmb::colour::InputTransform& transform) {
  // The editor's program is GLSL 1.20 (load_shaders); the prefix keeps the transform's
  // names apart from the mapping's.
  view = transform.gpu(lmb::colour::GpuLanguage::Glsl120, lmb::VIEW_FUNCTION, "lmb_view_");
  luminance = transform.scene_light()
                  ? transform.gpu_luminance(lmb::colour::GpuLanguage::Glsl120, lmb::LUMINANCE_FUNCTION, "lmb_scene_")
                  : lmb::colour::GpuTransform{};
  nits = transform.gpu_nits(lmb::colour::GpuLanguage::Glsl120, lmb::NITS_FUNCTION, "lmb_nits_");
  hdr = transform.gpu_hdr(lmb::colour::GpuLanguage::Glsl120, lmb::HDR_LIGHT_FUNCTION, lmb::GRAPHICS_FUNCTION,
                          lmb::HDR_SIGNAL_FUNCTION, "lmb_hdr_");
  if (!gl_ready) return true;
  shader.release();
  gl_ready = load_shaders();
  return gl_ready;
}

void DialogRenderer::release_view_textures() {
  for (const GlTexture& t : view_textures) glDeleteTextures(1, &t.id);
  view_textures.clear();
}

void DialogRenderer::upload_view_textures() {
  release_view_textures();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  std::vector<const lmb::colour::GpuTexture*> all;
  for (const auto* list : {&view.textures, &luminance.textures, &nits.textures, &hdr.textures})
    for (const lmb::colour::GpuTexture& t : *list) all.push_back(&t);
  for (const lmb::colour::GpuTexture* texture : all) {
    const lmb::colour::GpuTexture& t = *texture;
    GLuint id = 0;
    glGenTextures(1, &id);
    const GLenum target = view_target(t);
    view_textures.push_back({target, id});
    glBindTexture(target, id);
    const GLint filter = t.linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    // 32-bit float storage: the LUT's values as the CPU processor reads them.
    const GLenum format = t.channels == 1 ? GL_RED : GL_RGB;
    const GLint internal = t.channels == 1 ? GL_R32F : GL_RGB32F;
    if (target == GL_TEXTURE_3D)
      glTexImage3D(target, 0, internal, t.width, t.height, t.depth, 0, format, GL_FLOAT, t.values.data());
    else if (target == GL_TEXTURE_1D)
      glTexImage1D(target, 0, internal, t.width, 0, format, GL_FLOAT, t.values.data());
    else
      glTexImage2D(target, 0, internal, t.width, t.height, 0, format, GL_FLOAT, t.values.data());
    glBindTexture(target, 0);
  }
}

void DialogRenderer::rebuild_mapping_tex() {
  if (!mapping_dirty) return;
  if (mapping_bytes.size() < 4096) mapping_bytes.resize(4096);
  plugin.rebuild(get_current_range());
  for (int i = 0; i < Plugin::TABLE_SIZE; ++i) {
    const uint32_t e = plugin.table[i];
    mapping_bytes[size_t(4 * i)] = uint8_t(e >> 24);
    mapping_bytes[size_t(4 * i + 1)] = uint8_t(e >> 16);
    mapping_bytes[size_t(4 * i + 2)] = uint8_t(e >> 8);
    mapping_bytes[size_t(4 * i + 3)] = uint8_t(e);
  }
  mapping_texture.upload(1, Plugin::TABLE_SIZE, mapping_bytes.data(), kova::gl::texture_format::rgba);
  mapping_dirty = false;
}

int DialogRenderer::get_current_range() {
  const int size = plugin.get_range_size();
  for (int i = 0; i < size; ++i)
    if (plugin.param_on_off(i).value != 1.0f) return i;
  return size;
}

void DialogRenderer::set_current_range(int count) {
  if (count < 1 || count > 15) return;
  plugin.set_range_count(count);
  // The selection may run one past the ranges in use, to the first slot not in use.
  selected_range = std::clamp(selected_range, 0, std::min(count, 14));
}

bool DialogRenderer::measures_stops() {
  return plugin.get_params().fetch<lmb::ParamInt>(Plugin::PARAM_SATURATION).value == lmb::kMeasureStops;
}

bool DialogRenderer::stops_shown() { return measures_stops() && !luminance.text.empty(); }

bool DialogRenderer::measures_nits() {
  return plugin.get_params().fetch<lmb::ParamInt>(Plugin::PARAM_SATURATION).value == lmb::kMeasureNits;
}

bool DialogRenderer::nits_shown() { return measures_nits() && !nits.text.empty(); }

void DialogRenderer::load_shipped_preset(int index) {
  const auto shipped = lmb::shipped_presets();
  if (index < 0 || size_t(index) >= shipped.size()) return;
  const lmb::ShippedPreset& preset = shipped[size_t(index)];
  std::vector<std::string> why;
  bool loaded = false;
  {
    const auto quiet = kova::core::error_stream_to_log::into_log("PresetEditor: ");
    loaded = plugin.import_string(std::string(preset.text), &why);
  }
  // Compiled in and tested, so this is a fault of the build; the settings are kept all the same.
  if (!loaded) {
    const std::string name(preset.name);
    log()->error("PresetEditor: the shipped preset {} could not be loaded: {}", name, why.empty() ? "" : why.back());
    show_notification(string_format("The shipped preset \"%s\" could not be loaded.\nThe current settings are kept.",
                                    name.c_str()));
    return;
  }
  settle({std::string(), true, std::string(preset.name), true});
}

void DialogRenderer::settle(Origin origin) {
  shipped_name = std::move(origin.shipped);
  from_document = origin.document || !shipped_name.empty();
  // A document is no library file, whatever the instance was bound to before it arrived.
  preset_file = from_document ? std::string() : std::move(origin.file);
  file_confirmed = origin.confirmed || preset_file.empty();
  int& m = plugin.get_params().fetch<lmb::ParamInt>(Plugin::PARAM_MODE).value;
  // Shipped presets take no number: the effect gets the settings under built-in preset 0, as
  // close_saved hands back any preset the host's menu cannot number.
  if (!shipped_name.empty()) m = 0;
  else if (const int id = library_id(); id >= 0) m = 16 + id;
  mapping_dirty = true;
}

void DialogRenderer::load_preset_no(int index) {
  if (index <= 15) {
    plugin.switch_preset(static_cast<unsigned char>(std::max(index, 0)));
    settle({});
  } else {
    // A file that does not load changes nothing: the settings, the name shown and the file
    // Save & Close writes stay those of the current preset.
    const std::string file = PresetLoader::preset_path(index - 16);
    std::vector<std::string> why;
    bool loaded = false;
    {
      // The document reader speaks on the error stream; here the notification speaks.
      const auto quiet = kova::core::error_stream_to_log::into_log("PresetEditor: ");
      loaded = !file.empty() && plugin.import_preset(file, &why);
    }
    if (!loaded) {
      const std::string cause = why.empty() ? "it is no longer in the presets folder" : why.back();
      log()->warn("PresetEditor: the preset {} could not be loaded: {}", file, cause);
      show_notification(string_format("The preset could not be loaded:\n%s\n%s\nThe current settings are kept.",
                                      file.c_str(), cause.c_str()));
      return;
    }
    plugin.get_params().fetch<lmb::ParamInt>(Plugin::PARAM_MODE).value = index;
    settle(Origin::library(file));
  }
}

int DialogRenderer::library_id() { return PresetLoader::id_of_file(preset_file); }

std::string DialogRenderer::bound_file() { return library_id() >= 0 ? preset_file : std::string(); }

bool DialogRenderer::library_unreadable() {
  if (PresetLoader::s_error.empty()) return false;
  log()->error("PresetEditor: {}", PresetLoader::s_error);
  show_notification(string_format("The presets folder could not be read:\n%s", PresetLoader::s_error.c_str()));
  return true;
}

void DialogRenderer::rescan_library() {
  // A folder that cannot be made is logged by the loader, once per rescan.
  PresetLoader::rescan();
  if (library_unreadable()) return;
  if (PresetLoader::s_presets.size() > size_t(host_menu_reach))
    log()->warn("PresetEditor: {} library presets; the effect's Preset menu lists the first {}, the others are "
                "reachable only through the editor",
                PresetLoader::s_presets.size(), host_menu_reach);
  if (preset_file.empty()) return;
  const int id = library_id();
  if (id >= 0) {
    plugin.get_params().fetch<lmb::ParamInt>(Plugin::PARAM_MODE).value = 16 + id;
    return;
  }
  // Renamed or deleted elsewhere: writing the entry now at its old number would destroy
  // another preset, so nothing is written until the user saves under a name.
  log()->warn("PresetEditor: the current preset's file is gone: {}", preset_file);
  show_notification(string_format("The current preset's file is no longer in the presets folder:\n%s\n"
                                  "Your settings are kept. Use \"Save as...\" to keep them as a preset.",
                                  preset_file.c_str()));
}

bool DialogRenderer::load_preset(const std::string& path) { return plugin.import_preset(path); }

bool DialogRenderer::save_preset(const std::string& path) { return plugin.export_preset(path); }

void DialogRenderer::set_preview_mode(bool on) {
  if (on == preview_mode) return;
  log()->info("set_preview_mode: {}", on);
  preview_mode = on;
}

void DialogRenderer::key_down(kova::core::DialogKey key) {
  if (key != kova::core::DialogKey::Space || save_as_requested || rename_requested || delete_requested) return;
  set_preview_mode(true);
}

void DialogRenderer::key_up(kova::core::DialogKey key) {
  if (key != kova::core::DialogKey::Space || save_as_requested || rename_requested || delete_requested) return;
  set_preview_mode(false);
}

void DialogRenderer::mouse_wheel(int) {}

void DialogRenderer::mouse_down(int, int y, int button) {
  if (button != 0 || !imgui_ready) return;
  dragging = true;
  dragged_range = hovered_range;
  if (hovered_range != -1) {
    selected_range = hovered_range;
    drag_offset = y - hovered_handle_y;
  }
}

void DialogRenderer::mouse_up(int, int, int button) {
  if (button != 0 || !imgui_ready) return;
  dragging = false;
  dragged_range = -1;
}

void DialogRenderer::mouse_move(int x, int y) {
  if (!imgui_ready) return;
  mouse_x = float(x);
  mouse_y = float(y);
  if (!dragging) return;
  const int c = dragged_range;
  const int n = get_current_range();
  if (c <= 0 || c >= n - 1) return;
  float v = 1.0f - (float(y - drag_offset) - 30.0f) / (logical_height() - 60.0f);
  if (std::isnan(v)) v = 1.0f;
  // A boundary keeps 1 % from each neighbour where there is room for it, and never passes
  // one: neighbours closer than 2 % share what lies between them.
  const float below = pos(c + 1), above = pos(c - 1);
  if (!(below <= above)) return;
  const float margin = std::min(0.01f, (above - below) * 0.5f);
  const float lowest = below + margin;
  v = std::clamp(std::clamp(v, lowest, std::max(lowest, above - margin)), below, above);
  plugin.param_pos(c).value = v;
  mapping_dirty = true;
}

void DialogRenderer::show_notification(const std::string& text) {
  notification_text = text;
  notification_pending = true;
}

void DialogRenderer::acknowledge_notification() {
  notification_pending = false;
  if (close_when_acknowledged && result == 0) result = 2;
  close_when_acknowledged = false;
}
