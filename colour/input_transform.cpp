#include "colour/input_transform.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include <OpenColorIO/OpenColorIO.h>

#include "colour/library_parts.h"
#include "colour/hdr_codes.h"
#include "kova/core/log.h"

namespace OCIO = OCIO_NAMESPACE;

namespace lmb::colour {

namespace {

// Each camera encoding is the colour library's own conversion to ACES2065-1; "linear" has two.
// An HDR signal instead names the built-in display its code values drive.
struct EncodingTransforms {
  Encoding encoding;
  std::vector<std::pair<const char*, bool>> to_aces;  // built-in style, inverse
  const char* display = nullptr;                     // built-in CIE XYZ to signal style
};

const std::vector<EncodingTransforms>& table() {
  static const std::vector<EncodingTransforms> t{
      {{"video", "the Rec. 709 video signal, measured as it is"}, {}},
      {{"linear", "scene-linear light with Rec. 709 primaries, values above 1 kept"},
       {{"UTILITY - ACES-AP1_to_LINEAR-REC709_BFD", true}, {"ACEScg_to_ACES2065-1", false}}},
      {{"logc3", "ARRI LogC3 EI 800, ALEXA Wide Gamut"}, {{"ARRI_ALEXA-LOGC-EI800-AWG_to_ACES2065-1", false}}},
      {{"slog3", "Sony S-Log3, S-Gamut3"}, {{"SONY_SLOG3-SGAMUT3_to_ACES2065-1", false}}},
      {{"slog3-cine", "Sony S-Log3, S-Gamut3.Cine"}, {{"SONY_SLOG3-SGAMUT3.CINE_to_ACES2065-1", false}}},
      {{"vlog", "Panasonic V-Log, V-Gamut"}, {{"PANASONIC_VLOG-VGAMUT_to_ACES2065-1", false}}},
      {{"log3g10", "RED Log3G10, REDWideGamutRGB"}, {{"RED_LOG3G10-RWG_to_ACES2065-1", false}}},
      {{"clog2", "Canon Log 2, Cinema Gamut"}, {{"CANON_CLOG2-CGAMUT_to_ACES2065-1", false}}},
      {{"clog3", "Canon Log 3, Cinema Gamut"}, {{"CANON_CLOG3-CGAMUT_to_ACES2065-1", false}}},
      {{"pq", "SMPTE ST 2084, BT.2100 PQ with Rec. 2020 primaries, as HDR10 holds it"},
       {},
       "DISPLAY - CIE-XYZ-D65_to_REC.2100-PQ"},
      {{"hlg", "BT.2100 HLG on its reference display of 1000 cd/m2"},
       {},
       "DISPLAY - CIE-XYZ-D65_to_REC.2100-HLG-1000nit"},
  };
  return t;
}

// The luminance of ACES2065-1 light: its CIE Y, with the encoding's own primaries carried
// through the library's conversion to ACES.
constexpr const char* LUMINANCE_STYLE = "UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD";

// What a camera's monitor shows: the ACES 1.0 SDR video rendering on a Rec. 1886 Rec. 709 display.
constexpr const char* VIEW_STYLES[] = {"ACES-OUTPUT - ACES2065-1_to_CIE-XYZ-D65 - SDR-VIDEO_1.0",
                                       "DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.709"};

// The light on the display, CIE XYZ with 1.0 for 100 cd/m², read for the nits measure: a video
// signal on a Rec. 1886 Rec. 709 display of 100 cd/m², and scene light as a camera's HDR monitor
// output shows it.
constexpr const char* SDR_DISPLAY = "DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.709";
constexpr const char* HDR_RENDERING =
    "ACES-OUTPUT - ACES2065-1_to_CIE-XYZ-D65 - HDR-VIDEO-1000nit-15nit-REC2020lim_1.1";
// Display luminance to its ST 2084 code, channel by channel: the green of XYZ is the measure.
constexpr const char* PQ_CURVE = "CURVE - LINEAR_to_ST-2084";
constexpr double kPeakOfPq = 100.0;  // 10 000 cd/m², the top of the ST 2084 scale
constexpr double kGraphicsWhite = 2.03;  // BT.2408's reference white, 203 cd/m²

// The library's messages can run over several lines; the user gets one.
std::string one_line(const std::string& text) {
  std::string line;
  for (char c : text) {
    const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (!blank) line += c;
    else if (!line.empty() && line.back() != ' ') line += ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The library writes its own warnings to standard error, which belongs to the program that
// loaded the effect (ffmpeg may be writing video there): they go to the effect's log instead, set
// before the library's first use in the process.
void route_library_messages() {
  static std::once_flag once;
  std::call_once(once, [] {
    OCIO::SetLoggingFunction([](const char* message) {
      std::string line = message ? one_line(message) : std::string();
      if (!line.empty()) kova::core::log()->warn("InputTransform {}", line);
    });
  });
}

std::string joined(const std::vector<std::string>& words) {
  std::string list;
  for (const auto& w : words) list += (list.empty() ? "" : ", ") + w;
  return list;
}

// The largest LUT file taken: the largest LUT the colour library reads, a 3D LUT of 129 points
// an edge, is about 60 MB as a .cube, and this leaves room for longer number texts.
constexpr std::uintmax_t kLargestLutBytes = std::uintmax_t(128) << 20;

// The file's problem before the colour library reads it, which would only say "not found". A
// device, a FIFO or a huge file would hold the host inside its setting change (a FIFO blocks
// on opening, /dev/zero reads forever): it is refused from its status alone, never opened.
// `largest`, when not 0, is the most bytes the file may have.
void check_readable(const std::string& path, const std::string& what, std::uintmax_t largest = 0) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) throw TransformError{path + ": " + what + " not found"};
  if (std::filesystem::is_directory(status)) throw TransformError{path + ": " + what + " is a folder"};
  if (!std::filesystem::is_regular_file(status))
    throw TransformError{path + ": " + what + " is not a regular file (a device, FIFO or socket)"};
  if (largest != 0) {
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > largest)
      throw TransformError{path + ": " + what + " is larger than " + std::to_string(largest >> 20) +
                           " MiB, more than any LUT the colour library reads (a 129-point cube is about 60 MB)"};
  }
  if (!std::ifstream(path)) throw TransformError{path + ": cannot read the " + what};
}

// A path in the settings wins over $OCIO, and an empty variable counts as unset. The path goes
// through check_readable first, so a missing config is told apart from one that the library cannot
// parse.
OCIO::ConstConfigRcPtr studio_config(const InputSettings& s) {
  std::string path = s.ocio;
  if (path.empty()) {
    const char* env = std::getenv("OCIO");
    if (!env || !*env)
      throw TransformError{"colour space \"" + s.colorspace +
                           "\" needs an OpenColorIO config: name it with --ocio FILE or in $OCIO"};
    path = env;
  }
  check_readable(path, "OpenColorIO config");
  try {
    return OCIO::Config::CreateFromFile(path.c_str());
  } catch (const std::exception& e) {
    throw TransformError{path + ": not a usable OpenColorIO config (" + one_line(e.what()) + ")"};
  }
}

// Looks up the colour space and any requested view in the config before building the transform, so
// that an error can list the names that exist. Without a requested view the config's default
// display and that display's default view are used.
OCIO::ConstTransformRcPtr display_view(const OCIO::Config& config, const InputSettings& s) {
  if (!config.getColorSpace(s.colorspace.c_str())) {
    std::vector<std::string> names;
    for (int i = 0; i < config.getNumColorSpaces(); ++i) names.emplace_back(config.getColorSpaceNameByIndex(i));
    throw TransformError{"colour space \"" + s.colorspace + "\" is not in the OpenColorIO config (it has " +
                         joined(names) + ")"};
  }
  std::string display = config.getDefaultDisplay();
  std::string view = config.getDefaultView(display.c_str());
  if (!s.view.empty()) {
    const auto slash = s.view.find('/');
    display = s.view.substr(0, slash);
    // Splits at the first slash: "sRGB/Film" means view "Film" on display "sRGB", while "sRGB"
    // alone means that display's default view. The loop below then accepts only a display and view
    // pair that the config lists.
    view = slash == std::string::npos ? std::string(config.getDefaultView(display.c_str())) : s.view.substr(slash + 1);
    bool found = false;
    std::vector<std::string> pairs;
    for (int d = 0; d < config.getNumDisplays(); ++d) {
      const std::string dn = config.getDisplay(d);
      for (int v = 0; v < config.getNumViews(dn.c_str()); ++v) {
        const std::string vn = config.getView(dn.c_str(), v);
        pairs.push_back(dn + "/" + vn);
        found = found || (dn == display && vn == view);
      }
    }
    if (!found)
      throw TransformError{"view \"" + s.view + "\" is not in the OpenColorIO config (it has " + joined(pairs) + ")"};
  }
  auto t = OCIO::DisplayViewTransform::Create();
  t->setSrc(s.colorspace.c_str());
  t->setDisplay(display.c_str());
  t->setView(view.c_str());
  return t;
}

}  // namespace

std::span<const Encoding> encodings() {
  static const std::vector<Encoding> list = [] {
    std::vector<Encoding> l;
    for (const auto& e : table()) {
      l.push_back(e.encoding);
      l.back().scene = !e.to_aces.empty();
    }
    return l;
  }();
  return list;
}

std::vector<std::string> encoding_words() {
  std::vector<std::string> words;
  for (const auto& e : encodings()) words.emplace_back(e.name);
  return words;
}

// The processors stay beside their CPU forms because the GPU text is extracted from them. The
// scene pair is filled for camera and linear inputs and stays null for a LUT or a colour space.
struct InputTransform::Processors {
  OCIO::ConstProcessorRcPtr processor;
  OCIO::ConstCPUProcessorRcPtr cpu;
  OCIO::ConstProcessorRcPtr scene;  // to CIE XYZ, for inputs that carry scene light
  OCIO::ConstCPUProcessorRcPtr scene_cpu;
};


namespace {

// Runs `run(first, count)` over chunks of `pixels` on up to `threads` threads; chunks no
// smaller than a few rows of video, since a thread costs more than a short run.
template <class Run>
void in_chunks(std::size_t pixels, unsigned threads, Run&& run) {
  // At least 8192 pixels go to each thread, and the count never drops below one, even for zero
  // pixels or zero threads. With 8 threads allowed, 20,000 pixels use 2 and a 1920 by 1080 frame
  // uses all 8.
  threads = unsigned(std::clamp<std::size_t>(pixels / 8192, 1, std::max(threads, 1u)));
  // Each chunk ends where the next starts, so rounding leaves no gap or overlap: 25,000 pixels on
  // 3 threads start at 0, 8333 and 16,666.
  const auto start = [&](unsigned i) { return pixels * i / threads; };
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      // The index is captured by value because the loop goes on changing it while the helper runs.
      helpers.emplace_back([&, i] { run(start(i), start(i + 1) - start(i)); });
    } catch (const std::system_error&) {
      // When the system refuses another thread, the caller does this chunk itself, so no pixels
      // are left unconverted.
      run(start(i), start(i + 1) - start(i));
    }
  }
  // The caller takes the first chunk rather than waiting idle. The helpers must be joined before
  // returning, since they refer to locals of this call.
  run(0, start(1));
  for (auto& h : helpers) h.join();
}

OCIO::ConstProcessorRcPtr processor_of(const OCIO::ConstConfigRcPtr& config, const OCIO::GroupTransformRcPtr& group,
                                       OCIO::ConstCPUProcessorRcPtr& cpu,
                                       OCIO::OptimizationFlags flags = OCIO::OPTIMIZATION_NONE) {
  auto processor = config->getProcessor(group);
  cpu = processor->getOptimizedCPUProcessor(OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, flags);
  return processor;
}

// The HDR displays' curves are LUTs inside the library: read backwards, each pixel would search
// one. The library's inverted copy, a forward LUT as fine, is within a table step of it and
// many times faster; every other operation stays as written.
constexpr OCIO::OptimizationFlags kInverseLuts = OCIO::OPTIMIZATION_LUT_INV_FAST;

}  // namespace

// To the nits measure, every input: the display light's ST 2084 code, in green. Made on first
// use: the command reads an HDR picture's measure from tables instead.
struct InputTransform::Light {
  OCIO::ConstConfigRcPtr config;
  OCIO::GroupTransformRcPtr group;
  std::once_flag once;
  OCIO::ConstProcessorRcPtr processor;
  OCIO::ConstCPUProcessorRcPtr cpu;

  // `light` taking code values to the display's CIE XYZ, then to the measure.
  static std::unique_ptr<Light> make(const OCIO::ConstConfigRcPtr& config, const OCIO::GroupTransformRcPtr& light) {
    // NaN and negative light read 0 cd/m², anything past the top of the scale (infinity too) the top.
    light->appendTransform(clamp_to(kPeakOfPq));
    append_builtin(*light, PQ_CURVE, false);
    auto made = std::make_unique<Light>();
    made->config = config;
    made->group = light;
    return made;
  }
  Light& made() {
    std::call_once(once, [this] { processor = processor_of(config, group, cpu, kInverseLuts); });
    return *this;
  }
};

// The conversions of graphics over an HDR picture, and the measure from its light.
struct InputTransform::Hdr {
  OCIO::ConstCPUProcessorRcPtr signal, graphics, colour, curve;
  // The signal and graphics conversions as the GPU texts are made from them.
  OCIO::ConstProcessorRcPtr signal_gpu, graphics_gpu, colour_gpu;
  // The display's light, clipped, a pixel at a time: made on first use (float pictures, HLG).
  OCIO::ConstConfigRcPtr config;
  OCIO::GroupTransformRcPtr light_group;
  std::once_flag made_light;
  OCIO::ConstCPUProcessorRcPtr light;
  OCIO::ConstProcessorRcPtr light_gpu;
  // The display's light unclipped and exactly inverted, for the tables of code values.
  OCIO::ConstCPUProcessorRcPtr exact_light;
  std::once_flag made_codes[2];
  std::unique_ptr<HdrCodes> codes[2];  // 8 bits, the host's 16 bits

  static std::unique_ptr<Hdr> make(const OCIO::ConstConfigRcPtr& config, const char* display) {
    auto made = std::make_unique<Hdr>();
    OCIO::ConstProcessorRcPtr last;
    auto cpu = [&](const OCIO::ConstTransformRcPtr& t, OCIO::TransformDirection direction) {
      last = config->getProcessor(t, direction);
      return last->getOptimizedCPUProcessor(OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, kInverseLuts);
    };
    auto signal = OCIO::BuiltinTransform::Create();
    signal->setStyle(display);
    auto light = OCIO::GroupTransform::Create();
    append_builtin(*light, display, true);
    light->appendTransform(clamp_to(kPeakOfPq));
    made->config = config;
    made->light_group = light;
    made->exact_light =
        config->getProcessor(signal, OCIO::TRANSFORM_DIR_INVERSE)
            ->getOptimizedCPUProcessor(OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, OCIO::OPTIMIZATION_NONE);
    made->signal = cpu(signal, OCIO::TRANSFORM_DIR_FORWARD);
    made->signal_gpu = last;
    auto curve = OCIO::BuiltinTransform::Create();
    curve->setStyle(PQ_CURVE);
    made->curve = cpu(curve, OCIO::TRANSFORM_DIR_FORWARD);
    // Graphics white, 100 cd/m² on the SDR display, shown at reference white.
    auto graphics = OCIO::GroupTransform::Create();
    graphics->appendTransform(clamp_to(1.0));
    append_builtin(*graphics, SDR_DISPLAY, true);
    auto gain = OCIO::MatrixTransform::Create();
    const double matrix[16] = {kGraphicsWhite, 0, 0, 0, 0, kGraphicsWhite, 0, 0, 0, 0, kGraphicsWhite, 0, 0, 0, 0, 1};
    gain->setMatrix(matrix);
    graphics->appendTransform(gain);
    made->graphics = cpu(graphics, OCIO::TRANSFORM_DIR_FORWARD);
    made->graphics_gpu = last;
    auto colour = OCIO::DynamicPtrCast<OCIO::GroupTransform>(graphics->createEditableCopy());
    made->colour = cpu(colour, OCIO::TRANSFORM_DIR_INVERSE);
    made->colour_gpu = last;
    return made;
  }

  Hdr& with_light() {
    std::call_once(made_light, [this] {
      light_gpu = config->getProcessor(light_group);
      light = light_gpu->getOptimizedCPUProcessor(OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, kInverseLuts);
    });
    return *this;
  }

  static void apply(const OCIO::CPUProcessor& cpu, float* rgb, std::size_t pixels) {
    if (pixels == 0) return;
    OCIO::PackedImageDesc image(rgb, long(pixels), 1, 3);
    cpu.apply(image);
  }
};

InputTransform::InputTransform(const InputSettings& s, Range host_range)
    : m_settings(s), m_range(s.range.value_or(host_range)) {
  route_library_messages();
  const auto encoding = std::find_if(table().begin(), table().end(),
                                     [&](const EncodingTransforms& e) { return s.input == e.encoding.name; });
  if (encoding == table().end())
    throw TransformError{"unknown input \"" + s.input + "\" (expected one of " + joined(encoding_words()) + ")"};
  const bool hdr = encoding->display != nullptr;
  const bool camera = encoding != table().begin() && !hdr;
  const int sources = int(camera || hdr) + int(!s.lut.empty()) + int(!s.colorspace.empty());
  if (sources > 1)
    throw TransformError{"give one of a camera, linear or HDR input, a LUT file and a colour space: each takes the "
                         "picture to the video signal on its own"};
  if (s.colorspace.empty() && (!s.ocio.empty() || !s.view.empty()))
    throw TransformError{"an OpenColorIO config and view take effect with a colour space only"};
  OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
  if (sources == 0 || hdr) {
    // The signal is measured as it is. BT.2100 defines PQ and HLG on the signal a video program
    // has expanded from legal range, and an image file holds it as it is: no range to undo.
    auto light = OCIO::GroupTransform::Create();
    append_builtin(*light, hdr ? encoding->display : SDR_DISPLAY, true);
    m_light = Light::make(config, light);
    if (hdr) m_hdr = Hdr::make(config, encoding->display);
    return;
  }

  // Code values the host expanded from legal range go back to what the curve expects;
  // scene-linear values are light, not code values.
  auto group = OCIO::GroupTransform::Create();
  if (m_range == Range::Legal && s.input != "linear") {
    auto legal = OCIO::RangeTransform::Create();
    legal->setStyle(OCIO::RANGE_NO_CLAMP);
    legal->setMinInValue(0.0);
    legal->setMaxInValue(1.0);
    legal->setMinOutValue(64.0 / 1023.0);
    legal->setMaxOutValue(940.0 / 1023.0);
    group->appendTransform(legal);
  }

  OCIO::GroupTransformRcPtr scene, light;
  try {
    if (camera) {
      for (const auto& [style, inverse] : encoding->to_aces) append_builtin(*group, style, inverse);
      scene = OCIO::DynamicPtrCast<OCIO::GroupTransform>(group->createEditableCopy());
      append_builtin(*scene, LUMINANCE_STYLE, false);
      light = OCIO::DynamicPtrCast<OCIO::GroupTransform>(group->createEditableCopy());
      append_builtin(*light, HDR_RENDERING, false);
      for (const char* style : VIEW_STYLES) append_builtin(*group, style, false);
    } else if (!s.lut.empty()) {
      check_readable(s.lut, "LUT file", kLargestLutBytes);
      auto file = OCIO::FileTransform::Create();
      file->setSrc(std::filesystem::absolute(s.lut).c_str());
      file->setInterpolation(OCIO::INTERP_BEST);
      group->appendTransform(file);
    } else {
      config = studio_config(s);
      group->appendTransform(display_view(*config, s)->createEditableCopy());
    }
  } catch (const TransformError&) {
    throw;
  } catch (const std::exception& e) {
    throw TransformError{one_line(e.what())};
  }

  // The picture as the display shows it: a monitoring signal cannot pass its range, so a
  // saturated colour the view takes beyond 1 is measured and overlaid as shown, clipped per
  // channel. The scene light read for stops is taken before, unclipped.
  auto shown = clamp_to(1.0);
  group->appendTransform(shown);
  if (!light) {
    // A LUT or a studio view makes the video signal: its light is the viewed picture's on the
    // Rec. 1886 display.
    light = OCIO::DynamicPtrCast<OCIO::GroupTransform>(group->createEditableCopy());
    append_builtin(*light, SDR_DISPLAY, true);
  }

  m_cpu = std::make_unique<Processors>();
  try {
    m_cpu->processor = processor_of(config, group, m_cpu->cpu);
    if (scene) m_cpu->scene = processor_of(config, scene, m_cpu->scene_cpu);
    m_light = Light::make(config, light);
    m_light->made();  // a LUT or config it cannot read is said here
  } catch (const std::exception& e) {
    const std::string what = !s.lut.empty() ? s.lut + ": not a LUT the colour library reads"
                                            : "colour space \"" + s.colorspace + "\" cannot be converted";
    throw TransformError{what + " (" + one_line(e.what()) + ")"};
  }
}

// Defined where Processors is a complete type, which deleting it needs.
InputTransform::~InputTransform() = default;


void InputTransform::apply(float* rgb, std::size_t pixels) const {
  if (!m_cpu || pixels == 0) return;
  // Treats the run as an image one row high with 3 floats a pixel, and overwrites it in place.
  OCIO::PackedImageDesc image(rgb, long(pixels), 1, 3);
  m_cpu->cpu->apply(image);
}

// The chunks cover separate stretches of the buffer, so the threads can write in place without
// touching each other's pixels. They share one CPU processor.
void InputTransform::apply(float* rgb, std::size_t pixels, unsigned threads) const {
  in_chunks(pixels, threads, [&](std::size_t first, std::size_t count) { apply(rgb + 3 * first, count); });
}

bool InputTransform::scene_light() const { return m_cpu && m_cpu->scene_cpu; }

namespace {

// The green of `pixels` packed RGB floats through `cpu`, into `y`.
void green_through(const OCIO::CPUProcessor& cpu, const float* rgb, float* y, std::size_t pixels) {
  constexpr std::size_t CHUNK = 4096;
  std::vector<float> xyz(std::min(pixels, CHUNK) * 3);
  for (std::size_t done = 0; done < pixels; done += CHUNK) {
    const std::size_t n = std::min(CHUNK, pixels - done);
    std::copy(rgb + 3 * done, rgb + 3 * (done + n), xyz.begin());
    OCIO::PackedImageDesc image(xyz.data(), long(n), 1, 3);
    cpu.apply(image);
    for (std::size_t i = 0; i < n; ++i) y[done + i] = xyz[3 * i + 1];
  }
}

}  // namespace

void InputTransform::luminance(const float* rgb, float* y, std::size_t pixels, unsigned threads) const {
  if (!scene_light()) return;
  in_chunks(pixels, threads, [&](std::size_t first, std::size_t count) {
    green_through(*m_cpu->scene_cpu, rgb + 3 * first, y + first, count);
  });
}

void InputTransform::nits(const float* rgb, float* m, std::size_t pixels, unsigned threads) const {
  in_chunks(pixels, threads, [&](std::size_t first, std::size_t count) {
    green_through(*m_light->made().cpu, rgb + 3 * first, m + first, count);
  });
}

OCIO::RangeTransformRcPtr clamp_to(double top) {
  auto range = OCIO::RangeTransform::Create();
  range->setStyle(OCIO::RANGE_CLAMP);
  range->setMinInValue(0.0);
  range->setMaxInValue(top);
  range->setMinOutValue(0.0);
  range->setMaxOutValue(top);
  return range;
}

void append_builtin(OCIO::GroupTransform& group, const char* style, bool inverse) {
  auto t = OCIO::BuiltinTransform::Create();
  t->setStyle(style);
  if (inverse) t->setDirection(OCIO::TRANSFORM_DIR_INVERSE);
  group.appendTransform(t);
}

// The function name and resource prefix end up in the generated text, so a shader that joins the
// gpu and gpu_luminance texts needs different ones for each. Language, name and prefix must be set
// before the extraction, which fills `desc` from them.
GpuTransform gpu_text(const OCIO::Processor& processor, GpuLanguage language, const std::string& function,
                      const std::string& prefix) {
  GpuTransform out;
  auto desc = OCIO::GpuShaderDesc::CreateShaderDesc();
  // GLSL 1.30 text still reads textures with texture3D, which a 3.30 core profile lacks;
  // the 4.0 text reads them with texture(), as 3.30 does.
  desc->setLanguage(language == GpuLanguage::Glsl120   ? OCIO::GPU_LANGUAGE_GLSL_1_2
                    : language == GpuLanguage::Glsl330 ? OCIO::GPU_LANGUAGE_GLSL_4_0
                                                       : OCIO::GPU_LANGUAGE_HLSL_DX11);
  desc->setFunctionName(function.c_str());
  desc->setResourcePrefix(prefix.c_str());
  processor.getOptimizedGPUProcessor(OCIO::OPTIMIZATION_NONE)->extractGpuShaderInfo(desc);
  out.text = desc->getShaderText();
  for (unsigned i = 0; i < desc->getNumTextures(); ++i) {
    const char *name = nullptr, *sampler = nullptr;
    unsigned width = 0, height = 0;
    OCIO::GpuShaderDesc::TextureType channel;
    OCIO::Interpolation interpolation;
    desc->getTexture(i, name, sampler, width, height, channel, interpolation);
    const float* values = nullptr;
    desc->getTextureValues(i, values);
    // The texture goes by its sampler's name, the one the shader text reads. The zero stands where
    // the 3D case below passes its third edge.
    GpuTexture t{sampler, int(width), int(height), 0, channel == OCIO::GpuShaderDesc::TEXTURE_RED_CHANNEL ? 1 : 3,
                 interpolation != OCIO::INTERP_NEAREST, {}};
    // The values are copied because the library's pointer is good only while `desc` lives. A
    // texture 1024 wide and 1 high with 3 channels takes 3072 floats.
    t.values.assign(values, values + std::size_t(width) * height * std::size_t(t.channels));
    out.textures.push_back(std::move(t));
  }
  for (unsigned i = 0; i < desc->getNum3DTextures(); ++i) {
    const char *name = nullptr, *sampler = nullptr;
    unsigned edge = 0;
    OCIO::Interpolation interpolation;
    desc->get3DTexture(i, name, sampler, edge, interpolation);
    const float* values = nullptr;
    desc->get3DTextureValues(i, values);
    GpuTexture t{sampler, int(edge), int(edge), int(edge), 3, interpolation != OCIO::INTERP_NEAREST, {}};
    // An edge of 33 gives 33 × 33 × 33 × 3 = 107,811 floats. Widening the first factor makes the
    // whole product run in size_t.
    t.values.assign(values, values + std::size_t(edge) * edge * edge * 3);
    out.textures.push_back(std::move(t));
  }
  return out;
}

void append_gpu_text(GpuTransform& out, const OCIO::Processor& processor, GpuLanguage language,
                     const std::string& function, const std::string& prefix) {
  GpuTransform part = gpu_text(processor, language, function, prefix + function + "_");
  out.text += part.text;
  std::move(part.textures.begin(), part.textures.end(), std::back_inserter(out.textures));
}

// Uses the processor that apply's CPU form was made from, so both follow the same chain. The
// result is empty for the plain video signal.
GpuTransform InputTransform::gpu(GpuLanguage language, const std::string& function, const std::string& prefix) const {
  if (!m_cpu) return {};
  return gpu_text(*m_cpu->processor, language, function, prefix);
}

// Returns the whole XYZ conversion, not Y alone, and is empty when the input carries no scene
// light.
GpuTransform InputTransform::gpu_luminance(GpuLanguage language, const std::string& function,
                                           const std::string& prefix) const {
  if (!scene_light()) return {};
  return gpu_text(*m_cpu->scene, language, function, prefix);
}

bool InputTransform::hdr() const { return m_hdr != nullptr; }

void InputTransform::hdr_light(float* rgb, std::size_t pixels) const {
  if (m_hdr) Hdr::apply(*m_hdr->with_light().light, rgb, pixels);
}
void InputTransform::nits_of_light(const float* xyz, float* m, std::size_t pixels) const {
  if (m_hdr) green_through(*m_hdr->curve, xyz, m, pixels);
}
void InputTransform::hdr_signal(float* xyz, std::size_t pixels) const {
  if (m_hdr) Hdr::apply(*m_hdr->signal, xyz, pixels);
}
void InputTransform::graphics_light(float* rgb, std::size_t pixels) const {
  if (m_hdr) Hdr::apply(*m_hdr->graphics, rgb, pixels);
}
void InputTransform::graphics_colour(float* xyz, std::size_t pixels) const {
  if (m_hdr) Hdr::apply(*m_hdr->colour, xyz, pixels);
}

const HdrCodes* InputTransform::hdr_codes(int full) const {
  if (!m_hdr || (full != 255 && full != 32768)) return nullptr;
  const int slot = full == 255 ? 0 : 1;
  std::call_once(m_hdr->made_codes[slot], [&] {
    auto made = std::make_unique<HdrCodes>(
        full, [&](float* rgb, std::size_t n) { Hdr::apply(*m_hdr->exact_light, rgb, n); },
        [&](const float* xyz, float* m, std::size_t n) { green_through(*m_hdr->curve, xyz, m, n); });
    if (made->usable()) m_hdr->codes[slot] = std::move(made);
  });
  return m_hdr->codes[slot].get();
}

GpuTransform InputTransform::gpu_hdr(GpuLanguage language, const std::string& light, const std::string& graphics,
                                     const std::string& signal, const std::string& prefix,
                                     const std::string& colour) const {
  GpuTransform out;
  if (!m_hdr) return out;
  const std::pair<OCIO::ConstProcessorRcPtr, std::string> parts[] = {{m_hdr->with_light().light_gpu, light},
                                                                     {m_hdr->graphics_gpu, graphics},
                                                                     {m_hdr->signal_gpu, signal},
                                                                     {m_hdr->colour_gpu, colour}};
  for (const auto& [processor, function] : parts)
    if (!function.empty()) append_gpu_text(out, *processor, language, function, prefix);
  return out;
}

GpuTransform InputTransform::gpu_nits(GpuLanguage language, const std::string& function,
                                      const std::string& prefix) const {
  return gpu_text(*m_light->made().processor, language, function, prefix);
}

}  // namespace lmb::colour
