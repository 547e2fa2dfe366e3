#pragma once
// Drives the effect through the test host under the private HOME of the test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/lumaband.h"
#include "host/effect_host.h"
#include "kova/core/file_dialogs.h"
#include "kova/core/log.h"
#include <spdlog/sinks/basic_file_sink.h>
#include "model/plugin.h"
#include "storage/config_utils.h"
#include "storage/file_utils.h"
#include "storage/preset_loader.h"

namespace fs = boost::filesystem;

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian floats in a stored record's bytes.
inline float f32_at(const std::vector<uint8_t>& bytes, std::size_t offset) {
  uint32_t bits = 0;
  for (int k = 0; k < 4; ++k) bits |= uint32_t(bytes[offset + std::size_t(k)]) << (8 * k);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

inline void put_f32(std::vector<uint8_t>& bytes, std::size_t offset, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int k = 0; k < 4; ++k) bytes[offset + std::size_t(k)] = uint8_t(bits >> (8 * k));
}

// The stored record of an instance with no library file: the 492 bytes and an empty tail.
constexpr std::size_t kBuiltInRecordSize = FLAT_RECORD_SIZE + FLAT_FILE_HEADER_SIZE;

class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a folder of its own inside the test run's HOME, so that tests run in
    // parallel never share a configuration file or a preset library.
    static const std::string base = std::getenv("HOME") ? std::getenv("HOME") : "";
    ASSERT_NE(base.find("home-"), std::string::npos) << "tests must run with the private HOME of the test build";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path home = fs::path(base) / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(home);
    fs::create_directories(home);
    setenv("HOME", home.string().c_str(), 1);
    product = lmb::FileUtils::get_product_dir();
    fs::create_directories(product);
    kova::core::file_dialogs::set_responder({});
  }
  void TearDown() override { kova::core::file_dialogs::set_responder({}); }

  std::unique_ptr<lmb::host::EffectHost> make_host(unsigned threads = 1) {
    return std::make_unique<lmb::host::EffectHost>(&EntryPointFunc, threads);
  }
  // A host with the effect applied to one instance.
  std::unique_ptr<lmb::host::EffectHost> applied_host(unsigned threads = 1) {
    auto host = make_host(threads);
    EXPECT_EQ(host->apply(), PF_Err_NONE);
    return host;
  }

  void set_default_preset(int id) {
    lmb::OfxConfig cfg;
    cfg.default_preset = id;
    lmb::ConfigUtils::save_lumaband_ofx_config(cfg);
  }

  // Library presets: file k holds built-in preset first_builtin + k, named so that the
  // library lists them in this order.
  std::vector<std::string> add_library_presets(int count, int first_builtin = 5) {
    const fs::path dir = fs::path(product) / "presets";
    fs::create_directories(dir);
    std::vector<std::string> paths;
    for (int k = 0; k < count; ++k) {
      lmb::Plugin model(LMB_RANGE_SLOTS);
      model.switch_preset(static_cast<unsigned char>(first_builtin + k));
      const std::string path = (dir / ("lib" + std::to_string(k) + ".lmb")).string();
      EXPECT_TRUE(model.export_preset(path));
      paths.push_back(path);
    }
    return paths;
  }

  static lmb::Plugin& model_of(lmb::host::EffectHost& host) {
    auto* state = static_cast<InstanceState*>(*host.sequence_handle());
    return *state->model;
  }

  static std::vector<uint32_t> table_of(const lmb::Plugin& model) {
    return std::vector<uint32_t>(model.table, model.table + lmb::Plugin::TABLE_SIZE);
  }

  // The colour table of built-in preset `id` (or of a preset file).
  static std::vector<uint32_t> builtin_table(int id) {
    lmb::Plugin model(LMB_RANGE_SLOTS);
    model.switch_preset(static_cast<unsigned char>(id));
    return table_of(model);
  }
  static std::vector<uint32_t> file_table(const std::string& path) {
    lmb::Plugin model(LMB_RANGE_SLOTS);
    EXPECT_TRUE(model.import_preset(path));
    return table_of(model);
  }

  // What the process log holds so far (the log stays where the first global set-up of
  // the process opened it).
  static std::string log_text() {
    auto logger = kova::core::log();
    logger->flush();
    for (const auto& sink : logger->sinks())
      if (auto file = std::dynamic_pointer_cast<spdlog::sinks::basic_file_sink_mt>(sink))
        return read_file(file->filename());
    return {};
  }

  // Answers every file dialog with `path` (nullopt: cancel) and records the requests.
  void answer_dialogs(std::optional<std::string> path) {
    kova::core::file_dialogs::set_responder([this, path](const kova::core::file_dialogs::DialogRequest& r) {
      requests.push_back(r);
      return path;
    });
  }

  std::string product;
  std::vector<kova::core::file_dialogs::DialogRequest> requests;
};
