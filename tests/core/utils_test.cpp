#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/child_check.h"
#include "common/temp_home.h"
#include "kova/core/utils.h"

namespace u = kova::core::utils;

namespace {

// Sets HOME for one test and puts the old value back.
class HomeAs {
 public:
  explicit HomeAs(const char* value) {
    if (const char* old = std::getenv("HOME")) m_old = old;
    if (value) setenv("HOME", value, 1);
    else unsetenv("HOME");
  }
  ~HomeAs() { setenv("HOME", m_old.c_str(), 1); }

 private:
  std::string m_old;
};

}  // namespace

TEST(AppPaths, FoldersFollowHomeWithoutNormalising) {
  struct Case {
    const char* home;
    std::string app_data, desktop, sandbox_full, sandbox_free;
  };
  const Case cases[] = {
      {"/Users/ann", "/Users/ann/Library/Application Support/", "/Users/ann/Desktop",
       "/Users/ann/Library/Containers/com.blackmagic-design.DaVinciResolveAppStore/Data/Library/Application "
       "Support/Lumaband/",
       "/Users/ann/Library/Containers/com.blackmagic-design.DaVinciResolveLite/Data/Library/Application "
       "Support/Lumaband/"},
      // The trailing slash of HOME survives as a doubled slash.
      {"/Users/ann/", "/Users/ann//Library/Application Support/", "/Users/ann//Desktop",
       "/Users/ann//Library/Containers/com.blackmagic-design.DaVinciResolveAppStore/Data/Library/Application "
       "Support/Lumaband/",
       "/Users/ann//Library/Containers/com.blackmagic-design.DaVinciResolveLite/Data/Library/Application "
       "Support/Lumaband/"},
      // Every occurrence of the folder name is replaced, even one inside HOME.
      {"/Application Support", "/Application Support/Library/Application Support/", "/Application Support/Desktop",
       "/Containers/com.blackmagic-design.DaVinciResolveAppStore/Data/Library/Application Support/Lumaband"
       "/Library/Containers/com.blackmagic-design.DaVinciResolveAppStore/Data/Library/Application "
       "Support/Lumaband/",
       "/Containers/com.blackmagic-design.DaVinciResolveLite/Data/Library/Application Support/Lumaband"
       "/Library/Containers/com.blackmagic-design.DaVinciResolveLite/Data/Library/Application Support/Lumaband/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    HomeAs home(c.home);
    EXPECT_EQ(u::get_app_data_dir(), c.app_data);
    EXPECT_EQ(u::get_desktop_dir(), c.desktop);
    EXPECT_EQ(u::get_app_data_sandbox_full("Lumaband"), c.sandbox_full);
    EXPECT_EQ(u::get_app_data_sandbox_free("Lumaband"), c.sandbox_free);
  }
}

TEST(AppPaths, UnsetHomeFallsBackToThePasswordDatabase) {
  HomeAs home(nullptr);
  const std::string dir = u::get_app_data_dir();
  EXPECT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_TRUE(dir.size() > std::string("/Library/Application Support/").size());
}

TEST(AppPaths, FileExistsNeedsAReadableFile) {
  lmb_test::TempHome home(lmb_test::HomeIn::kReachableByAnyone);
  const std::string file = home.path() + "/a.txt";
  EXPECT_FALSE(u::file_exists(file));
  lmb_test::write_text(file, "x");
  EXPECT_TRUE(u::file_exists(file));
  // Checked without root rights, which read everything.
  const std::string skipped = lmb_test::run_in_child([&](lmb_test::ChildReport& report) {
    if (geteuid() == 0 && chown(file.c_str(), 65534, 65534) != 0) report.skip("cannot hand the file to nobody");
    chmod(file.c_str(), 0);
    lmb_test::drop_root(report, home.path());
    report.expect(!u::file_exists(file), "an unreadable file counts as existing");
  });
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}
