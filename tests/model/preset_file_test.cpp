/*
 * Covers the preset text format in both directions, first on strings in memory and then on files
 * in a temporary home. Snapshots of the store and copies of the table let a test compare whole
 * models, either between exporter and importer or before and after a rejected import. Tests of
 * rejected input first switch to another preset, so that a reset to start values would show up as
 * well as a partly applied document. Warnings are checked in the log and, where requested, in the
 * caller's message list.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>
#include <string>
#include <vector>

#include "common/temp_home.h"
#include "model/plugin.h"
#include "model_fixtures.h"

using lmb::Plugin;
using lmb_test::read_text;
using lmb_test::table_of;
using lmb_test::write_text;

namespace {

// A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Every key of the store, as text, for whole-model comparisons.
std::string snapshot(Plugin& m) {
  // Entries are written in the store's own iteration order, so two snapshots are equal only if the
  // keys, their order and the printed values all agree.
  std::string out;
  for (const auto& [key, param] : m.get_params()) {
    out += key + "=";
    auto& p = m.get_params();
    // fetch throws when the class differs from the stored one, so each case must ask for exactly
    // the class that its type tag names.
    switch (param->get_type()) {
      case lmb::ParamType::Bool: out += std::to_string(p.fetch<lmb::ParamBool>(key).value); break;
      case lmb::ParamType::Int: out += std::to_string(p.fetch<lmb::ParamInt>(key).value); break;
      case lmb::ParamType::Float: out += std::to_string(p.fetch<lmb::ParamFloat>(key).value); break;
      case lmb::ParamType::FloatSlider: {
        const auto& s = p.fetch<lmb::ParamFloatSlider>(key);
        // The bounds are included so that an import that disturbs min or max is noticed too. The
        // values are compared at six decimals.
        out += std::to_string(s.value) + "/" + std::to_string(s.min) + "/" + std::to_string(s.max);
        break;
      }
      case lmb::ParamType::RGBAFloat: {
        const auto& c = p.fetch<lmb::ParamRGBAFloat>(key);
        for (float v : {c.r, c.g, c.b, c.a}) {
          char buf[32];
          // The %a form spells out the float exactly in hexadecimal, so colours have to match to
          // the last bit and not just to six decimals. The longest finite float takes well under
          // 32 characters this way.
          std::snprintf(buf, sizeof buf, "%a,", static_cast<double>(v));
          out += buf;
        }
        break;
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace

TEST(PresetDocument, ExactTextOfTheSaturationPreset) {
  Plugin m(15);
  m.switch_preset(15);
  // One unused slot as eight values: position, red, green, blue, alpha, extra, gs, on/off. The
  // leading comma lets the copies follow directly on the three slots in use; 3 + 12 slots give 15
  // * 8 = 120 values.
  const std::string off = ", 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, false, false, 0.000000";
  const std::string expected =
      "{\n"
      "  \"mode\" : 15,\n"
      "  \"plugin_version\" : \"3.76\",\n"
      "  \"saturation\" : 0,\n"
      "  \"scale\" : 1,\n"
      "  \"sharp\" : 2,\n"
      "  \"sliders\" : [1.000000, 1.000000, 0.000000, 0.000000, 1.000000, false, false, 1.000000, "
      "0.500000, 0.000000, 1.000000, 0.000000, 1.000000, false, false, 1.000000, "
      "0.000000, 0.000000, 1.000000, 0.000000, 0.000000, false, false, 1.000000" +
      repeat(off, 12) +
      "],\n"
      "  \"transparency\" : 0.800000\n"
      "}";
  EXPECT_EQ(m.export_string(), expected);
}

TEST(PresetDocument, PresetZeroBeginsWithItsTopSlot) {
  Plugin m(15);
  m.switch_preset(0);
  const std::string text = m.export_string();
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the text begins with this prefix.
  EXPECT_EQ(text.rfind("{\n  \"mode\" : 0,\n  \"plugin_version\" : \"3.76\",\n  \"saturation\" : 0,\n"
                       "  \"scale\" : 1,\n  \"sharp\" : 0,\n  \"sliders\" : [1.000000, 0.990000, 0.060000, "
                       "0.050000, 1.000000, false, false, 1.000000, 0.980000, 1.000000, 0.460000, ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("0.910000, 0.690000, 0.690000, 0.690000, 1.000000, true, true, 1.000000"), std::string::npos);
}

TEST(PresetDocument, EveryBuiltInPresetSurvivesARoundTrip) {
  for (int id = 0; id < 16; ++id) {
    Plugin a(15), b(15);
    a.switch_preset(static_cast<unsigned char>(id));
    auto& pa = a.get_params();
    // Both values are moved off their start values of 0 and 1. The importing plugin still has
    // those, so an import that skipped either member would fail the comparison.
    pa.fetch<lmb::ParamInt>("saturation").value = 2;
    pa.fetch<lmb::ParamInt>("scale").value = 0;
    // The writes above go directly into the store's fields, so the model is rebuilt before its
    // table is compared.
    a.rebuild(0);
    ASSERT_TRUE(b.import_string(a.export_string())) << id;
    EXPECT_EQ(snapshot(b), snapshot(a)) << id;
    EXPECT_EQ(table_of(b), table_of(a)) << id;
    EXPECT_EQ(b.saturation, 2);
    EXPECT_EQ(b.scale, 0);
  }
}

TEST(PresetDocument, MissingMembersReadAsZero) {
  Plugin m(15);
  ASSERT_TRUE(m.import_string("{\"mode\": 4, \"sharp\": 1}"));
  auto& p = m.get_params();
  EXPECT_EQ(p.fetch<lmb::ParamInt>("mode").value, 4);
  EXPECT_EQ(p.fetch<lmb::ParamInt>("param_sharp").value, 1);
  // A fresh plugin starts with scale 1 and transparency 0.8, so the zeros show that an absent
  // member overwrites the old value instead of leaving it alone.
  EXPECT_EQ(p.fetch<lmb::ParamInt>("scale").value, 0);
  EXPECT_EQ(p.fetch<lmb::ParamFloatSlider>("transparency").value, 0.0f);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(m.param_pos(i).value, 0.0f);
    EXPECT_EQ(m.param_rgb(i).r, 0.0f);
    EXPECT_EQ(m.param_rgb(i).a, 0.0f);
    EXPECT_FALSE(m.param_extra(i).value);
    EXPECT_FALSE(m.param_gs(i).value);
    EXPECT_EQ(m.param_on_off(i).value, 0.0f);
  }
  // No slot is on, yet the size is 1: the count does not drop to zero.
  EXPECT_EQ(m.get_range_size(), 1);
  // A short slider array fills what it has and leaves the rest at zero.
  ASSERT_TRUE(m.import_string("{\"sliders\": [0.5, 1.0, 0.5, 0.25, 1.0, true, false, 1.0, 0.0]}"));
  // The nine values fill the eight fields of slot 0 and only the position of slot 1. The on/off
  // value of slot 1 is therefore missing and reads as 0, which keeps the size at 1.
  EXPECT_EQ(m.param_pos(0).value, 0.5f);
  EXPECT_EQ(m.param_rgb(0).b, 0.25f);
  EXPECT_TRUE(m.param_extra(0).value);
  EXPECT_EQ(m.param_on_off(0).value, 1.0f);
  EXPECT_EQ(m.param_on_off(1).value, 0.0f);
  EXPECT_EQ(m.get_range_size(), 1);
}

TEST(PresetDocument, NumbersReadWhateverWayTheyAreWritten) {
  Plugin m(15);
  // Integer members drop the fraction, so 2.7 becomes 2, and float members accept numbers written
  // without a decimal point.
  ASSERT_TRUE(m.import_string(
      "{\"sharp\": 1.0, \"mode\": 2.7, \"scale\": 1, \"transparency\": 1,"
      " \"sliders\": [1, 1, 0, 0, 1, 1, 0, 1, 0.5, 0, 1, 0, 1, false, false, 1]}"));
  auto& p = m.get_params();
  EXPECT_EQ(p.fetch<lmb::ParamInt>("param_sharp").value, 1);
  EXPECT_EQ(p.fetch<lmb::ParamInt>("mode").value, 2);
  EXPECT_EQ(p.fetch<lmb::ParamFloatSlider>("transparency").value, 1.0f);
  EXPECT_EQ(m.param_pos(0).value, 1.0f);
  EXPECT_EQ(m.param_rgb(0).r, 1.0f);
  EXPECT_FALSE(m.param_extra(0).value);  // flags are booleans only
  EXPECT_EQ(m.param_on_off(1).value, 1.0f);
  // Both slots end in an on/off value of 1, so two ranges are counted.
  EXPECT_EQ(m.get_range_size(), 2);
  // What the system writes keeps its decimals.
  EXPECT_NE(m.export_string().find("\"sharp\" : 1,"), std::string::npos);
  EXPECT_NE(m.export_string().find("\"transparency\" : 1.000000"), std::string::npos);
}

TEST(PresetDocument, TextThatIsNotAPresetDocumentChangesNothing) {
  // The first two texts are not JSON at all, and the next two are well formed but hold no object
  // at the top. The last three start with a valid mode of 3, so an importer that wrote members
  // while still reading would be caught by the snapshot.
  const char* bad[] = {
      "garbage",
      "",
      "[1, 2]",
      "\"a string\"",
      "{\"mode\": 3, \"scale\": tru}",
      "{\"mode\": 3, \"sliders\": [1, 2 3]}",
      "{\"mode\": 3",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    lmb_test::LogCapture log;
    Plugin m(15);
    m.switch_preset(6);
    const std::string before = snapshot(m);
    const auto table = table_of(m);
    // The reader prints its own messages to the error stream. Capturing keeps them out of the test
    // output, and the capture has to be fetched before the next pass starts another one.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m.import_string(text));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(snapshot(m), before);
    EXPECT_EQ(table_of(m), table);
    EXPECT_EQ(log.count(spdlog::level::warn, "not a valid preset document"), 1);
  }
}

TEST(PresetDocument, ReaderMessagesStillReachTheErrorStream) {
  Plugin m(15);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m.import_string("{\"a\": tru}"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ERROR: Bool"), std::string::npos) << err;
}

// Both helpers read the entry in the store, not the plugin's member copy, which for transparency
// is rounded to a step.
float transparency_of(Plugin& m) { return m.get_params().fetch<lmb::ParamFloatSlider>("transparency").value; }
int int_of(Plugin& m, const char* key) { return m.get_params().fetch<lmb::ParamInt>(key).value; }

TEST(PresetDocument, NumberBeyondTheFloatRangeFailsTheImport) {
  // A float ends near 3.4e38, so these numbers fit a double but not a float. Unlike a value that
  // is merely out of range, they are rejected and not clamped. The first text also has a valid
  // mode, which must not be applied either. A slider's index is slot * 8 + field, so index 7 is
  // the last field of slot 0.
  const struct {
    const char* text;
    const char* key;
  } cases[] = {
      {"{\"transparency\": 1.0e39, \"mode\": 2}", "\"transparency\" 1e+39 does not fit a float"},
      {"{\"sliders\": [0.5, -3.5e38]}", "\"sliders\"[1] (red of range slot 0) -3.5e+38 does not fit a float"},
      {"{\"sliders\": [0.5, 0, 0, 0, 1, true, true, 1e300]}", "\"sliders\"[7] (on/off of range slot 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    lmb_test::LogCapture log;
    Plugin m(15);
    m.switch_preset(4);
    const std::string before = snapshot(m);
    std::vector<std::string> messages;
    EXPECT_FALSE(m.import_string(c.text, &messages));
    EXPECT_EQ(snapshot(m), before);
    // The caller's list and the log must each carry the problem exactly once.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(c.key), std::string::npos) << messages[0];
    EXPECT_EQ(log.count(spdlog::level::warn, c.key), 1);
  }
}

TEST(PresetDocument, WhatTheModelExportsReadsBack) {
  // A damaged project can hand the model floats no document can hold.
  Plugin a(15), b(15);
  a.switch_preset(2);
  a.get_params().fetch<lmb::ParamFloatSlider>("transparency").value = INFINITY;
  a.param_pos(1).value = NAN;
  a.param_rgb(2).r = -INFINITY;
  a.param_on_off(3).value = NAN;
  const std::string text = a.export_string();
  // No member name contains "inf" or "nan", so a hit could come only from a printed number.
  EXPECT_EQ(text.find("inf"), std::string::npos);
  EXPECT_EQ(text.find("nan"), std::string::npos);
  ASSERT_TRUE(b.import_string(text));
  // Positive infinity comes back as the upper bound of 1, while NaN and negative infinity come
  // back as 0.
  EXPECT_EQ(transparency_of(b), 1.0f);
  EXPECT_EQ(b.param_pos(1).value, 0.0f);
  EXPECT_EQ(b.param_rgb(2).r, 0.0f);
  EXPECT_EQ(b.param_on_off(3).value, 0.0f);
  // A finite value in the same slot as the NaN position is not affected.
  EXPECT_EQ(b.param_rgb(1).g, a.param_rgb(1).g);
}

TEST(PresetDocument, ValuesOutsideTheirRangesAreClampedWithAWarning) {
  // Warnings are compared in full, so their wording and number format are part of what is tested.
  // Slider index 10 is 1 * 8 + 2, the green of slot 1. The saturation of 99999999999 does not fit
  // a 32-bit int, so it has to be limited before it is converted. The getters return double so
  // that int and float fields can share one column.
  const struct {
    const char* text;
    const char* warning;
    double (*get)(Plugin&);
    double expected;
  } cases[] = {
      {"{\"transparency\": 7}", "\"transparency\" 7 is outside 0..1; clamped to 1",
       [](Plugin& m) { return double(transparency_of(m)); }, 1.0},
      {"{\"transparency\": -0.25}", "\"transparency\" -0.25 is outside 0..1; clamped to 0",
       [](Plugin& m) { return double(transparency_of(m)); }, 0.0},
      {"{\"sharp\": 5}", "\"sharp\" 5 is outside 0..2; clamped to 2",
       [](Plugin& m) { return double(int_of(m, "param_sharp")); }, 2},
      {"{\"sharp\": -1.5}", "\"sharp\" -1.5 is outside 0..2; clamped to 0",
       [](Plugin& m) { return double(int_of(m, "param_sharp")); }, 0},
      {"{\"saturation\": 99999999999}", "\"saturation\" 99999999999 is outside 0..4; clamped to 4",
       [](Plugin& m) { return double(int_of(m, "saturation")); }, 4},
      {"{\"scale\": 3.5}", "\"scale\" 3.5 is outside 0..1; clamped to 1",
       [](Plugin& m) { return double(int_of(m, "scale")); }, 1},
      {"{\"sliders\": [1.5]}", "\"sliders\"[0] (position of range slot 0) 1.5 is outside 0..1; clamped to 1",
       [](Plugin& m) { return double(m.param_pos(0).value); }, 1.0},
      {"{\"sliders\": [0, 0, 0, 0, 0, false, false, 0, 0.5, 0.2, -0.1]}",
       "\"sliders\"[10] (green of range slot 1) -0.1 is outside 0..1; clamped to 0",
       [](Plugin& m) { return double(m.param_rgb(1).g); }, 0.0},
      {"{\"sliders\": [0.5, 0, 0, 0, 2]}", "\"sliders\"[4] (alpha of range slot 0) 2 is outside 0..1; clamped to 1",
       [](Plugin& m) { return double(m.param_rgb(0).a); }, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    lmb_test::LogCapture log;
    Plugin m(15);
    std::vector<std::string> messages;
    ASSERT_TRUE(m.import_string(c.text, &messages));
    EXPECT_EQ(c.get(m), c.expected);
    // Exactly one message is expected, so the members absent from the text, which read as zero,
    // must not cause warnings of their own.
    EXPECT_EQ(messages, std::vector<std::string>{c.warning});
    EXPECT_EQ(log.count(spdlog::level::warn, c.warning), 1);
  }
  // The preset id is kept as written, and values in range say nothing (a fraction that
  // truncates into the range included).
  Plugin m(15);
  std::vector<std::string> messages;
  ASSERT_TRUE(m.import_string("{\"mode\": 99999, \"transparency\": 1.0, \"sharp\": 2.5, \"sliders\": [0, 1]}", &messages));
  EXPECT_EQ(int_of(m, "mode"), 99999);
  // The fraction is dropped before the range check: 2.5 becomes 2, which lies within 0..2, whereas
  // the scale of 3.5 above becomes 3 and is still too large.
  EXPECT_EQ(int_of(m, "param_sharp"), 2);
  EXPECT_TRUE(messages.empty());
}

// The reader's errors reach the import directly: text another thread writes to the error
// stream meanwhile neither fails a good document nor goes astray.
TEST(PresetDocument, ImportIgnoresWhatOtherThreadsWriteToTheErrorStream) {
  // The long array belongs to a member that the import has no use for. It only stretches the
  // parsing, so that the other thread gets to write while the reader is at work.
  std::string text = "{\"filler\": [";
  for (int k = 0; k < 400000; ++k) text += "0.5, ";
  text += "0.5], \"transparency\": 0.25, \"sharp\": 1}";
  testing::internal::CaptureStderr();
  // `started` holds the import back until the writer has printed at least once, and `done` ends
  // its loop.
  std::atomic<bool> done{false}, started{false};
  std::thread writer([&] {
    while (!done) {
      std::cerr << "another thread\n";
      started = true;
    }
  });
  while (!started) std::this_thread::yield();
  Plugin m(15);
  // The result is stored and checked only after the join. Leaving the test earlier would destroy a
  // thread that is still joinable, which calls std::terminate.
  const bool imported = m.import_string(text);
  done = true;
  // The writer has to be finished before the capture is fetched, because it writes to the stream
  // being captured.
  writer.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(imported);
  EXPECT_EQ(transparency_of(m), 0.25f);
  EXPECT_NE(err.find("another thread"), std::string::npos);
}

// googletest builds a new fixture for each test, so every test starts with its own home folder and
// log capture. Members are destroyed in reverse order, so the log capture ends before the home
// goes.
struct PresetFiles : ::testing::Test {
  lmb_test::TempHome home;
  lmb_test::LogCapture log;
  std::string path(const std::string& name) const { return home.path() + "/" + name; }
};

TEST_F(PresetFiles, ExportThenImport) {
  Plugin a(15), b(15);
  a.switch_preset(8);
  // 21 is not one of the built-in ids 0 to 15, so the file must carry the id as it is, without
  // matching it to a preset.
  a.get_params().fetch<lmb::ParamInt>("mode").value = 21;
  a.rebuild(0);
  ASSERT_TRUE(a.export_preset(path("mine.lmb")));
  // The file holds the exported string exactly, with nothing added, such as a final newline.
  EXPECT_EQ(read_text(path("mine.lmb")), a.export_string());
  ASSERT_TRUE(b.import_preset(path("mine.lmb")));
  EXPECT_EQ(snapshot(b), snapshot(a));
  EXPECT_EQ(log.count(spdlog::level::debug, "Plugin::export_preset <" + path("mine.lmb") + ">"), 1);
  EXPECT_EQ(log.count(spdlog::level::debug, "Plugin::import_preset <" + path("mine.lmb") + ">"), 1);
  EXPECT_EQ(log.count(spdlog::level::debug, "Plugin::import_preset preset from version: 3.76"), 1);
  // Exporting again replaces the file whole and leaves no temporary file behind.
  a.switch_preset(15);
  ASSERT_TRUE(a.export_preset(path("mine.lmb")));
  EXPECT_EQ(read_text(path("mine.lmb")), a.export_string());
  EXPECT_EQ(lmb_test::list_dir(home.path()), (std::vector<std::string>{"mine.lmb"}));
}

TEST_F(PresetFiles, UnusableFilesFailWithTheModelUnchanged) {
  write_text(path("empty.lmb"), "");
  // The text breaks off inside the array after a valid mode of 1, which must not reach the model.
  write_text(path("broken.lmb"), "{\"mode\": 1, \"sliders\": [0.5,");
  write_text(path("list.lmb"), "[0.5, 1.0]");
  const struct {
    // The path is an owning string because path() returns a temporary; a plain pointer into it
    // would dangle once the table is built.
    std::string file;
    const char* cause;
  } cases[] = {
      {path("missing.lmb"), "cannot be opened"},
      {path("empty.lmb"), "empty"},
      {path("broken.lmb"), "not a valid preset document"},
      {path("list.lmb"), "not a valid preset document"},
      {home.path(), "cannot be read"},
      {"", "cannot be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The capture belongs to the fixture and lasts through the whole loop. Without clearing, the
    // second file with the same cause would be counted twice.
    log.clear();
    Plugin m(15);
    m.switch_preset(3);
    const std::string before = snapshot(m);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m.import_preset(c.file));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(snapshot(m), before);
    EXPECT_EQ(log.count(spdlog::level::warn, "<" + c.file + ">"), 1);
    EXPECT_EQ(log.count(spdlog::level::warn, c.cause), 1);
  }
}

TEST_F(PresetFiles, ClampingOnImportLeavesTheFileAsItIs) {
  const std::string text = "{\"mode\": 99999, \"transparency\": 7, \"sliders\": [2, -1]}";
  write_text(path("wide.lmb"), text);
  Plugin m(15);
  std::vector<std::string> messages;
  ASSERT_TRUE(m.import_preset(path("wide.lmb"), &messages));
  // Transparency 7 and the slider values 2 and -1 give one message each. The mode of 99999 adds
  // none, since the id is not limited.
  EXPECT_EQ(messages.size(), 3u);
  EXPECT_EQ(log.count(spdlog::level::warn, "Plugin::import_preset <" + path("wide.lmb") + "> \"transparency\""), 1);
  EXPECT_EQ(read_text(path("wide.lmb")), text);
}

TEST_F(PresetFiles, ExportFailureIsReportedAndKeepsTheOldFile) {
  Plugin m(15);
  // Export does not create missing folders, so it fails and logs the path as an error.
  EXPECT_FALSE(m.export_preset(path("no/such/folder/p.lmb")));
  EXPECT_EQ(log.count(spdlog::level::err, "no/such/folder/p.lmb"), 1);
  // The target is a folder: the rename fails and the folder stays as it was.
  boost::filesystem::create_directories(path("taken.lmb/inside"));
  EXPECT_FALSE(m.export_preset(path("taken.lmb")));
  EXPECT_TRUE(boost::filesystem::is_directory(path("taken.lmb/inside")));
  // The listing shows that the failed rename left no temporary file next to the target.
  EXPECT_EQ(lmb_test::list_dir(home.path()), (std::vector<std::string>{"taken.lmb"}));
}
