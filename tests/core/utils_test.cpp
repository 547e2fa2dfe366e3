// The per-user folders: product data, desktop and the hosts' sandbox folders, from HOME and
// the XDG variables, with the user-dirs file read as data.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "common/child_check.h"
#include "common/temp_home.h"
#include "kova/core/utils.h"

namespace u = kova::core::utils;

namespace {

// Sets an environment variable (unsets it for nullptr) for one scope and puts the old value back.
class EnvAs {
 public:
  EnvAs(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvAs() {
    if (m_old) setenv(m_name.c_str(), m_old->c_str(), 1);
    else unsetenv(m_name.c_str());
  }
  EnvAs(const EnvAs&) = delete;
  EnvAs& operator=(const EnvAs&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

class HomeAs : public EnvAs {
 public:
  explicit HomeAs(const char* value) : EnvAs("HOME", value) {}
};

#ifdef __APPLE__
const char* const kAppData = "/Library/Application Support/";
#else
const char* const kAppData = "/.local/share/";
#endif

}  // namespace

TEST(AppPaths, FoldersFollowHomeWithoutNormalising) {
  struct Case {
    const char* home;
    std::string mac_app_data, sandbox_full, sandbox_free;
  };
  const Case cases[] = {
      {"/Users/ann", "/Users/ann/Library/Application Support/",
       "/Users/ann/Library/Containers/com.blackmagic-design.DaVinciResolveAppStore/Data/Library/Application "
       "Support/Lumaband/",
       "/Users/ann/Library/Containers/com.blackmagic-design.DaVinciResolveLite/Data/Library/Application "
       "Support/Lumaband/"},
      // The trailing slash of HOME survives as a doubled slash.
      {"/Users/ann/", "/Users/ann//Library/Application Support/",
       "/Users/ann//Library/Containers/com.blackmagic-design.DaVinciResolveAppStore/Data/Library/Application "
       "Support/Lumaband/",
       "/Users/ann//Library/Containers/com.blackmagic-design.DaVinciResolveLite/Data/Library/Application "
       "Support/Lumaband/"},
      // Every occurrence of the folder name is replaced, even one inside HOME.
      {"/Application Support", "/Application Support/Library/Application Support/",
       "/Containers/com.blackmagic-design.DaVinciResolveAppStore/Data/Library/Application Support/Lumaband"
       "/Library/Containers/com.blackmagic-design.DaVinciResolveAppStore/Data/Library/Application "
       "Support/Lumaband/",
       "/Containers/com.blackmagic-design.DaVinciResolveLite/Data/Library/Application Support/Lumaband"
       "/Library/Containers/com.blackmagic-design.DaVinciResolveLite/Data/Library/Application Support/Lumaband/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    HomeAs home(c.home);
    EnvAs data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(u::get_app_data_dir(), c.home + std::string(kAppData));
    EXPECT_EQ(u::get_mac_app_data_dir(), c.mac_app_data);
    // The containers are macOS hosts' and stay where those hosts look, whatever the data folder.
    EnvAs xdg("XDG_DATA_HOME", "/data/ann");
    EXPECT_EQ(u::get_app_data_sandbox_full("Lumaband"), c.sandbox_full);
    EXPECT_EQ(u::get_app_data_sandbox_free("Lumaband"), c.sandbox_free);
  }
}

TEST(AppPaths, UnsetHomeFallsBackToThePasswordDatabase) {
  HomeAs home(nullptr);
  const std::string dir = u::get_app_data_dir();
  EXPECT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_TRUE(dir.size() > std::string(kAppData).size());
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

#ifndef __APPLE__

TEST(AppPaths, DataFolderFollowsAnAbsoluteXdgDataHomeOnly) {
  struct Case {
    const char* value;  // nullptr: unset
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, "/home/ann/.local/share/"},
      {"", "/home/ann/.local/share/"},
      {"data", "/home/ann/.local/share/"},  // relative: the XDG rule ignores it
      {"./data", "/home/ann/.local/share/"},
      {"~/data", "/home/ann/.local/share/"},  // no shell, so no tilde either
      {"/srv/ann/data", "/srv/ann/data/"},
      {"/srv/ann/data/", "/srv/ann/data/"},
  };
  HomeAs home("/home/ann");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : "unset");
    EnvAs data("XDG_DATA_HOME", c.value);
    EXPECT_EQ(u::get_app_data_dir(), c.expected);
  }
}

TEST(AppPaths, UserDirsFileIsReadAsDataNeverRun) {
  struct Case {
    const char* text;
    std::string expected;  // "~" stands for the home folder
  };
  const Case cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "~/Desktop"},
      {"# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
       "~/Schreibtisch"},
      {"  XDG_DESKTOP_DIR = \"/srv/desk\"  # absolute\n", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", "~"},
      {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\" \\\\ \\$x\"\n", "~/My \"Desk\" \\ $x"},
      {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", "~/b"},  // the later line, as in the shell
      // Text a shell would expand or run is taken literally inside a folder, or not at all.
      {"XDG_DESKTOP_DIR=\"$HOME/$(touch pwned)\"\n", "~/$(touch pwned)"},
      {"XDG_DESKTOP_DIR=\"$(touch pwned)\"\n", ""},
      {"XDG_DESKTOP_DIR=\"`touch pwned`\"\n", ""},
      {"XDG_DESKTOP_DIR=\"$OTHER/x\"\n", ""},
      {"XDG_DESKTOP_DIR=\"$HOMEX/x\"\n", ""},
      {"XDG_DESKTOP_DIR=\"relative/x\"\n", ""},
      {"XDG_DESKTOP_DIR=$HOME/unquoted\n", ""},
      {"XDG_DESKTOP_DIR=\"$HOME/unterminated\n", ""},
      {"# XDG_DESKTOP_DIR=\"/commented\"\n", ""},
      {"XDG_DESKTOP_DIRS=\"/other\"\nexport XDG_DESKTOP_DIR=\"/exported\"\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string expected = c.expected;
    if (!expected.empty() && expected[0] == '~') expected.replace(0, 1, "/home/ann");
    EXPECT_EQ(u::parse_user_dir(c.text, "DESKTOP", "/home/ann"), expected);
  }
}

TEST(AppPaths, DesktopIsTheUserDirsFolderElseDesktopElseHome) {
  struct Case {
    const char* name;
    const char* config_home;           // XDG_CONFIG_HOME, "@" for <home>/conf; nullptr: unset
    const char* user_dirs;             // the text of user-dirs.dirs, nullptr for no file
    std::vector<std::string> folders;  // made inside the home folder
    std::string expected;              // relative to the home folder
  };
  const Case cases[] = {
      {"nothing", nullptr, nullptr, {}, ""},
      {"Desktop only", nullptr, nullptr, {"Desktop"}, "/Desktop"},
      {"user-dirs", nullptr, "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", {"Desktop", "Bureau"}, "/Bureau"},
      {"user-dirs folder missing", nullptr, "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", {"Desktop"}, "/Desktop"},
      {"user-dirs in XDG_CONFIG_HOME", "@", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", {"Bureau"}, "/Bureau"},
      // Relative: ignored, even though the working folder would lead to a file.
      {"relative XDG_CONFIG_HOME", "conf", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", {"Bureau"}, ""},
      {"empty XDG_CONFIG_HOME", "", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", {"Bureau"}, "/Bureau"},
  };
  const auto old_cwd = boost::filesystem::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lmb_test::TempHome home;
    boost::filesystem::current_path(home.path());
    std::string config_home = c.config_home ? c.config_home : "";
    if (config_home == "@") config_home = home.path() + "/conf";
    EnvAs xdg("XDG_CONFIG_HOME", c.config_home ? config_home.c_str() : nullptr);
    if (c.user_dirs) {
      const std::string dir = config_home.empty() ? home.path() + "/.config" : config_home;
      boost::filesystem::create_directories(dir);
      lmb_test::write_text(dir + "/user-dirs.dirs", c.user_dirs);
    }
    for (const auto& f : c.folders) boost::filesystem::create_directories(home.path() + "/" + f);
    EXPECT_EQ(u::get_desktop_dir(), home.path() + c.expected);
    boost::filesystem::current_path(old_cwd);
  }
}

#endif
