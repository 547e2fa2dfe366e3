// The editor's scene read back from the framebuffer: where the picture goes, the scale
// column in a hidpi view, hovering and dragging on it, and the GPU colouring against the
// effect's own mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_home.h"
#include "editor_view.h"
#include "model/mapping_constants.h"

namespace {

using lmb_test::editor_view;
using rgba = lmb_test::gl_test_context::rgba;

// A picture of one colour, RGB.
std::shared_ptr<std::vector<uint8_t>> flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  auto data = std::make_shared<std::vector<uint8_t>>();
  for (int i = 0; i < w * h; ++i) data->insert(data->end(), {r, g, b});
  return data;
}

// Pixel at x from the left and y from the top of the view.
rgba at(const editor_view& v, int x, int y) { return v.gl.pixel(x, v.gl.height() - 1 - y); }
bool black(const rgba& c) { return c == rgba{0, 0, 0, 255}; }

// Every range opaque green, not grey, at transparency 1: wherever the preview maps the
// picture it shows exactly that green.
void paint_all_green(editor_view& v) {
  lmb::Plugin& m = v.r->plugin;
  for (int i = 0; i < 15; ++i) {
    auto& c = m.param_rgb(i);
    c.r = 0, c.g = 1, c.b = 0, c.a = 1;
    m.param_gs(i).value = false;
  }
  m.get_params().fetch<lmb::ParamFloatSlider>("transparency").value = 1.0f;
  v.r->mapping_dirty = true;
}

class EditorScene : public ::testing::Test {
 protected:
  lmb_test::TempHome home;
};

TEST_F(EditorScene, PictureKeepsItsAspectBesideTheScaleColumn) {
  const struct {
    int view_w, view_h;
    bool scale;
    int left, right, bottom;  // the picture's extent; right and bottom exclusive, rounded
  } cases[] = {
      {1100, 500, true, 190, 1079, 500},   // full height: 190 + 500 / 0.5625
      {1100, 700, true, 190, 1100, 512},   // full width: 910 × 0.5625 = 511.875
      {1100, 500, false, 0, 889, 500},     // no scale column
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.view_w) + "x" + std::to_string(c.view_h) + (c.scale ? " scale" : ""));
    editor_view v(c.view_w, c.view_h);
    v.r->update_image(1920, 1080, flat(1920, 1080, 40, 200, 90), 3, false);  // before init
    ASSERT_TRUE(v.init(false));
    v.int_param("scale") = c.scale ? 1 : 0;
    v.r->preview_mode = true;  // the picture as it is
    v.frame();
    const rgba picture{40, 200, 90, 255};
    EXPECT_EQ(at(v, c.left + 1, 2), picture);
    EXPECT_EQ(at(v, c.right - 2, 2), picture);
    EXPECT_EQ(at(v, c.right - 2, c.bottom - 2), picture);
    if (c.right < c.view_w) {
      EXPECT_TRUE(black(at(v, c.right + 1, 2))) << at(v, c.right + 1, 2);
    }
    if (c.bottom < c.view_h) {
      EXPECT_TRUE(black(at(v, c.left + 5, c.bottom + 1)));
    }
    if (c.left > 0) {
      EXPECT_TRUE(black(at(v, c.left - 2, c.view_h - 5)));
    } else {
      EXPECT_EQ(at(v, 75, 250), picture);  // where the bar would be
    }
  }
}

TEST_F(EditorScene, FlippedPictureAndMissingPicture) {
  editor_view v(400, 400);
  ASSERT_TRUE(v.init(false));
  v.int_param("scale") = 0;
  v.r->preview_mode = true;
  // Top row red, bottom row blue, 2 × 2.
  auto data = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255});
  v.r->update_image(2, 2, data, 3, true);
  v.frame();
  EXPECT_EQ(at(v, 200, 20), (rgba{0, 0, 255, 255}));
  EXPECT_EQ(at(v, 200, 380), (rgba{255, 0, 0, 255}));
  // No picture: black, and nothing divides by the zero width.
  v.r->update_image(0, 0, std::make_shared<std::vector<uint8_t>>(), 3, false);
  v.frame();
  EXPECT_TRUE(black(at(v, 200, 200)));
}

TEST_F(EditorScene, HidpiViewLaysOutTheScaleInPoints) {
  editor_view v(2200, 1000, true);
  ASSERT_TRUE(v.init());
  v.point({20, 20});
  v.frame();
  // The bar spans x 60..90 and y 30..470 points: 120..180 and 60..940 pixels. Its top shows
  // entry 1023 of the table (preset 0: red), its bottom entry 0.
  const uint32_t top = v.r->plugin.table[1023];
  const rgba bar_top = at(v, 150, 64);
  EXPECT_NEAR(bar_top.r, int(top >> 24), 2);
  EXPECT_NEAR(bar_top.g, int((top >> 16) & 0xff), 2);
  EXPECT_FALSE(black(at(v, 150, 936)));
  EXPECT_TRUE(black(at(v, 150, 50)));
  EXPECT_TRUE(black(at(v, 150, 950)));
  // Ticks at y 30, 74, ..., 470 points, from x 50 to 60 points; a line one pixel wide on
  // a pixel boundary covers half of the two rows beside it.
  for (int k = 0; k <= 10; ++k) {
    const int y = 2 * (30 + 44 * k);
    EXPECT_GE(std::max(at(v, 110, y - 1).r, at(v, 110, y).r), 120) << "tick " << k;
    EXPECT_TRUE(black(at(v, 110, y + 6))) << "tick " << k;
    EXPECT_TRUE(black(at(v, 97, y))) << "tick " << k;
  }
  // The pointer in points picks the handle drawn at its place.
  const float p3 = v.position(3);
  const float y3 = DialogRenderer::scale_y(p3, 500);
  v.point({110, y3});
  v.frame();
  EXPECT_EQ(v.r->hovered_range, 3);
  const rgba hovered = at(v, 220, int(2 * y3));  // the hover colour (1, 0.3, 0.4)
  EXPECT_EQ(hovered.r, 255);
  EXPECT_NEAR(hovered.g, 77, 1);
  EXPECT_NEAR(hovered.b, 102, 1);
  v.r->mouse_down(110, int(y3), 0);
  v.point({110, y3 - 44});  // 10 % up
  EXPECT_NEAR(v.position(3), std::min(p3 + 0.1f, v.position(2) - 0.01f), 0.003f);
  v.r->mouse_up(110, int(y3) - 44, 0);
}

TEST_F(EditorScene, HoverDragAndTheirMarksOnTheScale) {
  editor_view v;
  ASSERT_TRUE(v.init());
  v.r->update_image(1920, 1080, flat(1920, 1080, 128, 128, 128), 3, false);
  v.frame();
  // Six ranges, slots 2, 3, 4 at 0.60, 0.50, 0.40.
  v.r->set_current_range(6);
  const float positions[6] = {1.0f, 0.8f, 0.6f, 0.5f, 0.4f, 0.0f};
  for (int i = 0; i < 6; ++i) v.position(i) = positions[i];
  const int n = 6;
  const float y3 = DialogRenderer::scale_y(0.5f, 500);  // 250

  // Pointer on the band of slot 3 (between its handle and slot 4's).
  v.point({75, y3 + 10});
  v.frame();
  EXPECT_EQ(v.r->hovered_range, 3);
  EXPECT_EQ(v.r->hovered_handle_y, 250);
  v.r->mouse_down(75, int(y3) + 10, 0);
  EXPECT_EQ(v.r->selected_range, 3);
  EXPECT_EQ(v.r->drag_offset, 10);
  v.point({75, y3 + 10 - 22});  // 5 % up
  EXPECT_FLOAT_EQ(v.position(3), 0.55f);
  v.frame();
  EXPECT_EQ(at(v, 110, int(DialogRenderer::scale_y(0.55f, 500))), (rgba{255, 0, 0, 255}));  // dragged: red
  v.point({160, y3 + 10 - 22});
  v.frame();
  EXPECT_TRUE(black(at(v, 110, int(DialogRenderer::scale_y(0.55f, 500)))));  // no handles beyond x 150
  // The band outline stays, along the top of the band (a line on a pixel boundary).
  const int y55 = int(DialogRenderer::scale_y(0.55f, 500));
  const rgba edge = at(v, 75, y55 - 1).r > at(v, 75, y55).r ? at(v, 75, y55 - 1) : at(v, 75, y55);
  EXPECT_GT(edge.r, 200) << edge;
  EXPECT_GT(edge.r, edge.g + 80) << edge;
  v.r->mouse_up(160, 0, 0);

  // Hiding the scale forgets the hover: a press then picks nothing.
  v.point({110, DialogRenderer::scale_y(v.position(1), 500)});
  v.frame();
  ASSERT_EQ(v.r->hovered_range, 1);
  v.int_param("scale") = 0;
  v.frame();
  EXPECT_EQ(v.r->hovered_range, -1);
  v.r->selected_range = 0;
  v.r->mouse_down(110, 100, 0);
  EXPECT_EQ(v.r->dragged_range, -1);
  EXPECT_EQ(v.r->selected_range, 0);
  v.r->mouse_up(110, 100, 0);
  EXPECT_EQ(v.r->get_current_range(), n);
}

TEST_F(EditorScene, PreviewAndOverlayExtremes) {
  editor_view v(300, 200);
  ASSERT_TRUE(v.init(false));
  v.int_param("scale") = 0;
  v.r->update_image(3, 2, flat(3, 2, 128, 128, 128), 3, false);
  lmb::Plugin& m = v.r->plugin;
  v.frame();
  paint_all_green(v);
  v.frame();
  EXPECT_EQ(at(v, 150, 50), (rgba{0, 255, 0, 255}));
  v.r->set_preview_mode(true);
  v.frame();
  EXPECT_EQ(at(v, 150, 50), (rgba{128, 128, 128, 255}));
  v.r->set_preview_mode(false);
  for (int i = 0; i < 15; ++i) m.param_rgb(i).a = 0;
  v.r->mapping_dirty = true;
  v.frame();
  EXPECT_EQ(at(v, 150, 50), (rgba{128, 128, 128, 255}));
}

TEST_F(EditorScene, GpuPreviewMatchesTheEffectsMappingOneToOneUnderEachMeasure) {
  const int w = 1100, h = 500;
  // Ramps of red against green over a blue pattern, primaries and greys among them; the top
  // rows pure red, where the saturation measures and luminosity differ most.
  auto data = std::make_shared<std::vector<uint8_t>>();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (y < 20) data->insert(data->end(), {255, 0, 0});
      else
        data->insert(data->end(),
                     {uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)), uint8_t((x * 7 + y * 13) & 0xff)});
    }
  const struct Case {
    const char* what;
    int measure;
  } cases[] = {{"luminosity", 0}, {"Saturation I", 1}, {"Saturation II", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    editor_view v(w, h);
    v.r->update_image(w, h, data, 3, false);
    ASSERT_TRUE(v.init(false));
    v.r->load_preset_no(5);  // ARRI
    v.int_param("scale") = 0;
    v.int_param("saturation") = c.measure;
    v.r->plugin.get_params().fetch<lmb::ParamFloatSlider>("transparency").value = 1.0f;
    v.r->mapping_dirty = true;
    v.frame();

    lmb::Plugin cpu(15);
    cpu.copy_from(v.r->plugin);
    ASSERT_EQ(cpu.saturation, c.measure);
    const auto shown = v.gl.read_rgba(0, 0, w, h);
    long close = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* s = data->data() + 3 * (size_t(y) * w + x);
        const float src[4] = {s[0] / 255.0f, s[1] / 255.0f, s[2] / 255.0f, 1.0f};
        float dst[4];
        cpu.render(x, h - 1 - y, w, h, src, dst, false);
        const uint8_t* g = shown.data() + 4 * (size_t(h - 1 - y) * w + x);
        bool ok = true;
        for (int k = 0; k < 3; ++k) ok = ok && std::fabs(dst[k] * 255.0f - float(g[k])) <= 1.0f;
        close += ok;
      }
    }
    EXPECT_GE(double(close) / (w * h), 0.999) << close << " of " << w * h << " pixels within one step";
  }
}

// Slot 3 of six ranges at `position`, grabbed on its handle and dragged to height `to_y` when
// given: the scale's texts while it is held, the dragged position's label first.
std::vector<std::string> drag_slot_3(editor_view& v, float position, std::optional<float> to_y) {
  const float positions[6] = {1.0f, 0.9f, 0.8f, position, 0.1f, 0.0f};
  for (int i = 0; i < 6; ++i) v.position(i) = positions[i];
  const float y = DialogRenderer::scale_y(position, 500);
  v.point({110, y});
  v.frame();
  v.r->mouse_down(110, int(y), 0);
  if (to_y) v.point({110, *to_y});
  v.frame();
  EXPECT_EQ(v.r->dragged_range, 3);
  std::vector<std::string> texts = v.r->scale_texts;
  v.r->mouse_up(110, int(y), 0);
  return texts;
}

TEST_F(EditorScene, ScaleLabelsShowTheDraggedPositionAndTheTicks) {
  editor_view v;
  ASSERT_TRUE(v.init());
  v.r->set_current_range(6);
  const struct Case {
    float position;  // of slot 3, grabbed on its handle
    int to_tick;     // the tick (percent) it is then dragged onto, or -1
    const char* label;
  } cases[] = {{0.53f, -1, "53% IRE"}, {0.595f, -1, "60% IRE"}, {0.5f, 40, "40% IRE"},
               {0.5f, 20, "20% IRE"},  {0.5f, 15, "15% IRE"},   {0.5f, 70, "70% IRE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto texts =
        drag_slot_3(v, c.position, c.to_tick >= 0 ? std::optional(30.0f + float(100 - c.to_tick) * 4.4f) : std::nullopt);
    ASSERT_EQ(texts.size(), 12u);
    EXPECT_EQ(texts[0], c.label);
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(texts[size_t(k) + 1], std::to_string(100 - 10 * k));
  }
}

TEST_F(EditorScene, WithTheStopsMeasureTheScaleReadsInStops) {
  editor_view v;
  ASSERT_TRUE(v.init());
  v.r->set_current_range(6);
  v.int_param("saturation") = lmb::kMeasureStops;
  const struct Case {
    float position;  // of slot 3, grabbed on its handle
    int to_tick;     // the tick (stops) it is then dragged onto, or 99
    const char* label;
  } cases[] = {{0.59375f, 99, "+1.5 stops"}, {0.5625f, 99, "+1 stop"}, {0.5f, 99, "0 stops"},
               {0.2f, 99, "-4.75 stops"},    {0.5f, -2, "-2 stops"},   {0.5f, 4, "+4 stops"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto texts = drag_slot_3(v, c.position,
                                   c.to_tick != 99 ? std::optional(DialogRenderer::scale_y(float(c.to_tick + 8) / 16.0f, 500))
                                                   : std::nullopt);
    ASSERT_EQ(texts.size(), 10u);
    EXPECT_EQ(texts[0], c.label);
    // A tick every two stops, from +8 at the top to -8.
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()),
              (std::vector<std::string>{"+8", "+6", "+4", "+2", "0", "-2", "-4", "-6", "-8"}));
  }
}

TEST_F(EditorScene, StopsWithoutSceneLightLeaveThePictureUnmappedAndSayWhy) {
  // A video picture: the editor was handed no transform with scene light.
  editor_view v;
  v.r->update_image(3, 2, flat(3, 2, 128, 128, 128), 3, false);
  ASSERT_TRUE(v.init());
  v.int_param("scale") = 0;
  paint_all_green(v);
  v.frame(2);
  const struct Case {
    const char* measure;
    rgba shown;
    bool note;
  } cases[] = {{"Stops", {128, 128, 128, 255}, true},
               {"Saturation I", {0, 255, 0, 255}, false},  // the preview maps luminance for the others
               {"Luminosity", {0, 255, 0, 255}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.measure);
    v.click("Measure");
    v.click(std::string("Measure/") + c.measure);
    v.frame();
    EXPECT_EQ(at(v, 100, 50), c.shown);  // left of the panel
    EXPECT_EQ(v.shown("Stops note"), c.note);
    const std::string note = "Stops are read from the scene light of a log or linear picture; this picture has none, so "
                             "it is shown unmapped.";
    EXPECT_EQ(v.shown_texts.find(note) != std::string::npos, c.note);
  }
}

TEST_F(EditorScene, ReleaseFreesEveryGlObjectWhileTheContextIsCurrent) {
  editor_view v;
  v.r->update_image(64, 36, flat(64, 36, 40, 200, 90), 3, false);
  ASSERT_TRUE(v.init());
  v.frame();
  const GLuint textures[2] = {v.r->mapping_texture.id(), v.r->image_texture.id()};
  const GLuint buffer = v.r->quad_buffer->id();
  ASSERT_TRUE(textures[0] && textures[1] && buffer && v.r->quad_array->id());
  v.release();  // with the context current, as the window does before it closes
  for (GLuint t : textures) EXPECT_EQ(glIsTexture(t), GL_FALSE) << t;
  EXPECT_EQ(glIsBuffer(buffer), GL_FALSE);
  EXPECT_EQ(v.r->quad_array->id(), 0u);
  EXPECT_TRUE(v.r->mapping_texture.empty() && v.r->image_texture.empty());
  // A second release, and an image handed over after it, touch no GL object.
  v.r->release();
  v.r->update_image(64, 36, flat(64, 36, 1, 2, 3), 3, false);
  EXPECT_TRUE(v.r->image_texture.empty());
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
