// The command's raw-frame reader on any stream, run as `lumaband apply --raw W×H[:16] - -`
// runs it: the first three bytes choose the frame size, the depth and the pixel threads (one
// or two), the rest is the stream. Every whole frame comes out, mapped as one render maps it; a
// partial last frame is reported with the bytes it misses, and nothing of it comes out.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/frame_limits.h"
#include "cli/options.h"
#include "cli/raw_stream.h"
#include "cli/session.h"
#include "fuzz_home.h"
#include "kova/core/log.h"
#include "kova/core/output_file.h"

namespace {

using lmb::cli::Session;

// Streams are cut after this many whole frames and a partial one: three frames take turns
// in the reader, so five show every turn, and more only cost time. (The output goes to a
// FIFO, as it goes to a pipe in `... | lumaband apply --raw ... - - | ...`, and must fit the
// 64 KiB a pipe holds unread.)
constexpr std::size_t kMaxFrames = 5;

struct Fixture {
  std::unique_ptr<Session> one_thread, two_threads;
  int in = -1;         // the stream, in memory
  int fifo_read = -1;  // what the command wrote
  std::string fifo;

  Fixture() {
    const std::string product = lmb_fuzz::product_dir();
    lmb::cli::EffectOptions options;
    options.threads = 1;
    one_thread = std::make_unique<Session>(options);
    // Two threads: frame k renders while k − 1 is written and k + 1 read.
    options.threads = 2;
    two_threads = std::make_unique<Session>(options);
    in = memfd_create("raw-stream", MFD_CLOEXEC);
    fifo = product + "/out.fifo";
    if (in < 0 || mkfifo(fifo.c_str(), 0600) != 0) lmb_fuzz::fail("cannot make the stream's files");
    // Opened for reading first, so that the command's open for writing does not wait.
    fifo_read = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fifo_read < 0) lmb_fuzz::fail("cannot open " + fifo);
  }

  void set_stream(const uint8_t* data, std::size_t size) {
    if (ftruncate(in, 0) != 0 || pwrite(in, data, size, 0) != ssize_t(size) || lseek(in, 0, SEEK_SET) != 0)
      lmb_fuzz::fail("cannot write the stream");
  }

  std::vector<uint8_t> drain() {
    std::vector<uint8_t> out;
    uint8_t buffer[8192];
    for (;;) {
      const ssize_t n = read(fifo_read, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Fixture& f = fixture();
  // Small frames: the reader's logic does not grow with the frame, the time does.
  const int width = 1 + (data[0] & 15), height = 1 + (data[1] & 7);
  const bool deep = (data[2] & 1) != 0;
  // Two threads for one input in 64: starting threads costs more than everything else an
  // input does (and, with a worker on every core, waits for a core), and their overlap is
  // the same whatever the stream holds.
  Session& session = (data[2] & 126) == 126 ? *f.two_threads : *f.one_thread;
  const lmb::cli::RawSize raw =
      lmb::cli::parse_raw_size(std::to_string(width) + "x" + std::to_string(height) + (deep ? ":16" : ""));
  if (raw.width != width || raw.height != height || raw.deep != deep) lmb_fuzz::fail("the size was read wrong");
  if (!lmb::cli::frame_size_problem(width, height, deep, lmb::cli::raw_stream_frames_held(session.host().threads()))
           .empty())
    lmb_fuzz::fail("a small frame size was refused");

  const uint8_t* stream = data + 3;
  const std::size_t frame_bytes = std::size_t(width) * std::size_t(height) * (deep ? 8 : 4);
  const std::size_t length = std::min(size - 3, (kMaxFrames + 1) * frame_bytes - 1);
  f.set_stream(stream, length);

  kova::core::output_file out;
  std::string error;
  if (!out.open(f.fifo, &error)) lmb_fuzz::fail(error);
  long long frames = -1;
  std::string message;
  try {
    frames = lmb::cli::run_raw_stream(session, raw, f.in, "stream", out);
  } catch (const lmb::cli::CliError& e) {
    message = e.message;
  }
  // As the command ends: committed after a whole stream, given up after a failure.
  if (message.empty() && !out.commit(&error)) lmb_fuzz::fail(error);
  out.abandon();
  const std::vector<uint8_t> written = f.drain();

  const std::size_t whole = length / frame_bytes, partial = length % frame_bytes;
  if (partial == 0) {
    if (!message.empty()) lmb_fuzz::fail("a stream of whole frames failed: " + message);
    if (frames != static_cast<long long>(whole)) lmb_fuzz::fail("the frame count is " + std::to_string(frames));
  } else {
    const std::string expected = "stream: truncated frame " + std::to_string(whole + 1) + ": " +
                                 std::to_string(frame_bytes - partial) + " bytes missing of " +
                                 std::to_string(frame_bytes);
    if (message != expected) lmb_fuzz::fail("the partial frame was reported as \"" + message + "\"");
  }
  if (written.size() != whole * frame_bytes)
    lmb_fuzz::fail(std::to_string(written.size()) + " bytes came out for " + std::to_string(whole) + " frames");

  // Each frame as the host maps it alone (on one thread: the result is the same, and
  // starting pixel threads for a few pixels costs more than the mapping).
  lmb::host::Frame in(width, height, deep), mapped(width, height, deep);
  std::vector<uint8_t> expected(frame_bytes);
  for (std::size_t k = 0; k < whole; ++k) {
    lmb::cli::raw_to_frame(stream + k * frame_bytes, in);
    f.one_thread->render(in, mapped);
    lmb::cli::frame_to_raw(mapped, expected.data());
    if (!std::equal(expected.begin(), expected.end(), written.begin() + std::ptrdiff_t(k * frame_bytes)))
      lmb_fuzz::fail("frame " + std::to_string(k + 1) + " came out otherwise than a single render maps it");
  }
  return 0;
}
