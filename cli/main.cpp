// lumaband: runs the effect on image files, image sequences and raw video streams through its
// entry point, exactly as a host does.
//
// Sections:
//   === Commands ===       one handler per command (apply and edit have files of their own)
//   === Command table ===  every command once: name, summary, usage, options, handler
//   === Running ===        dispatch, help, version, the generated manual page and completion
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <boost/filesystem.hpp>

#include "cli/apply.h"
#include "cli/command_docs.h"
#include "cli/edit.h"
#include "cli/frame_limits.h"
#include "cli/frame_sequence.h"
#include "cli/gallery.h"
#include "cli/image_io.h"
#include "cli/ocio.h"
#include "cli/options.h"
#include "cli/sample_chart.h"
#include "cli/session.h"
#include "kova/core/atomic_file.h"
#include "kova/core/leak_check.h"
#include "kova/core/output_file.h"
#include "model/mapping_constants.h"
#include "model/plugin.h"
#include "model/presets.h"
#include "storage/preset_loader.h"

namespace fs = boost::filesystem;
using namespace lmb::cli;

namespace {

// === Commands ===

// An output named after a --preset file would overwrite what the command reads.
void refuse_preset_as_output(const EffectOptions& options, const std::string& output) {
  // Without --preset there is no file to protect. The handlers call this before they make a
  // Session, so a clash is found before an output is begun.
  if (options.preset) refuse_same_file(*options.preset, output);
}

// A job array's arithmetic, so that the job script never parses a frame list itself.
int cmd_frames(const CommandLine& line) {
  // The handler has two modes: without --task it prints the range of task numbers for the whole
  // list, with --task it prints the frames of that one chunk. Both derive from the same list and
  // chunk size, so a job script must pass the same two values each time or the chunks will not
  // line up.
  expect_count("frames", line.rest, 1);
  const auto chunk = line.value("--chunk");
  if (!chunk) throw UsageError{"frames: --chunk N is needed (how many frames each task maps)"};
  const std::vector<long> frames = parse_frame_list(line.rest[0]);
  // The lower bound of 1 rules out chunks that hold nothing. With 25 frames and --chunk 10 there
  // are three chunks, the last holding five frames.
  const size_t size = static_cast<size_t>(parse_int("--chunk", *chunk, 1, static_cast<int>(kMaxFrame)));
  // Task numbers start at 0, so the last one is the chunk count less one: 25 frames in chunks of
  // 10 give "0-2", and a list that fits into one chunk gives "0-0".
  const std::string tasks = "0-" + std::to_string(chunk_count(frames, size) - 1);
  const auto task = line.value("--task");
  if (!task) {
    print(tasks + "\n");
    return 0;
  }
  const int index = parse_int("--task", *task, 0, static_cast<int>(kMaxFrame));
  const std::vector<long> mine = frame_chunk(frames, size, static_cast<size_t>(index));
  // An index past the end shows up as an empty chunk, for instance --task 3 where the range is
  // 0-2. It is refused, because printing an empty list with exit code 0 would look like success to
  // the calling script.
  if (mine.empty())
    throw UsageError{"--task: " + *task + " is past the last chunk (" + line.rest[0] + " in chunks of " + *chunk +
                     " is tasks " + tasks + ")"};
  print(describe_frames(mine) + "\n");
  return 0;
}

// The checks run from cheap to costly: file name and options first, then the measure, which can be
// read only from the model once the session exists. Nothing is written until all of them have
// passed.
int cmd_lut(const CommandLine& line) {
  const EffectOptions& options = line.effect;
  expect_count("lut", line.rest, 1);
  // An empty optional means that the size was not given, which later selects the button instead of
  // the direct call. The lower limit is 2 because an axis needs both of its end points to
  // interpolate between.
  const std::optional<int> size =
      line.has("--size") ? std::optional<int>(parse_int("--size", *line.value("--size"), 2, 256)) : std::nullopt;
  const std::string& output = line.rest[0];
  const std::string ext = fs::path(output).extension().string();
  // The comparison is exact, so "grade.CUBE" is refused as well. Everything below relies on the
  // extension being one of these two.
  if (ext != ".cube" && ext != ".vlt") throw UsageError{output + ": the LUT file name must end in .cube or .vlt"};
  if (size && ext != ".cube") throw UsageError{"--size: only a .cube LUT has a size of choice (vlt is always 17)"};
  refuse_preset_as_output(options, output);
  // A cube between grid points misses a log view's band edges by many table steps.
  if ((options.input && !options.input->empty() && *options.input != "video") || (options.lut && !options.lut->empty()) ||
      (options.colorspace && !options.colorspace->empty()))
    throw UsageError{"lut: an exported LUT maps the video signal only; --input, --lut and --colorspace cannot be "
                     "baked into it exactly (measure such footage with apply or the video filters)"};
  Session session(options);
  // The measure is taken from the model and not from the options, so one that came in any other
  // way than an option is caught too.
  if (session.model().saturation == lmb::kMeasureStops)
    throw UsageError{"lut: an exported LUT maps the video signal, which has no stops (measure stops with apply or "
                     "the video filters)"};
  if (session.model().saturation == lmb::kMeasureNits)
    throw UsageError{"lut: an exported LUT maps the video signal by its code values; nits are read from the colour "
                     "library's display light (measure nits with apply or the video filters)"};
  // The effect's own button offers no choice of size, so a given size goes to the model directly.
  // Without one the button is pressed, and the file is what a host user would get.
  if (size) {
    session.write_with_model(output, [&](lmb::Plugin& model, const std::string& path) {
      // The lambda has to write to the `path` it is handed, not to `output`: write_with_model
      // decides where the bytes go. The size can be read here because this branch runs only when
      // it is set.
      return model.save_lut(path, *size);
    });
  } else {
    // The extension check above leaves only .vlt for the second case.
    session.write_through_button(ext == ".cube" ? LMB_SAVE_CUBE : LMB_SAVE_VLT, output);
  }
  return 0;
}

int cmd_table(const CommandLine& line) {
  expect_count("table", line.rest, 0);
  Session session(line.effect);
  const lmb::Plugin& model = session.model();
  std::string text;
  // Eight hex digits, the newline and the terminating zero take 10 of the 16 bytes. The leading
  // zeros are kept, so that each line has the same width and red is always the first pair.
  char entry[16];
  for (int k = 0; k < lmb::Plugin::TABLE_SIZE; ++k) {
    std::snprintf(entry, sizeof entry, "%08x\n", model.table[k]);
    text += entry;
  }
  print(text);
  return 0;
}

int cmd_preset(const CommandLine& line) {
  const EffectOptions& options = line.effect;
  const std::vector<std::string>& rest = line.rest;
  // This must come before the first use of rest[0], which does not exist when no action was given.
  if (rest.empty()) throw UsageError{"preset: expected 'show' or 'export FILE'"};
  if (rest[0] == "show") {
    // The action word is dropped before counting, so the count covers only what follows it:
    // nothing for show, one file name for export.
    expect_count("preset show", std::vector<std::string>(rest.begin() + 1, rest.end()), 0);
    Session session(options);
    print(session.preset_document() + "\n");
    return 0;
  }
  if (rest[0] == "export") {
    // This count is what makes reading rest[1] below valid.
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

int cmd_gallery(const CommandLine& line) {
  expect_count("gallery", line.rest, 2);
  // The parser accepts --preset here, since the table gives this command the effect options, so
  // the handler has to refuse it itself.
  if (line.effect.preset) throw UsageError{"gallery: --preset does not apply (every built-in preset is shown)"};
  refuse_same_file(line.rest[0], line.rest[1]);
  open_command_log();
  make_gallery(line.rest[0], line.rest[1], line.effect);
  return 0;
}

int cmd_chart(const CommandLine& line) {
  const std::vector<std::string>& args = line.rest;
  if (args.empty() || args.size() > 2) throw UsageError{"chart: expected OUTPUT [WIDTHxHEIGHT]"};
  RawSize size{1920, 1080, true};
  if (args.size() == 2) size = parse_raw_size(args[1], "chart size");
  // The size is checked before the chart is allocated. The factor 2 equals the one read_image
  // works out for a four-channel 16-bit file, 1 + 4 * 2 / 8: two buffers of the frame's size held
  // at once.
  if (std::string problem = frame_size_problem(size.width, size.height, true, 2); !problem.empty())
    throw CliError{"chart size: " + problem};
  HostImage chart = make_sample_chart(size.width, size.height);
  std::string error;
  // A false return carries a message meant for the user. Exhausted memory and unexpected library
  // exceptions are thrown by write_image instead and reach guarded unchanged.
  if (!write_image(args[0], chart, error)) throw CliError{error};
  return 0;
}

int cmd_about(const CommandLine& line) {
  expect_count("about", line.rest, 0);
  open_command_log();
  std::string text;
  lmb::host::EffectHost host(&EntryPointFunc, 1);
  if (host.about(&text) != PF_Err_NONE) throw CliError{"the effect gave no About text"};
  // The text may separate its lines with carriage returns, which on a terminal would make each
  // line overwrite the one before.
  for (char& c : text)
    if (c == '\r') c = '\n';
  print(text + "\n");
  return 0;
}

// Names whose text a line cannot carry are left out of the machine-readable list.
bool fits_a_line(const std::string& name) {
  // Without the cast, bytes from 0x80 up are negative where char is signed, and each name with a
  // UTF-8 accented letter would be dropped: 0xC3 would compare as -61. An empty name passes.
  return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

int cmd_presets(const CommandLine& line) {
  expect_count("presets", line.rest, 0);
  open_command_log();
  // The loader fills the shared list s_presets, so it has to run before the warning, the listing
  // and the loop over the library below.
  lmb::PresetLoader::load_presets();
  warn_if_library_unread();
  if (!line.has("--names")) {
    print(preset_listing());
    return 0;
  }
  std::string names = std::string(START_PRESET) + "\n";
  for (int i = 0; i < lmb::PRESET_COUNT; ++i) names += std::string(lmb::preset_name[i]) + "\n";
  // A name that is left out moves the later ones up, so a line's position in this output cannot be
  // used as a library number.
  for (size_t j = 0; j < lmb::PresetLoader::s_presets.size(); ++j)
    if (const std::string name = lmb::PresetLoader::preset_name(static_cast<int>(j)); fits_a_line(name)) names += name + "\n";
  print(names);
  return 0;
}

// === Command table ===

const char* const kFramesDetails =
    "Cuts LIST, written as apply's --frames takes it (1001-1400, 1-100x2, 1,5,10-20), in order into chunks of N "
    "frames. Without --task it prints the task numbers of a job array with one task per chunk, 0-39 for 400 frames "
    "in chunks of 10, as sbatch's --array takes them; with --task I it prints the frames of chunk I as --frames "
    "takes them.\n\n"
    "The Slurm job script lumaband-sequence.sbatch, installed in share/lumaband/slurm under the install prefix "
    "(/usr/share/lumaband/slurm with the Debian package), maps one chunk per array task with apply --skip-existing "
    "and exits with its code, so that the scheduler's accounting names the chunks that failed; the arguments after "
    "the script's name reach lumaband apply word for word. At most 4 tasks at once:\n"
    "  sbatch --array=$(lumaband frames 1001-1400 --chunk 10)%4 /usr/share/lumaband/slurm/lumaband-sequence.sbatch \\\n"
    "    shot.####.exr out/shot.####.png --frames 1001-1400 --chunk 10 --preset ARRI\n\n"
    "Run again, the same command maps only the frames still missing; --array=3,17 runs only those chunks.";

// One entry joins a command's documentation to its handler. The same `doc` feeds the help, the
// manual page and the completion, and its option list also drives the parser, so an option added
// there is both documented and accepted.
struct Command {
  CommandDoc doc;
  int (*run)(const CommandLine&);
};

// The table is built on the first call, after the option lists defined in other source files have
// been initialised, and then lives until exit. Callers may therefore keep references and iterators
// into it, as main does.
const std::vector<Command>& commands() {
  static const std::vector<Command> table{
      {{"apply",
        "map images, image sequences or a raw video stream to the exposure colouring",
        {"lumaband apply INPUT OUTPUT [options]", "lumaband apply INPUT... --out-dir DIR [options]",
         "lumaband apply SEQUENCE.####.EXT OUTPUT.####.EXT [--frames LIST] [options]",
         "lumaband apply --raw WIDTHxHEIGHT[:16] IN OUT [options]"},
        kApplyDetails, kApplyOptions, true, {}},
       cmd_apply},
      {{"frames",
        "split a frame list into the chunks of a job array",
        {"lumaband frames LIST --chunk N [--task I]"},
        kFramesDetails,
        {{"--chunk", "N", "frames per chunk; the last chunk holds what is left", {}},
         {"--task", "I", "print the frames of chunk I (0 is the first) instead of the range of task numbers", {}}},
        false,
        {}},
       cmd_frames},
      {{"lut",
        "write the mapping as a 3D LUT (.cube or .vlt)",
        {"lumaband lut OUTPUT.cube|OUTPUT.vlt [--size N] [options]"},
        "Presses the effect's \"Save as LUT\" button: .cube at 64 points per axis, vlt at 17. The LUT maps the "
        "video signal; --input, --lut and --colorspace are refused, since a cube misses a log view's band edges.",
        {{"--size", "N", "write a .cube with N points per axis (2 to 256) from the instance's model", {}}},
        true,
        {}},
       cmd_lut},
      {{"table",
        "print the 1024 colour-table entries (RRGGBBAA)",
        {"lumaband table [options]"},
        "Prints the instance's 1024 colour-table entries, one per line, as RRGGBBAA.",
        {},
        true,
        {}},
       cmd_table},
      {{"preset",
        "show or export the preset document",
        {"lumaband preset show [options]", "lumaband preset export FILE [options]"},
        "The preset document the effect's \"Export Preset...\" button writes.",
        {},
        true,
        {"show", "export"}},
       cmd_preset},
      {{"presets",
        "list the built-in presets and the preset library",
        {"lumaband presets [--names]"},
        "Lists Default (the state a new effect starts in), the built-in presets and the preset library with their "
        "numbers, and the folder the library is read from; a library that cannot be read is said on standard error.",
        {{"--names", "",
          "only the names, one per line: Default, the built-in presets, then the library (for scripts and completion)",
          {}}},
        false,
        {}},
       cmd_presets},
      {{"gallery",
        "one picture of an image under all 16 built-in presets",
        {"lumaband gallery INPUT OUTPUT [options]"},
        "One picture of INPUT under all 16 built-in presets in a 4 x 4 grid, each captioned with the preset's name. "
        "The options other than --preset apply to every cell.",
        {},
        true,
        {}},
       cmd_gallery},
      {{"chart",
        "write the generated exposure chart used as a sample",
        {"lumaband chart OUTPUT [WIDTHxHEIGHT]"},
        "Writes the generated exposure chart (16 bits per channel; default 1920x1080): grey ramp and steps, colour "
        "and skin-like patches, gradients, clipped highlights and crushed shadows.",
        {},
        false,
        {}},
       cmd_chart},
      {{"ocio",
        "write the presets as false-colour views of an OpenColorIO config",
        {"lumaband ocio OUTDIR [--config FILE] [--view VIEW] [--preset P]... [--measure M] [--transitions T] "
         "[--transparency X] [--force]"},
        kOcioDetails, kOcioOptions, false, {}},
       cmd_ocio},
      {{"edit", "open the Preset Editor on an image", {"lumaband edit IMAGE [--save FILE.lmb] [options]"}, kEditDetails,
        kEditOptions, true, {}},
       cmd_edit},
      {{"about", "print the effect's About text", {"lumaband about"}, "", {}, false, {}}, cmd_about},
  };
  return table;
}

std::vector<CommandDoc> docs() {
  std::vector<CommandDoc> list;
  // Only the documentation is copied, in table order; the texts generated from it have no use for
  // the handlers.
  for (const auto& c : commands()) list.push_back(c.doc);
  return list;
}

// === Running ===

bool wants_help(const std::vector<std::string>& args) {
  // The flag counts anywhere among the arguments, even where an option's value is expected: `lut
  // --size --help` shows the help.
  for (const auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

// Interrupted: the outputs already finished stay, half-written ones leave no trace.
extern "C" void on_signal(int sig) {
  // Leaving through _exit skips exit handlers and static destructors, which must not run from
  // inside a signal handler. That is why the clean-up is called by hand here. The exit code
  // follows the shell's convention: 130 for SIGINT (2), 143 for SIGTERM (15).
  kova::core::remove_pending_temp_files();
  remove_staging_folder();
  _exit(128 + sig);
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

// Runs `body` and turns every failure into one line on standard error and exit code 2.
template <class Body>
int guarded(const std::string& command, Body body) {
  // The order of the handlers matters: bad_alloc derives from std::exception and must be caught
  // before it. Failed prints nothing here. UsageError and CliError messages are printed as they
  // are, while the last two cases add the command's name, since a library's text does not say what
  // was being run.
  try {
    return body();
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
  // Reached only after a caught failure; otherwise the body's own return value is the exit code.
  return 2;
}

// The build's own uses of the table: `--man FILE` and `--bash-completion FILE`, not shown in the help.
int build_output(const std::string& what, const std::vector<std::string>& args) {
  return guarded(what, [&] {
    if (args.size() != 1) throw UsageError{what + ": expected one output file"};
    std::string error;
    // main passes only the two names, so anything other than --man means the completion.
    if (!kova::core::write_file_atomically(
            args[0], what == "--man" ? man_page(docs(), LMB_VERSION) : bash_completion(docs()), &error))
      throw CliError{error};
    return 0;
  });
}

}  // namespace

int main(int argc, char** argv) {
  // This comes first, so that an interruption during any later step already finds the clean-up in
  // place.
  install_signal_handlers();
  std::vector<std::string> args(argv + 1, argv + argc);
  // The test for an empty list must stay in front, as the others read args[0].
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    return guarded("", [&] {
      print(overview_help(docs()));
      // A bare `lumaband` shows the same help but counts as wrong usage, so a script that lost its
      // arguments does not see success.
      return args.empty() ? 2 : 0;
    });
  // This has to be a copy: the erase on the next line moves the following argument into the place
  // a reference would point to.
  const std::string name = args[0];
  args.erase(args.begin());
  if (name == "--version" || name == "-V")
    return guarded(name, [] {
      print(std::string("lumaband ") + LMB_VERSION + "\n");
      return 0;
    });
  if (name == "--man" || name == "--bash-completion") return build_output(name, args);
  const auto& table = commands();
  const auto command = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.doc.name == name; });
  if (command == table.end()) {
    std::fprintf(stderr, "lumaband: unknown command \"%s\" (see lumaband --help)\n", name.c_str());
    return 2;
  }
  const int code = guarded(name, [&] {
    // Help is looked for before parsing, so it also works on a command line that is incomplete or
    // wrong.
    if (wants_help(args)) {
      print(command_help(command->doc));
      return 0;
    }
    // Parsing happens inside guarded as well, which turns a bad option into one line and exit code
    // 2 like any other failure.
    return command->run(parse_command_line(name, command->doc.options, command->doc.effect_options, args));
  });
  // The editor's GL driver stops its threads in an exit handler; see check_leaks_now.
  if (name == "edit") kova::core::check_leaks_now();
  // The code was stored instead of returned at once so that the handler's own objects are
  // destroyed before the leak check looks.
  return code;
}
