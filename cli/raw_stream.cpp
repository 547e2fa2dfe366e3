#include "cli/raw_stream.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/pixel_convert.h"
#include "cli/session.h"
#include "kova/core/output_file.h"

namespace lmb::cli {

static_assert(std::endian::native == std::endian::little, "8-bit pixels are reordered as little-endian words");

namespace {

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put_le16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xff);
  p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

void raw_to_frame(const unsigned char* bytes, host::Frame& frame) {
  const size_t row_bytes = static_cast<size_t>(frame.width()) * (frame.deep() ? 8u : 4u);
  for (int y = 0; y < frame.height(); ++y) {
    const unsigned char* p = bytes + static_cast<size_t>(y) * row_bytes;
    if (frame.deep()) {
      PF_Pixel16* out = frame.pixel16(0, y);
      for (int x = 0; x < frame.width(); ++x, p += 8)
        out[x] = PF_Pixel16{u16_to_host(le16(p + 6)), u16_to_host(le16(p)), u16_to_host(le16(p + 2)), u16_to_host(le16(p + 4))};
    } else {
      // R,G,B,A bytes become A,R,G,B: one rotation of the little-endian word per pixel.
      uint8_t* out = frame.row(y);
      for (int x = 0; x < frame.width(); ++x, p += 4, out += 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        v = std::rotl(v, 8);
        std::memcpy(out, &v, 4);
      }
    }
  }
}

void frame_to_raw(const host::Frame& frame, unsigned char* bytes) {
  const size_t row_bytes = static_cast<size_t>(frame.width()) * (frame.deep() ? 8u : 4u);
  for (int y = 0; y < frame.height(); ++y) {
    unsigned char* p = bytes + static_cast<size_t>(y) * row_bytes;
    if (frame.deep()) {
      const PF_Pixel16* in = frame.pixel16(0, y);
      for (int x = 0; x < frame.width(); ++x, p += 8) {
        put_le16(p, host_to_u16(in[x].red));
        put_le16(p + 2, host_to_u16(in[x].green));
        put_le16(p + 4, host_to_u16(in[x].blue));
        put_le16(p + 6, host_to_u16(in[x].alpha));
      }
    } else {
      const uint8_t* in = frame.row(y);
      for (int x = 0; x < frame.width(); ++x, p += 4, in += 4) {
        uint32_t v;
        std::memcpy(&v, in, 4);
        v = std::rotr(v, 8);
        std::memcpy(p, &v, 4);
      }
    }
  }
}

long long run_raw_stream(Session& session, const RawSize& size, int in, const std::string& in_name,
                         kova::core::output_file& out) {
  const size_t frame_bytes = static_cast<size_t>(size.width) * static_cast<size_t>(size.height) * (size.deep ? 8u : 4u);
  std::vector<unsigned char> buffer;
  host::Frame input, output;
  long long frames = 0;
  for (;;) {
    // Reads until the frame is whole or the stream ends; the first read is small so that
    // an empty stream never allocates a frame.
    unsigned char first[4096];
    size_t got = 0;
    while (got < frame_bytes) {
      unsigned char* to = buffer.empty() ? first : buffer.data() + got;
      const size_t want = buffer.empty() ? std::min(sizeof first, frame_bytes) - got : frame_bytes - got;
      const ssize_t n = read(in, to, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw CliError{in_name + ": read error (" + std::strerror(errno) + ")"};
      if (n == 0) break;
      got += static_cast<size_t>(n);
      if (buffer.empty() && (got == sizeof first || got == frame_bytes)) {
        buffer.resize(frame_bytes);
        std::memcpy(buffer.data(), first, got);
        input = host::Frame(size.width, size.height, size.deep);
      }
    }
    if (got == 0) break;
    if (got < frame_bytes)
      throw CliError{in_name + ": truncated frame " + std::to_string(frames + 1) + ": " +
                     std::to_string(frame_bytes - got) + " bytes missing of " + std::to_string(frame_bytes)};
    raw_to_frame(buffer.data(), input);
    session.render(input, output);
    frame_to_raw(output, buffer.data());
    std::string error;
    if (!out.write(buffer.data(), frame_bytes, &error)) throw CliError{error};
    ++frames;
  }
  return frames;
}

}  // namespace lmb::cli
