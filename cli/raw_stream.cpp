#include "cli/raw_stream.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "cli/pixel_convert.h"
#include "cli/session.h"
#include "kova/core/output_file.h"

namespace lmb::cli {

static_assert(std::endian::native == std::endian::little, "pixels are reordered as little-endian words");

namespace {

// 8-bit pixels rotated in place by `bits` within their little-endian word: R,G,B,A bytes
// become A,R,G,B by 8 and go back by 24. One pointer, so the loop vectorises.
void rotate_pixels(unsigned char* p, size_t pixels, int bits) {
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    v = std::rotl(v, bits);
    std::memcpy(p, &v, 4);
  }
}

// u16_to_host and host_to_u16 in 16-bit arithmetic, so that the loops below vectorise: for
// every 16-bit value, (32768 v + 32767) / 65535 is (v + 1) / 2 rounded down, and
// (65535 x + 16384) / 32768, kept to 16 bits, is 2x less one past 16384 and two past 49152.
uint16_t to_host(uint16_t v) { return static_cast<uint16_t>((uint32_t(v) + 1u) >> 1); }
uint16_t from_host(uint16_t x) { return static_cast<uint16_t>(2u * x - (x > 16384u) - (x > 49152u)); }

// Each 16-bit word in place through `f`, then each pixel's four words rotated by `bits`:
// one pointer a loop, so that both vectorise.
template <class F>
void words_then_pixels(unsigned char* p, size_t pixels, F f, int bits) {
  for (size_t i = 0; i < 4 * pixels; ++i) {
    uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    v = f(v);
    std::memcpy(p + 2 * i, &v, 2);
  }
  for (size_t i = 0; i < pixels; ++i) {
    uint64_t v;
    std::memcpy(&v, p + 8 * i, 8);
    v = std::rotl(v, bits);
    std::memcpy(p + 8 * i, &v, 8);
  }
}

// Whole pixels between file order and the host's, in place: R,G,B,A bytes (8-bit) or
// R,G,B,A little-endian words (16-bit) against alpha first.
void raw_to_host(unsigned char* p, size_t pixels, bool deep) {
  if (!deep) return rotate_pixels(p, pixels, 8);
  words_then_pixels(p, pixels, to_host, 16);
}

void host_to_raw(unsigned char* p, size_t pixels, bool deep) {
  if (!deep) return rotate_pixels(p, pixels, 24);
  words_then_pixels(p, pixels, from_host, 48);
}

// Bytes are converted a slice at a time, right after they were read or right before they
// are written, while they are still in the cache.
constexpr size_t kSlice = size_t(256) << 10;

// A frame's bytes: its rows have no padding, so the frame is one run of memory.
unsigned char* bytes_of(host::Frame& frame) { return frame.row(0); }

// The stream's frames into host frames, converted on arrival.
class FrameReader {
 public:
  FrameReader(int fd, const std::string& name, const RawSize& size)
      : m_fd(fd), m_name(name), m_size(size), m_pixel(size.deep ? 8 : 4),
        m_frame_bytes(size_t(size.width) * size_t(size.height) * m_pixel) {}

  size_t frame_bytes() const { return m_frame_bytes; }

  // Reads into `to` until `want` bytes are there (counting `got` already there) or the
  // stream ends; converts every whole pixel as it arrives. Returns the bytes there.
  size_t fill(unsigned char* to, size_t got, size_t want) {
    size_t converted = got - got % m_pixel;
    while (got < want) {
      const ssize_t n = read(m_fd, to + got, std::min(kSlice, want - got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw CliError{m_name + ": read error (" + std::strerror(errno) + ")"};
      if (n == 0) break;
      got += size_t(n);
      const size_t whole = got - got % m_pixel;
      raw_to_host(to + converted, (whole - converted) / m_pixel, m_size.deep);
      converted = whole;
    }
    return got;
  }

  // The next frame into `frame`, which must be allocated; false at the end of the stream.
  bool next(host::Frame& frame, long long number) { return complete(fill(bytes_of(frame), 0, m_frame_bytes), number); }

  // False when the stream ended cleanly before frame `number`; throws for a truncated one.
  bool complete(size_t got, long long number) const {
    if (got == 0) return false;
    if (got < m_frame_bytes)
      throw CliError{m_name + ": truncated frame " + std::to_string(number) + ": " +
                     std::to_string(m_frame_bytes - got) + " bytes missing of " + std::to_string(m_frame_bytes)};
    return true;
  }

 private:
  int m_fd;
  const std::string& m_name;
  RawSize m_size;
  size_t m_pixel;
  size_t m_frame_bytes;
};

// A host frame out to the stream, converted in place (the frame is spent) a slice at a time.
void write_frame(host::Frame& frame, size_t frame_bytes, bool deep, kova::core::output_file& out) {
  const size_t pixel = deep ? 8 : 4;
  unsigned char* p = bytes_of(frame);
  std::string error;
  for (size_t at = 0; at < frame_bytes; at += kSlice) {
    const size_t n = std::min(kSlice, frame_bytes - at);
    host_to_raw(p + at, n / pixel, deep);
    if (!out.write(p + at, n, &error)) throw CliError{error};
  }
}

}  // namespace

void raw_to_frame(const unsigned char* bytes, host::Frame& frame) {
  const size_t row_bytes = static_cast<size_t>(frame.width()) * (frame.deep() ? 8u : 4u);
  for (int y = 0; y < frame.height(); ++y) {
    std::memcpy(frame.row(y), bytes + static_cast<size_t>(y) * row_bytes, row_bytes);
    raw_to_host(frame.row(y), size_t(frame.width()), frame.deep());
  }
}

void frame_to_raw(const host::Frame& frame, unsigned char* bytes) {
  const size_t row_bytes = static_cast<size_t>(frame.width()) * (frame.deep() ? 8u : 4u);
  for (int y = 0; y < frame.height(); ++y) {
    unsigned char* p = bytes + static_cast<size_t>(y) * row_bytes;
    std::memcpy(p, frame.row(y), row_bytes);
    host_to_raw(p, size_t(frame.width()), frame.deep());
  }
}

int raw_stream_frames_held(unsigned threads) {
  if (threads == 0) threads = host::usable_cores();
  return threads > 1 ? 3 : 2;
}

long long run_raw_stream(Session& session, const RawSize& size, int in, const std::string& in_name,
                         kova::core::output_file& out) {
  FrameReader reader(in, in_name, size);
  const size_t frame_bytes = reader.frame_bytes();
  // The first bytes go to a small buffer, so that an empty stream never allocates a frame.
  unsigned char head[4096];
  const size_t head_got = reader.fill(head, 0, std::min(sizeof head, frame_bytes));
  if (head_got == 0) return 0;

  // With more than one thread, frame k renders while frame k − 1 is written and frame k + 1
  // read into the frame that held it: three frames take turns as input, output and the one
  // in flight. With one thread, frame k is written and frame k + 1 read after the render,
  // into the same two frames.
  const bool overlap = session.host().threads() > 1;
  host::Frame frame[3];
  int in_slot = 0, out_slot = 1, spare = 2;
  frame[in_slot] = host::Frame(size.width, size.height, size.deep);
  std::memcpy(bytes_of(frame[in_slot]), head, head_got);
  reader.complete(reader.fill(bytes_of(frame[in_slot]), head_got, frame_bytes), 1);

  long long frames = 0;
  std::exception_ptr read_failure;
  for (bool next = true; next;) {
    std::exception_ptr write_failure;
    next = false;
    // A finished frame out (if any), then the next frame into the same memory.
    auto step = [&](host::Frame& target, bool write_first) {
      try {
        if (write_first) write_frame(target, frame_bytes, size.deep, out);
      } catch (...) {
        write_failure = std::current_exception();
        return;
      }
      try {
        if (target.empty()) target = host::Frame(size.width, size.height, size.deep);
        next = reader.next(target, frames + 2);
      } catch (...) {
        read_failure = std::current_exception();
      }
    };
    if (overlap) {
      {
        std::jthread beside(step, std::ref(frame[spare]), frames > 0);
        session.render(frame[in_slot], frame[out_slot]);
      }
      // The frame just read is the next input, the frame just rendered the next to write,
      // and the spent input the next output.
      std::swap(in_slot, spare);
      std::swap(spare, out_slot);
    } else {
      session.render(frame[in_slot], frame[out_slot]);
      write_frame(frame[out_slot], frame_bytes, size.deep, out);
      step(frame[in_slot], false);
    }
    if (write_failure) std::rethrow_exception(write_failure);
    ++frames;
  }
  // Every whole frame is out before a truncated frame or a read error is reported.
  if (overlap) write_frame(frame[spare], frame_bytes, size.deep, out);
  if (read_failure) std::rethrow_exception(read_failure);
  return frames;
}

}  // namespace lmb::cli
