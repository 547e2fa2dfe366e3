// The image module: image files into and out of the host's pixel layout through the image
// library, and the gallery's scaling and captions. Built as lumaband-images.so.
#include "cli/image_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include "cli/memory_file.h"
#include "cli/pixel_convert.h"

using namespace OIIO;

namespace lmb::cli {

namespace {

// " (reason)" for our one line: the library's message, or else what it printed, one line of
// either; nothing when there is neither.
std::string reason(const StderrCapture& printed, std::string message) {
  if (message.empty()) message = printed.text();
  message = one_line(message);
  return message.empty() ? std::string() : " (" + message + ")";
}

}  // namespace

struct ImageReader {
  std::string path;
  // The library's own messages (a damaged file's decoder errors) become part of our one line.
  // Declared first: it catches them until the file is closed.
  StderrCapture library_messages;
  std::unique_ptr<ImageInput> in;

  std::string why(std::string message) const { return reason(library_messages, std::move(message)); }
};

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
bool decode_as(ImageInput& in, int n, TypeDesc type, HostImage& image) {
  const int w = image.width(), h = image.height();
  std::vector<typename S::T> data(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(n));
  if (!in.read_image(0, 0, 0, n, type, data.data())) return false;
  const typename S::T* p = data.data();
  if constexpr (std::is_same_v<typename S::T, float>) {
    if (image.keep_scene) {
      image.scene.resize(std::size_t(w) * std::size_t(h) * 3);
      float* s = image.scene.data();
      for (const float* q = p; q != p + data.size(); q += n, s += 3)
        for (int k = 0; k < 3; ++k) s[k] = channel<float>(q, n, k, 0.0f);
    }
  }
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
bool encode_as(ImageOutput& out, int n, TypeDesc type, const HostImage& image) {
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

// Runs one call of the module: true from `body` is Ok, false Failed; exceptions become a status.
template <typename Body>
CodecStatus guarded(std::string& error, Body&& body) noexcept {
  try {
    return body() ? CodecStatus::Ok : CodecStatus::Failed;
  } catch (const std::bad_alloc&) {
    return CodecStatus::OutOfMemory;
  } catch (const std::exception& e) {
    try {
      error = e.what();
    } catch (...) {
    }
  } catch (...) {
  }
  return CodecStatus::Exception;
}

CodecStatus open_image(const std::string& path, ImageReader** reader, ImageHeader& header, std::string& error) {
  *reader = nullptr;
  return guarded(error, [&] {
    auto r = std::make_unique<ImageReader>();
    r->path = path;
    // Pixel values go to the effect as they are stored: no premultiplication by alpha.
    ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    r->in = ImageInput::open(path, &config);
    if (!r->in) {
      error = path + ": cannot read image" + r->why(OIIO::geterror());
      return false;
    }
    // The header the open just read: the first subimage's, where the open left the reader.
    ImageSpec file;
    if (!r->in->seek_subimage(0, 0, file)) {
      error = path + ": cannot read image" + r->why(r->in->geterror());
      return false;
    }
    if (file.width <= 0 || file.height <= 0 || file.nchannels <= 0) {
      error = path + ": image has no pixels";
      return false;
    }
    header.width = file.width;
    header.height = file.height;
    header.channels = std::min(file.nchannels, 4);
    header.format = format_of(file.format);
    header.date_time = file.get_string_attribute("DateTime");
    *reader = r.release();
    return true;
  });
}

CodecStatus decode_image(ImageReader* reader, HostImage& image, std::string& error) {
  return guarded(error, [&] {
    ImageInput& in = *reader->in;
    const int n = image.channels;
    bool ok;
    switch (image.format) {
      case SampleFormat::UInt8: ok = decode_as<Samples8, PF_Pixel>(in, n, TypeDesc::UINT8, image); break;
      case SampleFormat::UInt16: ok = decode_as<Samples16, PF_Pixel16>(in, n, TypeDesc::UINT16, image); break;
      default: ok = decode_as<SamplesFloat, PF_Pixel16>(in, n, TypeDesc::FLOAT, image); break;
    }
    if (!ok) error = reader->path + ": cannot decode pixels" + reader->why(in.has_error() ? in.geterror() : "");
    return ok;
  });
}

void close_image(ImageReader* reader) { delete reader; }

CodecStatus encode_image(const std::string& path, const std::string& encoded_name, const HostImage& image,
                         std::string& error) {
  return guarded(error, [&] {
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
    // Without a date of its own the writer would put the current time into the file.
    if (!image.date_time.empty()) header.attribute("DateTime", image.date_time);
    if (n == 4) {
      header.alpha_channel = 3;
      header.attribute("oiio:UnassociatedAlpha", 1);  // written as the effect returned them
    }

    StderrCapture library_messages;
    auto fail = [&](const std::string& what) {
      std::string why = out->has_error() ? out->geterror() : library_messages.text();
      error = path + ": " + what + (why.empty() ? "" : " (" + one_line(why) + ")");
      return false;
    };
    if (!out->open(encoded_name, header)) return fail("cannot encode");
    bool ok;
    switch (image.format) {
      case SampleFormat::UInt8: ok = encode_as<Samples8, PF_Pixel>(*out, n, TypeDesc::UINT8, image); break;
      case SampleFormat::UInt16: ok = encode_as<Samples16, PF_Pixel16>(*out, n, TypeDesc::UINT16, image); break;
      default: ok = encode_as<SamplesFloat, PF_Pixel16>(*out, n, TypeDesc::FLOAT, image); break;
    }
    if (!ok || !out->close()) return fail("cannot encode");
    return true;
  });
}

CodecStatus read_scaled(const std::string& path, int width, ScaledImage& image, std::string& error) {
  return guarded(error, [&] {
    StderrCapture library_messages;
    auto why = [&](std::string message) { return reason(library_messages, std::move(message)); };
    ImageBuf src(path);
    if (!src.read(0, 0, true, TypeDesc::FLOAT)) {
      error = path + ": cannot read image" + why(src.geterror());
      return false;
    }
    const ROI roi = src.roi();
    const int height = std::max(1, static_cast<int>(static_cast<long long>(width) * roi.height() / roi.width()));
    const ROI target(0, width, 0, height, 0, 1, 0, src.nchannels());
    ImageBuf small = ImageBufAlgo::resize(src, "", 0.0f, target);
    if (small.has_error()) {
      error = path + ": cannot scale image" + why(small.geterror());
      return false;
    }
    image.width = width;
    image.height = height;
    image.channels = small.nchannels();
    image.uint8_file = src.nativespec().format == TypeDesc::UINT8;
    image.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(image.channels));
    if (!small.get_pixels(target, TypeDesc::FLOAT, image.pixels.data())) {
      error = path + ": cannot scale image" + why(small.geterror());
      return false;
    }
    return true;
  });
}

CodecStatus draw_text(float* rgb, int width, int height, int x, int y, const std::string& text, const std::string& font,
                      int size, const float color[3], std::string& error) {
  return guarded(error, [&] {
    ImageBuf picture(ImageSpec(width, height, 3, TypeDesc::FLOAT), rgb);
    // A caption that cannot be drawn (font gone, say) leaves its cell without one.
    ImageBufAlgo::render_text(picture, x, y, text, size, font, cspan<float>(color, 3));
    return true;
  });
}

// OpenEXR's pool decodes and compresses a file's blocks side by side, worth it on large frames.
// The library's own pool, which converts pixels and writes PNG files, spends more time waking
// its threads than working: on a 15-core machine, PNG sequences were written 3.5 (3840 x 2160)
// to 6 times (640 x 360) faster on the calling thread alone.
void set_threads(int threads) {
  attribute("threads", 1);
  attribute("exr_threads", std::max(threads, 1));
}

const ImageCodec kCodec = {kImageCodecVersion, open_image,  decode_image, close_image,
                           encode_image,       read_scaled, draw_text,    set_threads};

}  // namespace

}  // namespace lmb::cli

extern "C" __attribute__((visibility("default"))) const lmb::cli::ImageCodec* lumaband_image_codec(int version) {
  return version == lmb::cli::kImageCodecVersion ? &lmb::cli::kCodec : nullptr;
}
