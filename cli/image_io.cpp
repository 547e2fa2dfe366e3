// The command's side of image files: checks, frames and output files here, the image library's
// work in the image module.
#include "cli/image_io.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>

#include "cli/frame_limits.h"
#include "cli/image_codec.h"
#include "cli/memory_file.h"
#include "cli/session.h"
#include "kova/core/output_file.h"

namespace lmb::cli {

namespace {

// Where the module is installed relative to the command's own folder; the build tree has the
// same layout. Only the command's own path is trusted: no environment, no current folder.
std::string module_path() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof self)) return {};
  const std::filesystem::path folder = std::filesystem::path(std::string(self, static_cast<size_t>(n))).parent_path();
  return (folder / LMB_IMAGE_MODULE_DIR / "lumaband-images.so").lexically_normal().string();
}

const ImageCodec* load_codec() {
  const std::string path = module_path();
  if (path.empty()) throw CliError{"cannot load the image module (the command cannot find its own path)"};
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) throw CliError{"cannot load the image module " + path + " (" + dlerror() + ")"};
  using Entry = const ImageCodec* (*)(int);
  const auto entry = reinterpret_cast<Entry>(dlsym(module, "lumaband_image_codec"));
  if (!entry) throw CliError{"cannot load the image module " + path + " (" + dlerror() + ")"};
  const ImageCodec* codec = entry(kImageCodecVersion);
  if (!codec) throw CliError{"cannot load the image module " + path + " (it belongs to another build of lumaband)"};
  return codec;
}

// Writes the whole content of `file` to `path` by the output rules (temporary file and rename
// for a regular file, in place for devices and FIFOs). Done here, not in the module: the
// command's signal handler knows every temporary file the output rules make in this process.
bool write_out(const MemoryFile& file, const std::string& path, std::string& error) {
  kova::core::output_file out;
  if (!out.open(path, &error)) return false;
  std::vector<char> buffer(1 << 20);
  off_t at = 0;
  for (;;) {
    const ssize_t n = pread(file.fd(), buffer.data(), buffer.size(), at);
    if (n < 0) {
      error = path + ": cannot read the encoded image back";
      return false;
    }
    if (n == 0) break;
    if (!out.write(buffer.data(), static_cast<size_t>(n), &error)) return false;
    at += n;
  }
  return out.commit(&error);
}

}  // namespace

const ImageCodec& image_codec() {
  // A failed load throws and is tried again on the next call.
  static const ImageCodec* const codec = load_codec();
  return *codec;
}

bool succeeded(CodecStatus status, const std::string& error) {
  switch (status) {
    case CodecStatus::Ok: return true;
    case CodecStatus::Failed: return false;
    case CodecStatus::OutOfMemory: throw std::bad_alloc();
    case CodecStatus::Exception: throw std::runtime_error(error);
  }
  return false;
}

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
  const ImageCodec& codec = image_codec();
  ImageReader* opened = nullptr;
  ImageHeader header;
  const CodecStatus status = codec.open(path, &opened, header, error);
  const std::unique_ptr<ImageReader, void (*)(ImageReader*)> reader(opened, codec.close);
  if (!succeeded(status, error)) return false;

  const int n = header.channels;
  const SampleFormat format = header.format;
  // The decoded samples and the host frame are both held at once.
  const size_t sample_bytes = format == SampleFormat::UInt8 ? 1 : format == SampleFormat::UInt16 ? 2 : 4;
  if (std::string problem = frame_size_problem(header.width, header.height, format != SampleFormat::UInt8,
                                               1 + static_cast<double>(n * sample_bytes) / (format == SampleFormat::UInt8 ? 4 : 8));
      !problem.empty()) {
    error = path + ": " + problem;
    return false;
  }
  image.allocate(header.width, header.height, format, n);
  image.date_time = header.date_time;
  if (image.date_time.empty()) {
    char text[32];
    struct tm utc {};
    if (gmtime_r(&st.st_mtime, &utc) && std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &utc) > 0)
      image.date_time = text;
  }
  return succeeded(codec.decode(reader.get(), image, error), error);
}

bool write_image(const std::string& path, const HostImage& image, std::string& error) {
  const ImageCodec& codec = image_codec();
  // The image library's writers do not all report failed writes, so the file is encoded in
  // memory first and then written out with every write checked.
  MemoryFile encoded;
  if (!encoded.valid()) {
    error = path + ": cannot encode (" + std::strerror(errno) + ")";
    return false;
  }
  if (!succeeded(codec.encode(path, encoded.name(), image, error), error)) return false;
  return write_out(encoded, path, error);
}

}  // namespace lmb::cli
