#pragma once
// The boundary between the command and its image module, lumaband-images.so: everything that
// needs the image library lives in the module, which the command loads only when it reads or
// writes an image file. The image library pulls in a few hundred shared libraries whose
// loading would otherwise be paid by every command, `lumaband about` included.
//
// Command and module are built together and share these types; no exception crosses the
// boundary (each call returns a status and, on failure, the one-line error).
#include <string>
#include <vector>

#include "cli/image_io.h"

namespace lmb::cli {

// Bumped whenever anything in this header changes.
inline constexpr int kImageCodecVersion = 4;

enum class CodecStatus {
  Ok,
  Failed,       // `error` holds the message for the user
  OutOfMemory,
  Exception,    // an unexpected library exception; `error` holds its text
};

struct ImageHeader {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 to 4: the file's first four
  SampleFormat format = SampleFormat::UInt8;
  std::string date_time;  // the file's DateTime, empty when it has none
};

// An open image file, read in two steps so that the command makes the frame itself.
struct ImageReader;

// An image read as floats and scaled to a given width (the gallery's cell source).
struct ScaledImage {
  int width = 0;
  int height = 0;
  int channels = 0;
  bool uint8_file = false;    // the file itself holds 8-bit samples
  std::vector<float> pixels;  // `channels` floats a pixel, rows from the top down
};

struct ImageCodec {
  int version;
  // Opens `path` and reads its header. `*reader` is then open until `close`, also on failure
  // of `decode`.
  CodecStatus (*open)(const std::string& path, ImageReader** reader, ImageHeader& header, std::string& error);
  // Decodes into `image`, already allocated by the command to the header's size and format.
  CodecStatus (*decode)(ImageReader* reader, HostImage& image, std::string& error);
  void (*close)(ImageReader* reader);
  // Encodes `image` in the format `path` names into the file opened by `encoded_name`
  // (the command writes the bytes out to `path` itself).
  CodecStatus (*encode)(const std::string& path, const std::string& encoded_name, const HostImage& image,
                        std::string& error);
  CodecStatus (*read_scaled)(const std::string& path, int width, ScaledImage& image, std::string& error);
  // Draws `text` (baseline at x, y) onto a float RGB picture.
  CodecStatus (*draw_text)(float* rgb, int width, int height, int x, int y, const std::string& text,
                           const std::string& font, int size, const float color[3], std::string& error);
  // How many threads the image library may read and write files on, at least 1, in place of its
  // default of one per hardware thread.
  void (*set_threads)(int threads);
};

// The command's side: the module's calls, the module loaded on first use (CliError when it
// cannot be). Failed gives false; an exception or exhausted memory in the module is thrown
// again here, as if the library had been called directly.
const ImageCodec& image_codec();
bool succeeded(CodecStatus status, const std::string& error);

}  // namespace lmb::cli

// The module's one exported symbol: its calls, or null when built for another version.
extern "C" const lmb::cli::ImageCodec* lumaband_image_codec(int version);
