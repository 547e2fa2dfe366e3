#include "cli/session.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <cmath>
#include <iostream>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "adapter/lumaband.h"
#include "cli/pixel_convert.h"
#include "colour/hdr_codes.h"
#include "kova/core/error_stream_to_log.h"
#include "kova/core/file_dialogs.h"
#include "kova/core/log.h"
#include "kova/core/output_file.h"
#include "model/fixed_point.h"
#include "model/gpu_mapping.h"
#include "model/mapping_constants.h"
#include "model/plugin.h"
#include "model/render.h"
#include "storage/file_utils.h"
#include "storage/preset_loader.h"
#include "storage/shipped_presets.h"

namespace fs = boost::filesystem;
namespace dialogs = kova::core::file_dialogs;

namespace lmb::cli {

namespace {

// Answers exactly one file dialog with `path`; any other dialog is cancelled.
class DialogAnswer {
 public:
  explicit DialogAnswer(std::string path) {
    // The responder is global and captures `this`, so the object has to stay in place while the
    // button is pressed. The destructor clears the responder outright, so two answers cannot be
    // nested.
    dialogs::set_responder([this, path](const dialogs::DialogRequest&) -> std::optional<std::string> {
      if (m_used) return std::nullopt;
      m_used = true;
      return path;
    });
  }
  ~DialogAnswer() { dialogs::set_responder({}); }
  bool used() const { return m_used; }

 private:
  bool m_used = false;
};

// Why a file is not a preset document the effect can import, in one line; empty when it is.
// Values the import clamps are said on standard error as warnings naming the file.
std::string why_not_a_preset(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read file";
  std::ostringstream text;
  text << in.rdbuf();
  // The reader also writes its messages to the error stream; the command says them in its
  // own line instead.
  std::vector<std::string> messages;
  // The trial import runs on a scratch model, so a bad document leaves the session's effect
  // untouched.
  lmb::Plugin scratch(LMB_RANGE_SLOTS);
  bool ok;
  {
    kova::core::error_stream_to_log silenced([](const std::string&) {});
    ok = scratch.import_string(text.str(), &messages);
  }
  if (!ok) {
    // The import's messages follow the document's name: "is not a valid preset document: why".
    const std::string prefix = "is not a valid preset document: ";
    std::string why = messages.empty() ? std::string() : messages.front();
    // Cuts the reader's own introduction so it is not said twice: "is not a valid preset document:
    // no ranges" ends up as "not a valid preset document (no ranges)".
    if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
    return "not a valid preset document" + (why.empty() ? std::string() : " (" + why + ")");
  }
  // Through std::cerr, which a host module takes over for its log: inside another program the
  // error stream is that program's.
  for (const auto& m : messages) std::cerr << "lumaband: warning: " << path << ": " << m << std::endl;
  return {};
}

// The effect's writers report a failure in its log only: while an object lives, the error
// lines of the log are kept so that the command can say why a write failed.
class LoggedErrors : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The logger must exist before it can be given another sink, hence the log is opened first. The
  // logger shares ownership of its sinks but this object lives on the stack, so the pointer gets a
  // deleter that does nothing, and the destructor must take the sink out again.
  LoggedErrors() {
    open_command_log();
    m_logger = spdlog::get("console");
    if (m_logger) m_logger->sinks().push_back(m_self = std::shared_ptr<LoggedErrors>(this, [](LoggedErrors*) {}));
  }
  ~LoggedErrors() override {
    if (!m_logger) return;
    auto& sinks = m_logger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_self), sinks.end());
  }
  // The cause of the last failure: the logged error after its "failed: ".
  std::string last() {
    // The base sink holds the same mutex while it calls sink_it_, so m_last is not read halfway
    // through an assignment.
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t at = m_last.find("failed: ");
    // 8 is the length of "failed: ": "write failed: disk full" gives "disk full". A line without
    // that text is returned whole, and an empty string means no error was logged.
    return at == std::string::npos ? m_last : m_last.substr(at + 8);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The payload is a view into the message being logged, so its text is copied. A later error
    // replaces an earlier one.
    if (msg.level >= spdlog::level::err) m_last.assign(msg.payload.begin(), msg.payload.end());
  }
  void flush_() override {}

 private:
  std::shared_ptr<spdlog::logger> m_logger;
  std::shared_ptr<spdlog::sinks::sink> m_self;
  std::string m_last;
};

}  // namespace

void open_command_log() {
  // Makes repeated calls harmless: registering a second logger under the same name would throw.
  if (spdlog::get("console")) return;
  std::shared_ptr<spdlog::sinks::sink> sink;
  try {
    const std::string path = lmb::FileUtils::get_rodirez_log_path();
    // A failure to make the folder is not examined here; opening the file then throws and the null
    // sink takes over.
    boost::system::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    // `false` appends to the log instead of truncating it.
    sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
  } catch (const std::exception&) {
    sink = std::make_shared<spdlog::sinks::null_sink_mt>();  // the command works without its log
  }
  auto logger = std::make_shared<spdlog::logger>("console", sink);
  logger->set_pattern("[%H:%M:%S.%e] %v");
  spdlog::register_logger(logger);
  // The shared logger takes this one at once, not at the effect's first set-up: a host
  // module's refusal before any effect instance exists must reach the log too.
  try {
    kova::core::start_logger(lmb::FileUtils::get_rodirez_log_path(), kova::core::LogLevel::Default);
  } catch (const std::exception&) {
  }
}

Session::Session(const EffectOptions& options, colour::Range host_range)
    : m_host_threads(options.threads),
      m_host_range(host_range),
      m_threads(options.threads ? options.threads : host::usable_cores()),
      m_video(std::make_shared<colour::InputTransform>(colour::InputSettings{}, host_range)) {
  open_command_log();
  new_instance();
  // The effect works without its library; the user learns why the library presets are missing.
  warn_if_library_unread();
  apply_options(options);
}

Session::~Session() = default;

void Session::new_instance() {
  auto host = std::make_unique<host::EffectHost>(&EntryPointFunc, m_host_threads);
  check(host->apply(), "effect set-up");
  m_host = std::move(host);
}

void Session::check(PF_Err err, const std::string& what) {
  if (err != PF_Err_NONE) throw CliError{what + " failed with effect error " + std::to_string(err)};
}

void Session::apply_options(const EffectOptions& o) {
  if (o.preset) choose_preset(*o.preset);
  if (o.transitions) check(m_host->change_param(LMB_TRANSITIONS, *o.transitions + 1), "--transitions");
  if (o.measure) check(m_host->change_param(LMB_MODE, *o.measure + 1), "--measure");
  if (o.scale) check(m_host->change_param(LMB_DRAW_SCALE, *o.scale ? 1 : 0), "--scale");
  if (o.transparency)
    check(m_host->change_param(LMB_TRANSPARENCY, lmb::to_fixed(*o.transparency)), "--transparency");
  set_input(o);
}

void Session::set_input(const EffectOptions& o) {
  colour::InputSettings s = input().settings();
  const colour::InputSettings before = s;
  if (o.input) s.input = o.input->empty() ? "video" : *o.input;
  if (o.lut) s.lut = *o.lut;
  if (o.ocio) s.ocio = *o.ocio;
  if (o.colorspace) s.colorspace = *o.colorspace;
  if (o.view) s.view = *o.view;
  if (o.range) s.range = *o.range;
  if (s == before) return;
  std::shared_ptr<const colour::InputTransform> made;
  try {
    made = std::make_shared<colour::InputTransform>(s, m_host_range);
  } catch (const colour::TransformError& e) {
    throw CliError{e.message};
  }
  m_graphics.reset();
  if (made->identity()) {
    m_video = made;
    m_viewed.reset();
  } else {
    m_viewed = std::make_unique<colour::ViewedColours>(made);
  }
}

namespace {

// A signal value as a channel of `full`: truncated, as the model's pixels are, NaN as 0.
float signal_channel(float v, float full) {
  const float p = v * full;
  return p > 0.0f ? std::min(std::trunc(p), full) : 0.0f;
}

// A row of pixels of channels `T` (`kStride` a pixel, red, green and blue from `kRed` on, alpha
// at `kAlpha`) read as codes, each at most `full`, and written from them, opaque.
template <class T, int kStride, int kRed, int kAlpha>
struct CodeRows {
  const uint8_t* in;
  uint8_t* out;
  std::size_t pitch;  // bytes a row, rows packed
  uint32_t full;

  // Row y's red channel; green and blue follow, the next pixel kStride channels on.
  const T* row(int y) const { return reinterpret_cast<const T*>(in + pitch * std::size_t(y)) + kRed; }
  static constexpr std::size_t kPixel = kStride;
  void operator()(int y, int x, uint32_t r, uint32_t g, uint32_t b) const {
    T pixel[kStride];
    pixel[kAlpha] = T(full), pixel[kRed] = T(r), pixel[kRed + 1] = T(g), pixel[kRed + 2] = T(b);
    std::memcpy(out + pitch * std::size_t(y) + std::size_t(x) * sizeof pixel, pixel, sizeof pixel);
  }
};

// The scale over one row of `w` pixels of light mixed for an HDR picture, `overlay` its row of
// the scale (see lmb::scale_overlay): the strip's colours as graphics; its frame and labels
// invert the graphics colour of the pixel they cover, as the strip inverts a video picture.
void scale_as_graphics(const colour::InputTransform& t, const uint8_t* overlay, int w, float* light) {
  std::vector<float> marks;
  std::vector<int> at;
  for (int x = 0; x < w; ++x)
    if (overlay[4 * x + 3] != 0) {
      at.push_back(x);
      marks.insert(marks.end(), light + 3 * x, light + 3 * x + 3);
    }
  if (at.empty()) return;
  t.graphics_colour(marks.data(), at.size());
  for (std::size_t j = 0; j < at.size(); ++j) {
    const uint8_t* o = overlay + 4 * at[j];
    for (int c = 0; c < 3; ++c) {
      float& v = marks[3 * j + std::size_t(c)];
      v = o[3] > 192 ? float(o[c]) / 255.0f : 1.0f - v;
    }
  }
  t.graphics_light(marks.data(), at.size());
  for (std::size_t j = 0; j < at.size(); ++j) std::copy_n(&marks[3 * j], 3, light + 3 * at[j]);
}

}  // namespace

// Each table colour's light as graphics, that light in the picture's signal, and how much of
// it covers the picture: the same for every frame until the table or the transparency changes.
struct HdrGraphics {
  std::vector<uint32_t> table;
  float transparency = -1.0f;
  std::vector<float> light, signal, cover;
  // The scale over a frame (see lmb::scale_overlay), while the frame's size, the scale's
  // geometry and the measure its labels read stay.
  std::vector<int32_t> scale_key;
  std::vector<uint8_t> scale;
};

namespace {

const std::vector<uint8_t>& scale_of(HdrGraphics& graphics, const lmb::Plugin& m, int w, int h) {
  const std::vector<int32_t> key{w,        h,      m.scale,   m.saturation,        m.left,
                                 m.bottom, m.strip_w, m.strip_h, int32_t(m.small_frame),
                                 std::bit_cast<int32_t>(m.fx), std::bit_cast<int32_t>(m.fy),
                                 std::bit_cast<int32_t>(m.sx), std::bit_cast<int32_t>(m.sy)};
  if (key != graphics.scale_key) {
    graphics.scale = lmb::scale_overlay(m, w, h);
    graphics.scale_key = key;
  }
  return graphics.scale;
}

const HdrGraphics& graphics_of(std::unique_ptr<HdrGraphics>& made, const lmb::Plugin& m,
                               const colour::InputTransform& t) {
  if (made && made->transparency == m.transparency && std::equal(made->table.begin(), made->table.end(), m.table))
    return *made;
  made = std::make_unique<HdrGraphics>();
  made->table.assign(m.table, m.table + kTableSize);
  made->transparency = m.transparency;
  made->light.resize(std::size_t(kTableSize) * 3);
  made->cover.resize(kTableSize);
  for (int k = 0; k < kTableSize; ++k) {
    const uint32_t e = m.table[k];
    made->light[3 * std::size_t(k)] = float(e >> 24) * m.inv255;
    made->light[3 * std::size_t(k) + 1] = float((e >> 16) & 255u) * m.inv255;
    made->light[3 * std::size_t(k) + 2] = float((e >> 8) & 255u) * m.inv255;
    made->cover[std::size_t(k)] = m.transparency * (float(e & 255u) * m.inv255);
  }
  t.graphics_light(made->light.data(), std::size_t(kTableSize));
  made->signal = made->light;
  t.hdr_signal(made->signal.data(), std::size_t(kTableSize));
  return *made;
}

// Runs `rows(first, last)` over bands of `height` rows on up to `threads` threads.
template <class Rows>
void in_bands(int height, unsigned threads, Rows&& rows) {
  // Gives a band at least 16 rows where the height allows: 100 rows with 8 threads asked for use
  // 6. The lower bound of 1 also covers a height of 0, which would otherwise divide by zero.
  threads = std::clamp(threads, 1u, unsigned(std::max(height / 16, 1)));
  // Neighbouring bands share a boundary, so no row is skipped or done twice: 100 rows in 6 bands
  // start at 0, 16, 33, 50, 66 and 83. The 64-bit product cannot overflow.
  const auto band = [&](unsigned i) { return int(int64_t(height) * i / threads); };
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      // `i` is captured by value because the loop moves on while the helper runs.
      helpers.emplace_back([&, i] { rows(band(i), band(i + 1)); });
    } catch (const std::system_error&) {
      // When the system refuses another thread, the calling thread does that band itself, so the
      // picture is still complete.
      rows(band(i), band(i + 1));
    }
  }
  // The calling thread takes the first band, so one thread means no helpers at all.
  rows(band(0), band(1));
  for (auto& h : helpers) h.join();
}

// Rows of 4-byte pixels (red at byte `red`, then green and blue) whose colours `viewed` has
// learnt, each row's viewed floats and, when `luminance`, their scene luminance handed to
// `map(rgb, luminance, y)`: no frame of floats is made.
template <class RowIn, class Map>
void map_learnt_rows(const colour::ViewedColours& viewed, int width, int height, unsigned threads, int red,
                     bool luminance, RowIn row_in, Map map) {
  in_bands(height, threads, [&](int first, int last) {
    // These row buffers belong to one band, so threads share no scratch memory.
    std::vector<float> rgb(std::size_t(width) * 3), lum(luminance ? std::size_t(width) : 0);
    for (int y = first; y < last; ++y) {
      // Starting at the red byte lets one loop serve both layouts: offset 0 for R,G,B,A and 1 for
      // A,R,G,B. Stepping by 4 then lands on the next red.
      const uint8_t* p = row_in(y) + red;
      for (int x = 0; x < width; ++x, p += 4) {
        // The lookup yields four floats, viewed red, green and blue followed by scene luminance.
        // The caller must have had these colours learnt beforehand.
        const float* v = viewed(p[0], p[1], p[2]);
        std::memcpy(&rgb[3 * std::size_t(x)], v, 12);
        if (luminance) lum[std::size_t(x)] = v[3];
      }
      map(rgb.data(), luminance ? lum.data() : nullptr, y);
    }
  });
}

// Frames the measure cannot be shown on come out as they went in.
void copy_frame(const host::Frame& input, host::Frame& output) {
  output = input.is_float() ? host::Frame::float_frame(input.width(), input.height())
                            : host::Frame(input.width(), input.height(), input.deep());
  // Copied by row because the two frames may have different row padding.
  for (int y = 0; y < input.height(); ++y)
    std::memcpy(output.row(y), input.row(y), std::size_t(input.width()) * std::size_t(input.pixel_size()));
}

}  // namespace

bool Session::measures_stops() { return model().saturation == kMeasureStops; }
bool Session::measures_nits() { return model().saturation == kMeasureNits; }

colour::ViewedColours* Session::viewed() {
  if (m_viewed || !measures_nits()) {
    if (m_viewed) m_viewed->read_nits(measures_nits());
    return m_viewed.get();
  }
  // A video or HDR signal measured in nits: its colours are the picture's own, their light
  // the display's.
  if (!m_signal || &m_signal->transform() != m_video.get()) m_signal = std::make_unique<colour::ViewedColours>(m_video);
  m_signal->read_nits(true);
  return m_signal.get();
}

std::string Session::measure_problem() {
  if (!measures_stops() || input().scene_light()) return {};
  const colour::InputSettings& s = input().settings();
  const std::string has = !s.lut.empty()          ? "a LUT file"
                          : !s.colorspace.empty() ? "colour space \"" + s.colorspace + "\""
                                                  : "input " + s.input;
  std::string scene;
  for (const auto& e : colour::encodings())
    if (e.scene) scene += (scene.empty() ? "" : ", ") + std::string(e.name);
  return "the stops measure reads the scene light of a log or linear picture, which " + has +
         " does not carry (--input " + scene + ")";
}

// For callers that want an error; the render methods copy the picture through in the same
// situation.
void Session::refuse_unshowable_measure() {
  if (std::string why = measure_problem(); !why.empty()) throw CliError{why};
}

std::vector<float> Session::luminance_for_measure(const std::vector<float>& rgb) {
  if (!measures_stops() && !measures_nits()) return {};
  std::vector<float> y(rgb.size() / 3);
  if (measures_nits()) input().nits(rgb.data(), y.data(), y.size(), m_threads);
  else input().luminance(rgb.data(), y.data(), y.size(), m_threads);
  return y;
}

void Session::render_rgba8(const uint8_t* in, uint8_t* out, int width, int height, unsigned threads) {
  if (width > 0 && height > 0 && !measure_problem().empty()) {
    if (in != out) std::memmove(out, in, std::size_t(width) * 4 * std::size_t(height));
    return;
  }
  if (input().hdr()) {
    if (width <= 0 || height <= 0) return;
    const CodeRows<uint8_t, 4, 0, 3> rows{in, out, std::size_t(width) * 4, 255};
    render_hdr_codes(width, height, 255, rows);
    return;
  }
  colour::ViewedColours* viewed = this->viewed();
  if (!viewed) {
    lmb::render_rgba8(model(), in, out, width, height, threads);
    return;
  }
  if (width <= 0 || height <= 0) return;
  const std::size_t pitch = std::size_t(width) * 4;
  viewed->learn(in, pitch / 4 * std::size_t(height), 0, threads);
  lmb::Plugin& m = model();
  m.update_geometry(width, height);
  map_learnt_rows(
      *viewed, width, height, threads, 0, measures_stops() || measures_nits(),
      [&](int y) { return in + pitch * std::size_t(y); },
      [&](const float* rgb, const float* lum, int y) {
        lmb::map_float_row(m, rgb, out + pitch * std::size_t(y), width, height, y, lum);
      });
}

void Session::render_hdr_frame(const std::vector<float>& rgb, const host::Frame& input, host::Frame& output) {
  const int w = input.width(), h = input.height();
  output = host::Frame(w, h, input.deep());
  const auto store = [&](auto pixel_at, auto top) {
    render_hdr(rgb, w, h, [&](int y, const float* signal) {
      for (int x = 0; x < w; ++x) {
        auto& p = *pixel_at(x, y);
        using Channel = decltype(p.red);
        p.alpha = Channel(top);
        p.red = Channel(signal_channel(signal[3 * x], top));
        p.green = Channel(signal_channel(signal[3 * x + 1], top));
        p.blue = Channel(signal_channel(signal[3 * x + 2], top));
      }
    });
  };
  if (output.deep()) store([&](int x, int y) { return output.pixel16(x, y); }, 32768.0f);
  else store([&](int x, int y) { return output.pixel8(x, y); }, 255.0f);
}

void Session::render_hdr(const std::vector<float>& rgb, int w, int h,
                         const std::function<void(int, const float*)>& store) {
  lmb::Plugin& m = model();
  m.update_geometry(w, h);
  const colour::InputTransform& t = input();
  const bool nits = measures_nits();
  const HdrGraphics& graphics = graphics_of(m_graphics, m, t);
  const std::vector<float>& colours = graphics.light;
  const std::vector<float>& cover = graphics.cover;
  const std::vector<uint8_t>& scale = scale_of(*m_graphics, m, w, h);
  in_bands(h, m_threads, [&](int first, int last) {
    std::vector<float> light(std::size_t(w) * 3), measured(nits ? std::size_t(w) : 0);
    for (int y = first; y < last; ++y) {
      const std::size_t row = std::size_t(y) * std::size_t(w);
      std::copy(rgb.begin() + std::ptrdiff_t(3 * row), rgb.begin() + std::ptrdiff_t(3 * (row + std::size_t(w))),
                light.begin());
      t.hdr_light(light.data(), std::size_t(w));
      // The measure from that light: the signal's own nits, one pass of the colour library fewer.
      if (nits) t.nits_of_light(light.data(), measured.data(), std::size_t(w));
      for (int x = 0; x < w; ++x) {
        const std::size_t i = row + std::size_t(x);
        const int entry = lmb::table_entry(m, &rgb[3 * i], nits ? &measured[std::size_t(x)] : nullptr);
        const float k = cover[std::size_t(entry)];
        for (int c = 0; c < 3; ++c) {
          float& v = light[3 * std::size_t(x) + std::size_t(c)];
          v = colours[3 * std::size_t(entry) + std::size_t(c)] * k + v * (1.0f - k);
        }
      }
      if (!scale.empty()) scale_as_graphics(t, scale.data() + row * 4, w, light.data());
      t.hdr_signal(light.data(), std::size_t(w));
      store(y, light.data());
    }
  });
}

template <class Rows>
void Session::render_hdr_codes(int w, int h, int full, const Rows& rows) {
  lmb::Plugin& m = model();
  m.update_geometry(w, h);
  const colour::InputTransform& t = input();
  const bool nits = measures_nits();
  const HdrGraphics& graphics = graphics_of(m_graphics, m, t);
  const std::vector<uint8_t>& scale = scale_of(*m_graphics, m, w, h);
  // Per entry, what a pixel's codes become without mixing: kept (a mask of all ones, nothing
  // added) where no colour covers it, the colour's own codes (a mask of none) where it covers
  // all; a share between is mixed in light. Branch-free per pixel: the entries vary over
  // textured pictures.
  struct Unmixed {
    uint32_t keep, colour[3];
  };
  std::vector<Unmixed> unmixed(kTableSize);
  std::vector<uint8_t> mixing(kTableSize);
  for (std::size_t e = 0; e < std::size_t(kTableSize); ++e) {
    const float k = graphics.cover[e];
    unmixed[e].keep = k == 0.0f ? ~0u : 0u;
    mixing[e] = k != 0.0f && k != 1.0f;
    for (std::size_t c = 0; c < 3; ++c)
      unmixed[e].colour[c] = k == 1.0f ? uint32_t(signal_channel(graphics.signal[3 * e + c], float(full))) : 0u;
  }
  // The measure and the light from tables of the code values where the light is the sum of its
  // channels' (PQ), else from the library a row at a time.
  const colour::HdrCodes* codes = t.hdr_codes(full);
  const std::vector<uint8_t> unmarked(scale.empty() ? std::size_t(w) * 4 : 0, 0);
  in_bands(h, m_threads, [&](int first, int last) {
    const std::size_t n = std::size_t(w);
    std::vector<float> rgb(codes && nits ? 0 : 3 * n), light(3 * n), measured(codes ? 0 : n), mixed;
    std::vector<int> entries(n), lit(n);
    const uint32_t top = uint32_t(full);
    for (int y = first; y < last; ++y) {
      const auto* row = rows.row(y);
      auto at = [&](std::size_t x, std::size_t c) { return std::min(uint32_t(row[x * Rows::kPixel + c]), top); };
      // The floats the other paths make of codes.
      for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = float(at(i / 3, i % 3)) / float(full);
      if (!codes) {
        std::copy(rgb.begin(), rgb.end(), light.begin());
        t.hdr_light(light.data(), n);
        if (nits) t.nits_of_light(light.data(), measured.data(), n);
      }
      const uint8_t* overlay = scale.empty() ? unmarked.data() : scale.data() + std::size_t(y) * n * 4;
      // The entries first, then the codes: two short loops keep more pixels in flight.
      int* entry = entries.data();
      if (codes && nits) {
        for (std::size_t x = 0; x < n; ++x) entry[x] = codes->step(at(x, 0), at(x, 1), at(x, 2));
      } else {
        for (std::size_t x = 0; x < n; ++x)
          entry[x] = lmb::table_entry(m, &rgb[3 * x], nits ? &measured[x] : nullptr);
      }
      // The pixels to mix, and their light, before any pixel of the row is written: the
      // output may be the input.
      const uint8_t* mixes = mixing.data();
      int* lit_at = lit.data();
      std::size_t lit_count = 0;
      for (int x = 0; x < w; ++x) {
        lit_at[lit_count] = x;
        lit_count += std::size_t(mixes[entry[x]] | (overlay[4 * x + 3] != 0));
      }
      for (std::size_t j = 0; j < lit_count; ++j) {
        const std::size_t x = std::size_t(lit[j]), e = std::size_t(entries[x]);
        const float k = graphics.cover[e];
        float* v = &light[3 * x];
        if (codes) codes->light(at(x, 0), at(x, 1), at(x, 2), v);
        for (std::size_t c = 0; c < 3; ++c) v[c] = graphics.light[3 * e + c] * k + v[c] * (1.0f - k);
      }
      const Unmixed* to = unmixed.data();
      for (int x = 0; x < w; ++x) {
        const std::size_t i = std::size_t(x);
        const Unmixed& u = to[entry[x]];
        rows(y, x, (at(i, 0) & u.keep) | u.colour[0], (at(i, 1) & u.keep) | u.colour[1],
             (at(i, 2) & u.keep) | u.colour[2]);
      }
      if (lit_count == 0) continue;
      if (!scale.empty()) scale_as_graphics(t, overlay, w, light.data());
      mixed.resize(3 * lit_count);
      for (std::size_t j = 0; j < lit_count; ++j) std::copy_n(&light[3 * std::size_t(lit[j])], 3, &mixed[3 * j]);
      t.hdr_signal(mixed.data(), lit_count);
      for (std::size_t j = 0; j < lit_count; ++j) {
        const float* v = &mixed[3 * j];
        rows(y, lit[j], uint32_t(signal_channel(v[0], float(full))), uint32_t(signal_channel(v[1], float(full))),
            uint32_t(signal_channel(v[2], float(full))));
      }
    }
  });
}

void Session::render_hdr_frame(const host::Frame& input, host::Frame& output) {
  const int w = input.width(), h = input.height();
  const std::size_t pitch = std::size_t(w) * std::size_t(input.pixel_size());
  // Every pixel is written: a frame of the right shape is reused, as a stream hands it back.
  if (&output != &input && (output.width() != w || output.height() != h || output.deep() != input.deep() ||
                            output.is_float() || std::size_t(output.rowbytes()) != pitch))
    output = host::Frame(w, h, input.deep());
  if (w <= 0 || h <= 0) return;
  if (std::size_t(input.rowbytes()) != pitch) {
    // A host's padded rows are packed first, so that rows are read at one pitch.
    host::Frame packed(w, h, input.deep());
    for (int y = 0; y < h; ++y) std::memcpy(packed.row(y), input.row(y), pitch);
    render_hdr_frame(packed, output);
    return;
  }
  if (input.deep()) {
    const CodeRows<uint16_t, 4, 1, 0> rows{input.row(0), output.row(0), pitch, 32768};
    render_hdr_codes(w, h, 32768, rows);
  } else {
    const CodeRows<uint8_t, 4, 1, 0> rows{input.row(0), output.row(0), pitch, 255};
    render_hdr_codes(w, h, 255, rows);
  }
}

// `rgb` holds viewed colours, three floats per pixel without padding, and must match the size of
// `input`, which supplies just the dimensions and depth. Empty `luminance` becomes a null pointer
// for the mapper.
void Session::render_viewed(const std::vector<float>& rgb, const std::vector<float>& luminance,
                            const host::Frame& input, host::Frame& output) {
  const int w = input.width(), h = input.height();
  output = host::Frame(w, h, input.deep());
  lmb::Plugin& m = model();
  m.update_geometry(w, h);
  in_bands(h, m_threads, [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      const float* row = rgb.data() + std::size_t(y) * std::size_t(w) * 3;
      const float* lum = luminance.empty() ? nullptr : luminance.data() + std::size_t(y) * std::size_t(w);
      if (output.deep()) lmb::map_float_row(m, row, reinterpret_cast<PF_Pixel16*>(output.row(y)), w, h, y, lum);
      else lmb::map_float_row(m, row, reinterpret_cast<PF_Pixel*>(output.row(y)), w, h, y, lum);
    }
  });
}

namespace {
// A folder only this process uses, removed with what it holds: the preset buttons take files.
struct PrivateFolder {
  std::string path = (fs::temp_directory_path() / "lumaband-XXXXXX").string();
  PrivateFolder() {
    // mkdtemp replaces the X's in `path` itself. If it fails, the constructor throws and the
    // destructor does not run, so nothing is removed.
    if (!mkdtemp(path.data())) throw CliError{"cannot make a temporary folder (" + std::string(std::strerror(errno)) + ")"};
  }
  ~PrivateFolder() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    boost::system::error_code ec;
    fs::remove_all(path, ec);
  }
};
}  // namespace

void Session::choose_preset(const std::string& preset) {
  const PresetChoice choice = resolve_preset(preset);
  if (choice.start) {
    // Every setting as a new effect has it; the picture's encoding is no part of a preset.
    new_instance();
    return;
  }
  if (choice.popup > 0) {
    check(m_host->change_param(LMB_PRESET, choice.popup), "--preset");
    // A built-in preset carries no measure and the effect keeps the one in force, which a
    // host whose panel says "as the preset" must not show: it gets luminosity, which every
    // built-in preset is drawn for, as a preset file gets its own.
    if (choice.popup <= PRESET_COUNT && (model().saturation != 0 || m_host->value(LMB_MODE) != 1))
      check(m_host->change_param(LMB_MODE, 1), "--preset");
    return;
  }
  if (!choice.document.empty()) {
    PrivateFolder folder;
    const std::string path = folder.path + "/preset.lmb";
    kova::core::output_file out;
    std::string error;
    if (!out.open(path, &error) || !out.write(choice.document.data(), choice.document.size(), &error) ||
        !out.commit(&error))
      throw CliError{error};
    press_file_button(LMB_IMPORT_PRESET, path);
    return;
  }
  press_file_button(LMB_IMPORT_PRESET, choice.file);
}

// The answer has to be installed before the press, as the dialog opens during it. An unused answer
// means the button did nothing with the path, which would otherwise pass for success.
void Session::press_file_button(int position, const std::string& path) {
  DialogAnswer answer(path);
  check(m_host->press_button(position), "button");
  if (!answer.used()) throw CliError{"the effect did not ask for a file"};
}

void Session::write_through_button(int position, const std::string& target) {
  // The effect's own writer follows the output rules (temporary file and rename, links and
  // special files written in place), so the dialog is answered with the target itself.
  LoggedErrors errors;
  press_file_button(position, target);
  if (std::string why = errors.last(); !why.empty()) throw CliError{why};
}

// The handle points to a pointer to the state. A state with `flat` set is refused, as are a null
// handle and a missing model. The model belongs to the effect instance, so it is fetched afresh on
// each call instead of being kept.
lmb::Plugin& Session::model() {
  PF_Handle handle = m_host->sequence_handle();
  const auto* state = handle && *handle ? static_cast<const InstanceState*>(*handle) : nullptr;
  if (!state || state->flat != 0 || !state->model) throw CliError{"the effect instance has no model"};
  return *state->model;
}

void Session::write_with_model(const std::string& target,
                               const std::function<bool(lmb::Plugin&, const std::string&)>& write) {
  LoggedErrors errors;
  // Here the writer reports failure by its return value, and the log merely supplies the reason,
  // with a general message when it has none.
  if (!write(model(), target)) {
    const std::string why = errors.last();
    throw CliError{why.empty() ? target + ": cannot write file" : why};
  }
}

std::string Session::preset_document() {
  PrivateFolder folder;
  const std::string path = folder.path + "/preset.lmb";
  press_file_button(LMB_EXPORT_PRESET, path);
  std::ifstream in(path, std::ios::binary);
  // The button press alone does not show that the export succeeded; a file that cannot be opened
  // does show that it failed.
  if (!in) throw CliError{"the effect wrote no preset document"};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Session::render(host::Frame& input, host::Frame& output) {
  if (!measure_problem().empty()) {
    copy_frame(input, output);
    return;
  }
  if (input.is_float()) {
    render_float(input, output);
    return;
  }
  if (this->input().hdr()) {
    render_hdr_frame(input, output);
    return;
  }
  colour::ViewedColours* viewed = this->viewed();
  if (!viewed) {
    check(m_host->render(input, output), "render");
    return;
  }
  const int w = input.width(), h = input.height();
  if (input.deep()) {
    std::vector<float> rgb = frame_floats(input);
    const std::vector<float> luminance = luminance_for_measure(rgb);
    viewed->transform().apply(rgb.data(), std::size_t(w) * std::size_t(h), m_threads);
    render_viewed(rgb, luminance, input, output);
    return;
  }
  // New colours go to the colour library in one batch, shared among the threads.
  if (input.rowbytes() == w * int(sizeof(PF_Pixel)))
    viewed->learn(input.row(0), std::size_t(w) * std::size_t(h), 1, m_threads);
  else
    for (int y = 0; y < h; ++y) viewed->learn(input.row(y), std::size_t(w), 1, m_threads);
  output = host::Frame(w, h, false);
  lmb::Plugin& m = model();
  m.update_geometry(w, h);
  map_learnt_rows(
      *viewed, w, h, m_threads, 1, measures_stops() || measures_nits(),
      [&](int y) { return static_cast<const host::Frame&>(input).row(y); },
      [&](const float* rgb, const float* lum, int y) {
        lmb::map_float_row(m, rgb, reinterpret_cast<PF_Pixel*>(output.row(y)), w, h, y, lum);
      });
}

void Session::render_float(const host::Frame& input, host::Frame& output) {
  // As a float image file goes: its values as they are for the input's transform, and a
  // 16-bit frame of them, clamped, for the video signal; the result back in floats as such a
  // file is written. A float frame then gives the file's bytes, whatever the input.
  const int w = input.width(), h = input.height();
  HostImage image, mapped;
  image.format = SampleFormat::Float;
  image.frame = host::Frame(w, h, true);
  image.scene = frame_floats(input);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float argb[4];
      std::memcpy(argb, input.row(y) + 16 * std::size_t(x), sizeof argb);
      PF_Pixel16& p = *image.frame.pixel16(x, y);
      p.alpha = u16_to_host(float_to_u16(argb[0])), p.red = u16_to_host(float_to_u16(argb[1]));
      p.green = u16_to_host(float_to_u16(argb[2])), p.blue = u16_to_host(float_to_u16(argb[3]));
    }
  render(image, mapped);
  output = host::Frame::float_frame(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const PF_Pixel16& p = *mapped.frame.pixel16(x, y);
      const float argb[4] = {u16_to_float(host_to_u16(p.alpha)), u16_to_float(host_to_u16(p.red)),
                             u16_to_float(host_to_u16(p.green)), u16_to_float(host_to_u16(p.blue))};
      output.set_pixel_float(x, y, argb);
    }
}

// Returns red, green and blue per pixel in row order and drops alpha. Full scale becomes 1.0 at
// either integer depth: 32768 for 16-bit and 255 for 8-bit, so a 16-bit 16384 gives 0.5. Float
// samples are passed on unclamped.
std::vector<float> frame_floats(const host::Frame& frame) {
  const std::size_t w = std::size_t(frame.width()), h = std::size_t(frame.height());
  std::vector<float> rgb(w * h * 3);
  float* v = rgb.data();
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x, v += 3) {
      if (frame.is_float()) {
        float argb[4];
        // A float pixel is 16 bytes with alpha first, which is why the colours start at index 1.
        std::memcpy(argb, frame.row(y) + 16 * std::size_t(x), sizeof argb);
        v[0] = argb[1], v[1] = argb[2], v[2] = argb[3];
      } else if (frame.deep()) {
        const PF_Pixel16& p = *frame.pixel16(x, y);
        v[0] = float(p.red) * (1.0f / 32768.0f), v[1] = float(p.green) * (1.0f / 32768.0f),
        v[2] = float(p.blue) * (1.0f / 32768.0f);
      } else {
        const PF_Pixel& p = *frame.pixel8(x, y);
        v[0] = float(p.red) / 255.0f, v[1] = float(p.green) / 255.0f, v[2] = float(p.blue) / 255.0f;
      }
    }
  return rgb;
}

void Session::render(HostImage& input, HostImage& output) {
  output.channels = input.channels;
  output.format = input.format;
  output.date_time = input.date_time;
  output.frame = host::Frame();
  if (this->input().hdr() && measure_problem().empty()) {
    if (input.scene.empty()) render_hdr_frame(input.frame, output.frame);
    else render_hdr_frame(input.scene, input.frame, output.frame);
    return;
  }
  if ((m_viewed || measures_nits()) && !input.scene.empty() && measure_problem().empty()) {
    std::vector<float> rgb = input.scene;
    const std::vector<float> luminance = luminance_for_measure(rgb);
    if (this->input().identity()) {
      // A signal measured in nits lies under the colours as its 16-bit frame holds it.
      for (float& v : rgb) v = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
    } else {
      this->input().apply(rgb.data(), rgb.size() / 3, m_threads);
    }
    render_viewed(rgb, luminance, input.frame, output.frame);
    return;
  }
  render(input.frame, output.frame);
}

void print(const std::string& text) {
  kova::core::output_file out;
  std::string error;
  if (!out.open("-", &error) || !out.write(text.data(), text.size(), &error) || !out.commit(&error))
    throw CliError{error};
}

void refuse_same_file(const std::string& input, const std::string& output) {
  if (kova::core::same_file(input, output))
    throw CliError{output + ": is the same file as the input " + (input == "-" ? std::string("(standard input)") : input) +
                   "; an input is never overwritten"};
}

PresetChoice resolve_preset(const std::string& text) {
  // As the filters take it, before any file or library preset of that name.
  if (boost::algorithm::iequals(text, START_PRESET)) return {0, {}, {}, true};
  // A path: anything that names an existing file, or looks like a preset file's name.
  boost::system::error_code ec;
  const bool looks_like_file = fs::exists(text, ec) || text.find('/') != std::string::npos ||
                               fs::path(text).extension() == ".lmb" || fs::path(text).extension() == ".lmbp";
  PresetLoader::load_presets();
  if (looks_like_file) {
    if (!fs::exists(text, ec)) throw CliError{text + ": preset file not found"};
    if (!fs::is_regular_file(text, ec)) throw CliError{text + ": not a preset file (not a regular file)"};
    if (std::string why = why_not_a_preset(text); !why.empty()) throw CliError{text + ": " + why};
    return {0, text, {}};
  }
  const int library = static_cast<int>(PresetLoader::s_presets.size());
  // A library preset the effect would fail to load must not quietly become another look.
  auto library_entry = [&](int j) -> PresetChoice {
    const std::string& file = PresetLoader::s_presets[static_cast<size_t>(j)];
    if (std::string why = why_not_a_preset(file); !why.empty()) throw CliError{file + ": " + why};
    return {17 + j, {}, {}};
  };
  // A number as the Preset menu counts: built-in presets from 0, then the library.
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (text.size() > 6 || std::stoi(text) >= 16 + library)
      throw CliError{"--preset " + text + ": no such preset (0 to " + std::to_string(15 + library) + ")"};
    const int number = std::stoi(text);
    return number < 16 ? PresetChoice{number + 1, {}, {}} : library_entry(number - 16);
  }
  const std::string wanted = boost::algorithm::to_lower_copy(text);
  for (int i = 0; i < PRESET_COUNT; ++i)
    if (boost::algorithm::to_lower_copy(std::string(preset_name[i])) == wanted) return {i + 1, {}, {}};
  for (int j = 0; j < library; ++j)
    if (PresetLoader::preset_name(j) == text) return library_entry(j);
  if (const ShippedPreset* shipped = shipped_preset(text)) return {0, {}, std::string(shipped->text)};
  throw CliError{"--preset \"" + text + "\": unknown preset (see lumaband presets)"};
}

void warn_if_library_unread() {
  if (!PresetLoader::s_error.empty())
    std::cerr << "lumaband: warning: " << PresetLoader::s_error << "; only the built-in presets are available"
              << std::endl;
}

std::string preset_listing() {
  PresetLoader::load_presets();
  std::ostringstream out;
  out << "The state a new effect starts in (chosen by name):\n      " << START_PRESET << "\n";
  out << "Built-in presets:\n";
  for (int i = 0; i < PRESET_COUNT; ++i) out << "  " << (i < 10 ? " " : "") << i << "  " << preset_name[i] << "\n";
  out << "Preset library (" << PresetLoader::get_preset_dir()
      << (FileUtils::is_legacy_product_dir() ? ", the folder of an earlier version, kept as it is" : "") << "):\n";
  if (PresetLoader::s_presets.empty()) out << (PresetLoader::s_error.empty() ? "  (empty)\n" : "  (not read)\n");
  for (size_t j = 0; j < PresetLoader::s_presets.size(); ++j)
    out << "  " << 16 + j << "  " << PresetLoader::preset_name(static_cast<int>(j)) << "\n";
  out << "Shipped presets (chosen by name):\n";
  for (const ShippedPreset& p : shipped_presets()) out << "      " << p.name << "\n";
  return out.str();
}

}  // namespace lmb::cli
