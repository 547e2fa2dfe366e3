// The frei0r filter's frame call as a host makes it, beside frei0r's own invert0r (the floor of
// any frei0r filter: each pixel read once and written once), in one process on the same 4K
// frame: no decoder or conversions around them, so the figures are the modules' own. Also the
// run to count instructions under callgrind, where ffmpeg itself cannot run.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern "C" {
#include <frei0r.h>
}

namespace {

constexpr unsigned W = 3840;
constexpr unsigned H = 2160;

// The system's invert0r, from Debian's frei0r-plugins.
constexpr const char* kInvert0r = "/usr/lib/frei0r-1/invert0r.so";

// A module's entry points; empty when it cannot be loaded.
struct Module {
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*set)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
};

// The filter keeps its log under HOME: a folder of the bench's own, never the user's,
// removed at exit.
struct BenchHome {
  char folder[32] = "/tmp/lmb-bench-frei0r-XXXXXX";
  bool made = mkdtemp(folder) && setenv("HOME", folder, 1) == 0;
  ~BenchHome() {
    std::error_code ec;
    if (made) std::filesystem::remove_all(folder, ec);
  }
};

Module load(const char* path) {
  static const BenchHome home;
  void* module = home.made ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!module) return {};
  auto init = reinterpret_cast<int (*)()>(dlsym(module, "f0r_init"));
  Module m;
  m.construct = reinterpret_cast<decltype(m.construct)>(dlsym(module, "f0r_construct"));
  m.set = reinterpret_cast<decltype(m.set)>(dlsym(module, "f0r_set_param_value"));
  m.update = reinterpret_cast<decltype(m.update)>(dlsym(module, "f0r_update"));
  m.destruct = reinterpret_cast<decltype(m.destruct)>(dlsym(module, "f0r_destruct"));
  if (!init || !init() || !m.construct || !m.set || !m.update || !m.destruct) return {};
  return m;
}

// A ramp in every channel, as frei0r hosts hand frames: packed RGBA, red first.
std::vector<uint32_t> ramp_frame() {
  std::vector<uint32_t> frame(std::size_t(W) * H);
  for (unsigned y = 0; y < H; ++y)
    for (unsigned x = 0; x < W; ++x)
      frame[std::size_t(y) * W + x] = (x * 255 / W) | (y * 255 / H) << 8 | ((x + y) & 255) << 16 | 0xFF000000u;
  return frame;
}

// One frame per iteration through `path`, with string parameter 0 set to `preset` if given.
void run_module(benchmark::State& state, const char* path, const char* preset) {
  const Module m = load(path);
  f0r_instance_t instance = m.construct ? m.construct(W, H) : nullptr;
  if (!instance) {
    state.SkipWithError((std::string(path) + ": cannot be loaded").c_str());
    return;
  }
  if (preset) m.set(instance, &preset, 0);
  const std::vector<uint32_t> in = ramp_frame();
  std::vector<uint32_t> out(in.size());
  double time = 0;
  for (auto _ : state) {
    m.update(instance, time++, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  m.destruct(instance);
}

void BM_Lumaband(benchmark::State& state) { run_module(state, LUMABAND_FREI0R, "ARRI"); }
void BM_Invert0r(benchmark::State& state) { run_module(state, kInvert0r, nullptr); }

// The machine is shared: the fastest of several runs is the figure least disturbed by
// other work. The filter maps on every core the process may use: `taskset -c 0` for the
// one-core figures.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
BENCHMARK(BM_Lumaband)->Unit(benchmark::kMillisecond)->Repetitions(5)->ComputeStatistics("min", fastest);
BENCHMARK(BM_Invert0r)->Unit(benchmark::kMillisecond)->Repetitions(5)->ComputeStatistics("min", fastest);

}  // namespace
