// The UI integration on a context with GLSL 3.30: fonts, style, context lifecycle and
// frames drawn by two windows' contexts at once.
#include <GL/glew.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <imgui.h>

#include "imgui_scene.h"
#include "kova/gl/fonts.h"
#include "kova/gl/imgui_context.h"
#include "kova/gl/imgui_renderer.h"
#include "log_capture.h"

namespace {

using kova::gl::imgui_renderer;
using kova::gl::imgui_renderer_gl3;
using lmb_test::gl_profile;
using lmb_test::imgui_scene;
using lmb_test::log_capture;

// Checks the UI layer from the embedded font data and the style table, which need no GL, up to
// panels drawn in hidden windows and read back as pixels. Dear ImGui and OpenGL each keep a
// current context of their own, so a test with two scenes must switch both before it looks at
// either. Tests that examine log lines create their log_capture before the code that writes them.
// Several checks rely on earlier tests having destroyed their contexts.
TEST(EmbeddedFonts, AreTheSystemTrueTypeFiles) {
  // The exact byte counts tie the test to particular font files, so replacing an embedded font
  // means changing its number here.
  EXPECT_EQ(kova::gl::fontawesome_webfont_size(), 165548u);
  EXPECT_EQ(kova::gl::LiberationSans_Regular_ttf_size(), 410712u);
  for (const unsigned char* data : {kova::gl::fontawesome_webfont_data(), kova::gl::LiberationSans_Regular_ttf_data()}) {
    const unsigned char sfnt_version[] = {0x00, 0x01, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(data, sfnt_version, 4), 0);
  }
}

// A bare Dear ImGui context, for what needs no GL.
struct bare_context {
  // CreateContext makes the new context current only when there is none yet, so no other context
  // may be alive at this point. Destroying it clears the current context again, ready for the next
  // test.
  bare_context() : ctx(ImGui::CreateContext()) {}
  ~bare_context() { ImGui::DestroyContext(ctx); }
  ImGuiContext* ctx;
};

float value_of(const ImVec4& c) {
  float h, s, v;
  ImGui::ColorConvertRGBtoHSV(c.x, c.y, c.z, h, s, v);
  return v;
}

TEST(SetupStyle, DarkStyleInvertsGreysAndDimsAllButTextAndActiveButtons) {
  bare_context bare;
  imgui_renderer::setup_style(true, 1.0f);
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec4* c = style.Colors;

  // The light background grey of 0.94 is inverted to 0.06 and then dimmed by 0.85, which gives
  // 0.051.
  const float dark_grey = (1.0f - 0.94f) * 0.85f;
  const struct {
    ImGuiCol slot;
    ImVec4 expected;
  } cases[] = {
      {ImGuiCol_Text, {1, 1, 1, 1}},                          // black becomes white, not dimmed
      {ImGuiCol_WindowBg, {dark_grey, dark_grey, dark_grey, 0.94f}},
      {ImGuiCol_ButtonHovered, {0, 0.80f, 1, 1}},             // saturated and exempt
      {ImGuiCol_ButtonActive, {0, 0.80f, 1, 0.88f}},
      {ImGuiCol_Button, {0, 0.80f * 0.85f, 0.85f, 0.40f}},     // saturated: only dimmed
      {ImGuiCol_TitleBg, {0.04f * 0.85f, 0.04f * 0.85f, 0.04f * 0.85f, 1}},
      {ImGuiCol_PlotHistogram, {0.90f * 0.85f, 0.70f * 0.85f, 0, 1}},
  };
  for (const auto& k : cases) {
    // Adds the slot's name to a failure message, since the four checks look the same for each
    // case.
    SCOPED_TRACE(ImGui::GetStyleColorName(k.slot));
    EXPECT_NEAR(c[k.slot].x, k.expected.x, 1e-5);
    EXPECT_NEAR(c[k.slot].y, k.expected.y, 1e-5);
    EXPECT_NEAR(c[k.slot].z, k.expected.z, 1e-5);
    EXPECT_NEAR(c[k.slot].w, k.expected.w, 1e-6);
  }
  EXPECT_EQ(style.Alpha, 1.0f);
  EXPECT_EQ(style.FrameRounding, 3.0f);
  EXPECT_EQ(style.FrameBorderSize, 1.0f);
}

// A second call writes the table's colours afresh, so they come out the same. A colour outside the
// table is transformed from whatever the style holds, so its change builds up: two calls scale the
// separator by 0.85 * 0.85 = 0.7225.
TEST(SetupStyle, SecondCallRepeatsTheTableButTransformsOtherColoursAgain) {
  bare_context bare;
  // Copied by value before the first call, which overwrites the style's colours in place.
  const ImVec4 separator_default = ImGui::GetStyle().Colors[ImGuiCol_Separator];
  imgui_renderer::setup_style(true, 1.0f);
  ImVec4 once[ImGuiCol_COUNT];
  // A copy is needed because twice points into the live style. Keeping a pointer for the first
  // result as well would compare the array with itself.
  std::copy(std::begin(ImGui::GetStyle().Colors), std::end(ImGui::GetStyle().Colors), once);
  imgui_renderer::setup_style(true, 1.0f);
  const ImVec4* twice = ImGui::GetStyle().Colors;

  for (ImGuiCol slot : {ImGuiCol_Text, ImGuiCol_WindowBg, ImGuiCol_Button, ImGuiCol_ModalWindowDimBg}) {
    EXPECT_EQ(twice[slot].x, once[slot].x) << ImGui::GetStyleColorName(slot);
    EXPECT_EQ(twice[slot].w, once[slot].w) << ImGui::GetStyleColorName(slot);
  }
  // The separator is saturated enough to keep its value: only the 0.85 factor, twice.
  EXPECT_NEAR(value_of(once[ImGuiCol_Separator]), value_of(separator_default) * 0.85f, 1e-5);
  EXPECT_NEAR(value_of(twice[ImGuiCol_Separator]), value_of(separator_default) * 0.85f * 0.85f, 1e-5);
}

TEST(SetupStyle, AlphaScalesOnlyTranslucentColours) {
  {
    // Each half has its own context, because a second setup_style on the same style would start
    // from colours that are already transformed.
    bare_context bare;
    imgui_renderer::setup_style(true, 0.5f);
    const ImVec4* c = ImGui::GetStyle().Colors;
    // The background's alpha of 0.94 is halved to 0.47, while the opaque text below keeps its 1.0.
    EXPECT_NEAR(c[ImGuiCol_WindowBg].w, 0.47f, 1e-6);
    EXPECT_NEAR(c[ImGuiCol_Button].z, 0.85f, 1e-6);  // colour untouched in the dark style
    EXPECT_EQ(c[ImGuiCol_Text].w, 1.0f);
  }
  {
    bare_context bare;
    imgui_renderer::setup_style(false, 0.5f);
    const ImVec4* c = ImGui::GetStyle().Colors;
    // The light button colour (0, 0.80, 1, 0.40) is halved throughout, giving 0.40, 0.50 and 0.20
    // in these three lines. Text and TitleBg are opaque and keep their values.
    EXPECT_NEAR(c[ImGuiCol_Button].y, 0.40f, 1e-6);  // light style scales all four components
    EXPECT_NEAR(c[ImGuiCol_Button].z, 0.50f, 1e-6);
    EXPECT_NEAR(c[ImGuiCol_Button].w, 0.20f, 1e-6);
    EXPECT_EQ(c[ImGuiCol_Text].x, 0.0f);
    EXPECT_EQ(c[ImGuiCol_TitleBg].x, 0.96f);
  }
}

TEST(ImguiContext, ShutdownWithoutInitDoesNothing) {
  log_capture log;
  kova::gl::imgui_context ctx(std::make_unique<imgui_renderer_gl3>(), std::make_unique<kova::gl::imgui_os_glfw>(nullptr));
  ctx.shutdown();
  ctx.shutdown();
  EXPECT_FALSE(ctx.initialized());
  EXPECT_EQ(log.count(spdlog::level::debug, "imgui_context shutdown"), 0u);
  // This holds only if earlier tests left no context current either.
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

TEST(ImguiContext, InitSetsFilesFontsAndLogsAndShutdownForgetsTheContext) {
  log_capture log;
  // The count is shared by the whole process, so the test compares it with this starting value.
  const std::size_t before = imgui_renderer_gl3::context_count();
  // Declared outside the block because the file is read after the scene has been destroyed.
  std::string ini_path;
  {
    imgui_scene scene(gl_profile::legacy, "lifecycle");
    ASSERT_TRUE(scene.init());
    ImGuiContext* ctx = scene.ui.context();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext(), ctx);
    // Streaming the pointer as void* prints the address, which ties the log line to this one
    // context.
    std::ostringstream address;
    address << "imgui_context init " << static_cast<void*>(ctx);
    EXPECT_TRUE(log.has(spdlog::level::debug, address.str()));

    ini_path = std::string(std::getenv("HOME")) + "/lifecycle.ini";
    EXPECT_EQ(std::string(ImGui::GetIO().IniFilename), ini_path);
    EXPECT_EQ(std::string(ImGui::GetIO().LogFilename), std::string(std::getenv("HOME")) + "/lifecycle.log");
    EXPECT_TRUE(log.has(spdlog::level::debug, "ImGui config: " + ini_path));
    EXPECT_TRUE(log.has(spdlog::level::debug, "Loading Helvetica font 12pt..."));
    EXPECT_EQ(ImGui::GetIO().FontDefault, ImGui::GetIO().Fonts->Fonts[0]);
    EXPECT_EQ(ImGui::GetIO().Fonts->ConfigData[0].SizePixels, 28.0f);
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Text].x, 1.0f);  // dark style applied

    // The frame has to come before the glyph lookups, since glyphs exist only once the font atlas
    // has been built.
    scene.frame();
    // Icons are merged into the default font at a fixed minimum width.
    const ImFontGlyph* icon = ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(0xF000);
    ASSERT_NE(icon, nullptr);
    EXPECT_GE(icon->AdvanceX, 18.0f);
    // The next test finds this same letter once an extra font is supplied.
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(0x0105), nullptr);  // no extra font given
    EXPECT_EQ(imgui_renderer_gl3::context_count(), before + 1);

    scene.ui.shutdown();
    EXPECT_FALSE(scene.ui.initialized());
    // The count drops at shutdown, while the scene object and its window are still alive.
    EXPECT_EQ(imgui_renderer_gl3::context_count(), before);
    scene.ui.shutdown();  // a second shutdown does nothing
    // Empties the stream so that it can be reused. ctx is only printed from here on, never
    // dereferenced, since its context is already gone.
    address.str("");
    address << "imgui_context shutdown " << static_cast<void*>(ctx);
    EXPECT_EQ(log.count(spdlog::level::debug, address.str()), 1u);
  }
  // Dear ImGui writes its settings to exactly that file when the context goes.
  std::ifstream ini(ini_path);
  ASSERT_TRUE(ini.good()) << ini_path;
  std::stringstream text;
  text << ini.rdbuf();
  // The section is named after the window, which imgui_scene::frame opens under the scene's own
  // name.
  EXPECT_NE(text.str().find("[Window][lifecycle]"), std::string::npos) << text.str();
}

TEST(ImguiContext, ExtraFontIsMergedForPolishLettersAndDockingIsReportedUnavailable) {
  log_capture log;
  lmb_test::gl_test_context gl(gl_profile::legacy);
  kova::gl::imgui_context ctx(std::make_unique<imgui_renderer_gl3>(),
                              std::make_unique<kova::gl::imgui_os_glfw>(gl.window()));
  // A writable copy, so that the test can wipe it after init.
  std::vector<unsigned char> font(kova::gl::LiberationSans_Regular_ttf_data(),
                                  kova::gl::LiberationSans_Regular_ttf_data() + kova::gl::LiberationSans_Regular_ttf_size());
  const std::string home = std::getenv("HOME");
  ASSERT_TRUE(ctx.init(home + "/extra.ini", home + "/extra.log", true, font.data(),
                       static_cast<unsigned int>(font.size()), nullptr, 0));
  // Must happen before Build, which is when the font data is parsed: an atlas still pointing at
  // this buffer would then read zeros.
  font.assign(font.size(), 0);  // the atlas keeps its own copy
  ImGuiIO& io = ImGui::GetIO();
  // No frame is drawn in this test, so the atlas is built explicitly before glyphs are looked up.
  ASSERT_TRUE(io.Fonts->Build());
  ImFont* f = io.Fonts->Fonts[0];
  for (ImWchar letter : {0x0105, 0x0141, 0x017C, 0x00F3}) EXPECT_NE(f->FindGlyphNoFallback(letter), nullptr) << letter;
  // The extra font is the second one configured. Merge mode adds its glyphs to the font before it,
  // which is why the letters are looked up in Fonts[0].
  EXPECT_EQ(io.Fonts->ConfigData[1].SizePixels, 35.0f);
  EXPECT_TRUE(io.Fonts->ConfigData[1].MergeMode);
  EXPECT_EQ(log.count(spdlog::level::debug, "docking is unavailable"), 1u);
  ctx.shutdown();
}

TEST(ImguiFrame, TwoWindowsDrawTheirOwnPanelsWithGlsl330) {
  log_capture log;
  imgui_scene a(gl_profile::legacy, "first");
  // One context of each profile, because a core context rejects drawing that a compatibility one
  // still accepts, such as drawing without a vertex array object bound.
  imgui_scene b(gl_profile::core, "second");
  ASSERT_TRUE(a.init());
  ASSERT_TRUE(b.init());
  // An absolute count, so contexts left over from earlier tests would make it fail.
  EXPECT_EQ(imgui_renderer_gl3::context_count(), 2u);

  // Alternate between the windows so that each context's GL objects must stay its own.
  for (int round = 0; round < 2; ++round) {
    a.frame();
    b.frame();
  }
  for (imgui_scene* s : {&a, &b}) {
    SCOPED_TRACE(s == &a ? "compatibility context" : "core context");
    // The UI context and the GL context are switched separately. The first selects which Dear
    // ImGui state is in use, the second which window expect_drawn reads.
    s->ui.make_current();
    s->gl.make_current();
    EXPECT_EQ(imgui_renderer_gl3::shader_level(), 2);
    s->expect_drawn();
  }
  // Draws the first window once more after the second has been current, to show that its GL
  // objects still work.
  a.frame();
  a.expect_drawn();
  EXPECT_EQ(log.count(spdlog::level::err, ""), 0u);
  EXPECT_EQ(log.count(spdlog::level::debug, "Cannot init shaders"), 0u);
}

TEST(ImguiFrame, RenderLeavesTheCallersGlStateAsItWas) {
  imgui_scene s(gl_profile::legacy, "state");
  ASSERT_TRUE(s.init());
  s.frame();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Depth testing on and blending off are the opposite of what a translucent overlay needs, so the
  // renderer has to change them to draw and then put them back. frame() itself touches neither, so
  // a difference afterwards comes from the UI code.
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glViewport(10, 20, 30, 40);
  s.frame();
  GLint bound = 0, viewport[4] = {};
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(static_cast<GLuint>(bound), texture);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  // frame() turns the scissor test off before drawing, so if it were on here the renderer would
  // have left it on.
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  GLint program = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(program, 0);
  // The 30 x 40 viewport set above is replaced inside frame(), so the value to expect is the
  // window's width of 320.
  EXPECT_EQ(viewport[2], s.gl.width());  // frame() set the full viewport before drawing
  glDeleteTextures(1, &texture);
}

}  // namespace
