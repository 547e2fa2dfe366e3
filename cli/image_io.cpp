#include "cli/image_io.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <OpenImageIO/imageio.h>
#include <boost/filesystem.hpp>

#include "cli/pixel_convert.h"

namespace fs = boost::filesystem;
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

// Pixel i of the image in row-major order, top row first.
template <typename Image>
auto pixel8(Image& image, size_t i) {
  const int w = image.width();
  return image.frame.pixel8(static_cast<int>(i % static_cast<size_t>(w)), static_cast<int>(i / static_cast<size_t>(w)));
}
template <typename Image>
auto pixel16(Image& image, size_t i) {
  const int w = image.width();
  return image.frame.pixel16(static_cast<int>(i % static_cast<size_t>(w)), static_cast<int>(i / static_cast<size_t>(w)));
}

std::string temp_name_for(const fs::path& target) {
  static std::atomic<int> counter{0};
  // The extension stays last so the writer picks the same file format.
  const std::string name = "." + target.stem().string() + ".tmp-" + std::to_string(getpid()) + "-" +
                           std::to_string(counter++) + target.extension().string();
  return (target.parent_path() / name).string();
}

}  // namespace

void HostImage::allocate(int w, int h, SampleFormat f, int channel_count) {
  format = f;
  channels = channel_count;
  frame = host::Frame(w, h, deep());
}

bool read_image(const std::string& path, HostImage& image, std::string& error) {
  // Pixel values go to the effect as they are stored: no premultiplication by alpha.
  ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = ImageInput::open(path, &config);
  if (!in) {
    std::string why = OIIO::geterror();
    error = path + ": cannot read image" + (why.empty() ? "" : " (" + why + ")");
    return false;
  }
  const ImageSpec spec = in->spec();
  if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0) {
    error = path + ": image has no pixels";
    return false;
  }
  const int n = std::min(spec.nchannels, 4);
  const size_t count = static_cast<size_t>(spec.width) * static_cast<size_t>(spec.height);
  image.allocate(spec.width, spec.height, format_of(spec.format), n);

  auto fail = [&](const std::string& what) {
    error = path + ": " + what + (in->has_error() ? " (" + in->geterror() + ")" : "");
    return false;
  };
  if (!image.deep()) {
    std::vector<uint8_t> data(count * static_cast<size_t>(n));
    if (!in->read_image(0, 0, 0, n, TypeDesc::UINT8, data.data())) return fail("cannot decode pixels");
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = &data[i * static_cast<size_t>(n)];
      *pixel8(image, i) = PF_Pixel{channel<uint8_t>(p, n, 3, 255), channel<uint8_t>(p, n, 0, 0),
                                  channel<uint8_t>(p, n, 1, 0), channel<uint8_t>(p, n, 2, 0)};
    }
  } else if (image.format == SampleFormat::UInt16) {
    std::vector<uint16_t> data(count * static_cast<size_t>(n));
    if (!in->read_image(0, 0, 0, n, TypeDesc::UINT16, data.data())) return fail("cannot decode pixels");
    for (size_t i = 0; i < count; ++i) {
      const uint16_t* p = &data[i * static_cast<size_t>(n)];
      auto c = [&](int k) { return u16_to_host(channel<uint16_t>(p, n, k, 65535)); };
      *pixel16(image, i) = PF_Pixel16{c(3), c(0), c(1), c(2)};
    }
  } else {
    std::vector<float> data(count * static_cast<size_t>(n));
    if (!in->read_image(0, 0, 0, n, TypeDesc::FLOAT, data.data())) return fail("cannot decode pixels");
    for (size_t i = 0; i < count; ++i) {
      const float* p = &data[i * static_cast<size_t>(n)];
      auto c = [&](int k) { return u16_to_host(float_to_u16(channel<float>(p, n, k, 1.0f))); };
      *pixel16(image, i) = PF_Pixel16{c(3), c(0), c(1), c(2)};
    }
  }
  return true;
}

bool write_image(const std::string& path, const HostImage& image, std::string& error) {
  const fs::path target(path);
  auto out = ImageOutput::create(path);
  if (!out) {
    error = path + ": cannot write this kind of file (" + OIIO::geterror() + ")";
    return false;
  }
  // Grey sources become colour; alpha is kept when the source had it and the format can hold it.
  int n = image.channels >= 3 ? image.channels : image.channels + 2;
  if (n == 4 && !out->supports("alpha")) n = 3;
  ImageSpec spec(image.width(), image.height(), n, type_of(image.format));
  if (n == 4) {
    spec.alpha_channel = 3;
    spec.attribute("oiio:UnassociatedAlpha", 1);  // written as the effect returned them
  }

  const size_t count = static_cast<size_t>(image.width()) * static_cast<size_t>(image.height());
  const std::string temp = temp_name_for(target);
  auto fail = [&](const std::string& what) {
    error = path + ": " + what + (out->has_error() ? " (" + out->geterror() + ")" : "");
    out->close();
    std::remove(temp.c_str());
    return false;
  };
  if (!out->open(temp, spec)) return fail("cannot create file");

  bool ok;
  if (!image.deep()) {
    std::vector<uint8_t> data(count * static_cast<size_t>(n));
    for (size_t i = 0; i < count; ++i) {
      const PF_Pixel& p = *pixel8(image, i);
      uint8_t* d = &data[i * static_cast<size_t>(n)];
      d[0] = p.red, d[1] = p.green, d[2] = p.blue;
      if (n == 4) d[3] = p.alpha;
    }
    ok = out->write_image(TypeDesc::UINT8, data.data());
  } else if (image.format == SampleFormat::UInt16) {
    std::vector<uint16_t> data(count * static_cast<size_t>(n));
    for (size_t i = 0; i < count; ++i) {
      const PF_Pixel16& p = *pixel16(image, i);
      uint16_t* d = &data[i * static_cast<size_t>(n)];
      d[0] = host_to_u16(p.red), d[1] = host_to_u16(p.green), d[2] = host_to_u16(p.blue);
      if (n == 4) d[3] = host_to_u16(p.alpha);
    }
    ok = out->write_image(TypeDesc::UINT16, data.data());
  } else {
    std::vector<float> data(count * static_cast<size_t>(n));
    for (size_t i = 0; i < count; ++i) {
      const PF_Pixel16& p = *pixel16(image, i);
      float* d = &data[i * static_cast<size_t>(n)];
      auto f = [](uint16_t host) { return u16_to_float(host_to_u16(host)); };
      d[0] = f(p.red), d[1] = f(p.green), d[2] = f(p.blue);
      if (n == 4) d[3] = f(p.alpha);
    }
    ok = out->write_image(TypeDesc::FLOAT, data.data());
  }
  if (!ok) return fail("cannot write pixels");
  if (!out->close()) return fail("cannot finish file");
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    error = path + ": cannot replace file (" + std::strerror(errno) + ")";
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace lmb::cli
