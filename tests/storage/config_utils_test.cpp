/*
 * Checks how the shared settings file is written and read back, down to the exact bytes and the
 * log messages. The tests run against a scratch home directory: they put text at the config path
 * or let the writer produce it, then compare the parsed struct, the file and the captured log.
 * Reading falls back field by field, and the fallback differs between a file that is absent and
 * one that lacks keys. The later tests make writes fail, in child processes where rights or mounts
 * must change, and require the old file to survive. The last one repeats the round trip under a
 * locale that groups digits.
 */
#include <sys/stat.h>

#include <locale>

#include <gtest/gtest.h>

#include "common/child_check.h"
#include "common/temp_home.h"
#include "kova/core/utils.h"
#include "storage/config_utils.h"
#include "storage/file_utils.h"

using lmb::ConfigUtils;
using lmb::OfxConfig;
using lmb_test::LogCapture;
using lmb_test::read_text;
using lmb_test::write_text;

namespace {

// Compared byte for byte, so key order, spelling and the final newline are all part of the format.
// It holds twelve keys, which is where the error counts of 11 and 12 in the tests below come from.
// A new key changes this text and those counts together.
const char* const kDefaultText =
    "mode=GPU\ndebug_log=false\nshared_mem=false\nbackground_color=Gray\ndark_theme=true\n"
    "preset_window_w=1100\npreset_window_h=500\ndefault_preset=0\nuse_d3d=true\n"
    "transmitter_port=2234\nremote_port=1234\nremote_ip=127.0.0.1\n";

// GoogleTest builds a new fixture for each test, so no test sees another's files or log lines.
class SharedConfig : public ::testing::Test {
 protected:
  lmb_test::TempHome home;
  LogCapture log;
  // Computed anew on each call because the path follows HOME. A test that sets up a second home
  // therefore gets the path inside that one.
  std::string path() const { return lmb::FileUtils::get_lumaband_ofx_config_path(); }
  // The folder has to exist before the text is written. The log is cleared after the write and
  // before the read, so later counts cover this one read only, even when a test calls this in a
  // loop.
  OfxConfig read_file(const std::string& text) {
    home.product_dir();
    write_text(path(), text);
    log.clear();
    return ConfigUtils::read_lumaband_ofx_config();
  }
  // The prefix includes "(field: " so that it counts fields that were missing or failed to
  // convert, and not the separate "Utils::read_ofx_config exception" message for a file that does
  // not parse.
  int field_errors() const { return log.count(spdlog::level::err, "Utils::read_ofx_config (field: "); }
};

// Mode and background are left to the caller because their fallback depends on the cause: an
// absent file gives GPU and Gray, while a file without those keys gives CPU and Black. The other
// fields checked here come out the same either way. default_preset is also left out, since callers
// set it.
void expect_defaults_except_mode_and_background(const OfxConfig& c) {
  const OfxConfig d;
  EXPECT_EQ(c.debug_log, d.debug_log);
  EXPECT_EQ(c.shared_mem, d.shared_mem);
  EXPECT_TRUE(c.dark_theme);
  EXPECT_EQ(c.preset_window_w, 1100);
  EXPECT_EQ(c.preset_window_h, 500);
  EXPECT_EQ(c.use_d3d, true);
  EXPECT_EQ(c.remote_port, 1234);
  EXPECT_EQ(c.transmitter_port, 2234);
  EXPECT_EQ(c.remote_ip, "127.0.0.1");
}

}  // namespace

// The product folder is deliberately not created here. An absent file is the normal first-run
// state, so it must not log a line at any level.
TEST_F(SharedConfig, MissingFileGivesDefaultsSilently) {
  const OfxConfig c = ConfigUtils::read_lumaband_ofx_config();
  EXPECT_EQ(c.mode, lmb::OFX_MODE_GPU);
  EXPECT_EQ(c.background_color, lmb::OFX_BACKGROUND_GRAY);
  EXPECT_EQ(c.default_preset, 0);
  expect_defaults_except_mode_and_background(c);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SharedConfig, WriterProducesExactTextAndReadsItBack) {
  // Saving does not create the product folder, so it has to be there first.
  home.product_dir();
  ConfigUtils::save_lumaband_ofx_config(OfxConfig{});
  EXPECT_EQ(read_text(path()), kDefaultText);
  EXPECT_EQ(log.count(spdlog::level::info, "Utils::save_ofx_config_in file(" + path() + ")"), 1);

  // Changes only some of the fields, so the text below shows both that new values arrive in their
  // own lines and that the rest keep their defaults. The save also replaces a file that already
  // exists.
  OfxConfig custom;
  custom.mode = lmb::OFX_MODE_CPU;
  custom.background_color = lmb::OFX_BACKGROUND_BLACK;
  custom.debug_log = true;
  custom.preset_window_w = 1400;
  custom.default_preset = 17;
  custom.remote_ip = "10.0.0.2";
  ConfigUtils::save_lumaband_ofx_config(custom);
  EXPECT_EQ(read_text(path()),
            "mode=CPU\ndebug_log=true\nshared_mem=false\nbackground_color=Black\ndark_theme=true\n"
            "preset_window_w=1400\npreset_window_h=500\ndefault_preset=17\nuse_d3d=true\n"
            "transmitter_port=2234\nremote_port=1234\nremote_ip=10.0.0.2\n");
  log.clear();
  const OfxConfig back = ConfigUtils::read_lumaband_ofx_config();
  EXPECT_EQ(back.mode, lmb::OFX_MODE_CPU);
  EXPECT_EQ(back.background_color, lmb::OFX_BACKGROUND_BLACK);
  EXPECT_TRUE(back.debug_log);
  EXPECT_EQ(back.preset_window_w, 1400);
  EXPECT_EQ(back.default_preset, 17);
  EXPECT_EQ(back.remote_ip, "10.0.0.2");
  EXPECT_EQ(field_errors(), 0);
}

TEST_F(SharedConfig, OneKeyFileFallsBackPerField) {
  const OfxConfig c = read_file("default_preset=3\n");
  EXPECT_EQ(c.default_preset, 3);
  EXPECT_EQ(c.mode, lmb::OFX_MODE_CPU);  // a missing mode reads as CPU
  EXPECT_EQ(c.background_color, lmb::OFX_BACKGROUND_BLACK);
  expect_defaults_except_mode_and_background(c);
  // Twelve keys less the one present: each missing key logs its own error and does not stop the
  // fields after it from being read.
  EXPECT_EQ(field_errors(), 11);
  EXPECT_EQ(log.count(spdlog::level::err, "(field: remote_ip) exception No such node (remote_ip)"), 1);
}

TEST_F(SharedConfig, FieldConversions) {
  struct Case {
    const char* text;
    std::function<void(const OfxConfig&)> check;
    int errors;  // besides the eleven missing keys
  };
  // A bad value counts as one more error on top of the missing keys: "debug_log=yes" gives 11 + 1
  // = 12 and leaves false. Mode is different, since "gpu" in lower case is no error but silently
  // reads as CPU. "dark_theme=false" also passes without an error and still yields true. Spaces
  // around key and value are dropped.
  const Case cases[] = {
      {"debug_log=1\n", [](const OfxConfig& c) { EXPECT_TRUE(c.debug_log); }, 0},
      {"debug_log=true\n", [](const OfxConfig& c) { EXPECT_TRUE(c.debug_log); }, 0},
      {"debug_log=yes\n", [](const OfxConfig& c) { EXPECT_FALSE(c.debug_log); }, 1},
      {"mode=gpu\n", [](const OfxConfig& c) { EXPECT_EQ(c.mode, lmb::OFX_MODE_CPU); }, 0},
      {"mode=GPU\n", [](const OfxConfig& c) { EXPECT_EQ(c.mode, lmb::OFX_MODE_GPU); }, 0},
      {"dark_theme=false\n", [](const OfxConfig& c) { EXPECT_TRUE(c.dark_theme); }, 0},
      {"preset_window_w=wide\n", [](const OfxConfig& c) { EXPECT_EQ(c.preset_window_w, 1100); }, 1},
      {" preset_window_h = 640 \n", [](const OfxConfig& c) { EXPECT_EQ(c.preset_window_h, 640); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const OfxConfig cfg = read_file(c.text);
    c.check(cfg);
    EXPECT_EQ(field_errors(), 11 + c.errors);
  }
}

// The three texts are a key placed under a section, a duplicate key and a line without "=". In
// each case none of the twelve top-level keys is found, hence 12 errors, and even the "mode=GPU"
// inside the text has no effect: the result is CPU.
TEST_F(SharedConfig, UnreadableFilesFallBackToDefaults) {
  for (const char* text : {"[section]\nmode=GPU\ndefault_preset=4\n", "mode=GPU\nmode=CPU\n", "not a line\n"}) {
    SCOPED_TRACE(text);
    const OfxConfig c = read_file(text);
    EXPECT_EQ(c.default_preset, 0);
    EXPECT_EQ(c.mode, lmb::OFX_MODE_CPU);
    EXPECT_EQ(c.background_color, lmb::OFX_BACKGROUND_BLACK);
    expect_defaults_except_mode_and_background(c);
    EXPECT_EQ(field_errors(), 12);
  }
  // Only the two malformed files report a parse error; keys under a section are simply not found.
  read_file("mode=GPU\nmode=CPU\n");
  EXPECT_EQ(log.count(spdlog::level::err, "Utils::read_ofx_config exception"), 1);
}

// Every value differs from its default except mode and background, whose missing-key fallbacks are
// CPU and Black. A field dropped on either the read or the write would therefore show up in the
// text.
TEST_F(SharedConfig, ReadModifyWriteKeepsEveryOtherValue) {
  const std::string text =
      "mode=GPU\ndebug_log=true\nshared_mem=true\nbackground_color=Gray\ndark_theme=false\n"
      "preset_window_w=900\npreset_window_h=700\ndefault_preset=2\nuse_d3d=false\n"
      "transmitter_port=5000\nremote_port=6000\nremote_ip=192.168.1.9\n";
  OfxConfig c = read_file(text);
  c.default_preset = 17;
  ConfigUtils::save_lumaband_ofx_config(c);
  std::string expected = text;
  // Both searched strings are 16 characters long, so each replace swaps exactly one key with its
  // value and leaves the newline alone.
  expected.replace(expected.find("default_preset=2"), 16, "default_preset=17");
  expected.replace(expected.find("dark_theme=false"), 16, "dark_theme=true");  // always written true
  EXPECT_EQ(read_text(path()), expected);
}

TEST_F(SharedConfig, SaveMirrorsIntoExistingSandboxFoldersOnly) {
  home.product_dir();
  const std::string free_dir = kova::core::utils::get_app_data_sandbox_free("Lumaband");
  const std::string full_dir = kova::core::utils::get_app_data_sandbox_full("Lumaband");
  // Neither exists: one file, and no folder is made for the other platform's hosts; nor does
  // the data folder that holds the product folder count as one.
  ConfigUtils::save_lumaband_ofx_config(OfxConfig{});
  EXPECT_EQ(read_text(path()), kDefaultText);
  EXPECT_FALSE(boost::filesystem::exists(home.path() + "/Library"));
  EXPECT_EQ(lmb_test::list_dir(boost::filesystem::path(home.product_dir()).parent_path().string()),
            std::vector<std::string>{"Lumaband"});
  log.clear();

  // The folder's existence alone turns mirroring on. The save now logs two writes, the product
  // file and this copy, and must still not create the other sandbox folder.
  boost::filesystem::create_directories(free_dir);
  ConfigUtils::save_lumaband_ofx_config(OfxConfig{});
  EXPECT_EQ(read_text(path()), kDefaultText);
  EXPECT_EQ(read_text(free_dir + "config.ini"), kDefaultText);
  EXPECT_FALSE(boost::filesystem::exists(full_dir));
  EXPECT_EQ(log.count(spdlog::level::info, "Utils::save_ofx_config_in file("), 2);

  boost::filesystem::create_directories(full_dir);
  ConfigUtils::save_ofx_config("Lumaband", OfxConfig{});
  EXPECT_EQ(read_text(full_dir + "config.ini"), kDefaultText);
}

TEST_F(SharedConfig, FailedWriteKeepsTheOldFileAndLogsAnError) {
  // Takes over as the current home, so path() now points into this one. read_file() creates the
  // folder in the fixture's own home only, which is why the product folder here is made explicitly
  // before it is called.
  lmb_test::TempHome reachable(lmb_test::HomeIn::kReachableByAnyone);
  // No product folder: nothing is written and nothing is created.
  ConfigUtils::save_lumaband_ofx_config(OfxConfig{});
  EXPECT_FALSE(boost::filesystem::exists(reachable.product_dir(false)));
  EXPECT_EQ(log.count(spdlog::level::err, "Utils::save_ofx_config_in"), 1);

  // A read-only folder: the existing file keeps its full content. Checked without root
  // rights, which would write anyway.
  const std::string dir = reachable.product_dir();
  const OfxConfig c = read_file("default_preset=5\n");
  ASSERT_EQ(c.default_preset, 5);
  // Giving up root cannot be undone within a process, so this part runs in a child. It returns the
  // reason for a skip, or an empty string.
  const std::string skipped = lmb_test::run_in_child([&](lmb_test::ChildReport& report) {
    // Handing over the file as well as the folder matters: its owner could still overwrite it in
    // place, since mode 0555 on the folder only blocks adding, renaming and removing entries.
    // Unchanged content plus a logged error thus shows that the save needs a new entry in the
    // folder before it touches the old file.
    if (geteuid() == 0 && (chown(dir.c_str(), 65534, 65534) != 0 || chown(path().c_str(), 65534, 65534) != 0))
      report.skip("cannot hand the product folder to nobody");
    chmod(dir.c_str(), 0555);
    lmb_test::drop_root(report, dir);
    log.clear();
    ConfigUtils::save_lumaband_ofx_config(OfxConfig{});
    report.expect(read_text(path()) == "default_preset=5\n", "the file in a read-only folder changed");
    report.expect(log.count(spdlog::level::err, "Utils::save_ofx_config_in") == 1, "the failed write was not logged");
    report.expect(lmb_test::list_dir(dir) == std::vector<std::string>{"config.ini"}, "a temporary file was left");
  });
  // The child's chmod outlives the child, so write permission is restored here, before any skip,
  // to let the folder be emptied again.
  chmod(dir.c_str(), 0755);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(SharedConfig, FullDiskKeepsTheOldFile) {
  const std::string dir = home.product_dir();
  // The mount is made in a child process. The order inside matters: the old file is written while
  // the 64 KiB file system still has room, and only then is the rest filled up.
  const std::string skipped = lmb_test::run_in_child([&](lmb_test::ChildReport& report) {
    lmb_test::mount_small_tmpfs(report, dir, 64 * 1024);
    write_text(path(), "default_preset=5\n");
    lmb_test::fill_up(report, dir);
    log.clear();
    OfxConfig c;
    c.remote_ip = "10.0.0.1";
    report.expect(!ConfigUtils::save_ofx_config_in(c, path()), "a write onto a full disk reported success");
    ConfigUtils::save_lumaband_ofx_config(c);
    report.expect(read_text(path()) == "default_preset=5\n", "the previous file changed");
    // One error from the direct call and one from the call through the product-level function.
    report.expect(log.count(spdlog::level::err, "Utils::save_ofx_config_in") == 2, "the failed writes were not logged");
    report.expect(lmb_test::list_dir(dir) == std::vector<std::string>{"config.ini", "filler"},
                  "a temporary file was left");
  });
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

namespace {

// A locale that writes 1100 as "1,100", as some hosts set for the whole process.
struct GroupingPunct : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  // A single byte of value 3, meaning groups of three digits. The character '3' would mean groups
  // of 51.
  std::string do_grouping() const override { return "\3"; }
};

// Swaps the process-wide locale for the lifetime of the object. std::locale::global returns the
// previous locale, and the destructor puts it back even if a test returns early, so later tests
// are not affected.
class GlobalLocale {
 public:
  explicit GlobalLocale(const std::locale& l) : m_old(std::locale::global(l)) {}
  ~GlobalLocale() { std::locale::global(m_old); }

 private:
  std::locale m_old;
};

}  // namespace

TEST_F(SharedConfig, NumbersIgnoreTheProcessLocale) {
  home.product_dir();
  // The locale takes ownership of the facet and deletes it with its last reference. Writing and
  // reading both happen while this object is alive, so 22340 must not become "22,340" on the way
  // out, nor fail to parse on the way in.
  GlobalLocale grouping(std::locale(std::locale::classic(), new GroupingPunct));
  OfxConfig c;
  c.remote_port = 5000;
  c.transmitter_port = 22340;
  ConfigUtils::save_lumaband_ofx_config(c);
  std::string expected = kDefaultText;
  // The first "2234" is the transmitter port. After this replace "22340" contains no "1234", so
  // the next search still lands on the remote port.
  expected.replace(expected.find("2234"), 4, "22340");
  expected.replace(expected.find("1234"), 4, "5000");
  EXPECT_EQ(read_text(path()), expected);
  const OfxConfig back = ConfigUtils::read_lumaband_ofx_config();
  EXPECT_EQ(back.preset_window_w, 1100);
  EXPECT_EQ(back.remote_port, 5000);
  EXPECT_EQ(back.transmitter_port, 22340);
  EXPECT_EQ(field_errors(), 0);
}
