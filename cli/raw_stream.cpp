#include "cli/raw_stream.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/pixel_convert.h"
#include "cli/session.h"

namespace lmb::cli {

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
      PF_Pixel* out = frame.pixel8(0, y);
      for (int x = 0; x < frame.width(); ++x, p += 4) out[x] = PF_Pixel{p[3], p[0], p[1], p[2]};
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
      const PF_Pixel* in = frame.pixel8(0, y);
      for (int x = 0; x < frame.width(); ++x, p += 4) p[0] = in[x].red, p[1] = in[x].green, p[2] = in[x].blue, p[3] = in[x].alpha;
    }
  }
}

long long run_raw_stream(Session& session, const RawSize& size, std::FILE* in, const std::string& in_name,
                         std::FILE* out, const std::string& out_name) {
  const size_t frame_bytes = static_cast<size_t>(size.width) * static_cast<size_t>(size.height) * (size.deep ? 8u : 4u);
  std::vector<unsigned char> buffer(frame_bytes);
  host::Frame input(size.width, size.height, size.deep), output;
  long long frames = 0;
  for (;;) {
    size_t got = 0;
    while (got < frame_bytes) {
      const size_t n = std::fread(buffer.data() + got, 1, frame_bytes - got, in);
      if (n == 0) break;
      got += n;
    }
    if (std::ferror(in)) throw CliError{in_name + ": read error (" + std::strerror(errno) + ")"};
    if (got == 0) break;
    if (got < frame_bytes)
      throw CliError{in_name + ": truncated frame " + std::to_string(frames + 1) + ": " +
                     std::to_string(frame_bytes - got) + " bytes missing of " + std::to_string(frame_bytes)};
    raw_to_frame(buffer.data(), input);
    session.render(input, output);
    frame_to_raw(output, buffer.data());
    if (std::fwrite(buffer.data(), 1, frame_bytes, out) != frame_bytes)
      throw CliError{out_name + ": write error (" + std::strerror(errno) + ")"};
    ++frames;
  }
  if (std::fflush(out) != 0) throw CliError{out_name + ": write error (" + std::strerror(errno) + ")"};
  return frames;
}

}  // namespace lmb::cli
