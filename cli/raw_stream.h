#pragma once
// Raw RGBA frames in and out: 8-bit, or 16-bit little-endian, one frame after another.
#include <cstdio>
#include <string>

#include "cli/options.h"
#include "host/frame.h"

namespace lmb::cli {

class Session;

// Maps every frame of `in` to `out`; returns the number of frames. Throws CliError for a
// truncated frame (saying how many bytes were missing) or a failed write.
long long run_raw_stream(Session& session, const RawSize& size, std::FILE* in, const std::string& in_name,
                         std::FILE* out, const std::string& out_name);

// Conversions between raw RGBA bytes and host frames, exposed for tests.
void raw_to_frame(const unsigned char* bytes, host::Frame& frame);
void frame_to_raw(const host::Frame& frame, unsigned char* bytes);

}  // namespace lmb::cli
