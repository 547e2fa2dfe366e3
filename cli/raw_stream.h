#pragma once
// Raw RGBA frames in and out: 8-bit, or 16-bit little-endian, one frame after another.
#include <string>

#include "cli/options.h"
#include "host/frame.h"

namespace lmb::cli {
class Session;
}

namespace kova::core {
class output_file;
}

namespace lmb::cli {

// Maps every frame read from the descriptor `in` to `out`; returns the number of frames.
// Frame memory is taken when the first bytes arrive, so an empty stream costs nothing.
// Throws CliError for a truncated frame (saying how many bytes were missing), a failed
// read or a failed write; `out` is left for the caller to commit.
long long run_raw_stream(Session& session, const RawSize& size, int in, const std::string& in_name,
                         kova::core::output_file& out);

// Host frames the stream holds at once with `threads` pixel threads (0: one per core).
int raw_stream_frames_held(unsigned threads);

// Conversions between raw RGBA bytes and host frames, exposed for tests.
void raw_to_frame(const unsigned char* bytes, host::Frame& frame);
void frame_to_raw(const host::Frame& frame, unsigned char* bytes);

}  // namespace lmb::cli
