/*
 * Takes the process-wide logger through its life: discarding messages before a start, writing to a
 * file while open, ignoring a second start and appending after a restart. The tests share s_logger
 * and spdlog's registry and level, so each depends on the one before having closed the logger. Log
 * files go under a temporary home and are read back as text after shutdown.
 */
#include <regex>

#include <gtest/gtest.h>

#include "common/temp_home.h"
#include "kova/core/log.h"

using namespace kova::core;
using lmb_test::read_text;

namespace {

// Each test leaves the process logger closed, so tests also pass in one process.
class Logging : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test early, and before the home member is destroyed.
  void TearDown() override { shutdown_logger(); }
  lmb_test::TempHome home;
  std::string path(const char* name) const { return home.path() + "/deep/er/" + name; }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST_F(Logging, DiscardsBeforeStart) {
  ASSERT_FALSE(s_logger);
  log()->info("Preset: {}", "nowhere");
  log()->error("still nowhere");
  EXPECT_EQ(log()->name(), "null_logger");
  EXPECT_NE(log(), log());  // a fresh discarding logger each time, never registered
  EXPECT_FALSE(spdlog::get("null_logger"));
}

TEST_F(Logging, WritesTimestampedLinesFiltersByLevelAndAppends) {
  const std::string file = path("rozev.log");
  start_logger(file, LogLevel::Default);  // creates the missing folders
  log()->info("Preset: {}", "\"/p/Night.lmb\"");
  log()->debug("PresetLoader: folder does not exist {}", "x");
  log()->warn("PresetLoader::preset_rename failed");
  start_logger(path("other.log"), LogLevel::Debug);  // ignored: already open
  log()->debug("debug after second start");
  shutdown_logger();

  auto lines = lines_of(read_text(file));
  // The three lines are the info message, the warning and the closing message that shutdown
  // writes. Both debug messages are missing: the second start is ignored as a whole, its Debug
  // level included.
  ASSERT_EQ(lines.size(), 3u) << read_text(file);
  const std::regex stamp(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] (.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, stamp)) << lines[0];
  EXPECT_EQ(m[1], "Preset: \"/p/Night.lmb\"");
  ASSERT_TRUE(std::regex_match(lines[1], m, stamp));
  EXPECT_EQ(m[1], "PresetLoader::preset_rename failed");
  ASSERT_TRUE(std::regex_match(lines[2], m, stamp));
  EXPECT_EQ(m[1], "Shutting down the logger.");
  EXPECT_FALSE(boost::filesystem::exists(path("other.log")));

  // A restarted host appends, here with debug messages let through.
  start_logger(file, LogLevel::Debug);
  log()->debug("second run");
  shutdown_logger();
  lines = lines_of(read_text(file));
  // Three lines from the first run, then "second run" and another closing message, so lines[3] is
  // the first new one.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[3].find("] second run"), std::string::npos);
  // This level applies to the whole process and outlives the logger, so it is set explicitly for
  // the tests that follow.
  spdlog::set_level(spdlog::level::info);
}

TEST_F(Logging, UnopenableFileThrowsAndLeavesLoggerClosed) {
  const std::string dir = path("");
  // Opening a folder for writing fails even for root, which a read-only file would not ensure.
  boost::filesystem::create_directories(dir + "rozev.log");  // a folder where the file should be
  EXPECT_THROW(start_logger(dir + "rozev.log", LogLevel::Default), spdlog::spdlog_ex);
  EXPECT_FALSE(s_logger);
  start_logger(dir + "ok.log", LogLevel::Default);  // the next start tries again
  EXPECT_TRUE(s_logger);
}

TEST_F(Logging, ReusesARegisteredConsoleLogger) {
  auto mine = std::make_shared<spdlog::logger>("console");
  // spdlog throws if the name is already registered, so no earlier test may leave a "console"
  // logger behind.
  spdlog::register_logger(mine);
  start_logger(path("unused.log"), LogLevel::Debug);
  EXPECT_EQ(s_logger, mine);
  EXPECT_FALSE(boost::filesystem::exists(path("unused.log")));
}
