// A full frame through the entry point and the host's pixel iteration.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "adapter/lumaband.h"
#include "host/effect_host.h"

namespace {

// The effect writes its log and reads its settings under HOME: keep them out of the
// user's folders.
void private_home() {
  static const std::string home = [] {
    char pattern[] = "/tmp/lmb-bench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return std::string(dir ? dir : "/tmp");
  }();
  setenv("HOME", home.c_str(), 1);
}

void BM_RenderFrame(benchmark::State& state) {
  private_home();
  const bool deep = state.range(0) != 0;
  lmb::host::EffectHost host(&EntryPointFunc, unsigned(state.range(1)));
  if (host.apply() != PF_Err_NONE) {
    state.SkipWithError("apply failed");
    return;
  }
  const int width = int(state.range(2)), height = width * 9 / 16;
  lmb::host::Frame in = lmb::host::make_test_pattern(width, height, deep), out;
  for (auto _ : state) {
    if (host.render(in, out) != PF_Err_NONE) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(out.row(0));
  }
  state.SetItemsProcessed(state.iterations() * width * height);
}
// 1080p and 4K frames, 8- and 16-bit, on one and two threads.
BENCHMARK(BM_RenderFrame)
    ->ArgNames({"deep", "threads", "width"})
    ->ArgsProduct({{0, 1}, {1, 2}, {1920, 3840}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_UserChange(benchmark::State& state) {
  private_home();
  lmb::host::EffectHost host(&EntryPointFunc, 1);
  if (host.apply() != PF_Err_NONE) {
    state.SkipWithError("apply failed");
    return;
  }
  A_long v = 0;
  for (auto _ : state) host.change_param(LMB_TRANSPARENCY, (v += 977) & 0xFFFF);
}
BENCHMARK(BM_UserChange)->Unit(benchmark::kMicrosecond);

}  // namespace
