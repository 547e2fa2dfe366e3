/*
 * Resolves each chosen preset through a Session, copies its colour table into a view, and has
 * colour::write_view_config write the config with those views. cmd_ocio settles the request,
 * refuses an unsuitable OUTDIR before anything is written, lets the writer fill a StagingFolder
 * and ends with put_in_place. The destructor of StagingFolder removes the folder its path names at
 * that time, so put_in_place steers the clean-up by changing that path. g_staged lends the staged
 * names to remove_staging_folder and is cleared before they are moved or freed.
 */
#include "cli/ocio.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <boost/filesystem.hpp>

#include "adapter/lumaband.h"
#include "cli/session.h"
#include "colour/view_config.h"
#include "model/plugin.h"
#include "model/presets.h"
#include "storage/preset_loader.h"

namespace fs = boost::filesystem;

namespace lmb::cli {

// parse_command_line takes a command's own options first, so --measure and the other effect
// options named here arrive as plain text, which cmd_ocio converts. The words listed for --measure
// restrict nothing by themselves: make_view does the refusing.
const std::vector<OptionDoc> kOcioOptions{
    {"--config", "FILE", "the OpenColorIO config the views are added to (default: $OCIO; without either, a small "
                         "config of its own: scene-linear Rec. 709 shown on an sRGB and a Rec. 1886 display)", {}},
    {"--view", "VIEW",
     "the view whose picture the luminosity views measure, on every display that has it (default: each display's "
     "default view; Blender: Filmic)",
     {}},
    {"--preset", "P", "a preset to add as a view, \"Lumaband P\"; give it again for more (default: the preset the "
                      "other commands use)", {}, true},
    {"--measure", "MEASURE", "luminosity of the viewed picture, or stops of the scene light (scene_linear role)",
     {"luminosity", "stops"}},
    {"--transitions", "STYLE", "how one range's colour passes into the next (default: as the preset)",
     TRANSITION_WORDS},
    {"--transparency", "X", "1, the default: a view shows the colours opaque", {}},
    {"--force", "", "replace OUTDIR when it holds an earlier config", {}},
};

const char* const kOcioDetails =
    "Writes OUTDIR/config.ocio and its LUT files: the config of --config or $OCIO kept as it is, and on each display "
    "one more view per preset, \"Lumaband <preset name>\", which Blender, Krita, oiiotool and other OpenColorIO "
    "applications offer. A luminosity view shows the colour of each pixel as lumaband apply maps the picture of "
    "the base view; a stops view the exposure of the scene light, as --measure stops does.\n\n"
    "Band edges stay sharp: the colour table is a 1D LUT with one entry per half float, so only measures within one "
    "half-float step below an edge blend the two colours beside it. A view replaces the picture by its colours: "
    "presets with uncoloured ranges, a transparency below 1 and the saturation measures (which need each pixel's "
    "largest and smallest channel) are refused.\n\n"
    "OUTDIR appears whole or not at all; a folder holding other files is never replaced.\n\n"
    "  lumaband ocio ~/ocio-false-colour --config /usr/share/blender/datafiles/colormanagement/config.ocio "
    "--view Filmic --preset ARRI\n"
    "  OCIO=~/ocio-false-colour/config.ocio blender";

namespace {

// "ARRI" -> "arri", "SmallHD (50x, 70x)" -> "smallhd-50x-70x": a file name any system keeps.
std::string file_stem(const std::string& name) {
  std::string stem;
  for (unsigned char c : name) {
    // Only ASCII letters and digits survive. A run of other bytes, such as those of an accented
    // letter in UTF-8, becomes one dash, and a name with nothing to keep becomes "preset".
    if (std::isalnum(c) && c < 0x80) stem += char(std::tolower(c));
    else if (!stem.empty() && stem.back() != '-') stem += '-';
  }
  while (!stem.empty() && stem.back() == '-') stem.pop_back();
  return stem.empty() ? "preset" : stem;
}

// A message holding a name with control characters stays one line.
std::string printable(std::string text) {
  // Compared unsigned: as signed characters, UTF-8 bytes from 0x80 up would be negative, count as
  // below 0x20 and turn into question marks.
  std::replace_if(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, '?');
  return text;
}

// The name a preset shows as: what the Preset menu calls it, a file's name without its extension.
std::string preset_label(const std::optional<std::string>& given, Session& session) {
  // A popup number counts from 1: built-in presets take 1 to PRESET_COUNT and library presets
  // follow, so PRESET_COUNT + 1 is library index 0. A number outside both falls through to
  // START_PRESET.
  PresetChoice choice;
  if (given) choice = resolve_preset(*given);
  else choice.popup = int(session.host().value(LMB_PRESET));
  if (!choice.file.empty()) return fs::path(choice.file).stem().string();
  if (!choice.document.empty()) return *given;
  if (choice.popup >= 1 && choice.popup <= PRESET_COUNT) return preset_name[choice.popup - 1];
  if (const int j = choice.popup - 1 - PRESET_COUNT; j >= 0 && j < int(PresetLoader::s_presets.size()))
    return PresetLoader::preset_name(j);
  return START_PRESET;
}

// The checks read the session's model and not the options, so a measure or an uncoloured range
// that comes from the preset itself is refused too. Transitions and measure are passed on only
// when given.
colour::FalseColourView make_view(const std::optional<std::string>& preset, const CommandLine& line) {
  EffectOptions options;
  options.preset = preset;
  if (line.has("--transitions")) options.transitions = line.effect.transitions;
  if (line.has("--measure")) options.measure = line.effect.measure;
  options.transparency = line.effect.transparency.value_or(1.0);
  Session session(options);
  const std::string label = preset_label(preset, session);
  const std::string name = "Lumaband " + label;
  if (std::string why = colour::view_name_problem(name); !why.empty())
    throw CliError{printable("--preset " + (preset ? *preset : label) + ": the view name \"" + name + "\" has " + why +
                             ", which OpenColorIO names do not take")};
  const lmb::Plugin& model = session.model();
  // Despite its name the field holds the measure: 0 luminosity, 1 and 2 the saturation measures,
  // kMeasureStops the scene light. The check after this one refuses the rest, such as nits, which
  // set_effect_option accepts.
  if (model.saturation == 1 || model.saturation == 2)
    throw CliError{name + ": the saturation measures need each pixel's largest and smallest channel, which "
                          "OpenColorIO's transforms cannot compute in a view (use --measure luminosity or stops)"};
  if (model.saturation != 0 && model.saturation != kMeasureStops)
    throw CliError{name + ": this measure cannot be made of OpenColorIO's transforms (use --measure luminosity or "
                          "stops)"};
  if (model.transparency < 1.0f)
    throw CliError{"--transparency: a view shows the colours opaque; a transparency below 1 would show the picture "
                   "under them, which a view of per-channel steps cannot (apply maps it exactly)"};
  colour::FalseColourView view;
  view.name = name;
  view.file_stem = file_stem(label);
  view.stops = model.saturation == kMeasureStops;
  view.table.assign(model.table, model.table + lmb::Plugin::TABLE_SIZE);
  // The low byte of an entry is its opacity, and a single entry below 255 refuses the preset: one
  // ending in 0x80 has 128.
  for (int k = 0; k < lmb::Plugin::TABLE_SIZE; ++k)
    if ((model.table[k] & 255u) != 255u)
      throw CliError{name + ": the preset leaves measures uncoloured or partly coloured (entry " +
                     std::to_string(k) + " of its table), which shows the picture under its colours: a view of "
                                          "per-channel steps cannot (apply maps it exactly)"};
  return view;
}

// The paths of the folder being written, deepest first, for remove_staging_folder.
std::atomic<const std::vector<std::string>*> g_staged{nullptr};

// A folder only this command writes, beside OUTDIR so that it is renamed into place; removed
// with what it holds unless it was put in place. `names` are the files it will hold.
struct StagingFolder {
  std::string path;
  // Made ahead because a signal handler must not allocate. Contents come before the folder holding
  // them, since rmdir takes only empty folders.
  std::vector<std::string> paths;
  StagingFolder(const fs::path& outdir, const std::vector<std::string>& names) {
    // rename works only within one file system, hence a sibling of OUTDIR. For /data/looks the
    // template is /data/.looks.lumaband-XXXXXX, and mkdtemp writes the final characters into the
    // string itself.
    path = (outdir.parent_path() / ("." + outdir.filename().string() + ".lumaband-XXXXXX")).string();
    if (!mkdtemp(path.data()))
      throw CliError{path + ": cannot make a folder beside " + outdir.string() + " (" + std::strerror(errno) + ")"};
    // A private name while it is written; once in place, a folder as mkdir makes it.
    const mode_t mask = umask(0);
    umask(mask);
    // mkdtemp makes the folder 0700; with a mask of 022 it becomes 0755.
    chmod(path.c_str(), 0777 & ~mask);
    for (const auto& name : names) paths.push_back(path + "/" + name);
    paths.push_back(path);
    g_staged.store(&paths);
  }
  ~StagingFolder() {
    g_staged.store(nullptr);
    if (path.empty()) return;
    boost::system::error_code ec;
    fs::remove_all(path, ec);
  }
};

// OUTDIR as it will be replaced: a folder that does not exist, is empty, or holds an earlier
// config when `force`. Links are followed.
fs::path checked_outdir(const std::string& given, bool force, const std::string& config) {
  boost::system::error_code ec;
  fs::path outdir = fs::absolute(given).lexically_normal();
  // A trailing slash, as in looks/, leaves "." or nothing as the last component; dropping it makes
  // filename() the folder's own name, on which StagingFolder builds.
  if (outdir.filename() == "." || outdir.filename().empty()) outdir = outdir.parent_path();
  if (fs::is_symlink(fs::symlink_status(outdir, ec))) {
    // Going on with the link's target means that the folder behind it is replaced and the link
    // itself stays.
    outdir = fs::canonical(outdir, ec);
    if (ec) throw CliError{given + ": the link leads nowhere (" + ec.message() + ")"};
  }
  const fs::file_status status = fs::status(outdir, ec);
  if (!fs::exists(status)) {
    if (!fs::is_directory(outdir.parent_path(), ec)) throw CliError{given + ": its parent folder does not exist"};
    return outdir;
  }
  if (!fs::is_directory(status)) throw CliError{given + ": exists and is not a folder"};
  if (!config.empty()) {
    const fs::path base = fs::weakly_canonical(fs::absolute(config), ec);
    const fs::path out = fs::weakly_canonical(outdir, ec);
    // OUTDIR holds the config when the comparison by components uses up all of OUTDIR: /a/out
    // against /a/out/config.ocio does, against /a/out2/config.ocio it stops at out2. --force
    // cannot lift this, as it is looked at later.
    if (std::mismatch(out.begin(), out.end(), base.begin(), base.end()).first == out.end())
      throw CliError{given + ": holds the config " + config + "; an input is never an output"};
  }
  if (fs::is_empty(outdir, ec)) return outdir;
  if (!force) throw CliError{given + ": exists and holds other files (--force replaces an earlier config)"};
  if (!fs::is_regular_file(outdir / "config.ocio", ec))
    throw CliError{given + ": holds no config.ocio, so it is not an earlier config; not replaced even with --force"};
  return outdir;
}

// The staged folder takes OUTDIR's place in one step; the old folder, if any, is then removed.
void put_in_place(StagingFolder& staged, const fs::path& outdir) {
  boost::system::error_code ec;
  if (!fs::exists(outdir, ec)) {
    g_staged.store(nullptr);
    if (::rename(staged.path.c_str(), outdir.c_str()) != 0)
      throw CliError{outdir.string() + ": cannot rename the written folder into place (" + std::strerror(errno) + ")"};
    // The folder is OUTDIR now and must survive the destructor. After a failed rename the path is
    // still set, so the staged folder is removed.
    staged.path.clear();
    return;
  }
  g_staged.store(nullptr);
  if (::renameat2(AT_FDCWD, staged.path.c_str(), AT_FDCWD, outdir.c_str(), RENAME_EXCHANGE) == 0)
    return;  // the staging name now holds the old folder, which the destructor removes
  // These three codes are taken to mean that the exchange is not supported; another failure ends
  // the command with OUTDIR as it was.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    throw CliError{outdir.string() + ": cannot put the written folder in its place (" + std::strerror(errno) + ")"};
  // A file system that cannot exchange two names: the old folder steps aside first, and comes
  // back if the new one cannot take its place.
  const std::string old = staged.path + ".old";
  if (::rename(outdir.c_str(), old.c_str()) != 0)
    throw CliError{outdir.string() + ": cannot move the earlier folder aside (" + std::strerror(errno) + ")"};
  if (::rename(staged.path.c_str(), outdir.c_str()) != 0) {
    // Kept now, since the rename that brings the old folder back can overwrite errno.
    const int err = errno;
    ::rename(old.c_str(), outdir.c_str());
    throw CliError{outdir.string() + ": cannot rename the written folder into place (" + std::strerror(err) + ")"};
  }
  // Hands the earlier folder to the destructor; the staging name itself was renamed away.
  staged.path = old;
}

}  // namespace

void remove_staging_folder() noexcept {
  // Taking the pointer and clearing it in one step makes a second call do nothing. Each name is
  // tried as a file first; unlink fails on a folder, and rmdir follows.
  const std::vector<std::string>* paths = g_staged.exchange(nullptr);
  if (!paths) return;
  for (const auto& p : *paths)
    if (::unlink(p.c_str()) != 0) ::rmdir(p.c_str());
}

int cmd_ocio(const CommandLine& given) {
  CommandLine line = given;
  expect_count("ocio", line.rest, 1);
  if (auto m = line.value("--measure")) set_effect_option("--measure", *m, line.effect);
  if (auto t = line.value("--transitions")) set_effect_option("--transitions", *t, line.effect);
  if (auto x = line.value("--transparency")) set_effect_option("--transparency", *x, line.effect);
  const auto found = line.repeated.find("--preset");
  const std::vector<std::string> presets = found == line.repeated.end() ? std::vector<std::string>() : found->second;

  colour::ViewConfigRequest request;
  if (auto c = line.value("--config")) {
    // An empty --config is reported as a mistake, while an empty $OCIO counts as not set.
    if (c->empty()) throw UsageError{"--config: an empty file name"};
    request.base = *c;
  } else if (const char* env = std::getenv("OCIO"); env && *env) {
    request.base = env;
  }
  request.base_view = line.value("--view").value_or("");
  // Needs request.base settled, to refuse a folder that holds it, and runs before any session is
  // built, so a bad OUTDIR fails early.
  const fs::path outdir = checked_outdir(line.rest[0], line.has("--force"), request.base);

  open_command_log();
  PresetLoader::load_presets();
  if (presets.empty()) request.views.push_back(make_view(std::nullopt, line));
  for (const auto& p : presets) request.views.push_back(make_view(p, line));
  for (size_t i = 0; i < request.views.size(); ++i)
    for (size_t j = 0; j < i; ++j) {
      // The names compared are those make_view settled, not the words typed. Different names can
      // still share a stem: "A+B" and "A B" both give a-b, and the second, at index 1, becomes
      // a-b-1.
      if (request.views[i].name == request.views[j].name)
        throw UsageError{"--preset: \"" + request.views[i].name + "\" is given twice"};
      if (request.views[i].file_stem == request.views[j].file_stem)
        request.views[i].file_stem += "-" + std::to_string(i);
    }

  // Has to list what write_view_config creates, with the lumaband folder after its files: an
  // unlisted file would keep its folder from being removed on a signal.
  std::vector<std::string> names{"config.ocio"};
  for (const auto& v : request.views) names.push_back("lumaband/" + v.file_stem + ".clf");
  names.push_back("lumaband");
  StagingFolder staged(outdir, names);
  colour::ViewConfigResult result;
  try {
    result = colour::write_view_config(request, staged.path);
  } catch (const colour::TransformError& e) {
    // Messages name the staging folder's files by their place in OUTDIR.
    std::string message = e.message;
    // OUTDIR's path is shorter than the staging path, so each pass shortens the message and the
    // loop ends.
    for (size_t at; (at = message.find(staged.path)) != std::string::npos;)
      message.replace(at, staged.path.size(), outdir.string());
    throw CliError{message};
  }
  put_in_place(staged, outdir);

  std::string displays;
  for (const auto& d : result.displays) displays += (displays.empty() ? "" : ", ") + d;
  std::string views;
  for (const auto& v : request.views) views += (views.empty() ? "\"" : ", \"") + v.name + "\"";
  print((outdir / "config.ocio").string() + ": " + views + " on " + displays + "\n");
  return 0;
}

}  // namespace lmb::cli
