// Cost of the per-pixel mapping as a host's iteration pays it, of the packed RGBA frames
// frei0r hosts hand over, and of the model's occasional work (table rebuild, LUT export).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "model/plugin.h"
#include "model/render.h"

namespace {

constexpr int W = 3840;
constexpr int H = 2160;

template <class Pixel>
std::vector<Pixel> noise_frame(int full) {
  std::vector<Pixel> frame(static_cast<std::size_t>(W) * H);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(0, full);
  // A smooth ramp with noise: realistic table access, not a single hot entry.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      Pixel& p = frame[static_cast<std::size_t>(y) * W + x];
      const int base = (x * full) / W;
      p.alpha = static_cast<decltype(p.alpha)>(full);
      p.red = static_cast<decltype(p.red)>((base + d(rng) / 8) % (full + 1));
      p.green = static_cast<decltype(p.green)>((base + d(rng) / 8) % (full + 1));
      p.blue = static_cast<decltype(p.blue)>((y * full / H + d(rng) / 8) % (full + 1));
    }
  return frame;
}

// Calls the pixel function through a pointer for every pixel, row by row, as the host does.
template <class Pixel>
void iterate(PF_Err (*fn)(void*, A_long, A_long, Pixel*, Pixel*), RenderContext& ctx, std::vector<Pixel>& in,
             std::vector<Pixel>& out) {
  for (int y = 0; y < H; ++y) {
    Pixel* src = in.data() + static_cast<std::size_t>(y) * W;
    Pixel* dst = out.data() + static_cast<std::size_t>(y) * W;
    for (int x = 0; x < W; ++x) fn(&ctx, x, y, src + x, dst + x);
  }
}

// Maps one W × H frame per iteration and reports the time per pixel.
template <class MapFrame>
void time_frames(benchmark::State& state, MapFrame map_frame, const void* out) {
  for (auto _ : state) {
    map_frame();
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  const double pixels = static_cast<double>(W) * H;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
  // Seconds per pixel, shown with an SI prefix (n for nanoseconds).
  state.counters["per_pixel"] =
      benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <class Pixel>
void run_frame(benchmark::State& state, PF_Err (*pixel_fn)(void*, A_long, A_long, Pixel*, Pixel*), int full) {
  lmb::Plugin model(15);
  model.switch_preset(static_cast<unsigned char>(state.range(0)));
  model.get_params().fetch<lmb::ParamInt>("saturation").value = static_cast<int>(state.range(1));
  model.rebuild(0);
  RenderContext ctx{W, H, &model};
  auto in = noise_frame<Pixel>(full);
  std::vector<Pixel> out(in.size());
  // Keep the compiler from seeing through the pointer.
  PF_Err (*volatile fn)(void*, A_long, A_long, Pixel*, Pixel*) = pixel_fn;
  time_frames(state, [&] { iterate(fn, ctx, in, out); }, out.data());
}

void BM_Render8(benchmark::State& state) { run_frame<PF_Pixel>(state, Render8, 255); }
void BM_Render16(benchmark::State& state) { run_frame<PF_Pixel16>(state, Render16, 32768); }

// The machine is shared: the fastest of several runs is the figure least disturbed by
// other work.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Args: preset id, measure (0 luminosity, 1 and 2 saturation).
BENCHMARK(BM_Render8)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({5, 2})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);
BENCHMARK(BM_Render16)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);

// A packed RGBA frame (red first) through render_rgba8 on the caller's thread, with one build
// variant: the same pixels as BM_Render8, in the byte order frei0r hosts use.
void BM_RenderRgba8(benchmark::State& state) {
  const lmb::RenderVariant& variant = lmb::render_variants()[static_cast<std::size_t>(state.range(2))];
  state.SetLabel(variant.name);
  if (!variant.runs_here()) {
    state.SkipWithError("the processor lacks this variant's instruction set");
    return;
  }
  lmb::Plugin model(15);
  model.switch_preset(static_cast<unsigned char>(state.range(0)));
  model.get_params().fetch<lmb::ParamInt>("saturation").value = static_cast<int>(state.range(1));
  model.rebuild(0);
  const auto host = noise_frame<PF_Pixel>(255);
  std::vector<uint8_t> in(host.size() * 4), out(in.size());
  for (std::size_t i = 0; i < host.size(); ++i) {
    in[4 * i] = host[i].red;
    in[4 * i + 1] = host[i].green;
    in[4 * i + 2] = host[i].blue;
    in[4 * i + 3] = host[i].alpha;
  }
  time_frames(state, [&] { lmb::render_rgba8(model, in.data(), out.data(), W, H, 1, variant); }, out.data());
}
// Args: preset id, measure, variant index in render_variants(); the scale is drawn, as by default.
BENCHMARK(BM_RenderRgba8)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int64_t v = 0; v < static_cast<int64_t>(lmb::render_variants().size()); ++v) {
        b->Args({0, 0, v});
        b->Args({0, 1, v});
        b->Args({5, 2, v});
      }
    })
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);

void BM_Rebuild(benchmark::State& state) {
  lmb::Plugin model(15);
  model.switch_preset(static_cast<unsigned char>(state.range(0)));
  for (auto _ : state) {
    model.rebuild(15);
    benchmark::DoNotOptimize(model.table);
  }
}
BENCHMARK(BM_Rebuild)->Arg(0)->Arg(5)->Arg(15)->Unit(benchmark::kMicrosecond);

void BM_SaveCube64(benchmark::State& state) {
  lmb::Plugin model(15);
  model.switch_preset(0);
  const std::string path = "/tmp/lmb-bench-" + std::to_string(getpid()) + ".cube";
  for (auto _ : state) {
    if (!model.save_lut(path, 64)) state.SkipWithError("export failed");
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_SaveCube64)->Unit(benchmark::kMillisecond);

}  // namespace
