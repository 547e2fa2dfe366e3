#pragma once
// Image files in and out of the host's pixel layout. 8-bit files use the 8-bit path;
// every deeper format goes through the 16-bit path. The image library's part is done by the
// image module (cli/image_codec.h), loaded by the first read or write: a module that cannot be
// loaded throws CliError.
#include <string>
#include <vector>

#include "AE_Effect.h"
#include "host/frame.h"

namespace lmb::cli {

enum class SampleFormat { UInt8, UInt16, Half, Float };

struct HostImage {
  host::Frame frame;                         // 8-bit for UInt8 files, 16-bit otherwise
  int channels = 4;                          // channels of the source file (1 to 4)
  SampleFormat format = SampleFormat::UInt8;
  // "YYYY:MM:DD HH:MM:SS": the date the source file carried, else its modification time (UTC).
  // Written into the files made from it, so that the same frame always gives the same bytes;
  // empty lets the writer put the current time.
  std::string date_time;
  // Set before reading: a half or float file's red, green and blue are also kept as read
  // (values beyond 0..1 too) in `scene`, 3 floats a pixel. The frame holds them clamped.
  bool keep_scene = false;
  std::vector<float> scene;

  int width() const { return frame.width(); }
  int height() const { return frame.height(); }
  bool deep() const { return format != SampleFormat::UInt8; }
  void allocate(int w, int h, SampleFormat f, int channel_count);
};

// Reads any image file the image library knows. Returns false with a message naming the problem.
bool read_image(const std::string& path, HostImage& image, std::string& error);

// Writes `image` keeping its size, channel count and sample format where the file format can
// hold them (grey sources become colour: the exposure map is coloured). The file appears
// under `path` only when complete.
bool write_image(const std::string& path, const HostImage& image, std::string& error);

}  // namespace lmb::cli
