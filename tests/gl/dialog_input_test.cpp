// Translation of window input into dialog calls, without a window.
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include "kova/gl/dialog.h"
#include "log_capture.h"
#include "recording_dialog.h"

namespace {

using kova::core::DialogKey;
using kova::gl::dialog_input;
using lmb_test::recording_dialog;
using strings = std::vector<std::string>;

TEST(DialogKeyTable, LettersAndSpaceMapToTheirValuesAndNothingElseDoes) {
  EXPECT_EQ(dialog_input::key_from_glfw(GLFW_KEY_A), DialogKey::A);
  EXPECT_EQ(dialog_input::key_from_glfw(GLFW_KEY_Z), DialogKey::Z);
  // Letters count up from A as 0, so M, the thirteenth, is 12, and Space takes 26, right after Z
  // at 25. The dereference needs a key that is in the table; the loop below shows that other keys
  // give an empty result.
  EXPECT_EQ(static_cast<int>(*dialog_input::key_from_glfw(GLFW_KEY_M)), 12);
  EXPECT_EQ(static_cast<int>(*dialog_input::key_from_glfw(GLFW_KEY_SPACE)), 26);
  for (int other : {GLFW_KEY_0, GLFW_KEY_9, GLFW_KEY_ENTER, GLFW_KEY_ESCAPE, GLFW_KEY_F1, GLFW_KEY_LEFT_CONTROL,
                    GLFW_KEY_LEFT_SUPER, GLFW_KEY_UNKNOWN})
    EXPECT_FALSE(dialog_input::key_from_glfw(other)) << other;
  // The modifiers continue the numbering after Space, yet the table lookup gives nothing for the
  // Control key; `key` reports modifiers by these values separately.
  EXPECT_EQ(static_cast<int>(DialogKey::Command), 27);
  EXPECT_EQ(static_cast<int>(DialogKey::Shift), 28);
  EXPECT_EQ(static_cast<int>(DialogKey::Alt), 29);
}

TEST(DialogInput, PointerPositionsAreTruncatedPointsFromTheTopLeft) {
  // 1100 x 500 points at two pixels per point.
  recording_dialog d;
  dialog_input in;
  // The height is in pixels: 1000 at scale 2 makes 500 points. Pointer positions are already in
  // points and are not divided again.
  in.set_view(1000, 2);
  in.pointer_moved(d, 0.0, 500.0);    // bottom-left corner
  in.pointer_moved(d, 10.0, 20.0);
  in.pointer_moved(d, 1099.0, 0.0);   // top-right corner
  // A button event carries no position, so both calls repeat the last move, 1099 0.
  in.mouse_button(d, 0, true);
  in.mouse_button(d, 0, false);
  EXPECT_EQ(d.calls, (strings{"mouse_move 0 500", "mouse_move 10 20", "mouse_move 1099 0", "mouse_down 1099 0 0",
                              "mouse_up 1099 0 0"}));
}

TEST(DialogInput, ClickBeforeAnyMovementIsAtTheBottomLeftCorner) {
  recording_dialog d;
  dialog_input in;
  // With no move yet, x is 0 and y is the full view height, 500 / 1 = 500, not 0.
  in.set_view(500, 1);
  in.mouse_button(d, 0, true);
  EXPECT_EQ(d.calls, (strings{"mouse_down 0 500 0"}));
}

TEST(DialogInput, OnlyPrimaryAndMiddleButtonsAreDelivered) {
  recording_dialog d;
  dialog_input in;
  in.set_view(300, 1);
  in.pointer_moved(d, 7.0, 8.0);
  // Drops the mouse_move, so the list compared below holds button calls alone.
  d.calls.clear();
  for (int button = 0; button < 8; ++button) {
    in.mouse_button(d, button, true);
    in.mouse_button(d, button, false);
  }
  // Of the buttons 0 to 7, the right one (1) is dropped for press and release alike.
  EXPECT_EQ(d.calls, (strings{"mouse_down 7 8 0", "mouse_up 7 8 0", "mouse_down 7 8 2", "mouse_up 7 8 2"}));
}

TEST(DialogInput, EachScrollEventIsOneStepOf120WhateverItsSize) {
  // The first number follows dy and the second dx: 120 when the offset is above zero, otherwise
  // -120. Zero counts as negative, so a purely vertical scroll still sends -120 as the second
  // number, and 0, 0 sends -120 twice.
  const struct {
    double dx, dy;
    const char* expected;
  } cases[] = {
      {0.0, 1.0, "mouse_wheel 120 -120"},   {0.0, 0.01, "mouse_wheel 120 -120"},
      {0.0, -7.0, "mouse_wheel -120 -120"}, {0.0, 0.0, "mouse_wheel -120 -120"},
      {2.5, 0.0, "mouse_wheel -120 120"},   {-1.0, 3.0, "mouse_wheel 120 -120"},
  };
  for (const auto& c : cases) {
    recording_dialog d;
    dialog_input::scroll(d, c.dx, c.dy);
    EXPECT_EQ(d.calls, (strings{c.expected})) << c.dx << ", " << c.dy;
  }
}

TEST(DialogInput, KeysInTheTableAreReportedAndLogged) {
  lmb_test::log_capture log;
  recording_dialog d;
  dialog_input in;
  in.key(d, GLFW_KEY_S, GLFW_PRESS, 0, "s");
  // A repeat arrives as another key_down, with no key_up between.
  in.key(d, GLFW_KEY_S, GLFW_REPEAT, 0, "s");
  in.key(d, GLFW_KEY_S, GLFW_RELEASE, 0, "s");
  // The Shift bit on another key's event makes no Shift call: no key_down 28 appears below.
  in.key(d, GLFW_KEY_SPACE, GLFW_PRESS, GLFW_MOD_SHIFT, " ");
  in.key(d, GLFW_KEY_SPACE, GLFW_RELEASE, GLFW_MOD_SHIFT, " ");
  in.key(d, GLFW_KEY_ENTER, GLFW_PRESS, 0, "");
  in.key(d, GLFW_KEY_ENTER, GLFW_RELEASE, 0, "");
  EXPECT_EQ(d.calls, (strings{"key_down 18", "key_down 18", "key_up 18", "key_down 26", "key_up 26"}));
  // S twice, Space and Enter: a key outside the table is logged although it makes no call.
  EXPECT_EQ(log.count(spdlog::level::debug, "keyDown: "), 4u);
  EXPECT_TRUE(log.has(spdlog::level::debug, "keyDown: s"));
  EXPECT_TRUE(log.has(spdlog::level::debug, "keyUp: s"));
}

TEST(DialogInput, CommandZSendsTheUndoSequenceAfterTheKeyItself) {
  recording_dialog d;
  dialog_input in;
  in.key(d, GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, 0, "");
  in.key(d, GLFW_KEY_Z, GLFW_PRESS, GLFW_MOD_CONTROL, "z");
  in.key(d, GLFW_KEY_Z, GLFW_RELEASE, GLFW_MOD_CONTROL, "z");
  in.key(d, GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE, GLFW_MOD_CONTROL, "");
  in.key(d, GLFW_KEY_Z, GLFW_PRESS, 0, "z");  // plain Z: no sequence
  // Control and Z go down (27, 25), the sequence adds its own 27, 25 down and 25, 27 up, then the
  // real releases follow. The dialog therefore gets key_up twice for each key.
  EXPECT_EQ(d.calls, (strings{"key_down 27", "key_down 25", "key_down 27", "key_down 25", "key_up 25", "key_up 27",
                              "key_up 25", "key_up 27", "key_down 25"}));
}

TEST(DialogInput, ModifierKeysReportTheirOwnTransitions) {
  recording_dialog d;
  dialog_input in;
  // The modifier bits lag on these events: a press lacks its own bit and a release still has it.
  // The state must come from the key and action, not from the bits alone.
  in.key(d, GLFW_KEY_RIGHT_SHIFT, GLFW_PRESS, 0, "");
  in.key(d, GLFW_KEY_LEFT_ALT, GLFW_PRESS, GLFW_MOD_SHIFT, "");
  EXPECT_TRUE(in.shift_down());
  EXPECT_TRUE(in.alt_down());
  // Left and right are not told apart: releasing the left Shift ends the one pressed on the right.
  in.key(d, GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, GLFW_MOD_SHIFT | GLFW_MOD_ALT, "");
  in.key(d, GLFW_KEY_RIGHT_CONTROL, GLFW_PRESS, GLFW_MOD_ALT, "");
  in.key(d, GLFW_KEY_LEFT_ALT, GLFW_RELEASE, GLFW_MOD_ALT | GLFW_MOD_CONTROL, "");
  EXPECT_EQ(d.calls, (strings{"key_down 28", "key_down 29", "key_up 28", "key_down 27", "key_up 29"}));
  EXPECT_TRUE(in.command_down());
  EXPECT_FALSE(in.shift_down());
  EXPECT_FALSE(in.alt_down());
}

TEST(DialogInput, ModifierChangeReportsOnlyTheFirstTransitionAndStoresAll) {
  recording_dialog d;
  dialog_input in;
  // Command wins over Shift here, and Shift is stored without a call.
  in.modifier_flags(d, true, true, false);  // Shift and Command in one change
  EXPECT_EQ(d.calls, (strings{"key_down 27"}));
  EXPECT_TRUE(in.shift_down());
  in.modifier_flags(d, true, true, true);   // the Shift transition is not reported later
  in.modifier_flags(d, true, true, true);   // no change, no call
  // All three go up at once, but only Command gets a key_up.
  in.modifier_flags(d, false, false, false);
  EXPECT_EQ(d.calls, (strings{"key_down 27", "key_down 29", "key_up 27"}));
}

}  // namespace
