/*
 * Draws one frame of the editor: the still with the mapping applied by the shader, then the scale
 * column with its handles, then the panels and scale texts through ImGui. `render` stores the view
 * size and refreshes the mapping texture before the passes, since the picture and the column both
 * sample it. The passes work in logical units with y growing downwards, so one set of coordinates
 * serves drawing, pointer tests and labels. `scale_pass` also settles `hovered_range` from the
 * pointer position, while `ticks` supplies both the tick lines and their numbers. `load_shaders`
 * has to succeed before the picture can be drawn, because it supplies the program, attribute
 * locations and encoding textures.
 */
#include <GL/glew.h>

#include <imgui.h>

#include <glm/gtc/matrix_transform.hpp>

#include "editor/dialog_renderer.h"
#include "editor/nits_steps.h"
#include "editor/percent_steps.h"
#include "editor/stop_steps.h"
#include "kova/core/log.h"
#include "kova/core/string_utils.h"
#include "kova/gl/imgui_context.h"
#include "model/fixed_point.h"
#include "model/gpu_mapping.h"
#include "model/mapping_constants.h"

using kova::core::log;
using kova::core::string_utils::string_format;

namespace {

// Width kept free at the left for the scale; the picture starts here when the scale is shown.
// Column and handles end at x = 130, within it.
constexpr float k_scale_width = 190.0f;
const glm::vec4 k_white(1.0f, 1.0f, 1.0f, 1.0f);

// Stops using the program however the pass ends.
struct program_in_use {
  ~program_in_use() { glUseProgram(0); }
};

}  // namespace

// Builds the program from the current encoding texts, so it has to run again when one of them
// changes. A failed build returns before the attribute locations and the view textures are
// touched.
bool DialogRenderer::load_shaders() {
  // The mapping text is the one the other GPU hosts get: the table entry the effect itself
  // uses, read at its texel's centre, so that the preview shows the effect's bands.
  const lmb::ShaderPair texts =
      lmb::preview_shaders(lmb::ShaderLanguage::Glsl120, view.text, luminance.text, nits.text, hdr.text);
  if (!shader.load_shaders_string(texts.vertex.c_str(), texts.fragment.c_str(), "preset_editor_120")) {
    log()->error("PresetEditor: Cannot init shaders in version 120!");
    return false;
  }
  log()->info("PresetEditor: Loaded shaders in version 120!");
  // Locations belong to the linked program, so they are read again after each build.
  attrib_position = shader.attrib_location("a_position");
  attrib_texcoord = shader.attrib_location("a_texcoord");
  attrib_color = shader.attrib_location("a_color");
  upload_view_textures();
  return true;
}

// Appends seven floats: position, texture coordinate, colour. The stride and offsets in
// `image_pass` depend on this order.
void DialogRenderer::push_vertex(const glm::vec2& position, const glm::vec2& texcoord, const glm::vec3& color) {
  vertices.insert(vertices.end(), {position.x, position.y, texcoord.x, texcoord.y, color.r, color.g, color.b});
}

bool DialogRenderer::render(int width, int height) {
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  view_width = width;
  view_height = height;
  const bool scale_shown = plugin.get_params().fetch<lmb::ParamInt>(lmb::Plugin::PARAM_SCALE).value == 1;
  // Without GL objects (a failed set-up) nothing is drawn, but the frame still ends.
  if (gl_ready) rebuild_mapping_tex();
  // Logical size: a 2000 × 1200 view with `hidpi` set becomes 1000 × 600.
  const float w = float(width) * layout_factor();
  const float h = float(height) * layout_factor();
  // Top and bottom are swapped against GL's usual order, which puts y = 0 at the top edge as the
  // pointer tests and ImGui have it.
  const glm::mat4 projection = glm::ortho(0.0f, w, h, 0.0f, -1.0f, 1.0f);

  if (gl_ready && !image_texture.empty()) image_pass(w, h, projection, scale_shown);
  const int n = get_current_range();
  // A press must not pick a range the user cannot see.
  if (!scale_shown) hovered_range = -1;
  if (gl_ready && scale_shown) scale_pass(h, n, projection);

  // The scale texts go into ImGui's draw list, so they have to be added between `new_frame` and
  // `render`.
  if (imgui_ready) {
    imgui->new_frame();
    draw_ui();
    if (scale_shown) scale_labels(h, n);
    imgui->render();
  }
  return true;
}

void DialogRenderer::image_pass(float w, float h, const glm::mat4& projection, bool scale_shown) {
  const float l = scale_shown ? k_scale_width : 0.0f;
  const float r = float(image_texture.height()) / float(image_texture.width());
  // Height the picture would have at the full free width. With w = 1000, l = 190 and a 1920 × 1080
  // picture it is about 456: a view 600 high keeps that width, while one 300 high limits the
  // height to 300 and ends the picture at x = 190 + 300 / 0.5625, about 723.
  const float fitted = (w - l) * r;
  const float right = fitted < h ? l + (w - l) : l + h / r;
  const float bottom = std::min(fitted, h);
  const float t0 = image_flip ? 1.0f : 0.0f;
  const float t1 = image_flip ? 0.0f : 1.0f;
  const glm::vec3 white(1.0f);

  shader.use_program();
  program_in_use scope;
  vertices.clear();
  // Top pair first, then bottom pair: the order a triangle strip needs to cover the rectangle with
  // two triangles.
  push_vertex({l, 0.0f}, {0.0f, t0}, white);
  push_vertex({right, 0.0f}, {1.0f, t0}, white);
  push_vertex({l, bottom}, {0.0f, t1}, white);
  push_vertex({right, bottom}, {1.0f, t1}, white);
  quad_buffer->data(vertices.data(), vertices.size() * sizeof(float), GL_STATIC_DRAW);
  const unsigned stride = 7 * sizeof(float);
  quad_array->bind_attribute(unsigned(attrib_position), *quad_buffer, GL_FLOAT, 2, stride, 0);
  quad_array->bind_attribute(unsigned(attrib_texcoord), *quad_buffer, GL_FLOAT, 2, stride, 2 * sizeof(float));
  quad_array->bind_attribute(unsigned(attrib_color), *quad_buffer, GL_FLOAT, 3, stride, 4 * sizeof(float));

  shader.set_uniform("u_projection", projection);
  shader.set_uniform("u_image", 0);
  shader.set_uniform(lmb::MappingUniforms::table, 1);
  // Stops without scene light leave the picture unmapped, as the effect leaves such frames.
  const bool stops = measures_stops();
  shader.set_uniform("u_overlay",
                     preview_mode || (stops && !stops_shown()) || (measures_nits() && !nits_shown()) ? 0 : 1);
  // The measure the effect renders with; values it does not know measure luminosity there too.
  const int measure = plugin.get_params().fetch<lmb::ParamInt>(lmb::Plugin::PARAM_SATURATION).value;
  shader.set_uniform(lmb::MappingUniforms::measure, measure >= 1 && measure <= lmb::kMeasureLast ? measure : 0);
  shader.set_uniform(lmb::MappingUniforms::transparency,
                     lmb::transparency_step(
                         plugin.get_params().fetch<lmb::ParamFloatSlider>(lmb::Plugin::PARAM_TRANSP_STR).value));
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, mapping_texture.id());
  // The input encoding's LUTs, each on its unit under the sampler name its text gives it.
  for (size_t i = 0; i < view_textures.size(); ++i) {
    glActiveTexture(GLenum(GL_TEXTURE2 + i));
    glBindTexture(view_textures[i].target, view_textures[i].id);
    // Running ends of the four groups in `view_textures`. With 2 view, 1 luminance and 1 nits
    // texture, v = 2, l = 3 and n = 4, so i = 3 is the first nits texture, on unit 5. The order
    // must match the one they were uploaded in.
    const size_t v = view.textures.size(), l = v + luminance.textures.size(), n = l + nits.textures.size();
    shader.set_uniform(i < v   ? view.textures[i].sampler
                       : i < l ? luminance.textures[i - v].sampler
                       : i < n ? nits.textures[i - l].sampler
                               : hdr.textures[i - n].sampler,
                       int(2 + i));
  }
  // Bound last, which leaves unit 0 active when the pass ends.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, image_texture.id());

  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  quad_array->disable_all_attribs();
  quad_array->unbind();
}

void DialogRenderer::scale_pass(float h, int n, const glm::mat4& projection) {
  const float mx = mouse_x, my = mouse_y;
  primitives->clear();
  // The texture's v runs from 1 at the top to 0 at the bottom, matching `scale_y`, where position
  // 1 is the top.
  primitives->add_rect({60.0f, 30.0f}, {90.0f, h - 30.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, mapping_texture.id());
  primitives->add_line_strip({{60.0f, 30.0f}, {90.0f, 30.0f}, {90.0f, h - 30.0f}, {60.0f, h - 30.0f}, {60.0f, 30.0f}},
                             k_white, 1.0f);
  for (const Tick& t : ticks(h)) primitives->add_line({50.0f, t.y}, {60.0f, t.y}, k_white, 1.0f);

  hovered_range = -1;
  for (int i = 0; i < n; ++i) {
    const float yi = scale_y(pos(i), h);
    const float yi_next = i + 1 < n ? scale_y(pos(i + 1), h) : yi;
    // A range is hit on its handle, within 4 units of its line, or inside its band of the column.
    // The last range has `yi_next` equal to `yi`, so only its handle can be hit. Where handles
    // overlap, the higher index wins.
    if ((90.0f <= mx && mx <= 130.0f && yi - 4.0f <= my && my <= yi + 4.0f) ||
        (60.0f <= mx && mx <= 90.0f && yi < my && my < yi_next)) {
      hovered_range = i;
      hovered_handle_y = int32_t(yi);
    }
    glm::vec4 colour = k_white;
    // Dragging outranks hovering, which outranks selection.
    if (i == dragged_range) colour = {1.0f, 0.0f, 0.0f, 1.0f};
    else if (i == hovered_range) colour = {1.0f, 0.3f, 0.4f, 1.0f};
    else if (i == selected_range) colour = {0.3f, 1.0f, 0.3f, 1.0f};
    // Handles disappear once the pointer moves right of the scale, leaving the view of the picture
    // uncluttered; the outline of a dragged range stays.
    if (mx < 150.0f) primitives->add_line({90.0f, yi}, {130.0f, yi}, colour, 2.0f);
    if (i == hovered_range || i == dragged_range)
      primitives->add_line_strip({{60.0f, yi}, {90.0f, yi}, {90.0f, yi_next}, {60.0f, yi_next}, {60.0f, yi}}, colour,
                                 1.0f);
  }

  glEnable(GL_LINE_SMOOTH);
  glEnable(GL_POINT_SMOOTH);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  // Smoothed lines carry their edge coverage in alpha, which only shows with blending on.
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  primitives->draw(glm::mat4(1.0f), projection);
  glDisable(GL_BLEND);
}

std::vector<DialogRenderer::Tick> DialogRenderer::ticks(float h) {
  std::vector<Tick> out;
  if (measures_stops()) {
    // Every second stop, -8 to +8: the table's ends and the grey card fall on ticks.
    for (int s = 8; s >= -8; s -= 2)
      out.push_back({scale_y(lmb::position_of_stops(s), h), s > 0 ? string_format("+%d", s) : std::to_string(s)});
    return out;
  }
  if (measures_nits()) {
    // Values below 1 keep one decimal; without it 0.1 would read as 0.
    for (const double n : lmb::kNitsTicks)
      out.push_back({scale_y(lmb::colour::place_of_nits(n), h), n < 1.0 ? string_format("%.1f", n)
                                                                        : string_format("%.0f", n)});
    return out;
  }
  // Evenly spaced from 100 down to 0. In a view 660 high, k = 30 gives y = 210 and the text 70,
  // the same y as `scale_y(0.7, 660)`.
  for (int k = 0; k <= 100; k += 10)
    out.push_back({float(k) * (h - 60.0f) / 100.0f + 30.0f, string_format("%d", 100 - k)});
  return out;
}

void DialogRenderer::scale_labels(float h, int n) {
  ImDrawList* list = ImGui::GetForegroundDrawList();
  const float half = ImGui::GetTextLineHeight() * 0.5f;
  const ImU32 white = IM_COL32(255, 255, 255, 255);
  scale_texts.clear();
  // `dragged_range` is -1 when nothing is dragged; the check keeps `pos` to existing ranges.
  if (dragged_range >= 0 && dragged_range < n) {
    const float p = pos(dragged_range);
    const std::string text = measures_stops() ? lmb::stop_label(p)
                             : measures_nits() ? lmb::nits_label(p)
                                               : string_format("%d%% IRE", lmb::percent_nearest(p));
    list->AddText({130.0f, scale_y(p, h) - half}, white, text.c_str());
    scale_texts.push_back(text);
  }
  for (const Tick& t : ticks(h)) {
    const float tw = ImGui::CalcTextSize(t.text.c_str()).x;
    // Right-aligned to x = 46, 4 units short of the tick line, and raised by half a line because
    // `AddText` takes the top left corner.
    list->AddText({46.0f - tw, t.y - half}, white, t.text.c_str());
    scale_texts.push_back(t.text);
  }
}
