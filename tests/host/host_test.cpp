// The test host's own rules, checked with a small effect written here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "AEGP_SuiteHandler.h"
#include "AE_EffectCB.h"
#include "host/effect_host.h"

using lmb::host::EffectHost;
using lmb::host::Frame;

namespace {

// A probe effect: three parameters (slider id 10, popup id 11, colour id 12), sequence
// data of 8 bytes holding a counter, a render that writes the pixel's coordinates.
std::atomic<int> g_calls{0};
// Guards g_threads, which pixel callbacks update from several threads at once. g_calls is atomic
// and needs no lock.
std::mutex g_threads_mutex;
std::set<std::thread::id> g_threads;

// Writes x into red and y into green so that a misplaced pixel is visible, and adds one to the
// blue already there, so blue counts visits if the output starts at zero. Coordinates are cut to 8
// bits, which is enough for the small frames used here.
PF_Err CountPixel8(void*, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out) {
  ++g_calls;
  {
    std::lock_guard<std::mutex> lock(g_threads_mutex);
    g_threads.insert(std::this_thread::get_id());
  }
  *out = PF_Pixel{in->alpha, A_u_char(x), A_u_char(y), A_u_char(out->blue + 1)};
  return PF_Err_NONE;
}

// The 16-bit twin ignores the input and does not record its thread, so thread counts can be
// checked for 8-bit frames only.
PF_Err CountPixel16(void*, A_long x, A_long y, PF_Pixel16*, PF_Pixel16* out) {
  ++g_calls;
  *out = PF_Pixel16{1, A_u_short(x), A_u_short(y), A_u_short(out->blue + 1)};
  return PF_Err_NONE;
}

// The effect's single entry point: the host sends a command and gets an error code back. The suite
// handler throws an A_Err when a suite cannot be acquired; the catch turns that into a return
// value, so no exception crosses into the host.
PF_Err ProbeEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                  void* extra) {
  try {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    switch (cmd) {
      case PF_Cmd_PARAMS_SETUP: {
        // The order of the add calls fixes the indices: slider 1, popup 2, colour 3. Index 0 is
        // the input layer. The ids 10 to 12 are separate from these indices.
        PF_ParamDef def{};
        def.param_type = PF_Param_FIX_SLIDER;
        def.uu.id = 10;
        PF_STRCPY(def.name, "Amount");
        if (PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def)) return err;
        def = PF_ParamDef{};
        def.param_type = PF_Param_POPUP;
        def.uu.id = 11;
        def.u.pd.value = 1;
        if (PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def)) return err;
        def = PF_ParamDef{};
        def.param_type = PF_Param_COLOR;
        def.uu.id = 12;
        return in_data->inter.add_param(in_data->effect_ref, -1, &def);
      }
      case PF_Cmd_SEQUENCE_SETUP: {
        // The handle passes to the host through out_data and comes back in in_data for
        // SEQUENCE_SETDOWN, which disposes of it. A null handle is reported as an error, so no
        // sequence data is set.
        PF_Handle h = suites.HandleSuite2()->host_new_handle(8);
        if (!h) return PF_Err_INTERNAL_STRUCT_DAMAGED;
        out_data->sequence_data = h;
        return PF_Err_NONE;
      }
      case PF_Cmd_SEQUENCE_SETDOWN:
        suites.HandleSuite2()->host_dispose_handle(in_data->sequence_data);
        return PF_Err_NONE;
      case PF_Cmd_USER_CHANGED_PARAM: {
        // The popup follows the slider: written and flagged. The colour is written but
        // not flagged, so the host must not take it.
        const auto* changed = static_cast<const PF_UserChangedParamExtra*>(extra);
        if (changed->param_index == 1) {
          params[2]->u.pd.value = params[1]->u.fd.value + 1;
          params[2]->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
          params[3]->u.cd.value.red = 99;
        }
        return PF_Err_NONE;
      }
      case PF_Cmd_UPDATE_PARAMS_UI: {
        // Works on a copy, so the new flags can reach the host's definition only through the
        // update call.
        PF_ParamDef copy = *params[1];
        copy.ui_flags = PF_PUI_DISABLED;
        if (PF_Err err = suites.ParamUtilsSuite3()->PF_UpdateParamUI(in_data->effect_ref, 1, &copy)) return err;
        PF_ParamDef layer;
        // Borrows parameter 0, the input layer. The width is read before the layer is checked in
        // again, and the check-in comes before the result is judged, so a wrong width does not
        // leave a checkout open.
        if (PF_Err err = in_data->inter.checkout_param(in_data->effect_ref, 0, 0, 1, 24, &layer)) return err;
        const A_long width = layer.u.ld.width;
        in_data->inter.checkin_param(in_data->effect_ref, &layer);
        return width == 5 ? PF_Err(PF_Err_NONE) : PF_Err(PF_Err_INTERNAL_STRUCT_DAMAGED);
      }
      case PF_Cmd_RENDER: {
        // For a render, extra carries the area to iterate over.
        const PF_Rect* area = static_cast<const PF_Rect*>(extra);
        if (output->world_flags & PF_WorldFlag_DEEP)
          return suites.Iterate16Suite1()->iterate(in_data, 0, output->height, &params[0]->u.ld, area, nullptr,
                                                   CountPixel16, output);
        return suites.Iterate8Suite1()->iterate(in_data, 0, output->height, &params[0]->u.ld, area, nullptr,
                                                CountPixel8, output);
      }
      default: return PF_Err_NONE;
    }
  } catch (A_Err err) {
    return err;
  }
}

}  // namespace

TEST(EffectHost, IteratesEveryPixelOnceOnTheThreadsAsked) {
  struct Case {
    unsigned threads;
    int width, height;
    bool deep;
  };
  // The 4-thread case has just 3 rows, so it tests having more threads than rows. 23 rows do not
  // divide evenly between 2 threads, which tests the remainder.
  const Case cases[] = {{1, 37, 23, false}, {2, 37, 23, false}, {4, 37, 3, false}, {3, 16, 16, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + (c.deep ? ", 16-bit" : ", 8-bit"));
    EffectHost host(&ProbeEntry, c.threads);
    ASSERT_EQ(host.apply(), PF_Err_NONE);
    Frame in = lmb::host::make_test_pattern(c.width, c.height, c.deep, 4), out;
    // Reset for each case, after apply() and just before the render, so the numbers cover this
    // render alone.
    g_calls = 0;
    g_threads.clear();
    ASSERT_EQ(host.render(in, out), PF_Err_NONE);
    EXPECT_EQ(g_calls, c.width * c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        if (c.deep) {
          ASSERT_EQ(out.pixel16(x, y)->red, x);
          ASSERT_EQ(out.pixel16(x, y)->blue, 1);  // visited once
        } else {
          ASSERT_EQ(out.pixel8(x, y)->red, x);
          ASSERT_EQ(out.pixel8(x, y)->green, y);
          ASSERT_EQ(out.pixel8(x, y)->blue, 1);
          ASSERT_EQ(out.pixel8(x, y)->alpha, in.pixel8(x, y)->alpha);
        }
      }
    if (!c.deep) {
      // A thread gets at least one row or no work at all, so 4 threads on 3 rows must show 3
      // distinct ids.
      EXPECT_EQ(g_threads.size(), std::min<std::size_t>(c.threads, std::size_t(c.height)));
    }
  }
}

TEST(EffectHost, IteratesOnlyTheAreaAsked) {
  EffectHost host(&ProbeEntry, 2);
  ASSERT_EQ(host.apply(), PF_Err_NONE);
  Frame in = lmb::host::make_test_pattern(10, 10, false), out(10, 10, false);
  PF_LayerDef layer = out.layer();
  // Sending the command directly bypasses render(), so the input has to be set and the output
  // layer supplied by hand.
  host.set_input(in);
  PF_Rect area{2, 3, 5, 100};  // clipped to the frame
  g_calls = 0;
  ASSERT_EQ(host.send(PF_Cmd_RENDER, &area, &layer), PF_Err_NONE);
  // Columns 2 to 4 and rows 3 to 9 are visited: 3 x 7 = 21 pixels. Right and bottom are exclusive,
  // and the bottom of 100 is cut to the height of 10.
  EXPECT_EQ(g_calls, 3 * 7);
  // Pixel (1, 5) lies just left of the area and must stay untouched; (2, 3) is its first pixel.
  EXPECT_EQ(out.pixel8(1, 5)->blue, 0);
  EXPECT_EQ(out.pixel8(2, 3)->blue, 1);
}

TEST(EffectHost, TakesOverOnlyValuesTheEffectFlagged) {
  EffectHost host(&ProbeEntry);
  ASSERT_EQ(host.apply(), PF_Err_NONE);
  ASSERT_EQ(host.param_count(), 4);
  EXPECT_EQ(host.param_id(1), 10);
  EXPECT_STREQ(host.param(1).name, "Amount");
  // Setting the slider to 41 makes the effect write 41 + 1 = 42 into the popup and 99 into the
  // colour's red. Only the popup is flagged, so red stays 0, and changed() lists index 2 but not
  // the slider that the host set itself.
  ASSERT_EQ(host.change_param(1, 41), PF_Err_NONE);
  EXPECT_EQ(host.value(1), 41);
  EXPECT_EQ(host.value(2), 42);
  EXPECT_EQ(host.color(3).red, 0);
  EXPECT_EQ(host.changed(), std::vector<int>{2});
  // The host's own definitions keep their ids.
  EXPECT_EQ(host.param_id(2), 11);
}

TEST(EffectHost, RecordsUiUpdatesAndLendsTheInputLayer) {
  EffectHost host(&ProbeEntry);
  ASSERT_EQ(host.apply(), PF_Err_NONE);
  // The width of 5 is what the effect expects when it checks the layer out; another width would
  // make the update return an error.
  host.set_input(lmb::host::make_test_pattern(5, 2, false));
  ASSERT_EQ(host.update_params_ui(), PF_Err_NONE);
  ASSERT_EQ(host.ui_updates().size(), 1u);
  EXPECT_EQ(host.ui_updates()[0].index, 1);
  EXPECT_EQ(host.param(1).ui_flags, PF_PUI_DISABLED);
  EXPECT_EQ(host.open_checkouts(), 0);

  // The injected error 7 makes the effect return before its checkout, and the failed update is not
  // recorded, so the list still has one entry.
  host.fail_update_param_ui(0, 7);
  EXPECT_EQ(host.update_params_ui(), 7);
  EXPECT_EQ(host.ui_updates().size(), 1u);
}

TEST(EffectHost, SuitesAndHandles) {
  // Taken as a baseline, so the test compares differences and does not depend on handles that are
  // already live.
  const std::size_t handles = EffectHost::live_handles();
  {
    EffectHost host(&ProbeEntry);
    ASSERT_EQ(host.apply(), PF_Err_NONE);
    EXPECT_EQ(EffectHost::live_handles(), handles + 1);
    EXPECT_EQ(host.sequence_bytes().size(), 8u);

    EffectHost missing(&ProbeEntry);
    // Without this suite the handler throws during sequence setup. The effect returns the error,
    // and the host must not keep a half-made instance.
    missing.remove_suite("PF Handle Suite");
    EXPECT_EQ(missing.apply(), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_FALSE(missing.has_instance());

    EffectHost failing(&ProbeEntry);
    // The size matches the 8 bytes the effect asks for, so its allocation returns null and the
    // effect reports the error.
    failing.fail_new_handle(8);
    EXPECT_EQ(failing.apply(), PF_Err_INTERNAL_STRUCT_DAMAGED);

    lmb::host::Project project;
    ASSERT_EQ(host.change_param(1, 5), PF_Err_NONE);
    // Saved values are keyed by parameter id (10), not by index (1).
    project.values[10] = host.param(1).u;
    project.sequence_data = {1, 2, 3};
    EffectHost other(&ProbeEntry);
    ASSERT_EQ(other.load_project(project), PF_Err_NONE);
    EXPECT_EQ(other.value(1), 5);
    EXPECT_EQ(other.value(2), 1);  // not in the project: its default
    // The 3 saved bytes take the place of the 8-byte block that a fresh setup would make.
    EXPECT_EQ(other.sequence_bytes(), (std::vector<uint8_t>{1, 2, 3}));
  }
  // All hosts have been destroyed by now, including those whose setup failed, so each sequence
  // handle must be gone.
  EXPECT_EQ(EffectHost::live_handles(), handles);
}
