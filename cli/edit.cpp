#include "cli/edit.h"

#include <cstdio>
#include <cstdlib>

#include "cli/image_io.h"
#include "cli/options.h"
#include "cli/session.h"
#include "model/plugin.h"
#include "storage/preset_loader.h"

// Last: the X11 headers define macros (Bool, None, ...) that clash with C++ names.
#include <X11/Xlib.h>

namespace lmb::cli {

const std::vector<OptionDoc> kEditOptions{
    {"--save", "FILE.lmb", "after \"Save & Close\", write the edited preset document to FILE", {}},
};

const char* const kEditDetails =
    "Opens the Preset Editor on IMAGE through the effect's \"Open Editor...\" button, with the instance set up by "
    "the options. After \"Save & Close\" the instance holds the edited settings; --save writes its preset document "
    "to FILE. \"Cancel\" or closing the window writes nothing and exits with 1. The editor exports .cube LUTs to the "
    "desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop, else the home folder).";

namespace {

// The editor needs a window system; without one the button would do nothing. The
// connection stays open while the editor runs: an X server that resets when its last
// client leaves would refuse the editor's own connection during the reset.
class DisplayConnection {
 public:
  DisplayConnection() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) throw CliError{"edit: no display (DISPLAY is not set)"};
    m_display = XOpenDisplay(nullptr);
    if (!m_display) throw CliError{std::string("edit: cannot open display ") + name};
  }
  ~DisplayConnection() { XCloseDisplay(m_display); }
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;

 private:
  Display* m_display = nullptr;
};

}  // namespace

int cmd_edit(const CommandLine& line) {
  const EffectOptions& options = line.effect;
  const std::string save = line.value("--save").value_or("");
  const std::vector<std::string>& rest = line.rest;
  if (rest.size() != 1) throw UsageError{"edit: expected one IMAGE (see lumaband edit --help)"};

  if (!save.empty()) refuse_same_file(rest[0], save);
  HostImage image;
  std::string error;
  if (!read_image(rest[0], image, error)) throw CliError{error};
  const DisplayConnection display;

  Session session(options);
  host::EffectHost& host = session.host();
  host.set_input(image.frame);
  if (host.press_button(LMB_EDIT_PRESET) != PF_Err_NONE) throw CliError{"edit: the effect could not open the editor"};
  // Only "Save & Close" hands settings back, and with them a refresh of the effect's controls.
  if ((host.out_data().out_flags & PF_OutFlag_REFRESH_UI) == 0) {
    std::fprintf(stderr, "lumaband: edit: cancelled, nothing written\n");
    return 1;
  }

  if (!save.empty()) {
    session.write_with_model(save, [](lmb::Plugin& model, const std::string& path) { return model.export_preset(path); });
    print("edited preset written to " + save + "\n");
    return 0;
  }
  const int preset = host.value(LMB_PRESET) - 1;
  if (preset >= lmb::PRESET_COUNT) {
    print("library preset " + PresetLoader::preset_name(preset - lmb::PRESET_COUNT) + " saved by the editor to " +
          PresetLoader::preset_path(preset - lmb::PRESET_COUNT) + "\n");
  } else {
    print(std::string("edits kept only for this run (built-in preset ") + lmb::preset_name[preset >= 0 ? preset : 0] +
          "; use --save FILE to keep them)\n");
  }
  return 0;
}

}  // namespace lmb::cli
