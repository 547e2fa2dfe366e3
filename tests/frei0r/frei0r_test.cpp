// The frei0r filter as ffmpeg, ffplay, melt and GStreamer load it, and Kdenlive's and
// Shotcut's descriptions of it: every frame they produce must equal the lumaband command's
// output on the same frames, byte for byte, a refusal is said where the user looks, and
// nothing a host passes may crash it.
#include <dlfcn.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/algorithm/string.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/hdr_reference.h"
#include "common/temp_home.h"
#include "run_command.h"
#include "stops_reference.h"
#include "storage/shipped_presets.h"

extern "C" {
#include <frei0r.h>
}

using lmb_test::CommandResult;
using lmb_test::read_text;
using lmb_test::run_command;
namespace fs = boost::filesystem;

namespace {

constexpr int W = 192, H = 108;
constexpr size_t FRAME_BYTES = size_t(W) * H * 4;
const std::string SIZE = std::to_string(W) + "x" + std::to_string(H);

class Frei0rTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("FREI0R_PATH", FREI0R_DIR, 1);
    if (const char* o = std::getenv("ASAN_OPTIONS")) asan_options = o;
    if (const char* l = std::getenv("LADSPA_PATH")) ladspa_path = l;
    // melt's audio module opens every LADSPA plug-in it finds at start (Kdenlive brings a
    // set), whose constructors deadlock under the preloaded sanitizer runtime; no test here
    // uses audio, so melt finds none.
    setenv("LADSPA_PATH", "", 1);
#ifdef SANITIZER_RUNTIME
    // melt, a C program, loads the C++ runtime only with its modules, after the sanitizer's
    // start, which then cannot pass on an exception the filter throws and catches itself.
    setenv("LD_PRELOAD", SANITIZER_RUNTIME " libstdc++.so.6", 1);
#endif
    dir = home.path() + "/work";
    fs::create_directories(dir);
  }
  void TearDown() override {
    unsetenv("LD_PRELOAD");
    if (asan_options) setenv("ASAN_OPTIONS", asan_options->c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
    if (ladspa_path) setenv("LADSPA_PATH", ladspa_path->c_str(), 1);
    else unsetenv("LADSPA_PATH");
  }

  std::string file(const std::string& name) const { return dir + "/" + name; }

  static CommandResult ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {FFMPEG_EXE, "-nostdin", "-hide_banner", "-v", "error", "-y"});
    return run_command(args);
  }
  static CommandResult lumaband(std::vector<std::string> args) {
    args.insert(args.begin(), LUMABAND_EXE);
    return run_command(args);
  }

  // Raw RGBA inputs: the command's chart (two frames), and three frames of an ffmpeg pattern.
  std::string chart_frames() {
    const std::string png = file("chart.png"), raw = file("chart.rgba");
    EXPECT_EQ(lumaband({"chart", png, SIZE}).exit_code, 0);
    EXPECT_EQ(ffmpeg({"-loop", "1", "-i", png, "-frames:v", "2", "-f", "rawvideo", "-pix_fmt", "rgba", raw}).exit_code, 0);
    return raw;
  }
  std::string pattern_frames() {
    const std::string raw = file("pattern.rgba");
    EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + SIZE + ":rate=5", "-frames:v", "3", "-f", "rawvideo",
                      "-pix_fmt", "rgba", raw})
                  .exit_code,
              0);
    return raw;
  }

  // What melt takes: the chart as an 8-bit RGBA picture (which reaches the filter unchanged),
  // its first frame as raw RGBA for the command, and a profile of the frames' size.
  struct MeltInput {
    std::string raw, png, one, profile;
  };
  MeltInput melt_input() {
    MeltInput in{chart_frames(), file("chart8.png"), file("one.rgba"), file("profile")};
    EXPECT_EQ(ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgba", "-s", SIZE, "-i", in.raw, "-frames:v", "1", "-pix_fmt",
                      "rgba", in.png})
                  .exit_code,
              0);
    lmb_test::write_text(in.one, read_text(in.raw).substr(0, FRAME_BYTES));
    lmb_test::write_text(in.profile, "description=test\nframe_rate_num=5\nframe_rate_den=1\nwidth=" +
                                         std::to_string(W) + "\nheight=" + std::to_string(H) +
                                         "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                                         "display_aspect_num=16\ndisplay_aspect_den=9\ncolorspace=709\n");
    return in;
  }

  // `frames` frames of the chart through one frei0r.lumaband filter in melt with `params`.
  CommandResult melt_chart(const MeltInput& in, int frames, const std::vector<std::string>& params) {
    std::vector<std::string> args{"-profile", in.profile, "avformat:" + in.png, "out=" + std::to_string(frames - 1),
                                  "-filter", "frei0r.lumaband"};
    args.insert(args.end(), params.begin(), params.end());
    const std::string nut = file("chart.nut");
    args.insert(args.end(), {"-consumer", "avformat:" + nut});
    return melt_frames(args, nut);
  }

  // The frames of `input` through ffmpeg's frei0r filter, written to standard output.
  CommandResult through_ffmpeg(const std::string& input, const std::string& filter) {
    return ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgba", "-s", SIZE, "-r", "5", "-i", input, "-vf", filter, "-f",
                   "rawvideo", "-pix_fmt", "rgba", "-"});
  }
  // melt with `args` into the nut file `nut`, decoded to RGBA frames. melt's consumer can stop
  // before its first frame when it starts ahead of melt setting the producer playing (seen on a
  // loaded machine: melt exits 0 and leaves no readable file), so such a run is tried again;
  // a file that decodes is compared as it is. real_time=0: every frame rendered, none dropped.
  CommandResult melt_frames(std::vector<std::string> args, const std::string& nut) {
#ifdef SANITIZER_RUNTIME
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // melt leaves its modules' memory for the exit
#endif
    args.insert(args.begin(), {MELT_EXE, "-quiet"});
    for (const char* a : {"vcodec=rawvideo", "pix_fmt=rgba", "mlt_image_format=rgba", "an=1", "real_time=0",
                          "terminate_on_pause=1"})
      args.push_back(a);
    CommandResult decoded;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const CommandResult m = run_command(args);
      EXPECT_EQ(m.exit_code, 0) << m.err;
      EXPECT_EQ(m.out, "");
      decoded = ffmpeg({"-i", nut, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
      if (m.exit_code != 0 || decoded.exit_code == 0) break;
    }
    return decoded;
  }
  // The command's output for the same frames.
  std::string expected(const std::string& input, std::vector<std::string> options) {
    const std::string out = file("expected.rgba");
    options.insert(options.begin(), {"apply", "--raw", SIZE, input, out});
    const CommandResult r = lumaband(options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_text(out);
  }

  std::string log_text() const { return read_text(home.product_dir(false) + "/rozev.log"); }

  // A library preset "Mine" and a preset file, both written by the command.
  void make_presets() {
    ASSERT_EQ(lumaband({"preset", "export", file("mine.lmb"), "--preset", "Flanders", "--transitions", "sharp"}).exit_code, 0);
    ASSERT_EQ(lumaband({"preset", "export", file("lib.lmb"), "--preset", "ARRI", "--measure", "saturation-2"}).exit_code, 0);
    fs::copy_file(file("lib.lmb"), home.presets_dir() + "/Mine.lmb");
  }

  lmb_test::TempHome home;
  std::string dir;
  std::optional<std::string> asan_options;
  std::optional<std::string> ladspa_path;
};

// Frame-by-frame comparison that names the first differing frame and byte.
void expect_same_frames(const std::string& actual, const std::string& wanted, const std::string& what) {
  ASSERT_FALSE(wanted.empty()) << what;
  ASSERT_EQ(actual.size(), wanted.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i)
    if (actual[i] != wanted[i]) {
      ADD_FAILURE() << what << ": frame " << i / FRAME_BYTES << " differs first at byte " << i % FRAME_BYTES;
      return;
    }
}

TEST_F(Frei0rTest, FfmpegFramesEqualTheCommandsForEveryParameterSet) {
  make_presets();
  struct Case {
    std::string params;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases{
      {"ARRI", {"--preset", "ARRI"}},
      // R3D is the preset, whose transparency is not the start state's: the start is "Default".
      {"R3D", {"--preset", "R3D"}},
      {"Default", {}},
      {"3|sharp|saturation-1", {"--preset", "3", "--transitions", "sharp", "--measure", "saturation-1"}},
      {"Mine|gradient|luminosity|n", {"--preset", "Mine", "--transitions", "gradient", "--measure", "luminosity", "--scale", "off"}},
      {file("mine.lmb") + "|smooth|saturation-2|y|0.5",
       {"--preset", file("mine.lmb"), "--transitions", "smooth", "--measure", "saturation-2", "--scale", "on",
        "--transparency", "0.5"}},
      // Empty strings keep the setting, so a later parameter can be given alone.
      {"|||n|0.5", {"--scale", "off", "--transparency", "0.5"}},
      // The encoding's settings after the older five; "" there is each one's default.
      // (ffmpeg takes no "" for a switch or a number: the scale and transparency are given.)
      {"ARRI|||y|1|slog3", {"--preset", "ARRI", "--scale", "on", "--transparency", "1", "--input", "slog3"}},
      {"Flanders|||n|0.8|log3g10||full",
       {"--preset", "Flanders", "--scale", "off", "--transparency", "0.8", "--input", "log3g10", "--range", "full"}},
      {"ARRI|||n|0.5|video|||", {"--preset", "ARRI", "--scale", "off", "--transparency", "0.5", "--input", "video"}},
  };
  // The chart's two frames, then the pattern's three, in one stream.
  const std::string input = file("both.rgba");
  lmb_test::write_text(input, read_text(chart_frames()) + read_text(pattern_frames()));
  for (const Case& c : cases) {
    const CommandResult r = through_ffmpeg(input, "frei0r=lumaband:" + c.params);
    ASSERT_EQ(r.exit_code, 0) << c.params << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.params;
    // Standard output carries the video: anything the effect printed would break the frames.
    expect_same_frames(r.out, expected(input, c.options), c.params);
  }
  EXPECT_EQ(log_text().find("refused"), std::string::npos) << log_text();
}

TEST_F(Frei0rTest, RefusedValuesKeepThePreviousSettingWhileFfmpegRuns) {
  const std::string input = pattern_frames() /* 3 frames */, six = file("six.rgba");
  ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + SIZE + ":rate=5", "-frames:v", "6", "-f", "rawvideo",
                    "-pix_fmt", "rgba", six})
                .exit_code,
            0);
  lmb_test::write_text(file("broken.lmb"), "{\"sliders\": [1, 2");
  // Frames at 0, 0.2 ... 1.0 s: bad values from 0.3 s, a good change at 0.7 s.
  lmb_test::write_text(file("commands.txt"),
                       "0.3 frei0r filter_params NoSuch|bogus|bogus|n|1.5;\n"
                       "0.4 frei0r filter_params " + file("missing.lmb") + ";\n"
                       "0.5 frei0r filter_params " + file("broken.lmb") + ";\n"
                       "0.7 frei0r filter_params |||n|0.5;\n");
  const CommandResult r =
      through_ffmpeg(six, "sendcmd=f=" + file("commands.txt") + ",frei0r=lumaband:ARRI|sharp|saturation-1|n|1");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> before{"--preset", "ARRI", "--transitions", "sharp", "--measure", "saturation-1",
                                        "--scale", "off", "--transparency", "1"};
  // The good change hands "" for the transitions and the measure: ARRI's own, by luminosity.
  const std::vector<std::string> after{"--preset", "ARRI", "--scale", "off", "--transparency", "0.5"};
  const std::string a = expected(six, before), b = expected(six, after);
  ASSERT_EQ(r.out.size(), 6 * FRAME_BYTES);
  expect_same_frames(r.out.substr(0, 4 * FRAME_BYTES), a.substr(0, 4 * FRAME_BYTES), "frames 0-3, previous setting");
  expect_same_frames(r.out.substr(4 * FRAME_BYTES), b.substr(4 * FRAME_BYTES), "frames 4-5, after the good change");

  const std::string log = log_text();
  for (const std::string& line :
       {std::string("preset \"NoSuch\" refused, the setting stays as it was: preset \"NoSuch\": unknown preset"),
        std::string("transitions \"bogus\" refused, the setting stays as it was: transitions: unknown value \"bogus\""),
        std::string("measure \"bogus\" refused"), std::string("transparency \"1.5\" refused"),
        file("missing.lmb") + ": preset file not found", file("broken.lmb") + ": not a valid preset document ("})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  // Refused at start: the frames are the effect's defaults.
  const CommandResult first = through_ffmpeg(input, "frei0r=lumaband:" + file("missing.lmb") + "|bogus");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  expect_same_frames(first.out, expected(input, {}), "refused at start");
}

// `args` run with standard error on a terminal of their own and standard output into
// `out_file`: the exit code and what the terminal showed, line ends as written.
std::pair<int, std::string> run_on_terminal(const std::vector<std::string>& args, const std::string& out_file) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) return {-1, "forkpty failed"};
  if (child == 0) {
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), none = open("/dev/null", O_RDONLY);
    if (out < 0 || none < 0 || dup2(out, 1) < 0 || dup2(none, 0) < 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string shown;
  char chunk[4096];
  for (ssize_t n; (n = read(terminal, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) shown.append(chunk, size_t(n));
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), shown};
}

// The lines of `text` that start with "lumaband:".
std::vector<std::string> notices(const std::string& text) {
  std::vector<std::string> lines, said;
  boost::split(lines, text, boost::is_any_of("\n"));
  for (const auto& line : lines)
    if (line.rfind("lumaband:", 0) == 0) said.push_back(line);
  return said;
}

TEST_F(Frei0rTest, RefusedSettingsAreSaidOnceOnATerminalAndTheFramesStayWhole) {
  // ffmpeg sets the parameters once, melt before every frame, GStreamer the defaults it read
  // from another instance and then the user's: each refusal is said once,
  // the frames on standard output are whole, and the log has every refusal as well.
  const auto [raw, png, one, profile] = melt_input();
  const std::string out = file("out.bin");
  const std::string missing = file("missing.lmb");
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::vector<std::string> said;  // the notices, in order
    bool frames;                    // frames written: the refused settings kept the previous ones
  };
  std::vector<std::string> ffmpeg_args{FFMPEG_EXE, "-nostdin", "-hide_banner", "-v", "error", "-y"};
  for (const char* a : {"-f", "rawvideo", "-pix_fmt", "rgba", "-s"}) ffmpeg_args.push_back(a);
  ffmpeg_args.insert(ffmpeg_args.end(), {SIZE, "-r", "5", "-i", raw, "-vf"});
  auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> raw_out{"-f", "rawvideo", "-pix_fmt", "rgba", "-"};
  const std::vector<Case> cases{
      {"ffmpeg",
       with(ffmpeg_args, with({"frei0r=lumaband:ARIR|bogus|luminosity"}, raw_out)),
       {"lumaband: preset \"ARIR\" refused, the setting stays as it was: preset \"ARIR\": unknown preset (see lumaband presets)",
        "lumaband: transitions \"bogus\" refused, the setting stays as it was: transitions: unknown value \"bogus\" "
        "(expected one of smooth, sharp, gradient)"},
       true},
      {"ffmpeg, an unknown input",
       with(ffmpeg_args, with({"frei0r=lumaband:ARRI|||y|0.8|slog9"}, raw_out)),
       {"lumaband: input \"slog9\" refused, the setting stays as it was: input: unknown value \"slog9\" (expected "
        "one of video, linear, logc3, slog3, slog3-cine, vlog, log3g10, clog2, clog3, pq, hlg)"},
       true},
      {"ffmpeg, a preset file that cannot be read",
       with(ffmpeg_args, with({"frei0r=lumaband:" + missing}, raw_out)),
       {"lumaband: preset \"" + missing + "\" refused, the setting stays as it was: " + missing +
        ": preset file not found"},
       true},
      {"ffmpeg, a width it pads",
       {FFMPEG_EXE, "-nostdin", "-hide_banner", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1998x8:rate=5",
        "-frames:v", "1", "-vf", "frei0r=lumaband", "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
       {"lumaband: a frame 1998 pixels wide is refused in ffmpeg's filter graph (ffmpeg, ffplay, mpv), which hands "
        "frei0r filters rows padded to a multiple of 16 pixels that frei0r cannot tell them of; pad the frame before "
        "the filter and crop it after: pad=2000:ih,frei0r=lumaband:...,crop=1998:ih:0:0"},
       false},
      {"melt",
       {MELT_EXE, "-quiet", "-profile", profile, "avformat:" + png, "out=2", "-filter", "frei0r.lumaband",
        "preset=Flanders", "measure=saturation-9", "-consumer", "avformat:" + out, "f=rawvideo", "pix_fmt=rgba",
        "vcodec=rawvideo", "an=1", "real_time=0", "terminate_on_pause=1"},
       {"lumaband: measure \"saturation-9\" refused, the setting stays as it was: measure: unknown value "
        "\"saturation-9\" (expected one of luminosity, saturation-1, saturation-2, stops, nits)"},
       true},
      // Stops on the video signal for two frames, then on S-Log3, melt setting the measure
      // before the input before every frame: said once, when the frames first pass through.
      {"melt, stops without scene light",
       {MELT_EXE, "-quiet", "-profile", profile, "avformat:" + png, "out=3", "-filter", "frei0r.lumaband",
        "preset=Stops", "measure=stops", "input=0=video;2=slog3", "-consumer", "avformat:" + out, "f=rawvideo",
        "pix_fmt=rgba", "vcodec=rawvideo", "an=1", "real_time=0", "terminate_on_pause=1"},
       {"lumaband: measure \"stops\" shows the picture as it is: the stops measure reads the scene light of a log or "
        "linear picture, which input video does not carry (input linear, logc3, slog3, slog3-cine, vlog, log3g10, "
        "clog2, clog3)"},
       true},
      {"GStreamer", {GST_PIPELINE_EXE, raw, SIZE, "2", out, "preset=ARIR"},
       {"lumaband: preset \"ARIR\" refused, the setting stays as it was: preset \"ARIR\": unknown preset (see "
        "lumaband presets)"},
       true},
  };
  setenv("GST_REGISTRY", file("gst-registry.bin").c_str(), 1);
#ifdef SANITIZER_RUNTIME
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // melt leaves its modules' memory for the exit
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [exit_code, shown] = run_on_terminal(c.args, out);
    EXPECT_EQ(notices(shown), c.said) << shown;
    if (c.frames) {
      EXPECT_EQ(exit_code, 0) << shown;
      EXPECT_FALSE(read_text(out).empty());
    } else {
      EXPECT_NE(exit_code, 0);
      EXPECT_EQ(read_text(out), "");
    }
    for (const std::string& line : c.said) EXPECT_NE(log_text().find(line.substr(10)), std::string::npos) << line;
  }
  unsetenv("GST_REGISTRY");
}

TEST_F(Frei0rTest, MeltFramesEqualTheCommands) {
  const MeltInput in = melt_input();
  const CommandResult decoded = melt_chart(in, 2, {"preset=Flanders", "transitions=gradient", "measure=saturation-2",
                                                   "scale=0", "transparency=0.5"});
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  expect_same_frames(decoded.out,
                     expected(in.raw, {"--preset", "Flanders", "--transitions", "gradient", "--measure", "saturation-2",
                                    "--scale", "off", "--transparency", "0.5"}),
                     "melt");
  // A log input, which MLT sets again before every frame: one change.
  const CommandResult log = melt_chart(in, 2, {"preset=ARRI", "input=slog3", "range=legal"});
  ASSERT_EQ(log.exit_code, 0) << log.err;
  expect_same_frames(log.out, expected(in.raw, {"--preset", "ARRI", "--input", "slog3"}), "melt, slog3");
  // Stops on the video signal leave the frames as they are; with S-Log3 from frame 2 on (MLT
  // setting the measure before the input) they are shown.
  const CommandResult stops = melt_chart(in, 4, {"preset=Stops", "measure=stops", "scale=0", "input=0=video;2=slog3"});
  ASSERT_EQ(stops.exit_code, 0) << stops.err;
  ASSERT_EQ(stops.out.size(), 4 * FRAME_BYTES);
  const std::string picture = read_text(in.one),
                    shown = expected(in.one, {"--preset", "Stops", "--scale", "off", "--input", "slog3"});
  expect_same_frames(stops.out.substr(0, 2 * FRAME_BYTES), picture + picture, "melt, stops on video");
  expect_same_frames(stops.out.substr(2 * FRAME_BYTES), shown + shown, "melt, stops on slog3");
  EXPECT_EQ(log_text().find("refused"), std::string::npos) << log_text();
}

TEST_F(Frei0rTest, GstreamerFramesEqualTheCommandsWhetherSetAtConstructionOrWhilePlaying) {
  struct Case {
    std::string what;
    std::vector<std::string> settings;  // as gst_pipeline takes them: "@2" changes before frame 2
    std::vector<std::string> before, after;  // the command's options for frames 0-1 and 2-3
  };
  const std::vector<std::string> arri{"--preset", "ARRI"};
  auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases{
      {"nothing given", {}, {}, {}},
      // GStreamer sets the other four to the defaults the filter reported: ARRI stays sharp.
      {"some at construction", {"preset=ARRI"}, arri, arri},
      {"all at construction",
       {"preset=Flanders", "transitions=gradient", "measure=saturation-2", "scale=false", "transparency=0.5"},
       {"--preset", "Flanders", "--transitions", "gradient", "--measure", "saturation-2", "--scale", "off",
        "--transparency", "0.5"},
       {"--preset", "Flanders", "--transitions", "gradient", "--measure", "saturation-2", "--scale", "off",
        "--transparency", "0.5"}},
      {"preset while playing", {"preset=ARRI", "@2", "preset=Flanders"}, arri, {"--preset", "Flanders"}},
      {"transitions while playing", {"preset=ARRI", "@2", "transitions=gradient"}, arri,
       with(arri, {"--transitions", "gradient"})},
      {"measure while playing", {"preset=ARRI", "@2", "measure=saturation-1"}, arri,
       with(arri, {"--measure", "saturation-1"})},
      {"input at construction, range while playing", {"preset=ARRI", "input=vlog", "@2", "range=full"},
       with(arri, {"--input", "vlog"}), with(arri, {"--input", "vlog", "--range", "full"})},
      // The input carries over to the start state's session made anew.
      {"input, then the preset Default while playing", {"preset=ARRI", "input=slog3", "@2", "preset=Default"},
       with(arri, {"--input", "slog3"}), {"--input", "slog3"}},
  };
  const std::string input = file("four.rgba");
  ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + SIZE + ":rate=5", "-frames:v", "4", "-f", "rawvideo",
                    "-pix_fmt", "rgba", input})
                .exit_code,
            0);
  // GStreamer's plug-in list, built once for this test's plug-in folder.
  setenv("GST_REGISTRY", file("gst-registry.bin").c_str(), 1);
#ifdef SANITIZER_RUNTIME
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // GStreamer keeps its registry until exit
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{GST_PIPELINE_EXE, input, SIZE, "4", file("gst.rgba")};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    // A crash in the filter ends the child (exit code 128 + signal), not this test.
    const CommandResult r = run_command(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string out = read_text(file("gst.rgba"));
    ASSERT_EQ(out.size(), 4 * FRAME_BYTES);
    expect_same_frames(out.substr(0, 2 * FRAME_BYTES), expected(input, c.before).substr(0, 2 * FRAME_BYTES),
                       c.what + ", frames 0-1");
    expect_same_frames(out.substr(2 * FRAME_BYTES), expected(input, c.after).substr(2 * FRAME_BYTES),
                       c.what + ", frames 2-3");
  }
  unsetenv("GST_REGISTRY");
  EXPECT_EQ(log_text().find("refused"), std::string::npos) << log_text();
}

TEST_F(Frei0rTest, FfmpegRefusesWidthsItPadsAndThePadAndCropRecipeEqualsTheCommand) {
  // ffmpeg pads the rows of widths that are no multiple of 16 pixels and frei0r cannot tell the
  // filter: it refuses them, and ffmpeg stops with an error, writing no frame. Padded to a
  // multiple of 16 before the filter and cropped after it, as the refusal says, each comes out
  // as the command's. 720 (a multiple of 16, not of 32) is taken as it is, scale strip included.
  struct Case {
    int width;
    bool refused;
  };
  for (const Case c : {Case{720, false}, Case{1080, true}, Case{1998, true}, Case{721, true}, Case{1, true},
                       Case{4100, true}}) {
    SCOPED_TRACE(c.width);
    const std::string size = std::to_string(c.width) + "x8", input = file("wide.rgba"), out = file("wide-expected.rgba");
    std::string frames(size_t(c.width) * 8 * 4 * 2, '\0');  // two frames of every byte value
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = char(i * 2654435761u >> 24);
    lmb_test::write_text(input, frames);
    auto through = [&](const std::string& filter) {
      return ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgba", "-s", size, "-r", "5", "-i", input, "-vf", filter, "-f",
                     "rawvideo", "-pix_fmt", "rgba", "-"});
    };
    auto command = [&](std::vector<std::string> options) {
      options.insert(options.begin(), {"apply", "--raw", size, input, out, "--preset", "ARRI"});
      EXPECT_EQ(lumaband(options).exit_code, 0);
      return read_text(out);
    };
    const CommandResult bare = through("frei0r=lumaband:ARRI");
    const std::string refusal = fmt::format("frei0r::construct {}x8: a frame {} pixels wide is refused in ffmpeg's",
                                            c.width, c.width);
    if (!c.refused) {
      ASSERT_EQ(bare.exit_code, 0) << bare.err;
      EXPECT_TRUE(bare.out == command({})) << "the filter's frames differ from the command's";
      EXPECT_EQ(log_text().find(refusal), std::string::npos) << log_text();
      continue;
    }
    EXPECT_NE(bare.exit_code, 0);
    EXPECT_EQ(bare.out, "") << "no frame written";
    EXPECT_EQ(bare.err.find("lumaband:"), std::string::npos) << "standard error is no terminal: " << bare.err;
    EXPECT_NE(log_text().find(refusal), std::string::npos) << log_text();

    const int padded = (c.width + 15) / 16 * 16;
    const CommandResult recipe =
        through(fmt::format("pad={}:ih,frei0r=lumaband:ARRI|||n,crop={}:ih:0:0", padded, c.width));
    ASSERT_EQ(recipe.exit_code, 0) << recipe.err;
    EXPECT_EQ(recipe.err, "");
    EXPECT_TRUE(recipe.out == command({"--scale", "off"})) << "the recipe's frames differ from the command's";
  }
}

// The checksums ffmpeg's showinfo prints for each frame, in order.
std::vector<std::string> frame_checksums(const std::string& showinfo_output) {
  static const std::regex checksum(R"(\] n: *\d+ .* checksum:([0-9A-F]+))");
  std::vector<std::string> sums;
  for (auto it = std::sregex_iterator(showinfo_output.begin(), showinfo_output.end(), checksum);
       it != std::sregex_iterator(); ++it)
    sums.push_back((*it)[1]);
  return sums;
}

TEST_F(Frei0rTest, FfplayShowsAClipThroughTheFilter) {
  // The README's live view on a short clip, under a virtual display; showinfo after the filter
  // tells what ffplay showed (every frame: a late one is shown, not dropped, on a busy machine).
  const std::string clip = file("clip.mkv"), raw = file("clip.rgba");
  ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + SIZE + ":rate=10", "-frames:v", "5", "-pix_fmt", "rgba",
                    "-c:v", "ffv1", clip})
                .exit_code,
            0);
  ASSERT_EQ(ffmpeg({"-i", clip, "-f", "rawvideo", "-pix_fmt", "rgba", raw}).exit_code, 0);
  const std::string expected_frames = file("expected-frames.rgba");
  lmb_test::write_text(expected_frames, expected(raw, {"--preset", "ARRI", "--transitions", "sharp"}));
  const CommandResult shown = ffmpeg({"-v", "info", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", SIZE, "-i",
                                      expected_frames, "-vf", "showinfo", "-f", "null", "-"});
  const std::vector<std::string> wanted = frame_checksums(shown.err);
  ASSERT_EQ(wanted.size(), 5u) << shown.err;

  setenv("SDL_AUDIODRIVER", "dummy", 1);
#ifdef SANITIZER_RUNTIME
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // SDL and the X server keep their memory until exit
#endif
  const CommandResult r = run_command({XVFB_RUN_EXE, "-a", "-s", "-screen 0 640x480x24", FFPLAY_EXE, "-hide_banner",
                                       "-nostats", "-autoexit", "-an", "-noframedrop", "-v", "info", "-vf",
                                       "frei0r=lumaband:ARRI|sharp,showinfo", clip});
  unsetenv("SDL_AUDIODRIVER");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(frame_checksums(r.err), wanted) << r.err;
  EXPECT_EQ(r.out, "");
}

// The module loaded into this process, as a frei0r host loads it, with its nine entry points
// looked up once (null where one is missing).
class Module {
 public:
  Module() : m_handle(dlopen(FREI0R_DIR "/lumaband.so", RTLD_NOW | RTLD_LOCAL)) {
    EXPECT_TRUE(m_handle) << dlerror();
  }
  ~Module() {
    if (m_handle) dlclose(m_handle);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  bool exports(const char* name) const { return m_handle && dlsym(m_handle, name); }
  bool complete() const {
    return init && info && param_info && construct && destruct && set && get && update && deinit;
  }

 private:
  template <typename F>
  F* lookup(const char* name) const {
    void* f = m_handle ? dlsym(m_handle, name) : nullptr;
    EXPECT_TRUE(f) << name;
    return reinterpret_cast<F*>(f);
  }
  void* m_handle;

 public:
  decltype(&f0r_init) const init = lookup<decltype(f0r_init)>("f0r_init");
  decltype(&f0r_get_plugin_info) const info = lookup<decltype(f0r_get_plugin_info)>("f0r_get_plugin_info");
  decltype(&f0r_get_param_info) const param_info = lookup<decltype(f0r_get_param_info)>("f0r_get_param_info");
  decltype(&f0r_construct) const construct = lookup<decltype(f0r_construct)>("f0r_construct");
  decltype(&f0r_destruct) const destruct = lookup<decltype(f0r_destruct)>("f0r_destruct");
  decltype(&f0r_set_param_value) const set = lookup<decltype(f0r_set_param_value)>("f0r_set_param_value");
  decltype(&f0r_get_param_value) const get = lookup<decltype(f0r_get_param_value)>("f0r_get_param_value");
  decltype(&f0r_update) const update = lookup<decltype(f0r_update)>("f0r_update");
  decltype(&f0r_deinit) const deinit = lookup<decltype(f0r_deinit)>("f0r_deinit");
};

TEST_F(Frei0rTest, ModuleDescribesItselfAndInstancesRunOnSeveralThreadsAtOnce) {
  Module module;
  ASSERT_TRUE(module.complete());
  ASSERT_EQ(module.init(), 1);
  // Only the frei0r entry points are exported, not the effect's own.
  EXPECT_FALSE(module.exports("EntryPointFunc"));

  f0r_plugin_info_t plugin{};
  module.info(&plugin);
  EXPECT_EQ(plugin.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(plugin.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(plugin.frei0r_version, FREI0R_MAJOR_VERSION);
  EXPECT_EQ(plugin.major_version * 100 + plugin.minor_version, 376);
  // The encoding's settings come after the older five: ffmpeg's positional settings keep their places.
  ASSERT_EQ(plugin.num_params, 10);
  const std::vector<std::pair<std::string, int>> params{
      {"preset", F0R_PARAM_STRING}, {"transitions", F0R_PARAM_STRING}, {"measure", F0R_PARAM_STRING},
      {"scale", F0R_PARAM_BOOL},    {"transparency", F0R_PARAM_DOUBLE}, {"input", F0R_PARAM_STRING},
      {"lut", F0R_PARAM_STRING},    {"range", F0R_PARAM_STRING},        {"colorspace", F0R_PARAM_STRING},
      {"view", F0R_PARAM_STRING}};
  for (int i = 0; i < 10; ++i) {
    f0r_param_info_t p{};
    module.param_info(&p, i);
    EXPECT_EQ(p.name, params[size_t(i)].first);
    EXPECT_EQ(p.type, params[size_t(i)].second) << p.name;
  }

  // Frames of every byte value, alpha included.
  constexpr unsigned w = 64, h = 48;
  std::vector<uint32_t> input(w * h);
  for (size_t i = 0; i < input.size(); ++i) input[i] = uint32_t(i * 2654435761u);
  auto text = [&](f0r_instance_t inst, int index, const char* value) {
    f0r_param_string s = const_cast<char*>(value);
    module.set(inst, &s, index);
  };
  auto number = [&](f0r_instance_t inst, int index, double value) { module.set(inst, &value, index); };
  // Two settings an instance switches between; each change is a user change as in the command.
  auto setting = [&](f0r_instance_t inst, int which) {
    text(inst, 0, which ? "Flanders" : "ARRI");
    text(inst, 1, which ? "gradient" : "sharp");
    text(inst, 2, which ? "saturation-2" : "luminosity");
    number(inst, 4, which ? 0.5 : 1.0);
  };
  std::vector<uint32_t> wanted[2];
  for (int which : {0, 1}) {
    f0r_instance_t inst = module.construct(w, h);
    ASSERT_TRUE(inst);
    setting(inst, which);
    wanted[which].resize(input.size());
    module.update(inst, 0.0, input.data(), wanted[which].data());
    module.destruct(inst);
  }
  ASSERT_NE(wanted[0], wanted[1]);

  // The values read back are the effect's, and a refused value changes nothing.
  f0r_instance_t inst = module.construct(w, h);
  setting(inst, 1);
  text(inst, 1, "bogus");
  number(inst, 4, 2.0);
  f0r_param_string s = nullptr;
  module.get(inst, &s, 1);
  EXPECT_STREQ(s, "gradient");
  module.get(inst, &s, 0);
  EXPECT_STREQ(s, "Flanders");
  double d = 0;
  module.get(inst, &d, 4);
  EXPECT_EQ(d, 0.5);
  std::vector<uint32_t> out(input.size());
  module.update(inst, 0.0, input.data(), out.data());
  EXPECT_EQ(out, wanted[1]);
  module.destruct(inst);

  // Instances on four threads, each switching between the settings and rendering.
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      f0r_instance_t mine = module.construct(w, h);
      std::vector<uint32_t> frame(input.size());
      for (int round = 0; round < 12; ++round) {
        const int which = (round + t) % 2;
        setting(mine, which);
        module.update(mine, round, input.data(), frame.data());
        if (frame != wanted[which]) ++mismatches[size_t(t)];
      }
      module.destruct(mine);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
  module.deinit();
}

// Kdenlive's description of the filter, as installed: read into the test as MLT would be
// driven from it.
struct Described {
  std::string name, type, fallback;  // fallback: the default as the filter receives it
  std::vector<std::string> values;   // every value the panel can hand the filter (slider: ends and default)
};
std::vector<Described> kdenlive_description() {
  boost::property_tree::ptree doc;
  boost::property_tree::read_xml(KDENLIVE_DESCRIPTION, doc);
  std::vector<Described> params;
  const auto& effect = doc.get_child("effect");
  EXPECT_EQ(effect.get<std::string>("<xmlattr>.tag"), "frei0r.lumaband");
  EXPECT_EQ(effect.get<std::string>("name"), "Lumaband");
  for (const auto& [key, p] : effect) {
    if (key != "parameter") continue;
    Described d{p.get<std::string>("<xmlattr>.name"), p.get<std::string>("<xmlattr>.type"),
                p.get<std::string>("<xmlattr>.default"), {}};
    if (d.type == "list") {
      boost::split(d.values, p.get<std::string>("<xmlattr>.paramlist"), boost::is_any_of(";"));
      if (auto display = p.get_optional<std::string>("paramlistdisplay")) {
        std::vector<std::string> labels;
        boost::split(labels, *display, boost::is_any_of(","));
        EXPECT_EQ(labels.size(), d.values.size()) << d.name << ": a label for each value";
      }
    } else if (d.type == "keywords") {
      // Kdenlive's text field always has a keyword menu; without keywords and their labels it
      // offers "<select a keyword>" and "(I18N_EMPTY_MESSAGE)".
      std::vector<std::string> keywords, labels;
      boost::split(keywords, p.get<std::string>("<xmlattr>.paramlist", ""), boost::is_any_of(";"));
      boost::split(labels, p.get<std::string>("paramlistdisplay", ""), boost::is_any_of(","));
      EXPECT_EQ(labels.size(), keywords.size()) << d.name << ": a label for each keyword";
      for (const auto& k : keywords) EXPECT_FALSE(k.empty()) << d.name << ": an empty keyword";
      for (const auto& l : labels) EXPECT_FALSE(l.empty()) << d.name << ": an empty label";
    } else if (d.type == "bool") {
      d.values = {"0", "1"};
    } else if (d.type == "constant") {
      // Kdenlive shows values times `factor`, and takes the default in the filter's own units.
      const double factor = p.get<double>("<xmlattr>.factor", 1.0);
      d.values = {fmt::format("{}", p.get<double>("<xmlattr>.min") / factor), d.fallback,
                  fmt::format("{}", p.get<double>("<xmlattr>.max") / factor)};
    }
    params.push_back(d);
  }
  return params;
}

TEST_F(Frei0rTest, KdenliveDescriptionMatchesTheFilterAndEveryValueItListsRendersAsTheCommand) {
  const std::vector<Described> described = kdenlive_description();
  // Every filter parameter is described, by its name and with a matching type.
  Module module;
  ASSERT_TRUE(module.complete());
  ASSERT_EQ(described.size(), 10u);
  // The defaults are the ones the filter reports, but for the transparency: the panel shows
  // 80 %, and the filter gets what the panel shows.
  f0r_instance_t inst = module.construct(W, H);
  ASSERT_TRUE(inst);
  for (int i : {0, 1, 2, 5, 6, 7, 8, 9}) {
    f0r_param_string text = nullptr;
    module.get(inst, &text, i);
    EXPECT_EQ(described[size_t(i)].fallback, text) << described[size_t(i)].name;
  }
  double scale = -1;
  module.get(inst, &scale, 3);
  EXPECT_EQ(std::stod(described[3].fallback), scale);
  EXPECT_EQ(described[4].fallback, "0.8");
  module.destruct(inst);
  // A file ("url") and free texts ("keywords") are strings too.
  const std::map<std::string, int> types{{"list", F0R_PARAM_STRING},     {"bool", F0R_PARAM_BOOL},
                                         {"constant", F0R_PARAM_DOUBLE}, {"url", F0R_PARAM_STRING},
                                         {"keywords", F0R_PARAM_STRING}};
  for (int i = 0; i < 10; ++i) {
    f0r_param_info_t info{};
    module.param_info(&info, i);
    SCOPED_TRACE(info.name);
    EXPECT_EQ(described[size_t(i)].name, info.name);
    ASSERT_TRUE(types.count(described[size_t(i)].type));
    EXPECT_EQ(types.at(described[size_t(i)].type), info.type);
  }
  // The start state, every built-in preset, then the shipped ones, as the command lists them.
  const lmb_test::PresetListing listed = lmb_test::preset_listing(lumaband({"presets"}).out);
  ASSERT_EQ(listed.built_in.size(), 16u);
  ASSERT_FALSE(listed.shipped.empty());
  std::vector<std::string> presets{"Default"};
  presets.insert(presets.end(), listed.built_in.begin(), listed.built_in.end());
  presets.insert(presets.end(), listed.shipped.begin(), listed.shipped.end());
  EXPECT_EQ(described[0].values, presets);
  EXPECT_EQ(described[2].values,
            (std::vector<std::string>{"", "luminosity", "saturation-1", "saturation-2", "stops", "nits"}));
  // Every encoding the command takes, the video signal first; both ranges.
  EXPECT_EQ(described[5].values, (std::vector<std::string>{"video", "linear", "logc3", "slog3", "slog3-cine", "vlog",
                                                           "log3g10", "clog2", "clog3", "pq", "hlg"}));
  EXPECT_EQ(described[7].values, (std::vector<std::string>{"legal", "full"}));

  // One clip entry per listed value, the other parameters at their described defaults, as
  // Kdenlive 22.12 saves a timeline clip's effect (inside the clip's entry, every parameter
  // written): one melt run renders every case.
  struct Case {
    std::string param, value;
  };
  std::vector<Case> cases;
  for (const Described& d : described)
    for (const std::string& v : d.values) cases.push_back({d.name, v});
  const auto [raw, png, one, profile] = melt_input();
  const std::string mlt = file("cases.mlt"), nut = file("cases.nut");
  const std::string producers = fmt::format("<producer id=\"producer0\"><property name=\"resource\">{}</property>"
                                            "<property name=\"mlt_service\">avformat</property></producer>\n",
                                            png);
  std::string entries;
  for (size_t c = 0; c < cases.size(); ++c) {
    entries += fmt::format("<entry producer=\"producer0\" in=\"0\" out=\"0\"><filter id=\"filter{}\">"
                           "<property name=\"version\">3.76</property>"
                           "<property name=\"mlt_service\">frei0r.lumaband</property>"
                           "<property name=\"kdenlive_id\">frei0r.lumaband</property>",
                           c);
    for (const Described& d : described)
      entries += fmt::format("<property name=\"{}\">{}</property>", d.name,
                             d.name == cases[c].param ? cases[c].value : d.fallback);
    entries += "</filter></entry>\n";
  }
  lmb_test::write_text(mlt, "<mlt>\n" + producers + "<playlist id=\"cases\">" + entries + "</playlist>\n</mlt>\n");
  const CommandResult decoded = melt_frames({"-profile", profile, mlt, "-consumer", "avformat:" + nut}, nut);
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  ASSERT_EQ(decoded.out.size(), cases.size() * FRAME_BYTES);
  for (size_t c = 0; c < cases.size(); ++c) {
    const Case& k = cases[c];
    SCOPED_TRACE(k.param + " = \"" + k.value + "\"");
    // The command with that one option and the panel's transparency; "" (as the preset) and
    // "Default" (the start state) are the command without the option.
    std::vector<std::string> options;
    if (!k.value.empty() && k.value != "Default")
      options = {"--" + k.param, k.param == "scale" ? (k.value == "1" ? "on" : "off") : k.value};
    // A shipped preset is a document bringing its own transparency, which the panel then shows.
    const bool shipped = k.param == "preset" && std::count(listed.shipped.begin(), listed.shipped.end(), k.value);
    if (k.param != "transparency" && !shipped) options.insert(options.end(), {"--transparency", described[4].fallback});
    // The stops measure (the shipped stop presets' too) on the video signal, the default
    // input, which the command refuses: the picture as it is.
    const bool stops =
        (k.param == "measure" && k.value == "stops") ||
        (shipped && lmb::shipped_preset(k.value)->text.find("\"saturation\" : 3") != std::string_view::npos);
    expect_same_frames(decoded.out.substr(c * FRAME_BYTES, FRAME_BYTES), stops ? read_text(one) : expected(one, options),
                       k.param + "=" + k.value);
  }
  EXPECT_EQ(log_text().find("refused"), std::string::npos) << log_text();
}

TEST_F(Frei0rTest, SettingsChangedInOneRunningMeltFilterShowWhatThePanelShows) {
  // Kdenlive changes a running filter's parameters: a pick, then "As the preset" ("") puts the
  // preset's own style back at once, and "Default" the start state. Animated properties change
  // them between frames of one melt filter, as Kdenlive's list does between renders.
  const MeltInput in = melt_input();
  const CommandResult decoded = melt_chart(in, 6, {"preset=0=R3D;4=Default", "transitions=0=gradient;2=",
                                                   "measure=0=saturation-1;4=", "scale=1", "transparency=0.8"});
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  ASSERT_EQ(decoded.out.size(), 6 * FRAME_BYTES);
  struct Case {
    std::string what;
    std::vector<std::string> options;  // the command's, for two frames
  };
  const std::vector<Case> cases{
      {"R3D picked with gradient and saturation I",
       {"--preset", "R3D", "--transitions", "gradient", "--measure", "saturation-1", "--transparency", "0.8"}},
      {"transitions back to R3D's own", {"--preset", "R3D", "--measure", "saturation-1", "--transparency", "0.8"}},
      {"the start state, the measure as the preset", {"--transparency", "0.8"}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(cases[c].what);
    const std::string wanted = expected(in.one, cases[c].options);
    expect_same_frames(decoded.out.substr(2 * c * FRAME_BYTES, 2 * FRAME_BYTES), wanted + wanted, cases[c].what);
  }
  EXPECT_EQ(log_text().find("refused"), std::string::npos) << log_text();
}

// A QML file's text, with the delimiters checked: every bracket closed in order outside
// strings and comments (what a parser would first stumble on in a hand-written file).
std::string checked_qml(const std::string& path) {
  const std::string text = read_text(path);
  std::string open;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c == '\'' || c == '"') {
      const size_t end = text.find(c, i + 1);
      EXPECT_NE(end, std::string::npos) << path << ": a string is not closed";
      if (end == std::string::npos || text.find('\n', i) < end) {
        ADD_FAILURE() << path << ": a string runs past its line, at byte " << i;
        break;
      }
      i = end;
    } else if (c == '(' || c == '[' || c == '{') {
      open.push_back(c);
    } else if (c == ')' || c == ']' || c == '}') {
      const char wanted = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (open.empty() || open.back() != wanted) {
        ADD_FAILURE() << path << ": '" << c << "' closes nothing open, at byte " << i;
        return text;
      }
      open.pop_back();
    }
  }
  EXPECT_EQ(open, "") << path << ": left open";
  return text;
}

// The quoted texts of the QML list property `name` ("property var name: [...]").
std::vector<std::string> qml_list(const std::string& qml, const std::string& name) {
  std::smatch list;
  if (!std::regex_search(qml, list, std::regex("property var " + name + R"(: \[([^\]]*)\])"))) return {};
  std::vector<std::string> values;
  const std::string items = list[1];
  static const std::regex quoted("'([^']*)'");
  for (auto it = std::sregex_iterator(items.begin(), items.end(), quoted); it != std::sregex_iterator(); ++it)
    values.push_back((*it)[1]);
  return values;
}

TEST_F(Frei0rTest, ShotcutsPanelSetsTheFiltersParametersAndAShotcutProjectRendersAsTheCommand) {
  const std::string meta = checked_qml(SHOTCUT_FILTER_DIR "/meta.qml"), ui = checked_qml(SHOTCUT_FILTER_DIR "/ui.qml");
  for (const char* line : {"type: Metadata.Filter", "name: qsTr(\"Lumaband\")", "mlt_service: 'frei0r.lumaband'",
                           "qml: 'ui.qml'"})
    EXPECT_NE(meta.find(line), std::string::npos) << line;

  // The panel sets the filter's parameters by name, each of them, and lists the values
  // Kdenlive's description lists, which that test renders one by one.
  Module module;
  ASSERT_TRUE(module.complete());
  std::set<std::string> names, set;
  for (int i = 0; i < 10; ++i) {
    f0r_param_info_t info{};
    module.param_info(&info, i);
    names.insert(info.name);
  }
  static const std::regex access(R"(filter\.(set|get|getDouble)\('([^']+)')");
  for (auto it = std::sregex_iterator(ui.begin(), ui.end(), access); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(names.count((*it)[2])) << (*it)[2] << " is no parameter of the filter";
    if ((*it)[1] == "set") set.insert((*it)[2]);
  }
  EXPECT_EQ(set, names);
  std::map<std::string, std::vector<std::string>> kdenlive;
  for (const Described& d : kdenlive_description()) kdenlive[d.name] = d.values;
  // Each list is what its menu sets. Lists named after the parameters would be shadowed
  // inside the menus by QtQuick's own Item.transitions (Shotcut then sent "0 0 0 0 1").
  struct List {
    std::string param, values, labels;
  };
  for (const List& l : {List{"preset", "presetValues", ""}, List{"transitions", "transitionValues", "transitionLabels"},
                        List{"measure", "measureValues", "measureLabels"}, List{"input", "inputValues", "inputLabels"},
                        List{"range", "rangeValues", "rangeLabels"}}) {
    SCOPED_TRACE(l.param);
    EXPECT_EQ(qml_list(ui, l.values), kdenlive[l.param]);
    if (!l.labels.empty()) {
      EXPECT_EQ(qml_list(ui, l.labels).size(), kdenlive[l.param].size()) << "a label each";
    }
    EXPECT_NE(ui.find("filter.set('" + l.param + "', " + l.values + "[currentIndex])"), std::string::npos);
  }
  // The LUT file is picked in a file dialog, as Shotcut's own LUT filter picks its file, with
  // the extensions Kdenlive's file chooser offers; the path typed in stays possible.
  const size_t dialog = ui.find("FileDialog {");
  ASSERT_NE(dialog, std::string::npos) << "no file dialog for the LUT";
  const std::string block = ui.substr(dialog, ui.find("\n    }\n", dialog) - dialog);
  std::smatch filter;
  const std::string description = read_text(KDENLIVE_DESCRIPTION);
  ASSERT_TRUE(std::regex_search(description, filter, std::regex(R"(name="lut"[^>]*filter="[^"(]*\(([^)]*)\))")));
  std::vector<std::string> extensions;
  const std::string listed = filter[1];
  boost::split(extensions, listed, boost::is_any_of(" "));
  ASSERT_GT(extensions.size(), 1u);
  for (const std::string& extension : extensions) EXPECT_NE(block.find(extension), std::string::npos) << extension;
  EXPECT_NE(block.find("filter.set('lut', lutFile.filePath)"), std::string::npos) << block;
  EXPECT_NE(ui.find("onClicked: lutDialog.open()"), std::string::npos);
  EXPECT_NE(ui.find("onEditingFinished: filter.set('lut', text)"), std::string::npos);

  // A project as Shotcut 22.12 saves it: each clip a <chain> holding its filters, the tracks
  // in a tractor over a black background. Two clips: a new filter as the panel sets it, and
  // one with the user's picks.
  const auto [raw, png, one, profile] = melt_input();
  const std::string mlt = file("shotcut.mlt"), nut = file("shotcut.nut");
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> filter;  // the parameters as the panel stores them
    std::vector<std::string> options;                         // the command's
  };
  const std::vector<Case> cases{
      {"a new filter",
       {{"preset", "Default"}, {"transitions", ""}, {"measure", ""}, {"scale", "1"}, {"transparency", "0.8"},
        {"input", "video"}, {"lut", ""}, {"range", "legal"}, {"colorspace", ""}, {"view", ""}},
       {"--transparency", "0.8"}},
      {"the user's picks",
       {{"preset", "ARRI"}, {"transitions", ""}, {"measure", "saturation-1"}, {"scale", "0"}, {"transparency", "0.5"},
        {"input", "vlog"}, {"lut", ""}, {"range", "full"}, {"colorspace", ""}, {"view", ""}},
       {"--preset", "ARRI", "--measure", "saturation-1", "--scale", "off", "--transparency", "0.5", "--input", "vlog",
        "--range", "full"}},
  };
  std::string chains, entries;
  for (size_t c = 0; c < cases.size(); ++c) {
    chains += fmt::format(
        "  <chain id=\"chain{0}\" out=\"00:00:00.200\">\n"
        "    <property name=\"length\">00:00:00.400</property>\n    <property name=\"eof\">pause</property>\n"
        "    <property name=\"resource\">{1}</property>\n"
        "    <property name=\"mlt_service\">avformat-novalidate</property>\n"
        "    <property name=\"seekable\">1</property>\n    <property name=\"shotcut:caption\">chart8.png</property>\n"
        "    <filter id=\"filter{0}\" out=\"00:00:00.200\">\n"
        "      <property name=\"mlt_service\">frei0r.lumaband</property>\n"
        "      <property name=\"shotcut:filter\">lumaband</property>\n",
        c, png);
    for (const auto& [name, value] : cases[c].filter)
      chains += fmt::format("      <property name=\"{}\">{}</property>\n", name, value);
    chains += "    </filter>\n  </chain>\n";
    entries += fmt::format("    <entry producer=\"chain{}\" in=\"00:00:00.000\" out=\"00:00:00.200\"/>\n", c);
  }
  lmb_test::write_text(
      mlt, fmt::format(
               "<?xml version=\"1.0\" standalone=\"no\"?>\n"
               "<mlt LC_NUMERIC=\"C\" version=\"7.12.0\" title=\"Shotcut version 22.12.21\" producer=\"main_bin\">\n"
               "  <profile description=\"test\" width=\"{0}\" height=\"{1}\" progressive=\"1\" sample_aspect_num=\"1\" "
               "sample_aspect_den=\"1\" display_aspect_num=\"16\" display_aspect_den=\"9\" frame_rate_num=\"5\" "
               "frame_rate_den=\"1\" colorspace=\"709\"/>\n"
               "  <playlist id=\"main_bin\">\n    <property name=\"xml_retain\">1</property>\n  </playlist>\n"
               "  <producer id=\"black\" in=\"00:00:00.000\" out=\"00:00:00.600\">\n"
               "    <property name=\"length\">00:00:00.800</property>\n    <property name=\"eof\">pause</property>\n"
               "    <property name=\"resource\">0</property>\n    <property name=\"aspect_ratio\">1</property>\n"
               "    <property name=\"mlt_service\">color</property>\n"
               "    <property name=\"mlt_image_format\">rgba</property>\n"
               "    <property name=\"set.test_audio\">0</property>\n  </producer>\n"
               "  <playlist id=\"background\">\n"
               "    <entry producer=\"black\" in=\"00:00:00.000\" out=\"00:00:00.600\"/>\n  </playlist>\n"
               "{2}"
               "  <playlist id=\"playlist0\">\n    <property name=\"shotcut:video\">1</property>\n"
               "    <property name=\"shotcut:name\">V1</property>\n{3}  </playlist>\n"
               "  <tractor id=\"tractor0\" title=\"Shotcut version 22.12.21\" in=\"00:00:00.000\" out=\"00:00:00.600\">\n"
               "    <property name=\"shotcut\">1</property>\n"
               "    <track producer=\"background\"/>\n    <track producer=\"playlist0\"/>\n"
               "    <transition id=\"transition0\">\n      <property name=\"a_track\">0</property>\n"
               "      <property name=\"b_track\">1</property>\n      <property name=\"mlt_service\">mix</property>\n"
               "      <property name=\"always_active\">1</property>\n      <property name=\"sum\">1</property>\n"
               "    </transition>\n"
               "    <transition id=\"transition1\">\n      <property name=\"a_track\">0</property>\n"
               "      <property name=\"b_track\">1</property>\n      <property name=\"version\">0.9</property>\n"
               "      <property name=\"mlt_service\">frei0r.cairoblend</property>\n"
               "      <property name=\"threads\">0</property>\n      <property name=\"disable\">1</property>\n"
               "    </transition>\n  </tractor>\n</mlt>\n",
               W, H, chains, entries));
  // As the README says: the project's own profile, the frames to a file.
  const CommandResult decoded = melt_frames({mlt, "-consumer", "avformat:" + nut}, nut);
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  ASSERT_EQ(decoded.out.size(), 2 * cases.size() * FRAME_BYTES);
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(cases[c].what);
    const std::string wanted = expected(one, cases[c].options);
    expect_same_frames(decoded.out.substr(2 * c * FRAME_BYTES, 2 * FRAME_BYTES), wanted + wanted, cases[c].what);
  }
  EXPECT_EQ(log_text().find("refused"), std::string::npos) << log_text();
}

TEST_F(Frei0rTest, StringParametersArriveInEitherFormAndNothingAHostPassesCrashesIt) {
  Module module;
  ASSERT_TRUE(module.complete());

  // Two pages, the second unreadable: texts that end right before it, and pointers into it.
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  auto* pages = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  char* const unreadable = pages + page;
  auto at_page_end = [&](const char* text) {
    char* p = unreadable - std::strlen(text) - 1;
    std::strcpy(p, text);
    return p;
  };

  f0r_instance_t inst = module.construct(64, 48);
  ASSERT_TRUE(inst);
  auto preset = [&] {
    f0r_param_string s = nullptr;
    module.get(inst, &s, 0);
    return std::string(s ? s : "(null)");
  };
  // Each row sets the preset through `param`, then the preset reads back as `wanted`.
  struct Case {
    std::string what;
    void* param;
    std::string wanted;
  };
  char flanders[] = "Flanders";
  f0r_param_string to_flanders = flanders;
  char* short_text = at_page_end("ARRI");
  f0r_param_string to_short = short_text;
  f0r_param_string to_unreadable = unreadable;
  f0r_param_string no_text = nullptr;
  char zacuto[] = "Zacuto";
  char control[] = "R3D\x01";
  const std::vector<Case> cases{
      {"pointer to the text pointer", &to_flanders, "Flanders"},
      {"the text pointer itself", zacuto, "Zacuto"},
      {"a short text before an unreadable page", short_text, "ARRI"},
      {"a pointer to a short text before an unreadable page", &to_short, "ARRI"},
      {"a pointer to unreadable memory", &to_unreadable, "ARRI"},
      {"unreadable memory", unreadable, "ARRI"},
      {"a pointer to no text", &no_text, "ARRI"},
      {"NULL", nullptr, "ARRI"},
      {"a small number as an address", reinterpret_cast<void*>(uintptr_t(8)), "ARRI"},
      {"a non-canonical address", reinterpret_cast<void*>(uintptr_t(0x4141414141414141u)), "ARRI"},
      {"text with a control character", control, "ARRI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    module.set(inst, c.param, 0);
    EXPECT_EQ(preset(), c.wanted);
  }
  // Numbers and switches behind unreadable addresses change nothing either.
  double transparency = 0;
  module.get(inst, &transparency, 4);
  for (void* bad : {static_cast<void*>(unreadable), reinterpret_cast<void*>(uintptr_t(8))}) {
    module.set(inst, bad, 3);
    module.set(inst, bad, 4);
  }
  double now = -1;
  module.get(inst, &now, 4);
  EXPECT_EQ(now, transparency);
  module.set(inst, &transparency, 99);
  module.destruct(inst);
  munmap(pages, 2 * page);
}

// The frei0r parameter 0.8, which Kdenlive's and Shotcut's panels store for the 80 % they show
// at the start, is the start state's transparency: the same bytes as the filter left alone and
// as the command without --transparency; the filter reports 0.8 as the start value.
TEST_F(Frei0rTest, TransparencyPointEightIsTheStartState) {
  Module module;
  ASSERT_TRUE(module.complete());
  const std::string input = pattern_frames();
  const std::string first = read_text(input).substr(0, FRAME_BYTES);
  auto render = [&](std::optional<double> transparency) {
    f0r_instance_t inst = module.construct(W, H);
    EXPECT_TRUE(inst);
    if (!inst) return std::string();
    double reported = -1;
    module.get(inst, &reported, 4);
    EXPECT_EQ(reported, 0.8);
    if (transparency) module.set(inst, &*transparency, 4);
    std::string out(FRAME_BYTES, '\0');
    module.update(inst, 0.0, reinterpret_cast<const uint32_t*>(first.data()), reinterpret_cast<uint32_t*>(out.data()));
    module.destruct(inst);
    return out;
  };
  const std::string start = expected(input, {}).substr(0, FRAME_BYTES);
  expect_same_frames(render(std::nullopt), start, "the filter left alone");
  expect_same_frames(render(0.8), start, "transparency 0.8");
}

TEST_F(Frei0rTest, ReportedDefaultsSetBackChangeNothing) {
  Module module;
  ASSERT_TRUE(module.complete());
  const std::string input = pattern_frames();
  const std::string first = read_text(input).substr(0, FRAME_BYTES);
  auto render = [&](f0r_instance_t inst) {
    std::string out(FRAME_BYTES, '\0');
    module.update(inst, 0.0, reinterpret_cast<const uint32_t*>(first.data()), reinterpret_cast<uint32_t*>(out.data()));
    return out;
  };

  // What a host reads from one instance as the defaults: "" ("as the preset") for the styles.
  f0r_instance_t probe = module.construct(W, H);
  ASSERT_TRUE(probe);
  f0r_param_string texts[10]{};
  double scale = -1, transparency = -1;
  for (int i : {0, 1, 2, 5, 6, 7, 8, 9}) module.get(probe, &texts[i], i);
  module.get(probe, &scale, 3);
  module.get(probe, &transparency, 4);
  EXPECT_STREQ(texts[1], "");
  EXPECT_STREQ(texts[2], "");
  // The encoding: the video signal, read as legal range, nothing else given.
  EXPECT_STREQ(texts[5], "video");
  EXPECT_STREQ(texts[6], "");
  EXPECT_STREQ(texts[7], "legal");
  EXPECT_STREQ(texts[8], "");
  EXPECT_STREQ(texts[9], "");
  std::vector<std::string> defaults;
  for (int i = 0; i < 10; ++i) defaults.push_back(texts[i] ? texts[i] : "");
  module.destruct(probe);

  // The next instance gets the user's preset, then every other parameter at its default.
  f0r_instance_t inst = module.construct(W, H);
  char arri[] = "ARRI";
  f0r_param_string preset = arri;
  module.set(inst, &preset, 0);
  for (int i : {1, 2, 5, 6, 7, 8, 9}) {
    f0r_param_string text = const_cast<char*>(defaults[size_t(i)].c_str());
    module.set(inst, &text, i);
  }
  module.set(inst, &scale, 3);
  module.set(inst, &transparency, 4);
  expect_same_frames(render(inst), expected(input, {"--preset", "ARRI"}).substr(0, FRAME_BYTES), "ARRI and defaults");
  // A pick is reported back, and the picked value set again is no change.
  char sharp[] = "gradient";
  f0r_param_string pick = sharp;
  module.set(inst, &pick, 1);
  f0r_param_string now = nullptr;
  module.get(inst, &now, 1);
  EXPECT_STREQ(now, "gradient");
  module.destruct(inst);
}

TEST_F(Frei0rTest, FramesOfWidthsWhoseRowsAreNotAlignedEqualTheCommands) {
  // Widths that are no multiple of 8 pixels end each row, or the frame, with pixels past the
  // wide variant's blocks; 723 draws the scale, whose pixels are redrawn after the overlay from
  // the source, which an update in place has already overwritten.
  Module module;
  ASSERT_TRUE(module.complete());
  for (const unsigned width : {125u, 126u, 130u, 723u}) {
    SCOPED_TRACE(width);
    const unsigned height = 60;
    const std::string size = std::to_string(width) + "x" + std::to_string(height), in = file("odd.rgba"),
                      out = file("odd-expected.rgba");
    std::string frame(size_t(width) * height * 4, '\0');
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = char(i * 2654435761u >> 24);
    lmb_test::write_text(in, frame);
    ASSERT_EQ(lumaband({"apply", "--raw", size, in, out}).exit_code, 0);
    f0r_instance_t inst = module.construct(width, height);
    ASSERT_TRUE(inst);
    std::string got(frame.size(), '\0');
    module.update(inst, 0.0, reinterpret_cast<const uint32_t*>(frame.data()), reinterpret_cast<uint32_t*>(got.data()));
    EXPECT_TRUE(got == read_text(out));
    // A host may hand one buffer as both input and output.
    module.update(inst, 0.0, reinterpret_cast<const uint32_t*>(frame.data()), reinterpret_cast<uint32_t*>(frame.data()));
    EXPECT_TRUE(frame == read_text(out)) << "in place";
    module.destruct(inst);
  }
}

// The filter's parameter names, in order.
const std::vector<std::string> HOST_NAMES{"preset", "transitions", "measure", "scale", "transparency",
                                          "input", "lut", "range", "colorspace", "view"};

// A frame of W × H pixels of one grey.
std::string grey_frame(int value) {
  std::string frame;
  for (size_t i = 0; i < size_t(W) * H; ++i) frame += {char(value), char(value), char(value), char(255)};
  return frame;
}

// True when every pixel of `frame` is `pixel`.
bool all_pixels(const std::string& frame, const std::string& pixel) {
  if (frame.empty() || frame.size() % 4) return false;
  for (size_t i = 0; i < frame.size(); i += 4)
    if (frame.compare(i, 4, pixel) != 0) return false;
  return true;
}

TEST_F(Frei0rTest, GreyCardsOfEveryLogInputLandInTheArriGreenBandInFfmpeg) {
  // The makers' published 10-bit code values of an 18 % grey card; the ARRI preset colours
  // 38-42 % green. A video host hands code values expanded from legal range (the default), an
  // image sequence or a full-range clip as they are ("full").
  struct Card {
    std::string input;
    int code;
  };
  const std::vector<Card> cards{{"logc3", 400}, {"slog3", 420}, {"vlog", 433}, {"log3g10", 341}, {"clog3", 351}};
  auto legal_pixel = [](int code) { return int(std::lround((code - 64) / 876.0 * 255)); };
  auto full_pixel = [](int code) { return int(std::lround(code / 1023.0 * 255)); };
  // Scale strip off and the overlay opaque: every pixel is its band's colour.
  auto run = [&](int pixel, const std::string& filter) {
    const std::string grey = file("grey.rgba");
    lmb_test::write_text(grey, grey_frame(pixel));
    const CommandResult r = through_ffmpeg(grey, filter);
    EXPECT_EQ(r.exit_code, 0) << filter << "\n" << r.err;
    EXPECT_EQ(r.err, "") << filter;
    EXPECT_EQ(r.out.size(), FRAME_BYTES) << filter << ": nothing but the frame on standard output";
    return r.out;
  };
  // The band's colour: what a 40 % video grey becomes.
  const std::string band = run(102, "frei0r=lumaband:ARRI|||n|1").substr(0, 4);
  ASSERT_EQ(band.size(), 4u);
  EXPECT_TRUE(uint8_t(band[1]) > 200 && uint8_t(band[0]) < 50 && uint8_t(band[2]) < 50)
      << "green: " << int(uint8_t(band[0])) << "," << int(uint8_t(band[1])) << "," << int(uint8_t(band[2]));

  for (const Card& c : cards)
    for (const bool full : {false, true}) {
      const int pixel = full ? full_pixel(c.code) : legal_pixel(c.code);
      SCOPED_TRACE(fmt::format("{} code {} ({} range, pixel {})", c.input, c.code, full ? "full" : "legal", pixel));
      // Positional settings for the legal range, which is the default; named ones for full.
      const std::string filter = full ? "frei0r=filter_name=lumaband:filter_params=ARRI|||n|1|" + c.input + "||full"
                                      : "frei0r=lumaband:ARRI|||n|1|" + c.input;
      const std::string out = run(pixel, filter);
      EXPECT_TRUE(all_pixels(out, band)) << "first pixel " << int(uint8_t(out[0])) << "," << int(uint8_t(out[1]))
                                         << "," << int(uint8_t(out[2]));
    }

  // The input and the range matter: RED's grey card measured as video, or read in the other
  // range, misses the band.
  const int red_legal = legal_pixel(341), red_full = full_pixel(341);
  EXPECT_FALSE(all_pixels(run(red_legal, "frei0r=lumaband:ARRI|||n|1"), band)) << "as video";
  EXPECT_FALSE(all_pixels(run(red_legal, "frei0r=lumaband:ARRI|||n|1|log3g10||full"), band)) << "legal read as full";
  EXPECT_FALSE(all_pixels(run(red_full, "frei0r=lumaband:ARRI|||n|1|log3g10"), band)) << "full read as legal";

  // The same bytes as the command's.
  const std::string grey = file("card.rgba");
  lmb_test::write_text(grey, grey_frame(legal_pixel(420)));
  expect_same_frames(run(legal_pixel(420), "frei0r=lumaband:ARRI|||n|1|slog3"),
                     expected(grey, {"--preset", "ARRI", "--scale", "off", "--transparency", "1", "--input", "slog3"}),
                     "slog3 grey card");
  EXPECT_EQ(log_text().find("refused"), std::string::npos) << log_text();
}

TEST_F(Frei0rTest, AnSLog3RampAndEveryGreyCardReadTheirStopsInFfmpeg) {
  using lmb_test::kStopBands;
  // A patch of each exposure 0.18 × 2^k, k = −6..+6, across the frame, as S-Log3 records it
  // (code values as they are, "full"); the "Stops" preset opaque, no scale strip.
  std::string ramp;
  auto band_at = [](size_t x) { return kStopBands[x * kStopBands.size() / W]; };
  for (size_t i = 0; i < size_t(W) * H; ++i) {
    const char code = char(std::lround(lmb_test::slog3_code(0.18 * std::exp2(band_at(i % W).stops)) * 255.0));
    ramp += {code, code, code, char(255)};
  }
  lmb_test::write_text(file("ramp.rgba"), ramp);
  const CommandResult r =
      through_ffmpeg(file("ramp.rgba"), "frei0r=filter_name=lumaband:filter_params=Stops|||n|1|slog3||full");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.size(), FRAME_BYTES);
  for (size_t x = 0; x < size_t(W); ++x) {
    const lmb_test::StopBand& band = band_at(x);
    const std::string want{char(lmb_test::byte_of(band.r)), char(lmb_test::byte_of(band.g)),
                           char(lmb_test::byte_of(band.b)), char(255)};
    for (size_t y = 0; y < size_t(H); ++y)
      if (r.out.compare((y * W + x) * 4, 4, want) != 0) {
        ADD_FAILURE() << band.stops << " stops, column " << x << ": " << int(uint8_t(r.out[(y * W + x) * 4])) << ","
                      << int(uint8_t(r.out[(y * W + x) * 4 + 1])) << "," << int(uint8_t(r.out[(y * W + x) * 4 + 2]));
        break;
      }
  }
  expect_same_frames(r.out,
                     expected(file("ramp.rgba"), {"--preset", "Stops", "--scale", "off", "--input", "slog3", "--range",
                                                  "full"}),
                     "the ramp");

  // Each maker's grey card through its input, as a video host hands it (legal range): 0 stops,
  // the preset's grey.
  for (const lmb_test::GreyCard& card : lmb_test::kGreyCards) {
    SCOPED_TRACE(card.input);
    lmb_test::write_text(file("card.rgba"), grey_frame(int(std::lround((card.code - 64) / 876.0 * 255))));
    const CommandResult c =
        through_ffmpeg(file("card.rgba"), std::string("frei0r=lumaband:Stops|||n|1|") + card.input);
    ASSERT_EQ(c.exit_code, 0) << c.err;
    const lmb_test::StopBand& zero = lmb_test::kStopBands[6];
    const std::string grey{char(lmb_test::byte_of(zero.r)), char(lmb_test::byte_of(zero.g)),
                           char(lmb_test::byte_of(zero.b)), '\xff'};
    EXPECT_TRUE(all_pixels(c.out, grey))
        << "first pixel " << int(uint8_t(c.out[0])) << "," << int(uint8_t(c.out[1])) << "," << int(uint8_t(c.out[2]));
  }
  EXPECT_EQ(log_text().find("shows the picture as it is"), std::string::npos) << log_text();
}

TEST_F(Frei0rTest, EightBitPqGreysAtBandMiddlesLandInTheirNitsBandInFfmpeg) {
  // A patch at the middle of each band of the "Nits" preset across the frame, as 8-bit PQ code
  // values (frei0r's only depth); the preset opaque, no scale strip. Each comes out as its
  // band's colour laid over the picture as graphics at reference white, in PQ.
  const std::vector<lmb_test::Band> bands = lmb_test::bands_of("Nits");
  ASSERT_EQ(bands.size(), 12u);
  auto band_at = [&](size_t x) { return bands[bands.size() - 1 - x * bands.size() / W]; };
  std::string frame;
  for (size_t i = 0; i < size_t(W) * H; ++i) {
    const lmb_test::Band& b = band_at(i % W);
    const char code = char(std::lround(0.5 * (b.low + b.high) * 255.0));
    frame += {code, code, code, char(255)};
  }
  lmb_test::write_text(file("pq.rgba"), frame);
  const CommandResult r = through_ffmpeg(file("pq.rgba"), "frei0r=lumaband:Nits|||n|1|pq");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.size(), FRAME_BYTES);
  for (size_t x = 0; x < size_t(W); x += W / bands.size()) {
    const lmb_test::Band& b = band_at(x + W / bands.size() / 2);
    SCOPED_TRACE(fmt::format("{:.3g} cd/m2", lmb_test::nits_of_pq(0.5 * (b.low + b.high))));
    const std::vector<uint8_t> want = lmb_test::graphics_bytes(b.colour);
    const size_t at = (size_t(H / 2) * W + x + W / bands.size() / 2) * 4;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(int(uint8_t(r.out[at + size_t(c)])), int(want[size_t(c)]), 1) << c;
  }
  expect_same_frames(r.out, expected(file("pq.rgba"), {"--preset", "Nits", "--scale", "off", "--input", "pq"}),
                     "the PQ patches");
}

TEST_F(Frei0rTest, RefusedInputsAndLutsKeepThePreviousEncodingWhileFfmpegRuns) {
  const std::string six = file("six.rgba");
  ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + SIZE + ":rate=5", "-frames:v", "6", "-f", "rawvideo",
                    "-pix_fmt", "rgba", six})
                .exit_code,
            0);
  lmb_test::write_text(file("broken.cube"), "LUT_3D_SIZE 2\n0 0 0\nnot a number\n");
  lmb_test::write_text(file("bad.ocio"), "ocio_profile_version: [\n");
  // Frames at 0, 0.2 ... 1.0 s: slog3, bad settings of the encoding from 0.3 s, V-Log at 0.7 s;
  // the scale and transparency given again each time (ffmpeg takes no "" for them) are no change.
  const std::string same = "frei0r filter_params |||y|0.8|";
  // "" is each one's default: the input is given with the others.
  lmb_test::write_text(file("commands.txt"),
                       "0.3 " + same + "bogus;\n"
                       "0.4 " + same + "slog3||half;\n"
                       "0.5 " + same + "slog3|" + file("any.cube") + ";\n"
                       "0.7 " + same + "vlog|||;\n");
  const CommandResult r =
      through_ffmpeg(six, "sendcmd=f=" + file("commands.txt") + ",frei0r=lumaband:ARRI|||y|0.8|slog3");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.size(), 6 * FRAME_BYTES) << "nothing but the frames on standard output";
  const std::vector<std::string> arri{"--preset", "ARRI", "--scale", "on", "--transparency", "0.8"};
  auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string a = expected(six, with(arri, {"--input", "slog3"})),
                    b = expected(six, with(arri, {"--input", "vlog"}));
  expect_same_frames(r.out.substr(0, 4 * FRAME_BYTES), a.substr(0, 4 * FRAME_BYTES), "frames 0-3, slog3 kept");
  expect_same_frames(r.out.substr(4 * FRAME_BYTES), b.substr(4 * FRAME_BYTES), "frames 4-5, after the good change");
  const std::string log = log_text();
  for (const std::string& line :
       {std::string("input \"bogus\" refused, the setting stays as it was: input: unknown value \"bogus\""),
        std::string("range \"half\" refused, the setting stays as it was: range: unknown value \"half\""),
        "lut \"" + file("any.cube") + "\" refused, the setting stays as it was: give one of a camera"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  // Refused at start, on the video signal: the frames are ARRI's on the picture as it is.
  const std::string three = pattern_frames(), video = expected(three, arri);
  struct Case {
    std::string params;
    std::optional<std::string> ocio;  // $OCIO
    std::string said;
  };
  const std::vector<Case> cases{
      {"|" + file("missing.cube"), {}, file("missing.cube") + ": LUT file not found"},
      {"|" + dir, {}, dir + ": LUT file is a folder"},
      {"|" + file("broken.cube"), {}, file("broken.cube") + ": not a LUT the colour library reads"},
      {"|||ACEScg", {}, "colour space \"ACEScg\" needs an OpenColorIO config"},
      {"|||ACEScg", file("none.ocio"), file("none.ocio") + ": OpenColorIO config not found"},
      {"|||ACEScg", file("bad.ocio"), file("bad.ocio") + ": not a usable OpenColorIO config"},
      {"||||sRGB/Film", {}, "an OpenColorIO config and view take effect with a colour space only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    if (c.ocio) setenv("OCIO", c.ocio->c_str(), 1);
    else unsetenv("OCIO");
    const CommandResult refused = through_ffmpeg(three, "frei0r=lumaband:ARRI|||y|0.8|" + c.params);
    unsetenv("OCIO");
    ASSERT_EQ(refused.exit_code, 0) << refused.err;
    EXPECT_EQ(refused.err, "");
    expect_same_frames(refused.out, video, c.params);
    EXPECT_NE(log_text().find("refused, the setting stays as it was: " + c.said), std::string::npos)
        << c.said << "\n" << log_text();
  }
}

TEST_F(Frei0rTest, EncodingSettingsRefusedInTheModuleKeepThePreviousOneAndNeverCrashIt) {
  Module module;
  ASSERT_TRUE(module.complete());
  auto text = [&](f0r_instance_t inst, int index, const std::string& value) {
    f0r_param_string s = const_cast<char*>(value.c_str());
    module.set(inst, &s, index);
  };
  auto read = [&](f0r_instance_t inst, int index) {
    f0r_param_string s = nullptr;
    module.get(inst, &s, index);
    return std::string(s ? s : "(null)");
  };
  enum { INPUT = 5, LUT, RANGE, COLORSPACE, VIEW };
  // RED's grey card: green through log3g10, grey as video.
  const std::string card = grey_frame(int(std::lround((341 - 64) / 876.0 * 255)));
  f0r_instance_t inst = module.construct(W, H);
  ASSERT_TRUE(inst);
  auto render = [&] {
    std::string out(FRAME_BYTES, '\0');
    module.update(inst, 0.0, reinterpret_cast<const uint32_t*>(card.data()), reinterpret_cast<uint32_t*>(out.data()));
    return out;
  };
  text(inst, 0, "ARRI");
  double off = 0, opaque = 1;
  module.set(inst, &off, 3);
  module.set(inst, &opaque, 4);
  const std::string as_video = render();
  EXPECT_EQ(read(inst, INPUT), "video");
  EXPECT_EQ(read(inst, RANGE), "legal");
  text(inst, INPUT, "log3g10");
  const std::string as_log = render();
  ASSERT_TRUE(as_log != as_video);
  EXPECT_EQ(uint8_t(as_log[1]), 255) << "green";

  const std::string missing = file("missing.cube"), broken = file("broken.cube"), folder = file("");
  lmb_test::write_text(broken, "LUT_3D_SIZE 2\n0 0 0\nnot a number\n");
  lmb_test::write_text(file("bad.ocio"), "ocio_profile_version: [\n");
  // The refusals' words are tested through ffmpeg, whose log is this test's own (this process's
  // log stays where the first instance in it opened it).
  struct Case {
    std::string what;
    int index;
    std::string value;
    std::optional<std::string> ocio;  // $OCIO while the value is set
  };
  const std::vector<Case> refused{
      {"an unknown input", INPUT, "slog9", {}},
      {"a LUT besides the input", LUT, file("any.cube"), {}},
      {"an unknown range", RANGE, "half", {}},
      {"a colour space besides the input", COLORSPACE, "ACEScg", {}},
      {"a view without a colour space", VIEW, "sRGB/Film", {}},
  };
  unsetenv("OCIO");
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    text(inst, c.index, c.value);
    EXPECT_EQ(read(inst, INPUT), "log3g10");
    EXPECT_TRUE(render() == as_log);
    // Back to the setting in force, which is no change.
    text(inst, c.index, read(inst, c.index));
  }

  // On the video signal, LUTs and colour spaces that cannot be had.
  text(inst, INPUT, "");
  EXPECT_EQ(read(inst, INPUT), "video");
  EXPECT_TRUE(render() == as_video);
  const std::vector<Case> on_video{
      {"a missing LUT", LUT, missing, {}},
      {"a folder as the LUT", LUT, folder, {}},
      {"a malformed LUT", LUT, broken, {}},
      {"a device as the LUT, which would read forever", LUT, "/dev/zero", {}},
      {"a colour space without $OCIO", COLORSPACE, "ACEScg", std::nullopt},
      {"$OCIO a missing file", COLORSPACE, "ACEScg", file("none.ocio")},
      {"$OCIO a broken file", COLORSPACE, "ACEScg", file("bad.ocio")},
  };
  for (const Case& c : on_video) {
    SCOPED_TRACE(c.what);
    if (c.ocio) setenv("OCIO", c.ocio->c_str(), 1);
    text(inst, c.index, c.value);
    unsetenv("OCIO");
    EXPECT_EQ(read(inst, c.index), "");
    EXPECT_TRUE(render() == as_video);
    text(inst, c.index, "");
  }

  // A LUT cleared after an input was picked, in the order MLT sets them: the input comes into
  // force with the LUT's change, as the host's panel shows it.
  const std::string identity = file("identity.cube");
  lmb_test::write_text(identity, "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
  text(inst, LUT, identity);
  EXPECT_EQ(read(inst, LUT), identity);
  const std::string through_lut = render();
  EXPECT_TRUE(through_lut != as_video) << "code values measured, not the video signal";
  text(inst, INPUT, "log3g10");  // refused: a LUT is in force
  EXPECT_TRUE(render() == through_lut);
  text(inst, LUT, "");
  EXPECT_EQ(read(inst, INPUT), "log3g10");
  EXPECT_EQ(read(inst, LUT), "");
  EXPECT_TRUE(render() == as_log);

  // The start state's session, made anew for the preset "Default", keeps the encoding.
  text(inst, 0, "Default");
  EXPECT_EQ(read(inst, INPUT), "log3g10");
  text(inst, 0, "ARRI");
  EXPECT_TRUE(render() == as_log);
  module.destruct(inst);
}

}  // namespace
