// Frame time of the Preset Editor: a 1100 × 500 view with a 1920 × 1080 still, the scale
// column and the panels, drawn and finished on the GL of the display (Mesa llvmpipe
// under Xvfb). "edit" moves a boundary before every frame, so each frame also rebuilds
// the colour table and uploads its texture.
#include <benchmark/benchmark.h>

#include "common/temp_home.h"
#include "editor/editor_view.h"

namespace {

void BM_EditorFrame(benchmark::State& state) {
  const bool edit = state.range(0) != 0;
  lmb_test::TempHome home;
  lmb_test::editor_view v(1100, 500);
  auto still = std::make_shared<std::vector<uint8_t>>(size_t(1920) * 1080 * 3);
  for (size_t i = 0; i < still->size(); ++i) (*still)[i] = uint8_t((i * 2654435761u) >> 24);
  v.r->update_image(1920, 1080, still, 3, false);
  if (!v.init()) {
    state.SkipWithError("the editor could not set up GL");
    return;
  }
  v.point({110, 200});
  v.frame(3);
  int step = 0;
  for (auto _ : state) {
    if (edit) {
      v.position(5) = 0.5f + 0.001f * float(step++ % 50);
      v.r->mapping_dirty = true;
    }
    v.frame();
    glFinish();
  }
  state.SetLabel(edit ? "edit" : "no edit");
}
BENCHMARK(BM_EditorFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
