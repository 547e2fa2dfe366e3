#include "cli/edit.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <boost/filesystem.hpp>

#include "cli/image_io.h"
#include "cli/options.h"
#include "cli/session.h"
#include "editor/dialog_runner.h"
#include "model/plugin.h"
#include "storage/shipped_presets.h"

// Last: the X11 headers define macros (Bool, None, ...) that clash with C++ names.
#include <X11/Xlib.h>

namespace lmb::cli {

const std::vector<OptionDoc> kEditOptions{
    {"--save", "FILE.lmb", "after \"Save & Close\", write the edited preset document to FILE", {}},
};

const char* const kEditDetails =
    "Opens the Preset Editor on IMAGE through the effect's \"Open Editor...\" button, with the instance set up by "
    "the options. After \"Save & Close\" the instance holds the edited settings, the editor has rewritten the library "
    "preset's file when the preset is one, and --save writes its preset document to FILE; the command says which "
    "file was written, or why it could not be (exit 2). \"Cancel\" or closing the window writes nothing and exits "
    "with 1. The editor exports .cube LUTs to the "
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

// What the editor's own Save & Close did to the library, seen as its window closes: the
// effect hands back only settings, so this is the one place that knows whether a file
// was written.
struct EditorOutcome {
  std::string written;  // the library file written
  std::string error;    // why writing it failed
  bool library = false;  // the preset edited was a library preset (its file may be gone)
  bool document = false;  // or an imported document's, which no library file holds
};
EditorOutcome g_outcome;
DialogRunner::modal_runner g_show = nullptr;

// The picture as the command measures it, before its input encoding: a float file's colours
// as read, else the frame's channels as the effect's callbacks turn them into floats.
std::shared_ptr<std::vector<float>> measured_picture(const host::Frame& frame, const std::vector<float>& scene) {
  const std::size_t w = std::size_t(frame.width()), h = std::size_t(frame.height());
  return std::make_shared<std::vector<float>>(scene.size() == w * h * 3 ? scene : frame_floats(frame));
}

// What the editor is handed besides the effect's own: the input encoding, with the picture
// in floats (null `transform` for the video signal), and the shipped preset the settings
// came from, which the effect knows only as a document.
struct Handover {
  const colour::InputTransform* transform = nullptr;
  std::shared_ptr<std::vector<float>> picture;
  int width = 0;
  int height = 0;
  std::string shipped;
};
Handover g_handover;

void observed_modal(std::shared_ptr<kova::gl::dialog> dialog, void* parent) {
  auto editor = std::dynamic_pointer_cast<lmb_dialog>(dialog);
  // The input encoding is the command's, applied around the effect, which opens the editor
  // on an 8-bit copy of its frame and knows no encoding: the one place the editor gets both
  // is here, before its window shows. A log or linear picture then reaches the GPU in floats.
  if (editor && g_handover.transform) editor->renderer->set_view(*g_handover.transform);
  if (editor && g_handover.picture)
    editor->renderer->update_image(g_handover.width, g_handover.height, g_handover.picture, false);
  // Named in the preset menu, and kept by Save & Close only under a name of the user's.
  if (editor && !g_handover.shipped.empty()) editor->renderer->settle({std::string(), true, g_handover.shipped, true});
  g_show(dialog, parent);
  if (editor)
    g_outcome = {editor->renderer->written_file, editor->renderer->write_error,
                 !editor->renderer->preset_file.empty(), editor->renderer->from_document};
}

// Shows the editor through `observed_modal` while it lives.
class ObservedEditor {
 public:
  explicit ObservedEditor(Handover handover) {
    g_outcome = {};
    g_handover = std::move(handover);
    g_show = DialogRunner::s_run_modal;
    DialogRunner::s_run_modal = &observed_modal;
  }
  ~ObservedEditor() {
    DialogRunner::s_run_modal = g_show;
    g_handover = {};
  }
  ObservedEditor(const ObservedEditor&) = delete;
  ObservedEditor& operator=(const ObservedEditor&) = delete;
};

}  // namespace

int cmd_edit(const CommandLine& line) {
  const EffectOptions& options = line.effect;
  const std::string save = line.value("--save").value_or("");
  const std::vector<std::string>& rest = line.rest;
  if (rest.size() != 1) throw UsageError{"edit: expected one IMAGE (see lumaband edit --help)"};

  if (!save.empty()) refuse_same_file(rest[0], save);
  HostImage image;
  // Handed to the editor only with an input encoding; the effect itself gets the frame.
  image.keep_scene = true;
  std::string error;
  if (!read_image(rest[0], image, error)) throw CliError{error};
  const DisplayConnection display;
  return edit_frame(options, image.frame, save, image.scene);
}

int edit_frame(const EffectOptions& options, const host::Frame& frame, const std::string& save,
               const std::vector<float>& scene) {
  Session session(options);
  session.refuse_unshowable_measure();
  host::EffectHost& host = session.host();
  host.set_input(frame);
  {
    // The video signal's own transform too: the nits measure reads its display light.
    Handover handover{&session.input(), nullptr, 0, 0, {}};
    // An HDR signal too: its 16 bits, not the effect's 8-bit copy, are what the command measures.
    if (!session.input().identity() || session.input().hdr())
      handover = {&session.input(), measured_picture(frame, scene), frame.width(), frame.height(), {}};
    if (options.preset && !resolve_preset(*options.preset).document.empty())
      handover.shipped = std::string(shipped_preset(*options.preset)->name);
    const ObservedEditor observed(std::move(handover));
    if (host.press_button(LMB_EDIT_PRESET) != PF_Err_NONE) throw CliError{"edit: the effect could not open the editor"};
  }
  // Only "Save & Close" hands settings back, and with them a refresh of the effect's controls.
  if ((host.out_data().out_flags & PF_OutFlag_REFRESH_UI) == 0) {
    std::fprintf(stderr, "lumaband: edit: cancelled, nothing written\n");
    return 1;
  }

  if (!save.empty()) {
    session.write_with_model(save, [](lmb::Plugin& model, const std::string& path) { return model.export_preset(path); });
    print("edited preset written to " + save + "\n");
  }
  if (!g_outcome.error.empty()) throw CliError{g_outcome.error};
  if (!g_outcome.written.empty()) {
    print("library preset " + boost::filesystem::path(g_outcome.written).stem().string() + " saved by the editor to " +
          g_outcome.written + "\n");
  } else if (save.empty()) {
    const int preset = host.value(LMB_PRESET) - 1;
    const std::string what = !g_outcome.library && !g_outcome.document && preset >= 0 && preset < lmb::PRESET_COUNT
                                 ? std::string("built-in preset ") + lmb::preset_name[preset]
                                 : std::string("no library file was written");
    print("edits kept only for this run (" + what + "; use --save FILE to keep them)\n");
  }
  return 0;
}

}  // namespace lmb::cli
