// Rendering through the host's pixel iteration.
#include "adapter_fixture.h"
#include "model/render.h"

using lmb::host::Frame;

namespace {

// The frame as the pixel callbacks map it one by one, on this thread.
Frame reference_render(lmb::Plugin& model, Frame& in) {
  Frame out(in.width(), in.height(), in.deep());
  RenderContext context{in.width(), in.height(), &model};
  for (int y = 0; y < in.height(); ++y)
    for (int x = 0; x < in.width(); ++x) {
      if (in.deep())
        Render16(&context, x, y, in.pixel16(x, y), out.pixel16(x, y));
      else
        Render8(&context, x, y, in.pixel8(x, y), out.pixel8(x, y));
    }
  return out;
}

}  // namespace

TEST_F(AdapterTest, RenderOnSeveralThreadsEqualsRenderOnOne) {
  for (bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "16-bit" : "8-bit");
    auto host = applied_host(1);
    ASSERT_EQ(host->change_param(LMB_PRESET, 6), PF_Err_NONE);
    Frame in = lmb::host::make_test_pattern(800, 450, deep), one, two, three;
    ASSERT_EQ(host->render(in, one), PF_Err_NONE);
    host->set_threads(2);
    ASSERT_EQ(host->render(in, two), PF_Err_NONE);
    EXPECT_EQ(two.packed(), one.packed());
    // Another frame size first, so the scale geometry has to be brought up to date.
    Frame small = lmb::host::make_test_pattern(721, 300, deep), ignored;
    ASSERT_EQ(host->render(small, ignored), PF_Err_NONE);
    host->set_threads(3);
    ASSERT_EQ(host->render(in, three), PF_Err_NONE);
    EXPECT_EQ(three.packed(), one.packed());

    lmb::Plugin model(LMB_RANGE_SLOTS);
    model.copy_from(model_of(*host));
    EXPECT_EQ(one.packed(), reference_render(model, in).packed());
    EXPECT_NE(one.packed(), in.packed());
    const int full = deep ? PF_MAX_CHAN16 : PF_MAX_CHAN8;
    EXPECT_EQ(deep ? one.pixel16(5, 5)->alpha : one.pixel8(5, 5)->alpha, full);
  }
}

TEST_F(AdapterTest, RenderReadsPaddedRows) {
  auto host = applied_host(2);
  Frame packed_in = lmb::host::make_test_pattern(97, 31, false);
  Frame padded_in = lmb::host::make_test_pattern(97, 31, false, 12);
  Frame a, b(97, 31, false, 20);
  ASSERT_EQ(host->render(packed_in, a), PF_Err_NONE);
  ASSERT_EQ(host->render(padded_in, b), PF_Err_NONE);
  EXPECT_EQ(a.packed(), b.packed());
}

TEST_F(AdapterTest, RenderFollowsParameterChanges) {
  auto host = applied_host();
  Frame in = lmb::host::make_test_pattern(64, 16, false), before, after;
  ASSERT_EQ(host->render(in, before), PF_Err_NONE);
  ASSERT_EQ(host->change_param(LMB_TRANSPARENCY, 0), PF_Err_NONE);
  ASSERT_EQ(host->render(in, after), PF_Err_NONE);
  EXPECT_NE(after.packed(), before.packed());
  // With no overlay and a frame too small for the scale the image passes through.
  EXPECT_EQ(after.packed(), in.packed());
}

TEST_F(AdapterTest, StopsShowAHostsVideoFramesAsTheyAre) {
  // A host's frames carry no scene light: with the stops measure (the popup's fourth choice)
  // they pass through whole, the scale strip included, in either depth.
  for (bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "16-bit" : "8-bit");
    auto host = applied_host();
    ASSERT_EQ(host->change_param(LMB_MODE, 4), PF_Err_NONE);
    Frame in = lmb::host::make_test_pattern(1280, 720, deep), out;
    ASSERT_EQ(host->render(in, out), PF_Err_NONE);
    EXPECT_EQ(out.packed(), in.packed());
    ASSERT_EQ(host->change_param(LMB_MODE, 1), PF_Err_NONE);
    ASSERT_EQ(host->render(in, out), PF_Err_NONE);
    EXPECT_NE(out.packed(), in.packed());
  }
}

TEST_F(AdapterTest, RenderWithoutALiveRecordFails) {
  auto host = applied_host();
  ASSERT_EQ(host->flatten(), PF_Err_NONE);
  Frame in = lmb::host::make_test_pattern(8, 8, false), out;
  EXPECT_EQ(host->render(in, out), PF_Err_INTERNAL_STRUCT_DAMAGED);
}
