#pragma once
// The effect model: settings, ranges, colour table, pixel mapping, LUT export and the
// preset document form.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/mapping_constants.h"
#include "model/params.h"
#include "model/presets.h"
#include "model/range_list.h"

namespace json {
class JSON;
}

namespace lmb {

// Version written into exported preset documents.
extern const char* const PLUGIN_VERSION;

// Label bitmap of the on-image scale: SCALE_DATA_WIDTH × SCALE_DATA_HEIGHT bytes,
// row-major, row 0 at the top, 1 for ink and 0 for background. Drawn for a 1920 × 1080
// frame; built on first use.
constexpr int SCALE_DATA_WIDTH = 84;
constexpr int SCALE_DATA_HEIGHT = 1080;
const uint8_t* scale_data8();
// The same for the stops measure: labels −6 to +6 where the strip shows those stops, 0 marked.
const uint8_t* scale_stops_data8();
// The same for the nits measure: 0.1 to 4000 cd/m² where the strip shows them, 203 marked.
const uint8_t* scale_nits_data8();
// The labels of a measure's scale.
inline const uint8_t* scale_labels8(int saturation) {
  return saturation == kMeasureStops  ? scale_stops_data8()
         : saturation == kMeasureNits ? scale_nits_data8()
                                      : scale_data8();
}

inline float min3(float a, float b, float c) {
  float m = a < b ? a : b;
  return m < c ? m : c;
}
inline float max3(float a, float b, float c) {
  float m = a > b ? a : b;
  return m > c ? m : c;
}

class Plugin {
 public:
  static const std::string PARAM_MODE;        // "mode"
  static const std::string PARAM_TRANSP_STR;  // "transparency"
  static const std::string PARAM_SCALE;       // "scale"
  static const std::string PARAM_SHARP;       // "param_sharp"
  static const std::string PARAM_SATURATION;  // "saturation"
  static const std::string PARAM_RGB_STR;     // "param_rgb_" + slot
  static const std::string PARAM_POS_STR;     // "param_pos_" + slot
  static const std::string PARAM_ON_OFF_STR;  // "param_on_off_" + slot
  static const std::string PARAM_EXTRA_STR;   // "param_extra_" + slot
  static const std::string PARAM_GS_STR;      // "param_gs_" + slot

  static constexpr int TABLE_SIZE = kTableSize;

  explicit Plugin(int count);
  virtual ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // --- settings store ---
  Params& get_params() { return params; }
  const Params& get_params() const { return params; }
  // Empties the store and defines every key with its initial value.
  void init(int count);
  ParamFloatSlider& param_pos(int i);
  ParamRGBAFloat& param_rgb(int i);
  ParamFloat& param_on_off(int i);
  ParamBool& param_extra(int i);
  ParamBool& param_gs(int i);

  // --- ranges and colour table ---
  // Reloads the ranges from slots 0..count − 1 (0 keeps the current number of points),
  // refills the colour table and refreshes the cached settings.
  void rebuild(int count);
  int get_range_size() const;

  // --- presets ---
  // Loads built-in preset `id`; ids above 15 change nothing.
  void switch_preset(unsigned char id);
  // Takes over every setting of `other`, the positions held by set_range_count included, and rebuilds.
  void copy_from(Plugin& other);

  // --- range count ---
  // Puts the first `count` slots in use (1 to RANGE_SLOTS; others change nothing) and rebuilds.
  // The lowest range in use starts at 0; a slot that stops being the lowest gets back the
  // position it had before it became the lowest, so lowering and raising the count gives the
  // ranges back. Positions in use never rise from one slot to the next.
  void set_range_count(int count);

  // --- pixel mapping ---
  // Maps one pixel: src and dst are red, green, blue, alpha in 0..1; y counts from the
  // bottom row. Frames narrower than 720 get no scale when hide_scale_when_small is set.
  void render(int x, int y, int width, int height, const float* src, float* dst,
              bool hide_scale_when_small);
  // Brings the scale geometry cache up to date for a frame size. render() does this
  // itself, but a caller that maps a frame from several threads calls it first so the
  // parallel calls only read.
  void update_geometry(int width, int height);
  // Recomputes the per-entry overlay terms from `table` and `transparency`, and what the
  // pixel callbacks keep of `saturation`. rebuild() calls it; only code that writes
  // `table` or those copies directly needs to.
  void update_overlay();

  // --- LUT export; true when the file was written ---
  bool save_lut(const std::string& path, int size);
  bool save_lut_vlt(const std::string& path, int size);

  // --- preset document ---
  std::string export_string();
  // False (model unchanged) when the text is not a JSON object or holds a number that
  // does not fit its float. Values outside the range their control allows are clamped.
  // Each problem is logged and, when `messages` is given, added to it as one line.
  bool import_string(const std::string& text, std::vector<std::string>* messages = nullptr);
  // Writes the preset document to `path`; on failure `problem` gets "<path>: <cause>".
  bool export_preset(const std::string& path, std::string* problem = nullptr);
  bool import_preset(const std::string& path, std::vector<std::string>* messages = nullptr);

  // --- state; read by the pixel callbacks, the editor and the adapter ---
  Params params;
  RangeList ranges;
  // TABLE_SIZE packed entries: red bits 31..24, green 23..16, blue 15..8, alpha 7..0.
  // Entry k is the colour of measure value k/1024. Owned by the model.
  uint32_t* table = nullptr;

  // Scale geometry for the frame size last seen by render().
  int32_t cached_width = 0;
  int32_t cached_height = 0;
  // First column that shows the overlay only: the scale and its labels lie left of it.
  int32_t overlay_only_from = 0;
  // First column the 8-bit callback maps by luminosity with no further check: the one
  // above, or none while a saturation measure is chosen. Kept by update_geometry() and
  // update_overlay().
  int32_t luminosity_from = 0;
  float sx = 0.0f;
  float sy = 0.0f;
  float fx = 0.0f;
  float fy = 0.0f;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t strip_w = 0;
  int32_t strip_h = 0;
  bool small_frame = false;

  // Copies of "transparency", "scale" and "saturation" made by rebuild(); the transparency
  // on its 16.16 step (model/fixed_point.h), as every host holds it.
  float transparency = 0.8f;
  int32_t scale = 1;
  int32_t saturation = 0;
  const float inv255 = 1.0f / 255.0f;

  // Per table entry, the overlay terms of the pixel mapping: 1 − transparency × alpha,
  // the share of the source, and (c × transparency) × alpha for red, green and blue
  // (in the order of the host's pixels, alpha first). One entry more than the table, a
  // copy of the last, so that a measure of exactly 1 needs no clamp.
  struct alignas(16) Overlay {
    float keep;
    float add[3];
  };
  const Overlay* overlay_terms() const { return overlay.get(); }

 private:
  std::unique_ptr<Overlay[]> overlay;

  // Per slot, the position set_range_count moved to 0 when the slot became the lowest in use;
  // NaN when it holds none. Settings that arrive from elsewhere (a preset, a document) drop them.
  std::array<float, RANGE_SLOTS> m_held_pos;
  void drop_held_positions();

  // Fills `table` from `ranges` under transition style `style`.
  void fill_table(int style);

  // The range-slot settings, each found by its key once while `params` keeps its stamp:
  // rebuilds, records and exports read every slot, and a keyed lookup costs more than the
  // rest of their work.
  struct SlotRefs {
    ParamFloatSlider* pos = nullptr;
    ParamRGBAFloat* rgb = nullptr;
    ParamFloat* on_off = nullptr;
    ParamBool* extra = nullptr;
    ParamBool* gs = nullptr;
  };
  std::vector<SlotRefs> m_slot_refs;
  std::uint64_t m_slot_refs_stamp = 0;
  template <class T>
  T& slot_param(int i, T* SlotRefs::*member, const std::string& prefix);

  bool write_cube(const std::string& path, int size);
  bool write_vlt(const std::string& path, int size);
  // Loads the settings of a parsed preset document and rebuilds; `source` names it in
  // the log.
  bool apply_document(const json::JSON& doc, const std::string& source, std::vector<std::string>* messages);
};

}  // namespace lmb
