// The command's Linux conventions: --version; the help, manual page and bash completion, all made
// from its one command table, and the README held to it; and the product folder where Linux keeps a program's data.
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "common/temp_home.h"
#include "run_command.h"

using lmb_test::CommandResult;
using lmb_test::read_text;
using lmb_test::run_command;
namespace fs = boost::filesystem;

namespace {

const char* const kCommands[] = {"apply", "frames", "lut", "table", "preset", "presets",
                                  "gallery", "chart", "ocio", "edit", "about"};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a);
}

}  // namespace

TEST(CommandDocs, VersionIsTheProjectsVersion) {
  for (const char* option : {"--version", "-V"}) {
    SCOPED_TRACE(option);
    const CommandResult r = run_command({LUMABAND_EXE, option});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "lumaband 3.76\n");
    EXPECT_EQ(r.err, "");
  }
}

// The manual page renders without a warning and says every usage line and option the help says.
TEST(CommandDocs, ManualPageRendersAndAgreesWithTheHelp) {
  lmb_test::TempHome home;
  setenv("MANWIDTH", "200", 1);  // one usage line stays one line
  const CommandResult man = run_command({"/usr/bin/man", "-E", "ascii", "--warnings", "-l", LUMABAND_MAN});
  unsetenv("MANWIDTH");
  ASSERT_EQ(man.exit_code, 0) << man.err;
  EXPECT_EQ(man.err, "");
  EXPECT_NE(man.out.find("lumaband 3.76"), std::string::npos);
  std::vector<std::string> man_lines;
  for (const auto& l : lines_of(man.out)) man_lines.push_back(trimmed(l));

  const CommandResult overview = run_command({LUMABAND_EXE, "--help"});
  EXPECT_EQ(overview.exit_code, 0);
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    EXPECT_NE(overview.out.find(std::string("\n  ") + command + " "), std::string::npos);
    const CommandResult help = run_command({LUMABAND_EXE, command, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const auto& line : lines_of(help.out)) {
      std::string usage = line.rfind("usage: ", 0) == 0 ? line.substr(7) : trimmed(line);
      if (usage.rfind(std::string("lumaband ") + command, 0) == 0) {
        EXPECT_NE(std::find(man_lines.begin(), man_lines.end(), usage), man_lines.end()) << usage;
      }
      if (line.rfind("  --", 0) == 0) {
        const std::string option = trimmed(line).substr(0, trimmed(line).find(' '));
        EXPECT_NE(man.out.find(option), std::string::npos) << option;
      }
    }
  }
}

// The README shows the command as the help does: each option it names for lumaband exists, its
// value words are the help's, and the section on the command names every effect option. An
// option on a line that runs another program (cmake, mpv, ...) is that program's.
TEST(CommandDocs, ReadmeNamesTheCommandsOptionsAsTheHelpDoes) {
  // option -> the value texts it has in each command's help: "a|b", or "" for a value of no fixed words
  std::map<std::string, std::set<std::string>> known{{"--help", {""}}, {"--version", {""}}};
  std::vector<std::string> effect_options;
  for (const char* command : kCommands) {
    const CommandResult help = run_command({LUMABAND_EXE, command, "--help"});
    bool effect = false;
    for (const auto& line : lines_of(help.out)) {
      effect = effect || line.rfind("Effect options", 0) == 0;
      if (line.rfind("  --", 0) != 0) continue;
      std::istringstream columns(line);
      std::string option, value;
      columns >> option >> value;
      known[option].insert(value.find('|') == std::string::npos ? "" : value);
      if (effect && std::find(effect_options.begin(), effect_options.end(), option) == effect_options.end()) {
        effect_options.push_back(option);
      }
    }
  }
  ASSERT_GE(effect_options.size(), 12u);

  const std::string readme = read_text(LUMABAND_README);
  const std::regex option_re("--[a-z][a-z0-9-]*( [a-z0-9-]+(\\|[a-z0-9-]+)+)?");
  const std::regex program_re(
      "(^|[\\s`(|])(lumaband|cmake|mpv|v4l2-ctl|ffmpeg|ffplay|ffprobe|melt|gst-launch-1\\.0|man|oiiotool|ociocheck|blender|"
      "sbatch|sacct)\\s");
  for (const auto& line : lines_of(readme)) {
    for (std::sregex_iterator o(line.begin(), line.end(), option_re), end; o != end; ++o) {
      std::string program = "lumaband";
      for (std::sregex_iterator p(line.begin(), line.end(), program_re); p != end && p->position(2) < o->position();
           ++p) {
        program = (*p)[2];
      }
      if (program != "lumaband") continue;
      const std::string text = o->str();
      const std::string option = text.substr(0, text.find(' '));
      SCOPED_TRACE(line);
      const auto it = known.find(option);
      if (it == known.end()) {
        ADD_FAILURE() << option << " is no option of the command";
      } else if ((*o)[1].matched) {
        EXPECT_EQ(it->second.count((*o)[1].str().substr(1)), 1u) << option << (*o)[1].str();
      }
    }
  }

  const size_t start = readme.find("\n## The lumaband command\n");
  ASSERT_NE(start, std::string::npos);
  const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
  for (const auto& option : effect_options) {
    EXPECT_TRUE(std::regex_search(section, std::regex(option + "[^a-z-]"))) << option << " is not in the section";
  }
}

// Completion as bash runs it: the function the script installs, called with the words typed.
TEST(CommandDocs, CompletionOffersCommandsOptionsValuesAndPresets) {
  lmb_test::TempHome home;
  lmb_test::write_text(home.presets_dir() + "/Night Sky.lmb", "{}");
  lmb_test::write_text(home.presets_dir() + "/$(touch pwned).lmb", "{}");
  struct Case {
    std::vector<std::string> words;  // after "lumaband"; the last is the word being completed
    std::string replies;             // sorted, one per line
  };
  const Case cases[] = {
      {{"ab"}, "about\n"},
      {{"pre"}, "preset\npresets\n"},
      {{"--v"}, "--version\n"},
      {{"apply", "--skip-"}, "--skip-existing\n--skip-missing\n"},
      {{"lut", "--s"}, "--scale\n--size\n"},
      {{"chart", "--s"}, ""},  // no effect options there
      {{"apply", "x.png", "--measure", "sat"}, "saturation-1\nsaturation-2\n"},
      {{"table", "--transitions", ""}, "gradient\nsharp\nsmooth\n"},
      {{"preset", ""}, "export\nshow\n"},
      {{"apply", "--preset", "Small"}, "SmallHD\\ \\(50x\\,\\ 70x\\)\nSmallHD\\ \\(DPx\\)\n"},
      {{"lut", "--preset", "Ni"}, "Night\\ Sky\n"},
      // A library name is data: offered quoted, never run.
      {{"lut", "--preset", "$"}, "\\$\\(touch\\ pwned\\)\n"},
  };
  for (const Case& c : cases) {
    std::string words = "lumaband";
    for (const auto& w : c.words) words += " '" + w + "'";
    SCOPED_TRACE(words);
    const std::string script =
        "cd \"$HOME\" && source '" + std::string(LUMABAND_COMPLETION) + "' && COMP_WORDS=(" + words +
        ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _lumaband '" + LUMABAND_EXE +
        "' \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"; "
        "{ ((${#COMPREPLY[@]} == 0)) || printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort; }";
    const CommandResult r = run_command({"/bin/bash", "--norc", "-c", script});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.replies);
  }
  EXPECT_FALSE(fs::exists(home.path() + "/pwned"));
}

// `cmake --install` puts the page and the completion where man and bash-completion look.
TEST(CommandDocs, InstallLaysOutManualPageAndCompletion) {
  lmb_test::TempHome home;
  const CommandResult r = run_command(
      {CMAKE_COMMAND, "--install", LUMABAND_BUILD_DIR, "--component", "docs", "--prefix", home.path() + "/usr"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const CommandResult page = run_command({"/bin/gzip", "-dc", home.path() + "/usr/share/man/man1/lumaband.1.gz"});
  EXPECT_EQ(page.exit_code, 0) << page.err;
  EXPECT_EQ(page.out, read_text(LUMABAND_MAN));
  EXPECT_EQ(read_text(home.path() + "/usr/share/bash-completion/completions/lumaband"), read_text(LUMABAND_COMPLETION));
}

// `lumaband presets` names the folder it reads: the XDG one, or an earlier version's folder that
// the user already has, used as it is.
TEST(ProductFolder, PresetsSaysWhichFolderItReads) {
  struct Case {
    const char* name;
    bool old_folder;
    const char* data_home;  // relative to HOME; nullptr: unset
    std::string expected;   // the listing's folder line, "~" for HOME
    std::string used;       // the folder that holds the log afterwards
  };
  const std::string old = "~/Library/Application Support/Lumaband";
  const Case cases[] = {
      {"new user", false, nullptr, "Preset library (~/.local/share/Lumaband/presets):", "~/.local/share/Lumaband"},
      {"XDG_DATA_HOME", false, "/data", "Preset library (~/data/Lumaband/presets):", "~/data/Lumaband"},
      {"earlier user", true, nullptr,
       "Preset library (" + old + "/presets, the folder of an earlier version, kept as it is):", old},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lmb_test::TempHome home;
    auto real = [&](std::string text) {
      if (const size_t at = text.find('~'); at != std::string::npos) text.replace(at, 1, home.path());
      return text;
    };
    if (c.old_folder) {
      fs::create_directories(real(old + "/presets"));
      lmb_test::write_text(real(old + "/presets/Old.lmb"), "{}");
    }
    const std::string data_home = c.data_home ? home.path() + c.data_home : "";
    if (c.data_home) setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    const CommandResult r = run_command({LUMABAND_EXE, "presets"});
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(real(c.expected) + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  16  Old\n") != std::string::npos, c.old_folder) << r.out;
    EXPECT_TRUE(fs::exists(real(c.used) + "/rozev.log"));
    EXPECT_EQ(fs::exists(home.path() + "/.local/share/Lumaband"), c.used == "~/.local/share/Lumaband");
    EXPECT_EQ(fs::exists(home.path() + "/Library"), c.old_folder);
  }
}
