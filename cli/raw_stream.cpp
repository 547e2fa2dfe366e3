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
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      if (frame.deep()) {
        const unsigned char* p = bytes + (static_cast<size_t>(y) * frame.width() + x) * 8;
        *frame.pixel16(x, y) =
            PF_Pixel16{u16_to_host(le16(p + 6)), u16_to_host(le16(p)), u16_to_host(le16(p + 2)), u16_to_host(le16(p + 4))};
      } else {
        const unsigned char* p = bytes + (static_cast<size_t>(y) * frame.width() + x) * 4;
        *frame.pixel8(x, y) = PF_Pixel{p[3], p[0], p[1], p[2]};
      }
    }
  }
}

void frame_to_raw(const host::Frame& frame, unsigned char* bytes) {
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      if (frame.deep()) {
        unsigned char* p = bytes + (static_cast<size_t>(y) * frame.width() + x) * 8;
        const PF_Pixel16& px = *frame.pixel16(x, y);
        put_le16(p, host_to_u16(px.red));
        put_le16(p + 2, host_to_u16(px.green));
        put_le16(p + 4, host_to_u16(px.blue));
        put_le16(p + 6, host_to_u16(px.alpha));
      } else {
        unsigned char* p = bytes + (static_cast<size_t>(y) * frame.width() + x) * 4;
        const PF_Pixel& px = *frame.pixel8(x, y);
        p[0] = px.red, p[1] = px.green, p[2] = px.blue, p[3] = px.alpha;
      }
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
