// Cost of rebuilding the editor's scale-column primitive list, as it does every frame.
// CPU side only: the list is built in memory, nothing is sent to GL.
#include <benchmark/benchmark.h>

#include "kova/gl/primitive_renderer.h"

namespace {

// Starts from an empty list, so repeated calls do not pile up vertices. The column runs from 30 to
// height - 30.
void build_scale_column(kova::gl::primitive_renderer& r, float height, int ranges) {
  const glm::vec4 white(1.0f);
  r.clear();
  r.add_rect({60.0f, 30.0f}, {90.0f, height - 30.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, 1u);
  r.add_line_strip({{60, 30}, {90, 30}, {90, height - 30}, {60, height - 30}, {60, 30}}, white, 1.0f);
  for (int k = 0; k <= 100; k += 10) {
    // k is a percentage of the column: at height 1000, 50 gives 50 * 940 / 100 + 30 = 500.
    const float y = static_cast<float>(k) * (height - 60.0f) / 100.0f + 30.0f;
    r.add_line({50.0f, y}, {60.0f, y}, white, 1.0f);
  }
  for (int i = 0; i < ranges; ++i) {
    // Marks sit where each range starts: 2 ranges at height 1000 give 30 and 500, with none at the
    // far end, 970.
    const float y = 30.0f + static_cast<float>(i) * (height - 60.0f) / static_cast<float>(ranges);
    r.add_line({90.0f, y}, {130.0f, y}, white, 2.0f);
  }
  r.add_line_strip({{60, 100}, {90, 100}, {90, 140}, {60, 140}, {60, 100}}, {1, 0, 0, 1}, 1.0f);
}

void BM_ScaleColumnRebuild(benchmark::State& state) {
  kova::gl::primitive_renderer r;
  const int ranges = static_cast<int>(state.range(0));
  for (auto _ : state) {
    build_scale_column(r, 1000.0f, ranges);
    benchmark::DoNotOptimize(r.vertices().data());
  }
  // Counts the last list built, outside the timed loop; size() is in single values, hence the
  // division.
  state.counters["vertices"] = static_cast<double>(r.vertices().size() / kova::gl::primitive_renderer::VertexSize);
}
BENCHMARK(BM_ScaleColumnRebuild)->Arg(2)->Arg(15);

void BM_Circle(benchmark::State& state) {
  kova::gl::primitive_renderer r;
  const auto segments = static_cast<unsigned int>(state.range(0));
  for (auto _ : state) {
    r.clear();
    r.add_circle({100.0f, 100.0f}, 50.0f, glm::vec4(1.0f), 1.0f, 0, segments);
    benchmark::DoNotOptimize(r.vertices().data());
  }
}
// The segment counts differ sixteenfold, so the two times show how cost grows with them.
BENCHMARK(BM_Circle)->Arg(32)->Arg(512);

}  // namespace
