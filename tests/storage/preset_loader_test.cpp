/*
 * Exercises the preset list, which is the set of preset files in one folder, addressed by their
 * index in a static vector. The tests fill a scratch folder, scan it, and then rename, delete or
 * look up entries, comparing the list with what is really on disk. Since the list and its loaded
 * flag are static, they are reset around each test. Ids hold only until the next scan, which the
 * rename and delete tests rely on in opposite ways.
 */
#include <gtest/gtest.h>

#include "common/temp_home.h"
#include "storage/preset_loader.h"

using lmb::PresetLoader;
using lmb_test::list_dir;
using lmb_test::LogCapture;
using lmb_test::write_text;

namespace {

class PresetLibrary : public ::testing::Test {
 protected:
  // Runs after the members are constructed, so the scratch home is already in place. Without this
  // reset, paths from an earlier test's deleted home would still be listed.
  void SetUp() override {
    PresetLoader::s_presets.clear();
    PresetLoader::s_loaded = false;
  }
  void TearDown() override { SetUp(); }

  // Creates the presets folder holding `names` and scans it.
  void fill(std::initializer_list<const char*> names) {
    dir = home.presets_dir();
    for (const char* n : names) write_text(dir + "/" + n, std::string("content of ") + n);
    ASSERT_TRUE(PresetLoader::rescan());
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& p : PresetLoader::s_presets) out.push_back(boost::filesystem::path(p).filename().string());
    return out;
  }

  lmb_test::TempHome home;
  LogCapture log;
  std::string dir;
};

using Names = std::vector<std::string>;

}  // namespace

// Of eight files five are listed: the extension check is case-sensitive, so "x.LMB" is left out,
// yet all eight are logged. Byte order puts capitals before small letters, and "Night.lmb" before
// "Night.lmbp" because it is a prefix of it. Ids run from 0 to 4, so -1 and 5 give empty strings.
TEST_F(PresetLibrary, ListsPresetFilesInByteOrderAndLogsEveryEntry) {
  fill({"b.lmb", "A.lmb", "a.lmbp", "notes.txt", ".DS_Store", "x.LMB", "Night.lmbp", "Night.lmb"});
  EXPECT_EQ(names(), (Names{"A.lmb", "Night.lmb", "Night.lmbp", "a.lmbp", "b.lmb"}));
  EXPECT_EQ(log.count(spdlog::level::info, "Preset: \""), 8);
  EXPECT_EQ(PresetLoader::s_presets[0], dir + "/A.lmb");
  EXPECT_EQ(PresetLoader::preset_name(1), "Night");
  EXPECT_EQ(PresetLoader::preset_path(4), dir + "/b.lmb");
  for (int id : {-1, 5}) {
    EXPECT_EQ(PresetLoader::preset_name(id), "");
    EXPECT_EQ(PresetLoader::preset_path(id), "");
  }
  EXPECT_EQ(PresetLoader::get_preset_dir(), home.product_dir(false) + "/presets");
}

// Asking for presets triggers the first load, which creates the missing folder. An empty result
// still counts as loaded, so only an explicit rescan notices files added later.
TEST_F(PresetLibrary, FirstRunCreatesTheFolderAndScansOnce) {
  home.product_dir();
  EXPECT_FALSE(PresetLoader::has_presets());
  EXPECT_TRUE(boost::filesystem::is_directory(PresetLoader::get_preset_dir()));
  EXPECT_EQ(log.count(spdlog::level::debug, "PresetLoader: folder does not exist"), 1);

  write_text(PresetLoader::get_preset_dir() + "/late.lmb", "{}");
  EXPECT_TRUE(PresetLoader::load_presets());  // already scanned: the new file is not seen
  EXPECT_TRUE(PresetLoader::s_presets.empty());
  EXPECT_TRUE(PresetLoader::rescan());
  EXPECT_EQ(names(), Names{"late.lmb"});
}

TEST_F(PresetLibrary, MissingProductFolderFailsAndRetriesLater) {
  EXPECT_FALSE(PresetLoader::load_presets());  // only one level is created
  // The flag stays false after a failure, which is what lets the next call try again once the
  // product folder exists.
  EXPECT_FALSE(PresetLoader::s_loaded);
  EXPECT_EQ(log.count(spdlog::level::warn, "PresetLoader: cannot create presets dir"), 1);
  home.product_dir();
  EXPECT_TRUE(PresetLoader::load_presets());
  EXPECT_TRUE(PresetLoader::s_loaded);
}

TEST_F(PresetLibrary, RenameKeepsTheIdAndAddsTheExtension) {
  fill({"a.lmb", "b.lmb", "c.lmb"});
  ASSERT_TRUE(PresetLoader::preset_rename(0, "Sunset"));
  EXPECT_EQ(names(), (Names{"Sunset.lmb", "b.lmb", "c.lmb"}));  // not re-sorted
  // Id 1 still means b.lmb after the first rename, because renaming replaces the entry in its
  // place. The given ".lmbp" is kept, and no second extension is added.
  ASSERT_TRUE(PresetLoader::preset_rename(1, "Dawn.lmbp"));
  EXPECT_EQ(list_dir(dir), (Names{"Dawn.lmbp", "Sunset.lmb", "c.lmb"}));
  EXPECT_EQ(lmb_test::read_text(dir + "/Dawn.lmbp"), "content of b.lmb");
  EXPECT_TRUE(log.contains("PresetLoader::preset_rename 1 " + dir + "/b.lmb -> Dawn.lmbp"));
  EXPECT_TRUE(PresetLoader::preset_rename(2, "c"));  // onto its own name: nothing to destroy
  EXPECT_EQ(list_dir(dir), (Names{"Dawn.lmbp", "Sunset.lmb", "c.lmb"}));
}

TEST_F(PresetLibrary, RefusedRenamesLeaveTheFolderUnchanged) {
  boost::filesystem::create_directories(home.product_dir() + "/sub");
  fill({"a.lmb", "b.lmb"});
  const Names before = list_dir(dir);
  // "../escaped" would land in the product folder, one level above the presets, so that folder is
  // compared as well.
  const Names product_before = list_dir(home.product_dir());
  struct Case {
    int id;
    std::string name;
  };
  // The name with a NUL needs its explicit length of 3; built from the bare literal it would end
  // at the NUL and become the valid name "a". With two presets the valid ids are 0 and 1, so 2 is
  // the first one out of range.
  const Case cases[] = {
      {0, ""}, {0, "."}, {0, ".."}, {0, "../escaped"}, {0, "sub/x"}, {0, std::string("a\0b", 3)},
      {0, "tab\tname"}, {0, "line\nname"}, {0, "del\x7f"},
      {0, "b"},      // would replace the preset b.lmb
      {0, "b.lmb"},  // the same, written with its extension
      {-1, "x"}, {2, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    EXPECT_FALSE(PresetLoader::preset_rename(c.id, c.name));
    EXPECT_EQ(log.count(spdlog::level::warn, "PresetLoader::preset_rename failed"), 1);
    EXPECT_EQ(list_dir(dir), before);
    EXPECT_EQ(list_dir(home.product_dir()), product_before);
    EXPECT_EQ(names(), (Names{"a.lmb", "b.lmb"}));
  }
  EXPECT_EQ(lmb_test::read_text(dir + "/b.lmb"), "content of b.lmb");
}

TEST_F(PresetLibrary, DeleteRescans) {
  fill({"a.lmb", "b.lmb"});
  EXPECT_FALSE(PresetLoader::preset_delete(2));
  EXPECT_FALSE(PresetLoader::preset_delete(-1));
  ASSERT_TRUE(PresetLoader::preset_delete(0));
  EXPECT_EQ(names(), Names{"b.lmb"});
  // The rescan moved b.lmb from id 1 to id 0, so the same id now deletes the other file.
  ASSERT_TRUE(PresetLoader::preset_delete(0));
  EXPECT_FALSE(PresetLoader::has_presets());
  EXPECT_TRUE(list_dir(dir).empty());

  // A file that vanished behind our back: a warning, the list stays.
  fill({"c.lmb"});
  boost::filesystem::remove(dir + "/c.lmb");
  // A path that is merely absent is not an error for boost's remove. A non-empty folder under the
  // same name makes the removal really fail.
  boost::filesystem::create_directories(dir + "/c.lmb/inner");  // now a non-empty folder
  log.clear();
  EXPECT_FALSE(PresetLoader::preset_delete(0));
  EXPECT_EQ(log.count(spdlog::level::warn, "PresetLoader::preset_delete"), 1);
  EXPECT_EQ(names(), Names{"c.lmb"});
}

// The lookup is a case-sensitive substring search that returns the first hit. "Night" therefore
// finds DayNight.lmb at 0, and a leading slash is needed to reach Night.lmb at 1. An empty name
// matches the first entry, or gives -1 when the list is empty.
TEST_F(PresetLibrary, IdByNameSearchesWholePaths) {
  fill({"DayNight.lmb", "Night.lmb"});
  EXPECT_EQ(PresetLoader::get_id_by_name("Night"), 0);
  EXPECT_EQ(PresetLoader::get_id_by_name("Night.lmb"), 0);
  EXPECT_EQ(PresetLoader::get_id_by_name("/Night"), 1);
  EXPECT_EQ(PresetLoader::get_id_by_name(""), 0);
  EXPECT_EQ(PresetLoader::get_id_by_name("presets"), 0);  // the folder part matches too
  EXPECT_EQ(PresetLoader::get_id_by_name("night"), -1);
  PresetLoader::s_presets.clear();
  EXPECT_EQ(PresetLoader::get_id_by_name(""), -1);
}
