/*
 * Draws Dear ImGui's triangle lists with OpenGL, keeping the GL objects in a map keyed by Dear
 * ImGui context. init creates the map entry and fills the font atlas and style; the first
 * new_frame builds the shader, buffers and font texture; render saves the GL state, uploads and
 * draws the lists and puts the state back; shutdown removes the entry and deletes its objects.
 * These four steps expect both the window's GL context and its Dear ImGui context to be current.
 * GLEW's header comes first because it refuses to follow gl.h.
 */
#include <GL/glew.h>

#include "kova/gl/imgui_renderer_gl3.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <imgui.h>

#include "kova/core/log.h"
#include "kova/gl/fonts.h"
#include "kova/gl/glsl_utils.h"
#include "kova/gl/shader.h"

namespace kova::gl {

// GL objects of one Dear ImGui context.
struct imgui_opengl_data {
  // GL 3.2 becomes 3002, so versions compare as plain integers; 0 means the version could not be
  // read.
  int gl_version = 0;  // major * 1000 + minor
  std::string glsl_version = "#version 120";
  shader program;
  GLuint font_texture = 0;
  GLuint vertex_buffer = 0;
  GLuint index_buffer = 0;
  // GL answers -1 for a name the program does not use, so -1 marks a location that
  // setup_render_state() must skip.
  int uniform_texture = -1;
  int uniform_proj = -1;
  int attrib_position = -1;
  int attrib_uv = -1;
  int attrib_color = -1;
  shader_version glsl_level = SHADER_NONE;
  bool objects_created = false;
  // Glyph ranges must outlive the atlas build, which happens at the first frame.
  ImVector<ImWchar> extra_ranges;
};

namespace {

// Guards the map, not the entries: current_data() releases it before its caller uses the returned
// pointer.
std::mutex s_data_mutex;
std::unordered_map<ImGuiContext*, std::unique_ptr<imgui_opengl_data>> s_data;

// Entry of the current Dear ImGui context, created on first use. Entries are removed
// only by their own context's shutdown, on the UI thread, so the reference stays valid.
imgui_opengl_data* current_data(bool create) {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  if (!ctx) return nullptr;
  std::lock_guard<std::mutex> lock(s_data_mutex);
  auto it = s_data.find(ctx);
  if (it != s_data.end()) return it->second.get();
  // init and new_frame ask for creation; render and shader_level do not, so a mere query leaves no
  // entry behind.
  if (!create) return nullptr;
  return s_data.emplace(ctx, std::make_unique<imgui_opengl_data>()).first->second.get();
}

int read_gl_version() {
  const char* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  // glGetString gives null when no GL context is current. The resulting 0 lies below the version
  // thresholds used here, so the oldest code path is taken.
  if (!text) return 0;
  int major = 0, minor = 0;
  // Desktop GL strings start with the number, so "4.6.0 ..." yields 4006. A string that starts
  // with words matches nothing and yields 0.
  if (std::sscanf(text, "%d.%d", &major, &minor) != 2) return 0;
  return major * 1000 + minor;
}

// A fresh copy for the atlas, which frees it with Dear ImGui's allocator.
void* atlas_copy(const unsigned char* data, unsigned int size) {
  void* copy = IM_ALLOC(size);
  std::memcpy(copy, data, size);
  return copy;
}

// GLSL wants #version ahead of any other code, so the text starts right after the opening
// parenthesis. Uniform and attribute names are the same in both GLSL versions, which lets
// create_objects() look them up without knowing which pair was built.
const char* const k_vertex_330 = R"(#version 330 core
uniform mat4 ProjMtx;
in vec2 Position;
in vec2 UV;
in vec4 Color;
out vec2 Frag_UV;
out vec4 Frag_Color;
void main() {
  Frag_UV = UV;
  Frag_Color = Color;
  gl_Position = ProjMtx * vec4(Position.xy, 0.0, 1.0);
}
)";

// The texture colour is multiplied by the vertex colour. Plain shapes use the same shader, since
// Dear ImGui points their UV at a white pixel in the font atlas.
const char* const k_fragment_330 = R"(#version 330 core
uniform sampler2D Texture;
in vec2 Frag_UV;
in vec4 Frag_Color;
layout (location = 0) out vec4 Out_Color;
void main() {
  Out_Color = Frag_Color * texture(Texture, Frag_UV.st);
}
)";

const char* const k_vertex_120 = R"(#version 120
uniform mat4 ProjMtx;
attribute vec2 Position;
attribute vec2 UV;
attribute vec4 Color;
varying vec2 Frag_UV;
varying vec4 Frag_Color;
void main() {
  Frag_UV = UV;
  Frag_Color = Color;
  gl_Position = ProjMtx * vec4(Position.xy, 0.0, 1.0);
}
)";

const char* const k_fragment_120 = R"(#version 120
uniform sampler2D Texture;
varying vec2 Frag_UV;
varying vec4 Frag_Color;
void main() {
  gl_FragColor = Frag_Color * texture2D(Texture, Frag_UV.st);
}
)";

void create_objects(imgui_opengl_data& d) {
  if (d.objects_created) return;
  // Set before the build, so that it is attempted once and not again at each frame;
  // destroy_objects() clears it.
  d.objects_created = true;
  // Both source pairs are handed over, and the returned level records which one is in use, for
  // shader_level().
  d.glsl_level = d.program.load_shaders_string(k_vertex_330, k_fragment_330, "ImGui.330", k_vertex_120,
                                                k_fragment_120, "ImGui.120");
  const GLuint prog = d.program.program();
  // Without a program the locations keep their -1.
  if (prog != 0) {
    d.uniform_texture = glGetUniformLocation(prog, "Texture");
    d.uniform_proj = glGetUniformLocation(prog, "ProjMtx");
    d.attrib_position = glGetAttribLocation(prog, "Position");
    d.attrib_uv = glGetAttribLocation(prog, "UV");
    d.attrib_color = glGetAttribLocation(prog, "Color");
  }
  // Only the names are made here; render() fills the buffers anew for each draw list.
  glGenBuffers(1, &d.vertex_buffer);
  glGenBuffers(1, &d.index_buffer);
}

void create_font_texture(imgui_opengl_data& d) {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  // Builds the atlas if that has not happened yet, which is when the font data and glyph ranges
  // given in init() are read. The pixels belong to the atlas and must not be freed here.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

  // This upload runs from new_frame(), outside the saved_state used by render(), so it has to put
  // back the client's texture binding and unpack settings itself.
  GLint last_texture = 0, last_alignment = 0, last_row_length = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &last_alignment);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &last_row_length);
  glGenTextures(1, &d.font_texture);
  glBindTexture(GL_TEXTURE_2D, d.font_texture);
  // Only level 0 is uploaded. GL's default minification filter expects mipmaps and would leave the
  // texture incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Rows are tightly packed. A row length of 1024 left over from the client would make GL step
  // 4096 bytes per row, although a 512 pixel wide atlas has only 2048.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, last_alignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, last_row_length);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
  // The GL name travels as Dear ImGui's opaque texture id and is cast back in render(). A non-null
  // id also tells new_frame() that the upload is done.
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(d.font_texture)));
}

// Needs the GL context that holds these names to be current, and the matching Dear ImGui context
// too, because the atlas is reached through GetIO().
void destroy_objects(imgui_opengl_data& d) {
  d.program.release();
  if (d.vertex_buffer) glDeleteBuffers(1, &d.vertex_buffer);
  if (d.index_buffer) glDeleteBuffers(1, &d.index_buffer);
  if (d.font_texture) glDeleteTextures(1, &d.font_texture);
  d.vertex_buffer = d.index_buffer = d.font_texture = 0;
  // The atlas must not keep the deleted texture's name; a null id makes a later new_frame() upload
  // again.
  if (ImGui::GetCurrentContext()) ImGui::GetIO().Fonts->SetTexID(nullptr);
  d.objects_created = false;
}

// The version must be high enough and GLEW must have loaded the entry point, which is a null
// pointer otherwise.
bool has_vertex_arrays(const imgui_opengl_data& d) { return d.gl_version >= 3000 && glGenVertexArrays; }

// Sets all the state the draw calls rely on. render() calls it once at the start and again when a
// draw list asks for a reset, so it must not depend on what was set before. When vertex arrays are
// in use, one must already be bound, as the attribute setup and the index buffer binding are
// stored in it.
void setup_render_state(const imgui_opengl_data& d, const ImDrawData& draw, int fb_width, int fb_height) {
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // Alpha has its own factors so that coverage adds up in the framebuffer: source alpha 0.5 over 0
  // gives 0.5, where GL_SRC_ALPHA as the factor would give 0.25.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glEnable(GL_SCISSOR_TEST);
  glViewport(0, 0, fb_width, fb_height);

  // Orthographic projection of the display rectangle, top-left origin.
  const float l = draw.DisplayPos.x;
  const float r = draw.DisplayPos.x + draw.DisplaySize.x;
  const float t = draw.DisplayPos.y;
  const float b = draw.DisplayPos.y + draw.DisplaySize.y;
  // Each inner row is one matrix column, the order GL expects with GL_FALSE. For an 800 by 600
  // display at (0, 0), x = 0 maps to -1 and x = 800 to 2 - 1 = 1, while y = 0 maps to 1 and y =
  // 600 to -2 + 1 = -1, which puts y = 0 at the top.
  const float proj[4][4] = {
      {2.0f / (r - l), 0.0f, 0.0f, 0.0f},
      {0.0f, 2.0f / (t - b), 0.0f, 0.0f},
      {0.0f, 0.0f, -1.0f, 0.0f},
      {(r + l) / (l - r), (t + b) / (b - t), 0.0f, 1.0f},
  };
  glUseProgram(d.program.program());
  // Texture unit 0 is the one that saved_state::save() made active and render() binds to.
  if (d.uniform_texture >= 0) glUniform1i(d.uniform_texture, 0);
  if (d.uniform_proj >= 0) glUniformMatrix4fv(d.uniform_proj, 1, GL_FALSE, &proj[0][0]);

  // glVertexAttribPointer captures the array buffer bound at the time of the call, so this bind
  // comes first. The offsets below count bytes into that buffer and stay valid when render()
  // refills it for the next list.
  glBindBuffer(GL_ARRAY_BUFFER, d.vertex_buffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.index_buffer);
  const auto stride = static_cast<GLsizei>(sizeof(ImDrawVert));
  if (d.attrib_position >= 0) {
    glEnableVertexAttribArray(static_cast<GLuint>(d.attrib_position));
    glVertexAttribPointer(static_cast<GLuint>(d.attrib_position), 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
  }
  if (d.attrib_uv >= 0) {
    glEnableVertexAttribArray(static_cast<GLuint>(d.attrib_uv));
    glVertexAttribPointer(static_cast<GLuint>(d.attrib_uv), 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
  }
  if (d.attrib_color >= 0) {
    glEnableVertexAttribArray(static_cast<GLuint>(d.attrib_color));
    // The colour is four bytes; GL_TRUE scales them from 0..255 to 0..1, so 128 arrives as about
    // 0.502.
    glVertexAttribPointer(static_cast<GLuint>(d.attrib_color), 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
  }
}

// GL state that drawing the UI changes, put back afterwards so that the client's own
// drawing is not disturbed.
struct saved_state {
  GLint program = 0, texture = 0, active_texture = 0, array_buffer = 0, element_buffer = 0, vertex_array = 0;
  GLint viewport[4] = {}, scissor_box[4] = {};
  GLint blend_src_rgb = 0, blend_dst_rgb = 0, blend_src_alpha = 0, blend_dst_alpha = 0;
  GLint blend_eq_rgb = 0, blend_eq_alpha = 0;
  GLboolean blend = 0, cull = 0, depth = 0, stencil = 0, scissor = 0;
  // Filled and used only when there is no vertex array object.
  GLint attrib_enabled[3] = {};

  // Must run before render() changes anything, and restore() must get the same vao value, since it
  // decides which fields were filled.
  void save(const imgui_opengl_data& d, bool vao) {
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture);
    // Texture bindings belong to a unit, so unit 0 is selected before its binding is read. The
    // client's active unit has been noted just above.
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
    // The index buffer binding is part of the vertex array object and returns with it; without one
    // it has to be saved separately.
    if (vao) glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
    else glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element_buffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_SCISSOR_BOX, scissor_box);
    glGetIntegerv(GL_BLEND_SRC_RGB, &blend_src_rgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &blend_dst_rgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_src_alpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_dst_alpha);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &blend_eq_rgb);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blend_eq_alpha);
    blend = glIsEnabled(GL_BLEND);
    cull = glIsEnabled(GL_CULL_FACE);
    depth = glIsEnabled(GL_DEPTH_TEST);
    stencil = glIsEnabled(GL_STENCIL_TEST);
    scissor = glIsEnabled(GL_SCISSOR_TEST);
    if (!vao) {
      // Without a vertex array object the attribute arrays are global state.
      const int attribs[3] = {d.attrib_position, d.attrib_uv, d.attrib_color};
      for (int i = 0; i < 3; ++i)
        if (attribs[i] >= 0)
          glGetVertexAttribiv(static_cast<GLuint>(attribs[i]), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &attrib_enabled[i]);
    }
  }

  void restore(const imgui_opengl_data& d, bool vao) {
    glUseProgram(static_cast<GLuint>(program));
    // Done while unit 0 is still active, ahead of the switch back to the client's unit.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glActiveTexture(static_cast<GLenum>(active_texture));
    if (vao) {
      glBindVertexArray(static_cast<GLuint>(vertex_array));
    } else {
      const int attribs[3] = {d.attrib_position, d.attrib_uv, d.attrib_color};
      // Only arrays that were off before drawing are turned off again; those the client had
      // enabled stay enabled.
      for (int i = 0; i < 3; ++i)
        if (attribs[i] >= 0 && !attrib_enabled[i]) glDisableVertexAttribArray(static_cast<GLuint>(attribs[i]));
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(element_buffer));
    }
    // This binding is not part of a vertex array object, so it is put back in both cases.
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array_buffer));
    glBlendEquationSeparate(static_cast<GLenum>(blend_eq_rgb), static_cast<GLenum>(blend_eq_alpha));
    glBlendFuncSeparate(static_cast<GLenum>(blend_src_rgb), static_cast<GLenum>(blend_dst_rgb),
                        static_cast<GLenum>(blend_src_alpha), static_cast<GLenum>(blend_dst_alpha));
    auto set = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
    set(GL_BLEND, blend);
    set(GL_CULL_FACE, cull);
    set(GL_DEPTH_TEST, depth);
    set(GL_STENCIL_TEST, stencil);
    set(GL_SCISSOR_TEST, scissor);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glScissor(scissor_box[0], scissor_box[1], scissor_box[2], scissor_box[3]);
  }
};

// Pairs of first and last code point, ended by 0. Static storage matters, because the atlas keeps
// the pointer until it is built.
const ImWchar k_icon_ranges[] = {0xF000, 0xF496, 0};

}  // namespace

// Prepares the current Dear ImGui context: GL version, file names, fonts and style. GL must be
// current too, as the version is read from it. No GL objects are made here; they wait for the
// first new_frame().
bool imgui_renderer_gl3::init(const std::string& ini_path, const std::string& log_path, bool docking,
                              unsigned char* extra_font, unsigned int extra_font_size, unsigned char* cjk_font,
                              unsigned int cjk_font_size) {
  auto log = kova::core::log();
  // Remembered so that shutdown() finds the right map entry even if another context is current by
  // then.
  m_context = ImGui::GetCurrentContext();
  if (!m_context) {
    log->error("imgui_renderer_gl3::init no current UI context");
    return false;
  }
  // GL entry points are process-wide; load them when nobody has yet.
  if (!glCreateProgram) {
    // Lets GLEW load entry points that a core profile context does not advertise through the old
    // extension string.
    glewExperimental = GL_TRUE;
    glewInit();
  }
  // Cannot be null: a current context was confirmed above, and true asks for the entry to be
  // created.
  imgui_opengl_data& d = *current_data(true);
  d.gl_version = read_gl_version();
  d.glsl_version = glsl_utils::version() >= glsl_utils::GLSL_3_30 ? "#version 330 core" : "#version 120";

  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererName = "kova_imgui_renderer_gl3";
  // glDrawElementsBaseVertex is core since GL 3.2. The flag permits Dear ImGui to put more than
  // 65535 vertices in one list while indices stay 16 bits wide; render() tests the same flag.
  if (d.gl_version >= 3002) io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;

  m_ini_path = ini_path;
  m_log_path = log_path;
  // Null turns off the automatic loading and saving of settings.
  io.IniFilename = m_ini_path.empty() ? nullptr : m_ini_path.c_str();
  log->debug("ImGui config: {}", m_ini_path);
  io.LogFilename = m_log_path.empty() ? nullptr : m_log_path.c_str();

  log->debug("Loading Helvetica font 12pt...");
  // This font has to be added first, because each MergeMode font below adds its glyphs to the font
  // before it. Where two fonts supply the same code point, the earlier one wins.
  ImFont* text_font = io.Fonts->AddFontFromMemoryTTF(
      atlas_copy(LiberationSans_Regular_ttf_data(), LiberationSans_Regular_ttf_size()),
      static_cast<int>(LiberationSans_Regular_ttf_size()), 28.0f);
  io.FontDefault = text_font;

  if (extra_font && extra_font_size != 0) {
    // Limits the extra font to the letters listed here. BuildRanges writes zero-terminated ranges,
    // which go into the map entry because a local vector would be gone when the atlas is built.
    ImFontGlyphRangesBuilder builder;
    builder.AddText(reinterpret_cast<const char*>(u8"ąĄćĆęĘśŚźŹżŻóÓłŁ"));
    builder.BuildRanges(&d.extra_ranges);
    ImFontConfig config;
    config.MergeMode = true;
    io.Fonts->AddFontFromMemoryTTF(atlas_copy(extra_font, extra_font_size), static_cast<int>(extra_font_size),
                                   35.0f, &config, d.extra_ranges.Data);
  }
  if (cjk_font && cjk_font_size != 0) {
    ImFontConfig config;
    config.MergeMode = true;
    // Dear ImGui keeps this range table in static storage, so it needs no holder of its own. It
    // covers many thousands of characters and makes the atlas much larger.
    io.Fonts->AddFontFromMemoryTTF(atlas_copy(cjk_font, cjk_font_size), static_cast<int>(cjk_font_size), 35.0f,
                                   &config, io.Fonts->GetGlyphRangesChineseFull());
  }
  {
    ImFontConfig config;
    config.MergeMode = true;
    config.GlyphMinAdvanceX = 18.0f;  // icons line up as fixed-width
    io.Fonts->AddFontFromMemoryTTF(atlas_copy(fontawesome_webfont_data(), fontawesome_webfont_size()),
                                   static_cast<int>(fontawesome_webfont_size()), 31.5f, &config, k_icon_ranges);
  }

  // With alpha 1 the translucent colours keep the opacity of the palette.
  setup_style(true, 1.0f);

  // The docking argument has no effect beyond this message.
  if (docking) log->debug("imgui_renderer_gl3::init docking is unavailable in Dear ImGui {}", IMGUI_VERSION);

  m_initialized = true;
  return true;
}

void imgui_renderer_gl3::shutdown() {
  if (!m_initialized) return;
  // Cleared first, so that a second call returns at once.
  m_initialized = false;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  // destroy_objects() and GetIO() work on the current context, so this renderer's own is selected
  // for the cleanup and the caller's is put back at the end.
  if (m_context) ImGui::SetCurrentContext(m_context);
  // Takes the entry over under the lock, so that the GL objects are deleted after the lock is
  // released.
  std::unique_ptr<imgui_opengl_data> data;
  {
    std::lock_guard<std::mutex> lock(s_data_mutex);
    auto it = s_data.find(m_context);
    if (it != s_data.end()) {
      data = std::move(it->second);
      s_data.erase(it);
    }
  }
  if (data) destroy_objects(*data);
  ImGui::GetIO().BackendRendererName = nullptr;
  ImGui::GetIO().BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
  if (previous != m_context) ImGui::SetCurrentContext(previous);
}

// Has to run before ImGui::NewFrame(), which needs a built font atlas. After the first frame both
// steps find their work done and cost little.
void imgui_renderer_gl3::new_frame() {
  imgui_opengl_data* d = current_data(true);
  if (!d) return;
  create_objects(*d);
  if (!ImGui::GetIO().Fonts->TexID) create_font_texture(*d);
}

void imgui_renderer_gl3::render(ImDrawData* data) {
  if (!data) data = ImGui::GetDrawData();
  imgui_opengl_data* d = current_data(false);
  // Without a previous new_frame() there is no program or buffer to draw with.
  if (!data || !d || !d->objects_created) return;

  // Size in pixels: 800 by 600 at scale 2 gives 1600 by 1200. A minimised window gives 0 and
  // leaves here, before any GL state is touched.
  const int fb_width = static_cast<int>(data->DisplaySize.x * data->FramebufferScale.x);
  const int fb_height = static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y);
  if (fb_width <= 0 || fb_height <= 0 || data->CmdListsCount == 0) return;

  const bool vao = has_vertex_arrays(*d);
  saved_state state;
  state.save(*d, vao);

  GLuint vertex_array = 0;
  if (vao) {
    // Vertex array objects are not shared between GL contexts; one per draw is cheap.
    glGenVertexArrays(1, &vertex_array);
    // Bound after save() has read the client's vertex array and before setup_render_state() stores
    // attributes, so these land in the temporary object and not in the client's.
    glBindVertexArray(vertex_array);
  }
  setup_render_state(*d, *data, fb_width, fb_height);

  const ImVec2 clip_off = data->DisplayPos;
  const ImVec2 clip_scale = data->FramebufferScale;
  // Without the flag Dear ImGui leaves VtxOffset at 0, and the plain draw call is enough.
  const bool base_vertex = (ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset) != 0;
  // ImDrawIdx is 16 bits by default, but a Dear ImGui build may widen it to 32.
  const GLenum index_type = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;

  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    // Replacing the whole store lets the driver hand out fresh memory while draws from the
    // previous list are still pending.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->VtxBuffer.Size) * sizeof(ImDrawVert),
                 list->VtxBuffer.Data, GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->IdxBuffer.Size) * sizeof(ImDrawIdx),
                 list->IdxBuffer.Data, GL_STREAM_DRAW);
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd& cmd = list->CmdBuffer[c];
      if (cmd.UserCallback) {
        // The reset value is a marker and not a real function, so it must be recognised before the
        // pointer is called. Real callbacks may change GL state, and the marker after them
        // restores the UI's own.
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) setup_render_state(*d, *data, fb_width, fb_height);
        else cmd.UserCallback(list, &cmd);
        continue;
      }
      // Clip rectangle in framebuffer pixels; GL's scissor origin is bottom-left.
      const float min_x = (cmd.ClipRect.x - clip_off.x) * clip_scale.x;
      const float min_y = (cmd.ClipRect.y - clip_off.y) * clip_scale.y;
      const float max_x = (cmd.ClipRect.z - clip_off.x) * clip_scale.x;
      const float max_y = (cmd.ClipRect.w - clip_off.y) * clip_scale.y;
      // Nothing would be visible, and glScissor rejects a negative width or height.
      if (max_x <= min_x || max_y <= min_y) continue;
      // A clip rectangle from (100, 50) to (300, 150) at scale 2 spans (200, 100) to (600, 300).
      // In a framebuffer 1200 high its lower edge is at 1200 - 300 = 900, so the call gets 200,
      // 900, 400, 200.
      glScissor(static_cast<GLint>(min_x), static_cast<GLint>(fb_height - max_y), static_cast<GLsizei>(max_x - min_x),
                static_cast<GLsizei>(max_y - min_y));
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<intptr_t>(cmd.GetTexID())));
      // With an index buffer bound, GL takes this pointer as a byte offset: IdxOffset 300 with
      // 2-byte indices becomes 600.
      const void* offset = reinterpret_cast<const void*>(static_cast<intptr_t>(cmd.IdxOffset * sizeof(ImDrawIdx)));
      if (base_vertex)
        glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), index_type, offset,
                                 static_cast<GLint>(cmd.VtxOffset));
      else
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), index_type, offset);
    }
  }

  // Deleting the bound vertex array leaves none bound; restore() then binds the client's again.
  if (vao) glDeleteVertexArrays(1, &vertex_array);
  state.restore(*d, vao);
}

int imgui_renderer_gl3::shader_level() {
  imgui_opengl_data* d = current_data(false);
  // A context without an entry reports the same 0 as one whose shader is not built yet.
  return d ? static_cast<int>(d->glsl_level) : 0;
}

// The count rises when init() or new_frame() adds an entry and falls in shutdown(), so it shows
// whether contexts have given up their GL data.
std::size_t imgui_renderer_gl3::context_count() {
  std::lock_guard<std::mutex> lock(s_data_mutex);
  return s_data.size();
}

}  // namespace kova::gl
