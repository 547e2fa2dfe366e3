#include "fuzz_home.h"

#include <cstdio>
#include <cstdlib>

#include <boost/filesystem.hpp>
#include <spdlog/sinks/null_sink.h>

#include "kova/core/log.h"
#include "storage/file_utils.h"

namespace fs = boost::filesystem;

namespace lmb_fuzz {

namespace {

struct Home {
  fs::path root;
  std::string product;
  Home() {
    root = fs::temp_directory_path() / fs::unique_path("lumaband-fuzz-%%%%-%%%%-%%%%");
    fs::create_directories(root);
    setenv("HOME", root.c_str(), 1);
    unsetenv("XDG_DATA_HOME");  // the product folder follows HOME
    product = lmb::FileUtils::get_product_dir();
    fs::create_directories(product);
    // The process logger, opened before the effect's set-up would open its own, discards
    // everything without formatting it: a campaign runs millions of inputs, and what the
    // effect logs of an input is no property of it.
    auto quiet = std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>());
    quiet->set_level(spdlog::level::off);
    kova::core::s_logger = quiet;
  }
  ~Home() {
    boost::system::error_code ec;
    fs::remove_all(root, ec);
  }
};

}  // namespace

const std::string& product_dir() {
  static Home home;
  return home.product;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "property failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace lmb_fuzz
