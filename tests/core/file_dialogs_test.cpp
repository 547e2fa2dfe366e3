/*
 * Exercises the file dialogs without showing one. Most tests register a Responder, which answers
 * in place of a chooser and records each request, so both the returned path and the request can be
 * checked. The others build chooser command lines directly, or change DISPLAY and PATH to reach
 * the real lookup, once with a small script in the chooser's place. Responder and environment are
 * process-wide state, so the helpers put them back when their scope ends.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/temp_home.h"
#include "kova/core/file_dialogs.h"

namespace fd = kova::core::file_dialogs;
using lmb_test::LogCapture;

namespace {

// Answers every dialog with a fixed result and remembers the request.
struct Responder {
  // No value stands for a cancelled dialog. It is read at each call, so a test can change the
  // answer between two dialogs.
  std::optional<std::string> answer;
  std::vector<fd::DialogRequest> seen;
  Responder(std::optional<std::string> a) : answer(std::move(a)) {
    // The callback holds this object's address, so the Responder must stay in place and must not
    // be copied or moved while registered.
    fd::set_responder([this](const fd::DialogRequest& r) {
      seen.push_back(r);
      return answer;
    });
  }
  // An empty function unregisters the callback before the object it points to is gone.
  ~Responder() { fd::set_responder({}); }
};

// Sets a variable, or removes it when `value` is null, and restores the earlier state at the end
// of the scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    // Kept apart from the old text so that a variable that was set but empty is not restored as
    // unset.
    m_had = std::getenv(name) != nullptr;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvVar() {
    if (m_had) setenv(m_name.c_str(), m_old.c_str(), 1);
    else unsetenv(m_name.c_str());
  }

 private:
  std::string m_name, m_old;
  bool m_had = false;
};

}  // namespace

// An extension counts only with its dot and in the same case: look.CUBE and lookcube both get
// ".cube" added, while look.cube stays as it is.
TEST(FileDialogs, SaveAppendsTheExtensionCaseSensitively) {
  struct Case {
    const char* typed;
    const char* result;
  };
  const Case cases[] = {
      {"/tmp/look.cube", "/tmp/look.cube"},
      {"/tmp/look", "/tmp/look.cube"},
      {"/tmp/look.CUBE", "/tmp/look.CUBE.cube"},
      {"/tmp/lookcube", "/tmp/lookcube.cube"},
  };
  for (const Case& c : cases) {
    // A new Responder for each row, so `seen` holds just that row's request.
    Responder responder{std::string(c.typed)};
    std::string out = "unchanged";
    ASSERT_TRUE(fd::save("cube", out, "", nullptr));
    EXPECT_EQ(out, c.result);
    ASSERT_EQ(responder.seen.size(), 1u);
    EXPECT_EQ(responder.seen[0].kind, fd::DialogKind::Save);
    EXPECT_EQ(responder.seen[0].extensions, std::vector<std::string>{"cube"});
  }
}

TEST(FileDialogs, ResponderAnswersOpenWithFiltersAndFolder) {
  Responder responder{std::string("/data/Night.lmb")};
  std::string out;
  // Commas and semicolons both separate extensions, and the request keeps their order.
  ASSERT_TRUE(fd::open("cube,vlt;lmb", out, "/data", nullptr));
  EXPECT_EQ(out, "/data/Night.lmb");  // open never appends anything
  ASSERT_EQ(responder.seen.size(), 1u);
  EXPECT_EQ(responder.seen[0].kind, fd::DialogKind::Open);
  EXPECT_EQ(responder.seen[0].extensions, (std::vector<std::string>{"cube", "vlt", "lmb"}));
  EXPECT_EQ(responder.seen[0].default_folder, "/data");
}

TEST(FileDialogs, CancelLeavesOutPathAlone) {
  Responder responder{std::nullopt};
  std::string out = "before";
  EXPECT_FALSE(fd::open("lmb", out, "", nullptr));
  EXPECT_FALSE(fd::save("lmb", out, "", nullptr));
  EXPECT_EQ(out, "before");
}

TEST(FileDialogs, RelativeAnswerBecomesAbsolute) {
  Responder responder{std::string("look")};
  std::string out;
  ASSERT_TRUE(fd::save("vlt", out, "", nullptr));
  EXPECT_EQ(out.front(), '/');
  // "/look.vlt" has nine characters. The size test comes first, so the subtraction cannot wrap,
  // and it also demands a folder in front of the name.
  EXPECT_TRUE(out.size() > 9 && out.substr(out.size() - 9) == "/look.vlt") << out;
}

// Removes the folder the process stands in, so a relative answer has nothing to be resolved
// against. Both dialogs then have to act as cancelled and leave the path alone.
TEST(FileDialogs, GoneWorkingFolderMakesARelativeAnswerACancel) {
  lmb_test::TempHome home;
  const std::string gone = home.path() + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  LogCapture log;
  {
    Responder responder{std::string("look")};
    std::string out = "kept";
    EXPECT_FALSE(fd::save("vlt", out, "", nullptr));
    EXPECT_FALSE(fd::open("lmb", out, "", nullptr));
    EXPECT_EQ(out, "kept");
    // One warning for each of the two dialogs, both quoting the answer.
    EXPECT_EQ(log.count(spdlog::level::warn, "look"), 2);
    // An absolute answer needs no working folder, so it still succeeds.
    responder.answer = "/abs/look";
    EXPECT_TRUE(fd::open("lmb", out, "", nullptr));
    EXPECT_EQ(out, "/abs/look");
  }
  // The working folder belongs to the whole process, so later tests need it back.
  ASSERT_EQ(chdir(old), 0);
}

// The first dialog is answered with /once.lmb. The second finds neither responder nor display, so
// it must return false and leave that path in place; only then does the child exit with 0.
TEST(FileDialogs, ResponderRunsWithoutTheLock) {
  // A responder that replaces itself, as a scripted host answering one dialog does. Run in
  // a child with an alarm, so that a deadlock fails the test instead of hanging it.
  EXPECT_EXIT(
      {
        alarm(10);
        fd::set_responder([](const fd::DialogRequest&) -> std::optional<std::string> {
          // Registers from inside the running callback, which would wait on itself if the caller
          // still held the lock.
          fd::set_responder({});
          return std::string("/once.lmb");
        });
        std::string out;
        const bool first = fd::open("lmb", out, "", nullptr);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        const bool second = fd::open("lmb", out, "", nullptr);
        std::exit(first && !second && out == "/once.lmb" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Compares the argument vectors without starting anything. The zenity folder ends in a slash,
// which marks it as a folder to start in and not as a file name.
TEST(FileDialogs, ChooserArgumentVectors) {
  fd::DialogRequest save{fd::DialogKind::Save, {"cube", "vlt"}, "/home/ann/LUTs"};
  EXPECT_EQ(fd::zenity_arguments(save),
            (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                      "--file-filter=cube vlt | *.cube *.vlt", "--filename=/home/ann/LUTs/"}));
  EXPECT_EQ(fd::kdialog_arguments(save),
            (std::vector<std::string>{"kdialog", "--getsavefilename", "/home/ann/LUTs", "*.cube *.vlt"}));

  // With no extensions and no folder, the filter and folder options are left out entirely.
  fd::DialogRequest open_all{fd::DialogKind::Open, {}, ""};
  EXPECT_EQ(fd::zenity_arguments(open_all), (std::vector<std::string>{"zenity", "--file-selection"}));
  EXPECT_EQ(fd::split_extensions(""), std::vector<std::string>{});
  EXPECT_EQ(fd::split_extensions("lmb"), std::vector<std::string>{"lmb"});
}

TEST(FileDialogs, NoDisplayOrNoChooserIsACancelWithAWarning) {
  LogCapture log;
  std::string out = "before";
  {
    EnvVar display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_FALSE(fd::open("lmb", out, "", nullptr));
  }
  EXPECT_EQ(log.count(spdlog::level::warn, "no display"), 1);
  {
    // DISPLAY only has to be set to get past the display check; the search then fails because PATH
    // has no chooser.
    EnvVar display("DISPLAY", ":99"), path("PATH", "/nonexistent");
    EXPECT_FALSE(fd::save("cube", out, "", nullptr));
  }
  EXPECT_EQ(log.count(spdlog::level::warn, "neither zenity nor kdialog"), 1);
  EXPECT_EQ(out, "before");
}

// A stand-in chooser on PATH records its arguments: they arrive verbatim, never through a shell.
TEST(FileDialogs, RunsTheChooserAsAChildProcess) {
  lmb_test::TempHome home;
  const std::string bin = home.path() + "/bin";
  boost::filesystem::create_directories(bin);
  const std::string args_file = home.path() + "/args";
  // The script appends each argument on its own line, prints CHOSEN as the picked path and ends
  // with a test whose status becomes its exit code: 0 only if CHOSEN is not empty.
  lmb_test::write_text(bin + "/zenity",
                       "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + args_file +
                           "'; done\nprintf '%s\\n' \"$CHOSEN\"\n[ -n \"$CHOSEN\" ]\n");
  chmod((bin + "/zenity").c_str(), 0755);
  // PATH holds just this folder, so an installed chooser cannot be picked. The script still runs,
  // since it names /bin/sh in full and uses only shell built-ins.
  EnvVar display("DISPLAY", ":99"), path("PATH", bin.c_str());

  // A shell would split this name at the spaces and run the touch, creating the file looked for
  // below.
  const std::string folder = home.path() + "/odd $(touch pwned) folder";
  {
    EnvVar chosen("CHOSEN", (home.path() + "/grade").c_str());
    std::string out;
    ASSERT_TRUE(fd::save("cube", out, folder, nullptr));
    // The script answered "grade"; the extension is added to a chooser's answer just as to a
    // Responder's.
    EXPECT_EQ(out, home.path() + "/grade.cube");
  }
  // Read before the second dialog, whose arguments would be appended to the same file.
  EXPECT_EQ(lmb_test::read_text(args_file), "--file-selection\n--save\n--confirm-overwrite\n"
                                            "--file-filter=cube | *.cube\n--filename=" +
                                                folder + "/\n");
  EXPECT_FALSE(boost::filesystem::exists("pwned"));
  {
    EnvVar chosen("CHOSEN", "");  // the chooser exits non-zero: a cancel
    std::string out = "before";
    EXPECT_FALSE(fd::open("lmb", out, "", nullptr));
    EXPECT_EQ(out, "before");
  }
}
