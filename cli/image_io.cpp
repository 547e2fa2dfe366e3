#include "cli/image_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <OpenImageIO/imageio.h>

#include "cli/frame_limits.h"
#include "cli/memory_file.h"
#include "cli/pixel_convert.h"

using namespace OIIO;

namespace lmb::cli {

namespace {

SampleFormat format_of(TypeDesc t) {
  if (t == TypeDesc::UINT8) return SampleFormat::UInt8;
  if (t == TypeDesc::HALF) return SampleFormat::Half;
  if (t == TypeDesc::FLOAT || t == TypeDesc::DOUBLE) return SampleFormat::Float;
  return SampleFormat::UInt16;  // 16-bit and every other integer depth
}

TypeDesc type_of(SampleFormat f) {
  switch (f) {
    case SampleFormat::UInt8: return TypeDesc::UINT8;
    case SampleFormat::UInt16: return TypeDesc::UINT16;
    case SampleFormat::Half: return TypeDesc::HALF;
    case SampleFormat::Float: return TypeDesc::FLOAT;
  }
  return TypeDesc::UINT8;
}

// Channel c (0 red, 1 green, 2 blue, 3 alpha) of a file pixel with n channels.
template <typename T>
T channel(const T* p, int n, int c, T opaque) {
  if (n >= 3) return c < 3 ? p[c] : (n >= 4 ? p[3] : opaque);
  if (c < 3) return p[0];  // grey
  return n == 2 ? p[1] : opaque;
}

// How file samples of one type become host channels and back. Half files are read and
// written as float.
struct Samples8 {
  using T = uint8_t;
  static constexpr T opaque = 255;
  static A_u_char to_host(T v) { return v; }
  static T from_host(A_u_char v) { return v; }
};
struct Samples16 {
  using T = uint16_t;
  static constexpr T opaque = 65535;
  static A_u_short to_host(T v) { return u16_to_host(v); }
  static T from_host(A_u_short v) { return host_to_u16(v); }
};
struct SamplesFloat {
  using T = float;
  static constexpr T opaque = 1.0f;
  static A_u_short to_host(T v) { return u16_to_host(float_to_u16(v)); }
  static T from_host(A_u_short v) { return u16_to_float(host_to_u16(v)); }
};

template <typename S, typename Pixel>
bool decode(ImageInput& in, int n, TypeDesc type, HostImage& image) {
  const int w = image.width(), h = image.height();
  std::vector<typename S::T> data(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(n));
  if (!in.read_image(0, 0, 0, n, type, data.data())) return false;
  const typename S::T* p = data.data();
  for (int y = 0; y < h; ++y) {
    Pixel* out = reinterpret_cast<Pixel*>(image.frame.row(y));
    for (int x = 0; x < w; ++x, p += n) {
      auto c = [&](int k) { return S::to_host(channel<typename S::T>(p, n, k, k == 3 ? S::opaque : 0)); };
      out[x] = Pixel{c(3), c(0), c(1), c(2)};
    }
  }
  return true;
}

template <typename S, typename Pixel>
bool encode(ImageOutput& out, int n, TypeDesc type, const HostImage& image) {
  const int w = image.width(), h = image.height();
  std::vector<typename S::T> data(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(n));
  typename S::T* d = data.data();
  for (int y = 0; y < h; ++y) {
    const Pixel* in = reinterpret_cast<const Pixel*>(image.frame.row(y));
    for (int x = 0; x < w; ++x, d += n) {
      d[0] = S::from_host(in[x].red), d[1] = S::from_host(in[x].green), d[2] = S::from_host(in[x].blue);
      if (n == 4) d[3] = S::from_host(in[x].alpha);
    }
  }
  return out.write_image(type, data.data());
}

}  // namespace

void HostImage::allocate(int w, int h, SampleFormat f, int channel_count) {
  format = f;
  channels = channel_count;
  frame = host::Frame(w, h, deep());
}

bool read_image(const std::string& path, HostImage& image, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = path + ": cannot read image (" + std::strerror(errno) + ")";
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = path + ": is a folder, not an image";
    return false;
  }
  // The library's own messages (a damaged file's decoder errors) become part of our one line.
  StderrCapture library_messages;
  auto why = [&](std::string message) {
    if (message.empty()) message = library_messages.text();
    message = one_line(message);
    return message.empty() ? std::string() : " (" + message + ")";
  };
  // Pixel values go to the effect as they are stored: no premultiplication by alpha.
  ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = ImageInput::open(path, &config);
  if (!in) {
    error = path + ": cannot read image" + why(OIIO::geterror());
    return false;
  }
  const ImageSpec& header = in->spec();
  if (header.width <= 0 || header.height <= 0 || header.nchannels <= 0) {
    error = path + ": image has no pixels";
    return false;
  }
  const int n = std::min(header.nchannels, 4);
  const SampleFormat format = format_of(header.format);
  // The decoded samples and the host frame are both held at once.
  const size_t sample_bytes = format == SampleFormat::UInt8 ? 1 : format == SampleFormat::UInt16 ? 2 : 4;
  if (std::string problem = frame_size_problem(header.width, header.height, format != SampleFormat::UInt8,
                                               1 + static_cast<double>(n * sample_bytes) / (format == SampleFormat::UInt8 ? 4 : 8));
      !problem.empty()) {
    error = path + ": " + problem;
    return false;
  }
  image.allocate(header.width, header.height, format, n);

  bool ok;
  switch (image.format) {
    case SampleFormat::UInt8: ok = decode<Samples8, PF_Pixel>(*in, n, TypeDesc::UINT8, image); break;
    case SampleFormat::UInt16: ok = decode<Samples16, PF_Pixel16>(*in, n, TypeDesc::UINT16, image); break;
    default: ok = decode<SamplesFloat, PF_Pixel16>(*in, n, TypeDesc::FLOAT, image); break;
  }
  if (!ok) error = path + ": cannot decode pixels" + why(in->has_error() ? in->geterror() : "");
  return ok;
}

bool write_image(const std::string& path, const HostImage& image, std::string& error) {
  auto out = ImageOutput::create(path);
  if (!out) {
    error = path + ": cannot write this kind of file (" + one_line(OIIO::geterror()) + ")";
    return false;
  }
  if (!std::strcmp(out->format_name(), "jpeg") && (image.width() > 65500 || image.height() > 65500)) {
    error = path + ": too large for a JPEG file (at most 65500 pixels a side)";
    return false;
  }
  // Grey sources become colour; alpha is kept when the source had it and the format can hold it.
  int n = image.channels >= 3 ? image.channels : image.channels + 2;
  if (n == 4 && !out->supports("alpha")) n = 3;
  ImageSpec header(image.width(), image.height(), n, type_of(image.format));
  if (n == 4) {
    header.alpha_channel = 3;
    header.attribute("oiio:UnassociatedAlpha", 1);  // written as the effect returned them
  }

  // The image library's writers do not all report failed writes, so the file is encoded in
  // memory first and then written out with every write checked.
  MemoryFile encoded;
  if (!encoded.valid()) {
    error = path + ": cannot encode (" + std::strerror(errno) + ")";
    return false;
  }
  StderrCapture library_messages;
  auto fail = [&](const std::string& what) {
    std::string why = out->has_error() ? out->geterror() : library_messages.text();
    error = path + ": " + what + (why.empty() ? "" : " (" + one_line(why) + ")");
    return false;
  };
  if (!out->open(encoded.name(), header)) return fail("cannot encode");
  bool ok;
  switch (image.format) {
    case SampleFormat::UInt8: ok = encode<Samples8, PF_Pixel>(*out, n, TypeDesc::UINT8, image); break;
    case SampleFormat::UInt16: ok = encode<Samples16, PF_Pixel16>(*out, n, TypeDesc::UINT16, image); break;
    default: ok = encode<SamplesFloat, PF_Pixel16>(*out, n, TypeDesc::FLOAT, image); break;
  }
  if (!ok || !out->close()) return fail("cannot encode");
  library_messages.stop();
  return encoded.copy_to(path, error);
}

}  // namespace lmb::cli
