// Image sequences: frame tokens and frame lists, and `lumaband apply` over numbered files as a
// render farm runs it, in chunks at once, with frames missing or already written.
#include <future>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "cli/frame_sequence.h"
#include "cli/options.h"
#include "common/temp_home.h"
#include "run_command.h"

using lmb::cli::describe_frames;
using lmb::cli::find_frame_pattern;
using lmb::cli::parse_frame_list;
using lmb::cli::UsageError;
using lmb_test::CommandResult;
using lmb_test::list_dir;
using lmb_test::read_text;
using lmb_test::run_command;
namespace fs = boost::filesystem;

TEST(FrameSequence, TokensNameTheDigitsOfTheFrameNumber) {
  // Two frames show both sides of padding: 7 is filled with zeros up to the token's width, and
  // 1001 is written in full even where the token is narrower, as "##" shows.
  struct Case {
    const char* path;
    std::string frame_1001, frame_7;  // empty: no token
  };
  const Case cases[] = {
      {"shot.####.exr", "shot.1001.exr", "shot.0007.exr"},
      {"shot.#.exr", "shot.1001.exr", "shot.0007.exr"},  // a lone # is four digits
      {"shot.##.exr", "shot.1001.exr", "shot.07.exr"},
      {"shot_@@@.exr", "shot_1001.exr", "shot_007.exr"},
      {"shot.@.exr", "shot.1001.exr", "shot.7.exr"},
      {"shot.%04d.exr", "shot.1001.exr", "shot.0007.exr"},
      {"shot.%d.exr", "shot.1001.exr", "shot.7.exr"},
      {"me@host/#/shot.@@.exr", "me@host/#/shot.1001.exr", "me@host/#/shot.07.exr"},  // only the file name
      {"plain.exr", "", ""},
      {"100%.exr", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto pattern = find_frame_pattern(c.path);
    // A failed assertion leaves the whole test, so the pattern is never used below when it is
    // missing. Paths without a token stop at the continue.
    ASSERT_EQ(pattern.has_value(), !c.frame_1001.empty());
    if (!pattern) continue;
    EXPECT_EQ(pattern->file(1001), c.frame_1001);
    EXPECT_EQ(pattern->file(7), c.frame_7);
  }
}

TEST(FrameSequence, ListsAsFarmsWriteThem) {
  struct Case {
    const char* text;
    std::string frames;  // as describe_frames writes them
  };
  // Parsing sorts the frames and drops repeats: "5,1,3-4,4" becomes 1, 3, 4, 5, which is described
  // as "1,3-5". Only consecutive numbers are joined with a dash, so a stepped list comes back
  // number by number.
  const Case cases[] = {
      {"1001-1100", "1001-1100"}, {"1-10x3", "1,4,7,10"}, {"1,5,10-20", "1,5,10-20"},
      {"7", "7"},                 {"5,1,3-4,4", "1,3-5"},  {"0-2x2", "0,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe_frames(parse_frame_list(c.text)), c.frames);
  }
  // Both ends belong to the range: 1100 - 1001 + 1 is 100.
  EXPECT_EQ(parse_frame_list("1001-1100").size(), 100u);
}

// Every bad token, list or combination is one usage line naming the value; nothing is written.
TEST(FrameSequence, BadTokensListsAndCombinationsAreOneLineUsageErrors) {
  struct Case {
    std::vector<std::string> args;  // after "apply"; "IN" and "OUT" stand for the sequence and its output
    std::string message;
  };
  // Each message is compared as the start of the line, so some are given only in part. The cap on
  // the count matters because a few characters can ask for a great deal: "0-99999999" is 100
  // million frames.
  const Case cases[] = {
      {{"IN", "OUT", "--frames", ""}, "--frames: empty frame list"},
      {{"IN", "OUT", "--frames", "ten"}, "--frames: \"ten\" is not a frame list like 1001-1100, 1-100x2 or 1,5,10-20"},
      {{"IN", "OUT", "--frames", "1-"}, "--frames: \"1-\" is not a frame list"},
      {{"IN", "OUT", "--frames", "-5"}, "--frames: \"-5\" is not a frame list"},
      {{"IN", "OUT", "--frames", "1,,2"}, "--frames: \"1,,2\" is not a frame list"},
      {{"IN", "OUT", "--frames", "1-10x"}, "--frames: \"1-10x\" is not a frame list"},
      {{"IN", "OUT", "--frames", "1234567890"}, "--frames: \"1234567890\" is not a frame list"},
      {{"IN", "OUT", "--frames", "20-10"}, "--frames: \"20-10\" ends before it starts"},
      {{"IN", "OUT", "--frames", "1-10x0"}, "--frames: \"1-10x0\" has a step of 0"},
      {{"IN", "OUT", "--frames", "0-99999999"}, "--frames: \"0-99999999\" has more than 1000000 frames"},
      {{"IN", "OUT", "--frames"}, "--frames: missing value"},
      {{"IN", "out/o.png"}, "out/o.png: a sequence's output needs a frame token too (such as ####)"},
      {{"s.##@.exr", "OUT"}, "s.##@.exr: a frame token is either #... or @..., not both"},
      {{"s.#.#.exr", "OUT"}, "s.#.#.exr: more than one frame token in the file name"},
      {{"s.%4d.exr", "OUT"}, "s.%4d.exr: unsupported frame token (use %d or %0Nd, N from 1 to 9)"},
      {{"s.##########.exr", "OUT"}, "s.##########.exr: a frame token pads to at most 9 digits"},
      {{"IN", "OUT", "--raw", "8x8"}, "apply: --frames, --skip-missing and --skip-existing are for image sequences"},
      {{"IN", "--out-dir", "out", "--skip-existing"},
       "apply: --frames, --skip-missing and --skip-existing are for image sequences"},
      {{"plain.exr", "o.exr", "--frames", "1"},
       "apply: --frames, --skip-missing and --skip-existing are for image sequences (a file name such as "
       "shot.####.exr)"},
  };
  // No frame of the input sequence is ever created here, so each expected message has to come from
  // the arguments alone, before the command looks for files.
  lmb_test::TempHome home;
  fs::create_directories(home.path() + "/out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv{LUMABAND_EXE, "apply"};
    // Only an argument that is exactly IN or OUT is replaced. Paths such as "out/o.png" go through
    // as typed, because the message repeats them that way.
    for (const auto& a : c.args)
      argv.push_back(a == "IN" ? home.path() + "/s.####.exr" : a == "OUT" ? home.path() + "/out/o.####.png" : a);
    const bool raw = std::find(c.args.begin(), c.args.end(), "--raw") != c.args.end();
    // The table's --raw case holds no sequence option, so one is added here to make the
    // combination that its message refuses.
    if (raw) argv.push_back("--frames"), argv.push_back("1");
    const CommandResult r = run_command(argv);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("lumaband: " + c.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_TRUE(list_dir(home.path() + "/out").empty());
}

// `lumaband frames`, the job script's arithmetic: the array's task numbers for a list and a chunk
// size, and each task's frames, which together are the list, in order, each frame once.
TEST(FrameSequence, FramesCommandCutsAListIntoTheChunksOfAnArray) {
  struct Case {
    const char* list;
    const char* chunk;
    std::string tasks;                // what --array takes
    std::vector<std::string> frames;  // --task 0, 1, ...
  };
  // Chunks count the frames in the list, not the span of its numbers: 1-20x2 is ten frames, so
  // chunks of 4 give tasks of 4, 4 and 2. The number of tasks is rounded up, 20 frames by 7 giving
  // 3, and a list that divides evenly gets no extra one.
  const Case cases[] = {
      {"1001-1020", "7", "0-2", {"1001-1007", "1008-1014", "1015-1020"}},
      {"1001-1014", "7", "0-1", {"1001-1007", "1008-1014"}},  // no empty chunk at the end
      {"1-20x2", "4", "0-2", {"1,3,5,7", "9,11,13,15", "17,19"}},
      {"20-22,1,5", "2", "0-2", {"1,5", "20-21", "22"}},  // in frame order
      {"7", "10", "0-0", {"7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " in chunks of " + c.chunk);
    CommandResult r = run_command({LUMABAND_EXE, "frames", c.list, "--chunk", c.chunk});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.tasks + "\n");
    // Runs one task number past the end on purpose, to see the refusal. For 1001-1014 by 7 the
    // tasks are 0 and 1, and task 2 must fail.
    for (size_t task = 0; task <= c.frames.size(); ++task) {
      r = run_command({LUMABAND_EXE, "frames", c.list, "--chunk", c.chunk, "--task", std::to_string(task)});
      if (task < c.frames.size()) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.frames[task] + "\n");
      } else {
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "lumaband: --task: " + std::to_string(task) + " is past the last chunk (" + c.list +
                             " in chunks of " + c.chunk + " is tasks " + c.tasks + ")\n");
      }
    }
  }
  // One million frames is the longest list accepted, as the usage errors above show, so this is
  // also the largest array.
  const CommandResult whole = run_command({LUMABAND_EXE, "frames", "1-1000000", "--chunk", "1"});
  EXPECT_EQ(whole.out, "0-999999\n");

  // "-1" must be read as the value of --task and refused as a number, not taken for an option. A
  // bad list is reported under --frames although this command takes it as a plain argument.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } errors[] = {
      {{"1-10"}, "frames: --chunk N is needed (how many frames each task maps)"},
      {{"1-10", "--chunk", "0"}, "--chunk: \"0\" is not a whole number from 1 to 999999999"},
      {{"1-10", "--chunk", "2", "--task", "-1"}, "--task: \"-1\" is not a whole number from 0 to 999999999"},
      {{"ten", "--chunk", "2"}, "--frames: \"ten\" is not a frame list"},
      {{"--chunk", "2"}, "frames: expected 1 argument, got 0"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.message);
    std::vector<std::string> argv{LUMABAND_EXE, "frames"};
    argv.insert(argv.end(), e.args.begin(), e.args.end());
    const CommandResult r = run_command(argv);
    EXPECT_EQ(r.exit_code, 2);
    // A job script reads the task numbers from standard output, so an error must leave nothing
    // there to be mistaken for them.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("lumaband: " + e.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

namespace {

// A sequence of small float frames, each one different, in a private HOME.
class Sequence : public ::testing::Test {
 protected:
  lmb_test::TempHome home;
  std::string file(const std::string& name) const { return home.path() + "/" + name; }

  // Twelve frames, 1001 to 1012, are written anew for each test, so a test may delete or add
  // inputs freely.
  void SetUp() override {
    fs::create_directories(file("in"));
    for (long frame = 1001; frame <= 1012; ++frame) write_frame(frame);
  }

  // Returns void because the ASSERT macros leave the function without a value. A failure ends only
  // this call, but it still counts as a fatal failure in SetUp, and the test body is then not run.
  void write_frame(long frame) {
    const int w = 48, h = 24;
    std::vector<float> pixels(static_cast<size_t>(w * h * 3));
    // Values run from 0 to 1 in steps of 0.01, and each frame shifts them by 13 steps. The first
    // sample is 0.85 in frame 1001, 0.98 in 1002 and 0.10 in 1003. As 101 is prime, no two of the
    // twelve frames share a shift, so output made from the wrong frame would differ.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>((i * 7 + static_cast<size_t>(frame) * 13) % 101) / 100.0f;
    const std::string path = file("in/shot." + std::to_string(frame) + ".exr");
    // The writer is chosen by the path's extension, here OpenEXR.
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(path, OIIO::ImageSpec(w, h, 3, OIIO::TypeDesc::FLOAT)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    // Checked as well, since a writer may report a failed write only when the file is closed.
    ASSERT_TRUE(out->close());
  }

  // All runs share the input pattern and the preset, so outputs of separate calls can be compared
  // byte for byte; only the output pattern and the added options differ.
  CommandResult apply(const std::string& out_pattern, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{LUMABAND_EXE, "apply", file("in/shot.####.exr"), out_pattern, "--preset", "ARRI"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_command(argv);
  }
};

}  // namespace

// A farm splits the range into tasks of any size, run at once on separate processes: together
// they write exactly what one run over the whole range writes, byte for byte, and each frame
// is what `apply` makes of that one file.
TEST_F(Sequence, ChunksRunAtOnceEqualOneRunByteForByte) {
  fs::create_directories(file("whole"));
  fs::create_directories(file("chunks"));
  // The summary goes to standard error even when the run succeeds, which is why it is compared
  // there.
  const CommandResult whole = apply(file("whole/f.####.exr"), {"--frames", "1001-1009"});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(whole.err, "9 of 9 frames written to " + file("whole/f.####.exr") + " (1001-1009)\n");

  std::vector<std::future<CommandResult>> tasks;
  // The three lists cover 1001-1009 once: 1001 alone, then 1002, 1004, 1006, 1008 and 1009, then
  // 1003, 1005 and 1007. They interleave, so neighbouring frames come from different processes.
  // chunk is captured by value because the loop moves on while the tasks run. The output token is
  // %04d here and #### above, and both must give the same names.
  for (const char* chunk : {"1001", "1002-1008x2,1009", "1003-1007x2"})
    tasks.push_back(std::async(std::launch::async, [this, chunk] { return apply(file("chunks/f.%04d.exr"), {"--frames", chunk}); }));
  // Each task is waited for before the folder is listed; a listing taken earlier could miss frames
  // or catch a file still being written.
  for (auto& t : tasks) {
    const CommandResult r = t.get();
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  const auto names = list_dir(file("whole"));
  ASSERT_EQ(names.size(), 9u);
  // Comparing whole listings also catches a stray file left by one of the processes.
  EXPECT_EQ(list_dir(file("chunks")), names);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_text(file("chunks/" + name)), read_text(file("whole/" + name)));
  }
  // For the bytes to match, nothing about the run may end up in the file, such as the output's
  // name or the frame list.
  const CommandResult one = run_command({LUMABAND_EXE, "apply", file("in/shot.1005.exr"), file("one.exr"), "--preset", "ARRI"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(read_text(file("one.exr")), read_text(file("whole/f.1005.exr")));
}

TEST_F(Sequence, WithoutFramesTheFilesOnDiskAreTaken) {
  // Names that only look like frames of the sequence are not taken.
  lmb_test::write_text(file("in/shot.01001.exr"), "not a frame");
  // shot.01001.exr has five digits where the pattern writes 1001 with four, and the .bak name goes
  // on after the extension. Neither holds an image, so a run that took one would fail as well as
  // miscount.
  lmb_test::write_text(file("in/shot.1013.exr.bak"), "not a frame");
  fs::create_directories(file("out"));
  // The output has its own token and format: five digits turn 1001 into 01001, whatever the
  // input's width.
  const CommandResult r = apply(file("out/f.@@@@@.tif"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "12 of 12 frames written to " + file("out/f.@@@@@.tif") + " (1001-1012)\n");
  EXPECT_EQ(list_dir(file("out")).front(), "f.01001.tif");
}

// A missing frame stops the run before anything is written, naming it; --skip-missing leaves
// it out; --skip-existing keeps what an earlier run wrote, as a re-run farm task needs.
TEST_F(Sequence, MissingAndExistingFrames) {
  // Two gaps, so that the message can be seen to name the first missing file and to list them all.
  fs::remove(file("in/shot.1004.exr"));
  fs::remove(file("in/shot.1009.exr"));
  fs::create_directories(file("out"));
  const std::string out = file("out/f.####.exr");

  CommandResult r = apply(out, {"--frames", "1001-1010"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "lumaband: " + file("in/shot.1004.exr") +
                       ": frame 1004 is missing (2 missing: 1004,1009); --skip-missing leaves missing frames out\n");
  // Frames 1001 to 1003 come before the first gap and could have been mapped, yet none is written:
  // the whole list is checked first.
  EXPECT_TRUE(list_dir(file("out")).empty());

  // This text is no image, so if it survives, the frame was skipped because the file exists,
  // without a look at its contents.
  lmb_test::write_text(file("out/f.1002.exr"), "written by an earlier task");
  r = apply(out, {"--frames", "1001-1010", "--skip-missing", "--skip-existing"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The three groups add up to the ten frames asked for: 7 written, 1 already there and 2 missing.
  EXPECT_EQ(r.err, "7 of 10 frames written to " + out +
                       " (1001,1003,1005-1008,1010), 1 already there (1002), 2 missing (1004,1009)\n");
  EXPECT_EQ(read_text(file("out/f.1002.exr")), "written by an earlier task");
  // Seven new files and the earlier one; missing frames leave no placeholder.
  EXPECT_EQ(list_dir(file("out")).size(), 8u);

  // Without --skip-existing every frame is written again.
  r = apply(out, {"--frames", "1001-1003", "--skip-missing"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(read_text(file("out/f.1002.exr")), "written by an earlier task");
}

TEST_F(Sequence, AnInputIsNeverAnOutput) {
  const std::string before = read_text(file("in/shot.1003.exr"));
  // The output pattern is spelled %04d and the input's ####, but for frame 1003 both give the same
  // file. Comparing the patterns as text would not find this, only comparing the files they name.
  const CommandResult r = apply(file("in/shot.%04d.exr"), {"--frames", "1003"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "lumaband: " + file("in/shot.1003.exr") + ": is the same file as the input " +
                       file("in/shot.1003.exr") + "; an input is never overwritten\n");
  // The refusal has to come before the output is opened, as opening the file for writing could
  // already have emptied it.
  EXPECT_EQ(read_text(file("in/shot.1003.exr")), before);
}
