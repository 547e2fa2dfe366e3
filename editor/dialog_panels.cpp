#include "editor/dialog_renderer.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <boost/filesystem.hpp>

#include "editor/nits_steps.h"
#include "editor/percent_steps.h"
#include "editor/stop_steps.h"
#include "kova/core/log.h"
#include "kova/core/string_utils.h"
#include "kova/core/utils.h"
#include "model/presets.h"
#include "storage/preset_loader.h"
#include "storage/shipped_presets.h"

using kova::core::log;
using kova::core::string_utils::string_format;
using lmb::Plugin;
using lmb::PresetLoader;
namespace fs = boost::filesystem;

namespace {

// Font Awesome 4 glyphs merged into the UI font.
const char* const ICON_EDIT = "\xef\x81\x84";
const char* const ICON_COG = "\xef\x80\x93";
const char* const ICON_SAVE = "\xef\x83\x87";
const char* const ICON_CUBES = "\xef\x86\xb3";
const char* const ICON_BAN = "\xef\x81\x9e";

// An integer slider whose value, dragged or typed after Ctrl+click, stays between its two
// ends; `a` may be the larger one (a slider whose value falls to the right).
bool slider_int(const char* label, int* v, int a, int b) {
  const bool changed = ImGui::SliderInt(label, v, a, b, "%d", ImGuiSliderFlags_AlwaysClamp);
  if (changed) *v = std::clamp(*v, std::min(a, b), std::max(a, b));
  return changed;
}

// Why Save As refuses `name`, in one short line.
const char* bad_name_reason(const std::string& name) {
  if (name.empty()) return "Type a name for the preset.";
  if (name == "." || name == "..") return "\".\" and \"..\" cannot name a preset.";
  return "A name cannot hold \"/\" or control characters.";
}

// Items of the preset menu: the built-in presets, the library as last listed, then the
// shipped presets. The folder is listed at opening and after the actions that change it,
// never per frame: a folder that cannot be made would be tried, and logged, sixty times a second.
std::vector<std::string> preset_menu() {
  std::vector<std::string> items(lmb::preset_name, lmb::preset_name + lmb::PRESET_COUNT);
  for (size_t i = 0; i < PresetLoader::s_presets.size(); ++i) items.push_back(PresetLoader::preset_name(int(i)));
  for (const lmb::ShippedPreset& p : lmb::shipped_presets()) items.emplace_back(p.name);
  return items;
}

}  // namespace

void DialogRenderer::position_in_stops(int s, bool inner) {
  // The steps of 1/8 stop that keep 1 % from both neighbours, as a drag keeps it; typed
  // values are stops, taken to the nearest step.
  const float left = inner ? float(lmb::stops_floor(pos(s - 1) - 0.01f)) : float(lmb::kStopsBelow);
  const float right = inner ? float(lmb::stops_ceil(pos(s + 1) + 0.01f)) : -float(lmb::kStopsBelow);
  const bool movable = inner && right <= left;
  float stops = float(lmb::stops_nearest(lmb::stops_of(pos(s))));
  ImGui::BeginDisabled(!movable);
  const bool moved = ImGui::SliderFloat("Position (stops)", &stops, left, right, lmb::stop_format(stops),
                                        ImGuiSliderFlags_AlwaysClamp);
  ImGui::EndDisabled();
  remember_item("Position (stops)");
  if (moved && movable && std::isfinite(stops)) {
    const double step = std::clamp(lmb::stops_nearest(stops), double(right), double(left));
    plugin.param_pos(s).value = lmb::position_of_stops(step);
    mapping_dirty = true;
  }
}

void DialogRenderer::position_in_nits(int s, bool inner) {
  // Whole table entries on the ST 2084 scale that keep 1 % from both neighbours, as a drag
  // keeps it, each shown as its luminance.
  const int left = inner ? int(std::floor((pos(s - 1) - 0.01f) * lmb::kTableSizeF)) : lmb::kTableSize;
  const int right = inner ? int(std::ceil((pos(s + 1) + 0.01f) * lmb::kTableSizeF)) : 0;
  const bool movable = inner && right <= left;
  int entry = lmb::nits_entry_nearest(pos(s));
  const std::string shown = lmb::nits_label(lmb::position_of_entry(entry));
  ImGui::BeginDisabled(!movable);
  const bool moved =
      ImGui::SliderInt("Position (nits)", &entry, left, right, shown.c_str(), ImGuiSliderFlags_AlwaysClamp);
  ImGui::EndDisabled();
  remember_item("Position (nits)");
  if (moved && movable) {
    plugin.param_pos(s).value = lmb::position_of_entry(std::clamp(entry, right, left));
    mapping_dirty = true;
  }
}

void DialogRenderer::remember_item(const std::string& key) {
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  item_rects[key] = glm::vec4(a.x, a.y, b.x, b.y);
}

void DialogRenderer::draw_ui() {
  draw_popups();
  draw_range_edit_window();
  draw_queued_notifications();
}

void DialogRenderer::draw_range_edit_window() {
  ImGui::SetNextWindowPos(ImVec2(200, 30), ImGuiCond_FirstUseEver, ImVec2(0, 0));
  // The panel ends at the bottom of the view, where it last stood, so that what does not
  // fit a low window scrolls into view instead of lying beyond the window's edge.
  const auto last = item_rects.find("Preset Editor");
  const float room = ImGui::GetIO().DisplaySize.y - (last != item_rects.end() ? last->second.y : 30.0f);
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, std::max(room, 4 * ImGui::GetFrameHeight())));
  ImGui::Begin("Preset Editor", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
  auto& params = plugin.get_params();
  const int n = get_current_range();

  if (ImGui::CollapsingHeader(string_format("%s Range settings", ICON_EDIT).c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
    // With every slot in use the slot beyond them does not exist.
    slider_int("Selected range", &selected_range, 0, std::min(n, 14));
    remember_item("Selected range");
    const int s = std::clamp(selected_range, 0, 14);

    const bool inner = 0 < s && s < n - 1;
    if (measures_stops()) {
      item_rects.erase("Position (IRE)");
      item_rects.erase("Position (nits)");
      position_in_stops(s, inner);
    } else if (measures_nits()) {
      item_rects.erase("Position (IRE)");
      item_rects.erase("Position (stops)");
      position_in_nits(s, inner);
    } else {
      item_rects.erase("Position (stops)");
      item_rects.erase("Position (nits)");
      // Shown as the scale's label shows it while dragging.
      int ire = lmb::percent_nearest(pos(s));
      // The whole steps that keep 1 % from both neighbours. A slot the slider cannot move
      // (an outer one, or one squeezed between neighbours that leave no such step) shows
      // its position on a disabled slider.
      const int left = inner ? lmb::percent_floor(pos(s - 1) - 0.01f) : 100;
      const int right = inner ? lmb::percent_ceil(pos(s + 1) + 0.01f) : 0;
      const bool movable = inner && right <= left;
      ImGui::BeginDisabled(!movable);
      const bool moved = slider_int("Position (IRE)", &ire, left, right);
      ImGui::EndDisabled();
      remember_item("Position (IRE)");
      if (moved && movable) {
        plugin.param_pos(s).value = float(ire) / 100.0f;
        mapping_dirty = true;
      }
    }

    auto& rgb = plugin.param_rgb(s);
    float colour[4] = {rgb.r, rgb.g, rgb.b, rgb.a};
    // Its fields take any typed number: one that is no number keeps the colour as it was
    // (clamping would let not-a-number through); the table holds 0..1 per channel.
    if (ImGui::ColorEdit4("Range Color", colour, 0) &&
        std::all_of(std::begin(colour), std::end(colour), [](float c) { return std::isfinite(c); })) {
      for (float& c : colour) c = std::clamp(c, 0.0f, 1.0f);
      rgb.r = colour[0];
      rgb.g = colour[1];
      rgb.b = colour[2];
      rgb.a = colour[3];
      mapping_dirty = true;
    }
    remember_item("Range Color");
    if (ImGui::Checkbox("Grayscale", &plugin.param_gs(s).value)) mapping_dirty = true;
    remember_item("Grayscale");
    if (ImGui::Checkbox("Sharp", &plugin.param_extra(s).value)) mapping_dirty = true;
    remember_item("Sharp");
  }

  const int current = mode();
  // A library preset whose file is gone selects no entry: the one now at its number is another preset.
  const int library = library_id();
  ImGui::NewLine();
  if (ImGui::CollapsingHeader(string_format("%s Global settings", ICON_COG).c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
    const std::vector<std::string> items = preset_menu();
    const int first_shipped = 16 + int(PresetLoader::s_presets.size());
    int shown = from_document ? -1 : current < 16 ? current : library >= 0 ? 16 + library : -1;
    for (size_t j = 0; j < lmb::shipped_presets().size(); ++j)
      if (lmb::shipped_presets()[j].name == shipped_name) shown = first_shipped + int(j);
    const bool listed = shown >= 0 && shown < int(items.size());
    if (ImGui::BeginCombo("Load Preset", listed ? items[size_t(shown)].c_str() : "")) {
      for (int k = 0; k < int(items.size()); ++k) {
        ImGui::PushID(k);
        if (ImGui::Selectable(items[size_t(k)].c_str(), k == shown)) {
          if (k < first_shipped) load_preset_no(k);
          else load_shipped_preset(k - first_shipped);
        }
        if (k == shown) ImGui::SetItemDefaultFocus();
        remember_item("Load Preset/" + items[size_t(k)]);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    remember_item("Load Preset");
    if (PresetLoader::s_presets.size() > size_t(host_menu_reach)) {
      ImGui::TextWrapped("The effect's Preset menu lists the first %d library presets; the other %d are reachable "
                         "only here.",
                         host_menu_reach, int(PresetLoader::s_presets.size()) - host_menu_reach);
      remember_item("Menu reach");
    }

    if (ImGui::Button("Save as...", ImVec2(115, 25))) save_as_requested = true;
    remember_item("Save as...");
    if (library >= 0) {
      ImGui::SameLine();
      if (ImGui::Button("Rename", ImVec2(115, 25))) {
        std::snprintf(rename_buffer, sizeof rename_buffer, "%s", PresetLoader::preset_name(library).c_str());
        rename_requested = true;
        log()->info("Rename called: {}", rename_buffer);
      }
      remember_item("Rename");
      ImGui::SameLine();
      if (ImGui::Button("Delete", ImVec2(115, 25))) delete_requested = true;
      remember_item("Delete");
    } else {
      item_rects.erase("Rename");
      item_rects.erase("Delete");
    }

    // As the effect's own menu names them.
    static const char* const measures[] = {"Luminosity", "Saturation I", "Saturation II", "Stops", "Nits"};
    constexpr int kMeasures = lmb::kMeasureLast + 1;
    int& measure = params.fetch<lmb::ParamInt>(Plugin::PARAM_SATURATION).value;
    if (ImGui::BeginCombo("Measure", 0 <= measure && measure < kMeasures ? measures[measure] : "")) {
      for (int k = 0; k < kMeasures; ++k) {
        if (ImGui::Selectable(measures[k], k == measure)) {
          measure = k;
          mapping_dirty = true;
        }
        remember_item(std::string("Measure/") + measures[k]);
      }
      ImGui::EndCombo();
    }
    remember_item("Measure");
    if (measures_stops() && !stops_shown()) {
      ImGui::TextWrapped("Stops are read from the scene light of a log or linear picture; this picture has none, so "
                         "it is shown unmapped.");
      remember_item("Stops note");
    } else {
      item_rects.erase("Stops note");
    }
    if (measures_nits() && !nits_shown()) {
      ImGui::TextWrapped("Nits are read from the picture's light on its display, which this picture was not handed "
                         "with, so it is shown unmapped.");
      remember_item("Nits note");
    } else {
      item_rects.erase("Nits note");
    }

    static const char* const transitions[] = {"Smooth", "Sharp", "Gradient"};
    if (ImGui::Combo("Color transitions", &params.fetch<lmb::ParamInt>(Plugin::PARAM_SHARP).value, transitions, 3))
      mapping_dirty = true;
    remember_item("Color transitions");

    int count = n;
    if (slider_int("Number of ranges", &count, 2, 14)) {
      set_current_range(count);
      mapping_dirty = true;
    }
    remember_item("Number of ranges");

    auto& transparency = params.fetch<lmb::ParamFloatSlider>(Plugin::PARAM_TRANSP_STR);
    int percent = lmb::percent_floor(transparency.value);
    if (slider_int("Transparency", &percent, 5, 100)) transparency.value = float(percent) * 0.01f;
    remember_item("Transparency");

    int& scale = params.fetch<lmb::ParamInt>(Plugin::PARAM_SCALE).value;
    bool show = scale == 1;
    if (ImGui::Checkbox("Show Scale", &show)) scale = show ? 1 : 0;
    remember_item("Show Scale");

    if (ImGui::Button("Spread Evenly", ImVec2(145, 30)) && n >= 2) {
      for (int k = 0; k < n; ++k) plugin.param_pos(k).value = 1.0f - float(k) / float(n - 1);
      mapping_dirty = true;
    }
    remember_item("Spread Evenly");
  }

  ImGui::NewLine();
  if (ImGui::CollapsingHeader(string_format("%s Export", ICON_SAVE).c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
    if (ImGui::Button(string_format("%s Export 3D LUT", ICON_CUBES).c_str(), ImVec2(145, 30))) export_lut();
    remember_item("Export 3D LUT");
  }

  ImGui::NewLine();
  if (ImGui::CollapsingHeader(string_format("%s Preset Editor", ICON_SAVE).c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
    if (ImGui::Button(string_format("%s Cancel", ICON_BAN).c_str(), ImVec2(145, 30))) result = 1;
    remember_item("Cancel");
    ImGui::SameLine();
    if (ImGui::Button(string_format("%s Save & Close", ICON_SAVE).c_str(), ImVec2(145, 30))) save_and_close();
    remember_item("Save & Close");
  }
  const ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
  item_rects["Preset Editor"] = glm::vec4(wp.x, wp.y, wp.x + ws.x, wp.y + ws.y);
  ImGui::End();
}

void DialogRenderer::export_lut() {
  const std::string desktop = kova::core::utils::get_desktop_dir();
  std::string path;
  for (int i = 1;; ++i) {
    path = string_format("%s/lumaband_%03d.cube", desktop.c_str(), i);
    if (!kova::core::utils::file_exists(path)) break;
  }
  if (plugin.save_lut(path, 32)) show_notification(string_format("3D LUT exported to the below location:\n%s", path.c_str()));
  else show_notification(string_format("3D LUT export failed, nothing was written to:\n%s", path.c_str()));
}

void DialogRenderer::save_and_close() {
  // A shipped preset is read-only: its edits are kept under a name of the user's.
  if (!shipped_name.empty()) {
    if (save_as_name[0] == 0) std::snprintf(save_as_name, sizeof save_as_name, "%s", shipped_name.c_str());
    save_as_requested = true;
    close_after_save_as = true;
    return;
  }
  if (library_id() >= 0 && !file_confirmed) {
    overwrite_requested = true;
    return;
  }
  close_saved(library_id() >= 0);
}

void DialogRenderer::close_saved(bool write) {
  written_file.clear();
  write_error.clear();
  // A failed write keeps the settings: they still reach the effect, and the failure is said
  // here before the editor closes, and to whoever opened it.
  if (write) {
    std::string error;
    if (plugin.export_preset(preset_file, &error)) written_file = preset_file;
    else write_error = error;
  }
  // The number handed back is the file's place in the library as listed now. A preset with
  // no such place (its file gone, or beyond the host's menu) goes back as built-in preset 0;
  // the instance still knows its file.
  const int id = library_id();
  int& m = plugin.get_params().fetch<lmb::ParamInt>(Plugin::PARAM_MODE).value;
  if (id >= 0) m = id < host_menu_reach ? 16 + id : 0;
  else if (m >= 16 || m < 0) m = 0;
  if (write_error.empty()) {
    result = 2;
    return;
  }
  show_notification(string_format("The preset could not be saved:\n%s\nYour settings go back to the effect; the "
                                  "library file is as it was.",
                                  write_error.c_str()));
  close_when_acknowledged = true;
}

void DialogRenderer::draw_overwrite_popup() {
  if (overwrite_requested) ImGui::OpenPopup("Replace Preset File");
  if (!ImGui::BeginPopupModal("Replace Preset File", &overwrite_requested, ImGuiWindowFlags_AlwaysAutoResize)) return;
  const std::string file = fs::path(preset_file).filename().string();
  ImGui::Text("Save & Close would replace the library preset \"%s\".", file.c_str());
  ImGui::TextUnformatted("This project does not say which preset file it was made with: this is the file\n"
                         "now at its number in the library, and it may hold another preset.");
  ImGui::Separator();
  int pressed = ImGui::Button("Cancel", ImVec2(120, 0)) ? 1 : 0;
  remember_item("Replace Preset File/Cancel");
  ImGui::SameLine();
  if (ImGui::Button("Keep the File", ImVec2(120, 0))) pressed = 2;
  remember_item("Replace Preset File/Keep the File");
  ImGui::SameLine();
  if (ImGui::Button("Replace", ImVec2(120, 0))) pressed = 3;
  remember_item("Replace Preset File/Replace");
  if (pressed == 3) file_confirmed = true;
  if (pressed >= 2) close_saved(pressed == 3);
  if (pressed != 0) {
    overwrite_requested = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void DialogRenderer::save_as(const std::string& path) {
  const bool written = plugin.export_preset(path);
  // Selected by its exact path once listed: a part of a name can occur in other paths.
  if (written) settle(Origin::library(path));
  rescan_library();
  if (!written)
    show_notification(string_format("The preset could not be saved to the below location:\n%s", path.c_str()));
  // Written already: closing writes nothing more, and says what Save As wrote.
  else if (close_after_save_as) {
    close_saved(false);
    written_file = path;
  }
  close_after_save_as = false;
}

bool DialogRenderer::rename_preset(const std::string& name) {
  const int library = library_id();
  std::string renamed;
  if (library < 0) {
    rename_error = "The current preset is no library preset.";
    return false;
  }
  if (!PresetLoader::preset_rename(library, name, &renamed, &rename_error)) return false;
  // The list is sorted again: the editor follows the file under its new name and place.
  library_unreadable();
  settle(Origin::library(renamed));
  return true;
}

bool DialogRenderer::delete_preset() {
  const int library = library_id();
  if (library < 0 || !PresetLoader::preset_delete(library)) return false;
  library_unreadable();  // the file went; listing the folder after it may still fail
  // The model keeps the deleted preset's settings, which no entry of the menu holds now; the
  // effect gets them under built-in preset 0, so no other library entry is written as the current one.
  plugin.get_params().fetch<lmb::ParamInt>(Plugin::PARAM_MODE).value = 0;
  settle({std::string(), true, std::string(), true});
  return true;
}

void DialogRenderer::draw_popups() {
  const int library = library_id();
  if (save_as_requested) ImGui::OpenPopup("Save As");
  if (rename_requested) ImGui::OpenPopup("Rename Preset");
  if (delete_requested) ImGui::OpenPopup("Delete Preset");
  draw_overwrite_popup();

  // Cancel and OK, centred under a separator; returns 1 for Cancel, 2 for OK.
  auto buttons = [this](const std::string& popup) {
    ImGui::Separator();
    ImGui::SetCursorPosX(ImGui::GetWindowWidth() * 0.5f - 120.0f);
    int pressed = ImGui::Button("Cancel", ImVec2(120, 0)) ? 1 : 0;
    remember_item(popup + "/Cancel");
    ImGui::SameLine();
    if (ImGui::Button("OK", ImVec2(120, 0))) pressed = 2;
    remember_item(popup + "/OK");
    return pressed;
  };

  if (ImGui::BeginPopupModal("Save As", &save_as_requested, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::InputText("Preset name", save_as_name, sizeof save_as_name);
    remember_item("Save As/Preset name");
    if (!save_as_error.empty()) ImGui::TextUnformatted(save_as_error.c_str());
    const int pressed = buttons("Save As");
    bool close = pressed == 1;
    if (pressed == 2) {
      const std::string name = save_as_name;
      // The name becomes part of a path: it must name a file inside the presets folder.
      if (PresetLoader::is_valid_preset_name(name)) {
        const std::string path = (fs::path(PresetLoader::get_preset_dir()) / (name + ".lmb")).string();
        // A folder of that name is no preset to replace: the write fails and says so.
        boost::system::error_code ec;
        if (fs::exists(fs::symlink_status(path, ec)) && !fs::is_directory(path, ec)) {
          save_as_replace = path;
          ImGui::OpenPopup("Replace Preset");
        } else {
          save_as(path);
          close = true;
        }
      } else {
        save_as_error = bad_name_reason(name);
        log()->warn("PresetEditor: Save As refused the name \"{}\"", name);
      }
    }
    // Another preset of that name is only replaced when the user says so.
    if (ImGui::BeginPopupModal("Replace Preset", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      const std::string file = fs::path(save_as_replace).filename().string();
      ImGui::Text("The presets folder already holds \"%s\".", file.c_str());
      ImGui::TextUnformatted("Replace it with the current settings?");
      const int confirm = buttons("Replace Preset");
      if (confirm == 2) {
        save_as(save_as_replace);
        close = true;
      }
      if (confirm != 0) {
        save_as_replace.clear();
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
    if (close) {
      save_as_requested = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  if (!save_as_requested) {
    save_as_error.clear();
    save_as_replace.clear();
    close_after_save_as = false;
  }

  if (ImGui::BeginPopupModal("Rename Preset", &rename_requested, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::InputText("Preset name", rename_buffer, sizeof rename_buffer);
    remember_item("Rename Preset/Preset name");
    if (!rename_error.empty()) ImGui::TextUnformatted(rename_error.c_str());
    const int pressed = buttons("Rename Preset");
    // A refused name keeps the popup open, saying why.
    if (pressed == 1 || (pressed == 2 && rename_preset(rename_buffer))) {
      rename_requested = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  if (!rename_requested) rename_error.clear();

  if (ImGui::BeginPopupModal("Delete Preset", &delete_requested, ImGuiWindowFlags_AlwaysAutoResize)) {
    const std::string file = library >= 0 ? fs::path(preset_file).filename().string() : std::string();
    ImGui::Text("Delete \"%s\" from the presets folder?", file.c_str());
    const int pressed = buttons("Delete Preset");
    if (pressed == 2) delete_preset();
    if (pressed != 0) {
      delete_requested = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

void DialogRenderer::draw_queued_notifications() {
  if (!notification_pending) {
    // Closed by its title bar's button, which clears `notification_pending` itself.
    acknowledge_notification();
    notification_text.clear();
    item_rects.erase("Notification");
    return;
  }
  ImGui::SetNextWindowPos(ImVec2(200, 120), ImGuiCond_Appearing, ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(300, 400), ImGuiCond_FirstUseEver);
  ImGui::Begin("Lumaband | Notification", &notification_pending, 32 | 64);
  ImGui::BeginGroup();
  ImGui::Indent(20);
  ImGui::NewLine();
  ImGui::Text("%s", notification_text.c_str());
  ImGui::NewLine();
  if (ImGui::Button("OK", ImVec2(120, 0))) acknowledge_notification();
  remember_item("Notification/OK");
  ImGui::Unindent();
  ImGui::NewLine();
  ImGui::EndGroup();
  const ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
  item_rects["Notification"] = glm::vec4(wp.x, wp.y, wp.x + ws.x, wp.y + ws.y);
  ImGui::End();
}
