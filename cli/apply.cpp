/*
 * Maps images and raw RGBA frames through the effect and writes the results. cmd_apply chooses one
 * of four paths from the options and file names, in this order: raw stream, folder batch, numbered
 * sequence, single file. Batch and sequence first work out every input and output pair, refuse
 * clashes, and only then hand the jobs to run_jobs, which takes them through apply_file with one
 * shared Session. The raw path instead streams frames from a descriptor into an output file that
 * is committed at the end. Within run_jobs a CliError costs only its own file; the callers print a
 * summary and then throw Failed.
 */
#include "cli/apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include <boost/filesystem.hpp>

#include "cli/frame_limits.h"
#include "cli/frame_sequence.h"
#include "cli/image_codec.h"
#include "cli/image_io.h"
#include "cli/raw_stream.h"
#include "cli/session.h"
#include "kova/core/output_file.h"

namespace fs = boost::filesystem;

namespace lmb::cli {

// An empty value text marks a flag: help prints its name alone, and the completion script makes no
// value case for it.
const std::vector<OptionDoc> kApplyOptions{
    {"--out-dir", "DIR", "write each INPUT into DIR under its own file name", {}},
    {"--raw", "WIDTHxHEIGHT[:16]", "IN and OUT carry raw RGBA frames (8-bit, or 16-bit little-endian with :16)", {}},
    {"--frames", "LIST",
     "the frames of a sequence: 1001-1100, 1-100x2 (every second frame) or 1,5,10-20; without it, the frames on disk",
     {}},
    {"--skip-missing", "", "leave out the frames of LIST whose input file is missing, instead of failing", {}},
    {"--skip-existing", "", "leave the frames whose output file exists as they are (a re-run does only the rest)", {}},
};

// The help and manual page writers parse this text: a blank line separates paragraphs, a line
// starting with two blanks is kept as it stands, and other lines are refilled to the page width.
const char* const kApplyDetails =
    "Image files keep their size, channel count and bit depth where the output format can hold them; 8-bit images "
    "use the effect's 8-bit path, deeper ones its 16-bit path.\n\n"
    "A numbered image sequence is named with a frame token in the file name: # for four digits, a run such as ### "
    "or @@@ for one digit per character, or the printf form %04d. Every frame is one file, written as any other "
    "output; a frame always gives the same bytes, so a render farm may split a range into tasks of any size:\n"
    "  lumaband apply shot.####.exr out/shot.####.png --frames 1001-1100\n"
    "  lumaband apply shot.####.exr out/shot.####.png --frames 1001-1050 --skip-existing\n\n"
    "With --raw, IN and OUT carry raw RGBA frames one after another; '-' stands for standard input or output. "
    "Example:\n"
    "  ffmpeg -i clip.mov -f rawvideo -pix_fmt rgba - | lumaband apply --raw 1920x1080 - - |\n"
    "    ffmpeg -f rawvideo -pix_fmt rgba -s 1920x1080 -i - out.mov";

namespace {

// The image library's threads, one per hardware thread by default whatever the process may use,
// held to the mapping's: --threads then bounds the command, and tasks side by side on one node do
// not each spin on every core.
void hold_image_threads(const Session& session) { image_codec().set_threads(static_cast<int>(session.threads())); }

// Reads, maps and writes one image. Failures of reading and writing come back as a message in
// `error` and are turned into CliError here, which is what lets run_jobs go on with the next file.
void apply_file(Session& session, const std::string& input, const std::string& output) {
  HostImage in, out;
  // Must be set before read_image, which gets `in` with this choice already made; it is on only
  // when the session's input conversion changes something.
  in.keep_scene = !session.input().identity();
  std::string error;
  if (!read_image(input, in, error)) throw CliError{error};
  session.render(in, out);
  if (!write_image(output, out, error)) throw CliError{error};
}

// Redraws one terminal line: the carriage return goes back to its start, and the name is padded or
// cut to 40 characters so that a shorter name wipes out a longer one before it. With 3 of 12 done,
// 30 * 3 / 12 gives 7 '#' and 23 dots. A total of zero is taken as one to avoid dividing by zero.
void progress(size_t done, size_t total, const std::string& name) {
  const int width = 30;
  const int filled = static_cast<int>(width * done / std::max<size_t>(total, 1));
  std::fprintf(stderr, "\r[%s%s] %zu/%zu %-40.40s", std::string(static_cast<size_t>(filled), '#').c_str(),
               std::string(static_cast<size_t>(width - filled), '.').c_str(), done, total, name.c_str());
  std::fflush(stderr);
}

// One input and the file it is written to. The position in the job list matters: run_jobs returns
// its flags in the same order.
struct Job {
  std::string input, output;
};

// Maps every job with one instance, a progress line on a terminal; a file that fails is said and
// the others go on. Returns which jobs were written.
std::vector<bool> run_jobs(const EffectOptions& options, const std::vector<Job>& jobs) {
  Session session(options);
  // Outside the per-file try below, so a refusal ends the run before any file is touched.
  session.refuse_unshowable_measure();
  // Loaded up front: a missing image module is one error, not one for every file.
  hold_image_threads(session);
  // The bar is drawn only on a terminal; a log file or pipe gets just the failures and the
  // summary.
  const bool tty = isatty(STDERR_FILENO);
  std::vector<bool> written(jobs.size(), false);
  std::vector<std::string> failures;
  for (size_t i = 0; i < jobs.size(); ++i) {
    // Drawn before the work, so the count is of finished jobs while the name is that of the file
    // now being mapped.
    if (tty) progress(i, jobs.size(), fs::path(jobs[i].input).filename().string());
    try {
      apply_file(session, jobs[i].input, jobs[i].output);
      // Reached only if apply_file did not throw, so a flag is true only for a job that was
      // written.
      written[i] = true;
    } catch (const CliError& e) {
      // Kept until the loop ends, because printing now would break into the progress line.
      failures.push_back(e.message);
    }
  }
  if (tty) progress(jobs.size(), jobs.size(), "");
  if (tty) std::fputc('\n', stderr);
  for (const auto& f : failures) std::fprintf(stderr, "lumaband: %s\n", f.c_str());
  return written;
}

size_t count(const std::vector<bool>& flags) { return static_cast<size_t>(std::count(flags.begin(), flags.end(), true)); }

void apply_raw(const EffectOptions& options, const RawSize& size, const std::string& in_path,
               const std::string& out_path) {
  // Checked before anything is opened. The number of frames held at once depends on the thread
  // count, so the same frame size can pass with few threads and be refused with many.
  if (std::string problem =
          frame_size_problem(size.width, size.height, size.deep, raw_stream_frames_held(options.threads));
      !problem.empty())
    throw CliError{"--raw: " + problem};
  refuse_same_file(in_path, out_path);
  const std::string in_name = in_path == "-" ? "standard input" : in_path;
  int in = STDIN_FILENO;
  if (in_path != "-") {
    struct stat st {};
    // Opening a folder read-only succeeds on POSIX systems and only the later read fails, so
    // folders are refused here with a clear message.
    if (stat(in_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw CliError{in_path + ": is a folder"};
    if ((in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
      throw CliError{in_path + ": cannot open (" + std::strerror(errno) + ")"};
  }
  // Closes the input on every way out, exceptions included; standard input was not opened here and
  // is left open.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd != STDIN_FILENO) close(fd);
    }
  } closer{in};
  // A raw stream comes from a video program, which expanded legal-range video to full.
  Session session(options, colour::Range::Legal);
  session.refuse_unshowable_measure();
  // A regular file appears only when the whole stream was mapped; a pipe, a device or
  // standard output takes each frame as it is done.
  kova::core::output_file out;
  std::string error;
  // Opened only after the session has accepted the options, so a refused setting does not reach
  // the output.
  if (!out.open(out_path, &error)) throw CliError{error};
  run_raw_stream(session, size, in, in_name, out);
  if (!out.commit(&error)) throw CliError{error};
}

// Throws unless `dir` is an existing folder; `what` is added to the message to say where the name
// came from. With the error_code overloads, a path that cannot be examined counts as not existing
// instead of raising a filesystem exception.
void expect_folder(const std::string& dir, const std::string& what) {
  boost::system::error_code ec;
  if (!fs::exists(dir, ec)) throw CliError{dir + ": folder does not exist" + what};
  if (!fs::is_directory(dir, ec)) throw CliError{dir + ": not a folder" + what};
}

void apply_batch(const EffectOptions& options, const std::vector<std::string>& inputs, const std::string& out_dir) {
  if (inputs.empty()) throw UsageError{"apply: no input files"};
  expect_folder(out_dir, " (--out-dir)");
  // Every output is known before the first write: no input is overwritten and no two inputs
  // land on the same output.
  std::vector<Job> jobs;
  // File name to index of the first input that has it. Inputs a/x.png and b/x.png would both
  // become DIR/x.png, so the second one stops the run; so does the same input given twice.
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string name = fs::path(inputs[i]).filename().string();
    jobs.push_back({inputs[i], (fs::path(out_dir) / name).string()});
    if (auto [it, fresh] = seen.emplace(name, i); !fresh)
      throw CliError{inputs[it->second] + " and " + inputs[i] + " would both be written to " + jobs.back().output};
  }
  // Each output is compared with all inputs, not just its own, since writing one job could
  // otherwise destroy the input of a later one.
  for (const auto& job : jobs)
    for (const auto& input : inputs) refuse_same_file(input, job.output);

  const std::vector<bool> written = run_jobs(options, jobs);
  const size_t failed = jobs.size() - count(written);
  std::fprintf(stderr, "%zu of %zu files written to %s%s\n", count(written), jobs.size(), out_dir.c_str(),
               failed == 0 ? "" : (", " + std::to_string(failed) + " failed").c_str());
  // The single messages were already printed by run_jobs, so this carries no text of its own.
  if (failed != 0) throw Failed{};
}

// The options that only sequences take. `frames` left unset means the frames found on disk, which
// differs from a list that was given.
struct SequenceChoices {
  std::optional<std::string> frames;
  bool skip_missing = false;
  bool skip_existing = false;
};

void apply_sequence(const EffectOptions& options, const FramePattern& in, const FramePattern& out,
                    const SequenceChoices& choices) {
  std::vector<long> frames = choices.frames ? parse_frame_list(*choices.frames) : frames_on_disk(in);
  if (frames.empty()) throw CliError{in.text + ": no frames found"};
  // Any frame number would do here, as the token stands in the file name and the folder is the
  // same for all frames. A bare file name has no parent, so the current folder is checked instead.
  const std::string out_folder = fs::path(out.file(0)).parent_path().string();
  expect_folder(out_folder.empty() ? "." : out_folder, "");

  // Everything is decided before the first write: frames already done, missing inputs, and
  // outputs that are inputs of this run.
  std::vector<long> todo, existing, missing;
  std::map<std::pair<dev_t, ino_t>, std::string> inputs;
  for (long frame : frames) {
    struct stat st {};
    if (choices.skip_existing && stat(out.file(frame).c_str(), &st) == 0) {
      existing.push_back(frame);
    } else if (stat(in.file(frame).c_str(), &st) != 0) {
      missing.push_back(frame);
    } else {
      todo.push_back(frame);
      // Inputs are known by device and inode, so links and different spellings of a path to one
      // file are recognised as the same.
      inputs.emplace(std::make_pair(st.st_dev, st.st_ino), in.file(frame));
    }
  }
  if (!missing.empty() && !choices.skip_missing)
    throw CliError{in.file(missing.front()) + ": frame " + std::to_string(missing.front()) + " is missing" +
                   (missing.size() > 1 ? " (" + std::to_string(missing.size()) + " missing: " + describe_frames(missing) + ")"
                                       : "") +
                   "; --skip-missing leaves missing frames out"};
  std::vector<Job> jobs;
  for (long frame : todo) {
    jobs.push_back({in.file(frame), out.file(frame)});
    struct stat st {};
    // An output that does not exist yet cannot be an input. For one that does, a map lookup
    // replaces comparing it with every input, which matters for long sequences.
    if (stat(jobs.back().output.c_str(), &st) == 0)
      if (const auto it = inputs.find({st.st_dev, st.st_ino}); it != inputs.end()) refuse_same_file(it->second, jobs.back().output);
  }

  // With nothing left to do, as in a re-run of a finished range, no session is started.
  std::vector<bool> written = jobs.empty() ? std::vector<bool>{} : run_jobs(options, jobs);
  std::vector<long> done, failed;
  for (size_t i = 0; i < jobs.size(); ++i) (written[i] ? done : failed).push_back(todo[i]);
  std::string summary = std::to_string(done.size()) + " of " + std::to_string(frames.size()) + " frames written to " +
                        out.text + (done.empty() ? "" : " (" + describe_frames(done) + ")");
  if (!existing.empty()) summary += ", " + std::to_string(existing.size()) + " already there (" + describe_frames(existing) + ")";
  if (!missing.empty()) summary += ", " + std::to_string(missing.size()) + " missing (" + describe_frames(missing) + ")";
  if (!failed.empty()) summary += ", " + std::to_string(failed.size()) + " failed (" + describe_frames(failed) + ")";
  std::fprintf(stderr, "%s\n", summary.c_str());
  // Frames left out by --skip-missing or --skip-existing are only mentioned in the summary; only
  // failed ones make the command fail.
  if (!failed.empty()) throw Failed{};
}

}  // namespace

int cmd_apply(const CommandLine& line) {
  const std::vector<std::string>& rest = line.rest;
  const SequenceChoices sequence{line.value("--frames"), line.has("--skip-missing"), line.has("--skip-existing")};
  // True if any sequence option was given, even one that would change nothing; the other modes
  // then refuse the command instead of ignoring the option.
  const bool sequence_only = sequence.frames || sequence.skip_missing || sequence.skip_existing;
  const char* const kSequenceOnly = "apply: --frames, --skip-missing and --skip-existing are for image sequences";

  if (const auto raw = line.value("--raw")) {
    const RawSize size = parse_raw_size(*raw);
    if (line.has("--out-dir")) throw UsageError{"apply: --raw and --out-dir cannot be combined"};
    if (sequence_only) throw UsageError{kSequenceOnly};
    expect_count("apply", rest, 2);
    apply_raw(line.effect, size, rest[0], rest[1]);
    return 0;
  }
  if (const auto out_dir = line.value("--out-dir")) {
    if (sequence_only) throw UsageError{kSequenceOnly};
    apply_batch(line.effect, rest, *out_dir);
    return 0;
  }
  expect_count("apply", rest, 2);
  // A sequence: the input has a frame token and names no file (a file whose name holds "@" or
  // "%" stays a file), or the command asks for frames.
  boost::system::error_code ec;
  // A sequence option makes the name a pattern even if a file of that very name exists. Without
  // one, an existing file wins, so shot.@@@.exr on disk is mapped as a single image.
  const std::optional<FramePattern> in =
      sequence_only || !fs::exists(rest[0], ec) ? find_frame_pattern(rest[0]) : std::nullopt;
  if (in) {
    const std::optional<FramePattern> out = find_frame_pattern(rest[1]);
    if (!out) throw UsageError{rest[1] + ": a sequence's output needs a frame token too (such as ####)"};
    apply_sequence(line.effect, *in, *out, sequence);
    return 0;
  }
  // Reached when a sequence option was given but the input name holds no frame token.
  if (sequence_only) throw UsageError{std::string(kSequenceOnly) + " (a file name such as shot.####.exr)"};
  refuse_same_file(rest[0], rest[1]);
  Session session(line.effect);
  session.refuse_unshowable_measure();
  hold_image_threads(session);
  apply_file(session, rest[0], rest[1]);
  return 0;
}

}  // namespace lmb::cli
