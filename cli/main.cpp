// lumaband: runs the effect on image files and raw video streams through its entry point,
// exactly as a host does.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>

#include <boost/filesystem.hpp>

#include "cli/edit.h"
#include "cli/frame_limits.h"
#include "cli/gallery.h"
#include "cli/image_codec.h"
#include "cli/image_io.h"
#include "cli/options.h"
#include "cli/raw_stream.h"
#include "cli/sample_chart.h"
#include "cli/session.h"
#include "kova/core/leak_check.h"
#include "kova/core/output_file.h"
#include "model/plugin.h"

namespace fs = boost::filesystem;
using namespace lmb::cli;

namespace {

// A failure already reported on standard error.
struct Failed {};

const char* const kEffectOptionsHelp =
    "Effect options (each given option is one user change, in this order):\n"
    "  --preset P            built-in name (as the Preset menu shows it, any case), a number\n"
    "                        (0-15 built-in, 16 and up the preset library), a library preset's\n"
    "                        name, or the path of a .lmb or .lmbp file\n"
    "  --transitions smooth|sharp|gradient\n"
    "  --measure luminosity|saturation-1|saturation-2\n"
    "  --scale on|off        the scale strip drawn into the frame\n"
    "  --transparency X      overlay opacity, 0 to 1\n"
    "  --threads N           pixel threads (default: all cores)\n";

const std::map<std::string, std::string> kHelp = {
    {"", "usage: lumaband COMMAND [ARGS] [OPTIONS]\n\n"
         "Commands:\n"
         "  apply     map images or a raw video stream to the exposure colouring\n"
         "  lut       write the mapping as a 3D LUT (.cube or .vlt)\n"
         "  table     print the 1024 colour-table entries (RRGGBBAA)\n"
         "  preset    show or export the preset document\n"
         "  presets   list the built-in presets and the preset library\n"
         "  gallery   one picture of an image under all 16 built-in presets\n"
         "  chart     write the generated exposure chart used as a sample\n"
         "  edit      open the Preset Editor on an image\n"
         "  about     print the effect's About text\n\n"
         "Run 'lumaband COMMAND --help' for a command's arguments.\n"},
    {"apply", "usage: lumaband apply INPUT OUTPUT [options]\n"
              "       lumaband apply INPUT... --out-dir DIR [options]\n"
              "       lumaband apply --raw WIDTHxHEIGHT[:16] IN OUT [options]\n\n"
              "Image files keep their size, channel count and bit depth where the output format\n"
              "can hold them; 8-bit images use the effect's 8-bit path, deeper ones its 16-bit path.\n"
              "With --raw, IN and OUT carry raw RGBA frames (8-bit, or 16-bit little-endian with\n"
              ":16) one after another; '-' stands for standard input or output. Example:\n"
              "  ffmpeg -i clip.mov -f rawvideo -pix_fmt rgba - | lumaband apply --raw 1920x1080 - - |\n"
              "    ffmpeg -f rawvideo -pix_fmt rgba -s 1920x1080 -i - out.mov\n\n"},
    {"lut", "usage: lumaband lut OUTPUT.cube|OUTPUT.vlt [--size N] [options]\n\n"
            "Presses the effect's \"Save as LUT\" button: .cube at 64 points per axis, vlt at 17.\n"
            "--size N writes a .cube with N points per axis (2 to 256) from the instance's model.\n\n"},
    {"table", "usage: lumaband table [options]\n\nPrints the instance's 1024 colour-table entries, one per line, as RRGGBBAA.\n\n"},
    {"preset", "usage: lumaband preset show [options]\n"
               "       lumaband preset export FILE [options]\n\n"
               "The preset document the effect's \"Export Preset...\" button writes.\n\n"},
    {"presets", "usage: lumaband presets\n\nLists the built-in presets and the preset library with their numbers.\n"},
    {"gallery", "usage: lumaband gallery INPUT OUTPUT [options]\n\n"
                "One picture of INPUT under all 16 built-in presets in a 4 x 4 grid, each captioned\n"
                "with the preset's name. The options other than --preset apply to every cell.\n\n"},
    {"chart", "usage: lumaband chart OUTPUT [WIDTHxHEIGHT]\n\n"
              "Writes the generated exposure chart (16 bits per channel; default 1920x1080): grey\n"
              "ramp and steps, colour and skin-like patches, gradients, clipped highlights and\n"
              "crushed shadows.\n"},
    {"about", "usage: lumaband about\n"},
    {"edit", kEditHelp},
};

bool wants_help(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

void print_help(const std::string& command) {
  const bool effect = command == "apply" || command == "lut" || command == "table" || command == "preset" ||
                      command == "gallery" || command == "edit";
  print(kHelp.at(command) + (effect ? kEffectOptionsHelp : ""));
}

void expect_count(const std::string& command, const std::vector<std::string>& rest, size_t n) {
  if (rest.size() != n) {
    for (const auto& a : rest)
      if (a.size() > 1 && a[0] == '-' && a[1] == '-') throw UsageError{command + ": unknown option " + a};
    throw UsageError{command + ": expected " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") + ", got " +
                     std::to_string(rest.size()) + " (see lumaband " + command + " --help)"};
  }
}

void reject_options(const std::string& command, const std::vector<std::string>& rest) {
  for (const auto& a : rest)
    if (a.size() > 1 && a[0] == '-' && a != "-") throw UsageError{command + ": unknown option " + a};
}

void apply_file(Session& session, const std::string& input, const std::string& output) {
  HostImage in, out;
  std::string error;
  if (!read_image(input, in, error)) throw CliError{error};
  session.render(in, out);
  if (!write_image(output, out, error)) throw CliError{error};
}

void progress(size_t done, size_t total, const std::string& name) {
  const int width = 30;
  const int filled = static_cast<int>(width * done / std::max<size_t>(total, 1));
  std::fprintf(stderr, "\r[%s%s] %zu/%zu %-40.40s", std::string(static_cast<size_t>(filled), '#').c_str(),
               std::string(static_cast<size_t>(width - filled), '.').c_str(), done, total, name.c_str());
  std::fflush(stderr);
}

void apply_raw(const EffectOptions& options, const RawSize& size, const std::string& in_path,
               const std::string& out_path) {
  if (std::string problem =
          frame_size_problem(size.width, size.height, size.deep, raw_stream_frames_held(options.threads));
      !problem.empty())
    throw CliError{"--raw: " + problem};
  refuse_same_file(in_path, out_path);
  const std::string in_name = in_path == "-" ? "standard input" : in_path;
  int in = STDIN_FILENO;
  if (in_path != "-") {
    struct stat st {};
    if (stat(in_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw CliError{in_path + ": is a folder"};
    if ((in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
      throw CliError{in_path + ": cannot open (" + std::strerror(errno) + ")"};
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd != STDIN_FILENO) close(fd);
    }
  } closer{in};
  Session session(options);
  // A regular file appears only when the whole stream was mapped; a pipe, a device or
  // standard output takes each frame as it is done.
  kova::core::output_file out;
  std::string error;
  if (!out.open(out_path, &error)) throw CliError{error};
  run_raw_stream(session, size, in, in_name, out);
  if (!out.commit(&error)) throw CliError{error};
}

void apply_batch(const EffectOptions& options, const std::vector<std::string>& inputs, const std::string& out_dir) {
  if (inputs.empty()) throw UsageError{"apply: no input files"};
  boost::system::error_code ec;
  if (!fs::exists(out_dir, ec)) throw CliError{out_dir + ": folder does not exist (--out-dir)"};
  if (!fs::is_directory(out_dir, ec)) throw CliError{out_dir + ": not a folder (--out-dir)"};
  // Every output is known before the first write: no input is overwritten and no two inputs
  // land on the same output.
  std::vector<std::string> outputs;
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string name = fs::path(inputs[i]).filename().string();
    outputs.push_back((fs::path(out_dir) / name).string());
    if (auto [it, fresh] = seen.emplace(name, i); !fresh)
      throw CliError{inputs[it->second] + " and " + inputs[i] + " would both be written to " + outputs.back()};
  }
  for (const auto& output : outputs)
    for (const auto& input : inputs) refuse_same_file(input, output);

  Session session(options);
  // Loaded up front: a missing image module is one error, not one for every file.
  image_codec();
  const bool tty = isatty(STDERR_FILENO);
  size_t written = 0;
  std::vector<std::string> failures;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (tty) progress(i, inputs.size(), fs::path(inputs[i]).filename().string());
    try {
      apply_file(session, inputs[i], outputs[i]);
      ++written;
    } catch (const CliError& e) {
      failures.push_back(e.message);
    }
  }
  if (tty) progress(inputs.size(), inputs.size(), "");
  if (tty) std::fputc('\n', stderr);
  for (const auto& f : failures) std::fprintf(stderr, "lumaband: %s\n", f.c_str());
  std::fprintf(stderr, "%zu of %zu files written to %s%s\n", written, inputs.size(), out_dir.c_str(),
               failures.empty() ? "" : (", " + std::to_string(failures.size()) + " failed").c_str());
  if (!failures.empty()) throw Failed{};
}

int cmd_apply(std::vector<std::string> args) {
  EffectOptions options;
  std::optional<std::string> raw, out_dir;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--raw" || args[i] == "--out-dir")) {
      if (i + 1 >= args.size()) throw UsageError{args[i] + ": missing value"};
      (args[i] == "--raw" ? raw : out_dir) = args[i + 1];
      ++i;
    } else {
      rest.push_back(args[i]);
    }
  }
  rest = take_effect_options(rest, options);

  if (raw) {
    const RawSize size = parse_raw_size(*raw);
    if (out_dir) throw UsageError{"apply: --raw and --out-dir cannot be combined"};
    expect_count("apply", rest, 2);
    reject_options("apply", {rest[0] == "-" ? "" : rest[0], rest[1] == "-" ? "" : rest[1]});
    apply_raw(options, size, rest[0], rest[1]);
    return 0;
  }

  reject_options("apply", rest);
  if (out_dir) {
    apply_batch(options, rest, *out_dir);
    return 0;
  }
  expect_count("apply", rest, 2);
  refuse_same_file(rest[0], rest[1]);
  Session session(options);
  apply_file(session, rest[0], rest[1]);
  return 0;
}

// An output named after a --preset file would overwrite what the command reads.
void refuse_preset_as_output(const EffectOptions& options, const std::string& output) {
  if (options.preset) refuse_same_file(*options.preset, output);
}

int cmd_lut(std::vector<std::string> args) {
  EffectOptions options;
  std::optional<int> size;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--size") {
      if (i + 1 >= args.size()) throw UsageError{"--size: missing value"};
      size = parse_int("--size", args[++i], 2, 256);
    } else {
      rest.push_back(args[i]);
    }
  }
  rest = take_effect_options(rest, options);
  reject_options("lut", rest);
  expect_count("lut", rest, 1);
  const std::string& output = rest[0];
  const std::string ext = fs::path(output).extension().string();
  if (ext != ".cube" && ext != ".vlt") throw UsageError{output + ": the LUT file name must end in .cube or .vlt"};
  if (size && ext != ".cube") throw UsageError{"--size: only a .cube LUT has a size of choice (vlt is always 17)"};
  refuse_preset_as_output(options, output);
  Session session(options);
  if (size) {
    session.write_with_model(output, [&](lmb::Plugin& model, const std::string& path) {
      return model.save_lut(path, *size);
    });
  } else {
    session.write_through_button(ext == ".cube" ? LMB_SAVE_CUBE : LMB_SAVE_VLT, output);
  }
  return 0;
}

int cmd_table(std::vector<std::string> args) {
  EffectOptions options;
  auto rest = take_effect_options(args, options);
  reject_options("table", rest);
  expect_count("table", rest, 0);
  Session session(options);
  const lmb::Plugin& model = session.model();
  std::string text;
  char line[16];
  for (int k = 0; k < lmb::Plugin::TABLE_SIZE; ++k) {
    std::snprintf(line, sizeof line, "%08x\n", model.table[k]);
    text += line;
  }
  print(text);
  return 0;
}

int cmd_preset(std::vector<std::string> args) {
  EffectOptions options;
  auto rest = take_effect_options(args, options);
  reject_options("preset", rest);
  if (rest.empty()) throw UsageError{"preset: expected 'show' or 'export FILE'"};
  if (rest[0] == "show") {
    expect_count("preset show", std::vector<std::string>(rest.begin() + 1, rest.end()), 0);
    Session session(options);
    print(session.preset_document() + "\n");
    return 0;
  }
  if (rest[0] == "export") {
    expect_count("preset export", std::vector<std::string>(rest.begin() + 1, rest.end()), 1);
    const std::string& output = rest[1];
    refuse_preset_as_output(options, output);
    Session session(options);
    // The save dialog adds ".lmb" to a name without it; any other name is written as given.
    if (fs::path(output).extension() == ".lmb")
      session.write_through_button(LMB_EXPORT_PRESET, output);
    else
      session.write_with_model(output, [](lmb::Plugin& model, const std::string& path) { return model.export_preset(path); });
    return 0;
  }
  throw UsageError{"preset: unknown action \"" + rest[0] + "\" (expected show or export)"};
}

int cmd_gallery(std::vector<std::string> args) {
  EffectOptions options;
  auto rest = take_effect_options(args, options);
  reject_options("gallery", rest);
  expect_count("gallery", rest, 2);
  if (options.preset) throw UsageError{"gallery: --preset does not apply (every built-in preset is shown)"};
  refuse_same_file(rest[0], rest[1]);
  open_command_log();
  make_gallery(rest[0], rest[1], options);
  return 0;
}

int cmd_chart(std::vector<std::string> args) {
  reject_options("chart", args);
  if (args.empty() || args.size() > 2) throw UsageError{"chart: expected OUTPUT [WIDTHxHEIGHT]"};
  RawSize size{1920, 1080, true};
  if (args.size() == 2) size = parse_raw_size(args[1], "chart size");
  if (std::string problem = frame_size_problem(size.width, size.height, true, 2); !problem.empty())
    throw CliError{"chart size: " + problem};
  HostImage chart = make_sample_chart(size.width, size.height);
  std::string error;
  if (!write_image(args[0], chart, error)) throw CliError{error};
  return 0;
}

int cmd_about(const std::vector<std::string>& args) {
  reject_options("about", args);
  expect_count("about", args, 0);
  open_command_log();
  std::string text;
  lmb::host::EffectHost host(&EntryPointFunc, 1);
  if (host.about(&text) != PF_Err_NONE) throw CliError{"the effect gave no About text"};
  for (char& c : text)
    if (c == '\r') c = '\n';
  print(text + "\n");
  return 0;
}

int cmd_presets(const std::vector<std::string>& args) {
  reject_options("presets", args);
  expect_count("presets", args, 0);
  open_command_log();
  print(preset_listing());
  return 0;
}

// Interrupted: the outputs already finished stay, half-written ones leave no trace.
extern "C" void on_signal(int sig) {
  kova::core::remove_pending_temp_files();
  _exit(128 + sig);
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

// Runs a command (its help when asked for) and turns every failure into one line on
// standard error and exit code 2. `help_code` is the exit code after printing help.
int run(const std::string& command, const std::vector<std::string>& args, int help_code) {
  try {
    if (command.empty() || wants_help(args)) {
      print_help(command);
      return help_code;
    }
    if (command == "apply") return cmd_apply(args);
    if (command == "lut") return cmd_lut(args);
    if (command == "table") return cmd_table(args);
    if (command == "preset") return cmd_preset(args);
    if (command == "presets") return cmd_presets(args);
    if (command == "gallery") return cmd_gallery(args);
    if (command == "chart") return cmd_chart(args);
    if (command == "about") return cmd_about(args);
    if (command == "edit") return cmd_edit(args);
  } catch (const Failed&) {
  } catch (const UsageError& e) {
    std::fprintf(stderr, "lumaband: %s\n", e.message.c_str());
  } catch (const CliError& e) {
    std::fprintf(stderr, "lumaband: %s\n", e.message.c_str());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "lumaband: %s: out of memory\n", command.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumaband: %s: %s\n", command.c_str(), e.what());
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  install_signal_handlers();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    return run("", {}, args.empty() ? 2 : 0);
  const std::string command = args[0];
  args.erase(args.begin());
  if (!kHelp.count(command) || command.empty()) {
    std::fprintf(stderr, "lumaband: unknown command \"%s\" (see lumaband --help)\n", command.c_str());
    return 2;
  }
  const int code = run(command, args, 0);
  // The editor's GL driver stops its threads in an exit handler; see check_leaks_now.
  if (command == "edit") kova::core::check_leaks_now();
  return code;
}
