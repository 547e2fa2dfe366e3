// The loadable effect module, as a host loads it: only its exported entry point.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "host/effect_host.h"

namespace {

struct Module {
  void* handle = dlopen(LUMABAND_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ~Module() {
    if (handle) dlclose(handle);
  }
};

}  // namespace

TEST(EffectModule, RendersAFrameThroughItsExportedEntryPoint) {
  Module module;
  ASSERT_NE(module.handle, nullptr) << dlerror();
  auto entry = reinterpret_cast<PF_EntryPointFunc>(dlsym(module.handle, "EntryPointFunc"));
  ASSERT_NE(entry, nullptr) << dlerror();
  // Nothing else is visible.
  EXPECT_EQ(dlsym(module.handle, "ParamsSetup"), nullptr);
  EXPECT_EQ(dlsym(module.handle, "Render8"), nullptr);

  {
    lmb::host::EffectHost host(entry, 2);
    ASSERT_EQ(host.apply(), PF_Err_NONE);
    EXPECT_EQ(host.param_count(), 87);
    lmb::host::Frame in = lmb::host::make_test_pattern(800, 450, false), out, again;
    ASSERT_EQ(host.render(in, out), PF_Err_NONE);
    EXPECT_NE(out.packed(), in.packed());
    EXPECT_EQ(out.pixel8(400, 100)->alpha, 255);
    host.set_threads(1);
    ASSERT_EQ(host.render(in, again), PF_Err_NONE);
    EXPECT_EQ(again.packed(), out.packed());

    std::vector<uint8_t> bytes;
    ASSERT_EQ(host.flattened_copy(&bytes), PF_Err_NONE);
    EXPECT_EQ(bytes.size(), 500u);  // the stored record and an empty file name
  }
  EXPECT_EQ(lmb::host::EffectHost::live_handles(), 0u);
}
