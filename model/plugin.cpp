#include "model/plugin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>

#include "model/fixed_point.h"

namespace lmb {

const char* const PLUGIN_VERSION = "3.76";

const std::string Plugin::PARAM_MODE = "mode";
const std::string Plugin::PARAM_TRANSP_STR = "transparency";
const std::string Plugin::PARAM_SCALE = "scale";
const std::string Plugin::PARAM_SHARP = "param_sharp";
const std::string Plugin::PARAM_SATURATION = "saturation";
const std::string Plugin::PARAM_RGB_STR = "param_rgb_";
const std::string Plugin::PARAM_POS_STR = "param_pos_";
const std::string Plugin::PARAM_ON_OFF_STR = "param_on_off_";
const std::string Plugin::PARAM_EXTRA_STR = "param_extra_";
const std::string Plugin::PARAM_GS_STR = "param_gs_";

namespace {

// Low 8 bits of trunc(v × 255). Values no int can hold (only a hand-edited preset can
// carry them) pack as 0 instead of overflowing the conversion.
uint32_t pack_byte(float v) {
  const float p = v * 255.0f;
  if (!(p > -2147483648.0f && p < 2147483648.0f)) return 0;
  return static_cast<uint32_t>(static_cast<int32_t>(p)) & 255u;
}

uint32_t pack(const Color& c) {
  return (pack_byte(c[0]) << 24) | (pack_byte(c[1]) << 16) | (pack_byte(c[2]) << 8) |
         pack_byte(c[3]);
}

// Bit for bit: a not-a-number then matches itself, and values that only compare equal
// (0 and -0) never stand in for each other.
bool same_points(const std::vector<Point>& a, const std::vector<Point>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i].pos, &b[i].pos, sizeof(float)) != 0 ||
        std::memcmp(a[i].color, b[i].color, sizeof a[i].color) != 0 || a[i].extra != b[i].extra || a[i].gs != b[i].gs)
      return false;
  }
  return true;
}

// The last few colour tables filled, by the points and style they came from, for every model
// of the process: each new model fills the same table first, and most parameter changes
// leave the ranges as they were.
class RecentTables {
 public:
  // Copies the table made from `points` and `style` into `table`; false when none is kept.
  bool take(const std::vector<Point>& points, int style, uint32_t* table) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
      if (it->style != style || !same_points(it->points, points)) continue;
      std::copy(it->table.begin(), it->table.end(), table);
      if (it != m_kept.begin()) m_kept.splice(m_kept.begin(), m_kept, it);
      return true;
    }
    return false;
  }

  void keep(const std::vector<Point>& points, int style, const uint32_t* table) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_kept.size() >= kKept) m_kept.pop_back();
    Kept& k = m_kept.emplace_front();
    k.points = points;
    k.style = style;
    std::copy(table, table + Plugin::TABLE_SIZE, k.table.begin());
  }

 private:
  static constexpr std::size_t kKept = 8;
  struct Kept {
    std::vector<Point> points;
    int style = 0;
    std::array<uint32_t, Plugin::TABLE_SIZE> table;
  };
  std::mutex m_mutex;
  std::list<Kept> m_kept;
};

RecentTables& recent_tables() {
  static RecentTables tables;
  return tables;
}

// Row i of the built-in table read as one flat run of rows; rows past its end are zero.
const float* flat_row(int i) {
  static const float zero_row[PRESET_ROW_SIZE] = {};
  if (i < 0 || i >= PRESET_COUNT * RANGE_SLOTS) return zero_row;
  return preset_arr[i / RANGE_SLOTS][i % RANGE_SLOTS];
}

}  // namespace

Plugin::Plugin(int count) {
  init(count);
  table = new uint32_t[TABLE_SIZE]();
  overlay = std::make_unique<Overlay[]>(TABLE_SIZE + 1);
  ranges.create(count);
  rebuild(count);
}

Plugin::~Plugin() { delete[] table; }

void Plugin::init(int count) {
  params.clear();
  drop_held_positions();
  params.define<ParamInt>(PARAM_MODE).value = 0;
  auto& transp = params.define<ParamFloatSlider>(PARAM_TRANSP_STR);
  transp.min = 0.0f;
  transp.max = 1.0f;
  transp.value = 0.8f;
  params.define<ParamInt>(PARAM_SCALE).value = 1;
  params.define<ParamInt>(PARAM_SHARP).value = 0;
  params.define<ParamInt>(PARAM_SATURATION).value = 0;

  for (int i = 0; i < count; ++i) {
    const float* row = flat_row(i);
    auto& rgb = params.define<ParamRGBAFloat>(Params::combine(PARAM_RGB_STR, i));
    rgb.r = row[ROW_RED];
    rgb.g = row[ROW_GREEN];
    rgb.b = row[ROW_BLUE];
    rgb.a = 0.8f;
    auto& pos = params.define<ParamFloatSlider>(Params::combine(PARAM_POS_STR, i));
    pos.min = 0.0f;
    pos.max = 1.0f;
    pos.value = row[ROW_POS];
    params.define<ParamFloat>(Params::combine(PARAM_ON_OFF_STR, i)).value = row[ROW_ON_OFF];
    params.define<ParamBool>(Params::combine(PARAM_EXTRA_STR, i)).value = row[ROW_EXTRA] != 0.0f;
    params.define<ParamBool>(Params::combine(PARAM_GS_STR, i)).value = row[ROW_GS] != 0.0f;
  }
}

template <class T>
T& Plugin::slot_param(int i, T* SlotRefs::*member, const std::string& prefix) {
  // Slots past any model's count are looked up each time rather than held.
  constexpr int kHeldSlots = 64;
  if (i < 0 || i >= kHeldSlots) return params.fetch<T>(Params::combine(prefix, i));
  if (m_slot_refs_stamp != params.stamp()) {
    m_slot_refs.clear();
    m_slot_refs_stamp = params.stamp();
  }
  if (static_cast<std::size_t>(i) >= m_slot_refs.size()) m_slot_refs.resize(static_cast<std::size_t>(i) + 1);
  T*& ref = m_slot_refs[static_cast<std::size_t>(i)].*member;
  if (!ref) ref = &params.fetch<T>(Params::combine(prefix, i));
  return *ref;
}

ParamFloatSlider& Plugin::param_pos(int i) { return slot_param(i, &SlotRefs::pos, PARAM_POS_STR); }
ParamRGBAFloat& Plugin::param_rgb(int i) { return slot_param(i, &SlotRefs::rgb, PARAM_RGB_STR); }
ParamFloat& Plugin::param_on_off(int i) { return slot_param(i, &SlotRefs::on_off, PARAM_ON_OFF_STR); }
ParamBool& Plugin::param_extra(int i) { return slot_param(i, &SlotRefs::extra, PARAM_EXTRA_STR); }
ParamBool& Plugin::param_gs(int i) { return slot_param(i, &SlotRefs::gs, PARAM_GS_STR); }

int Plugin::get_range_size() const { return ranges.size(); }

void Plugin::rebuild(int count) {
  int n = ranges.size();
  if (count > 0 && count != n) n = count;

  // Read every slot before touching the ranges, so a failed lookup leaves the model whole.
  std::vector<Point> points(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    const int slot = n - 1 - i;
    const auto& rgb = param_rgb(slot);
    Point& p = points[static_cast<std::size_t>(i)];
    p.pos = param_pos(slot).value;
    p.color[0] = rgb.r;
    p.color[1] = rgb.g;
    p.color[2] = rgb.b;
    p.color[3] = rgb.a;
    p.extra = param_extra(slot).value;
    p.gs = param_gs(slot).value;
  }
  const int style = params.fetch<ParamInt>(PARAM_SHARP).value;
  const float new_transparency = params.fetch<ParamFloatSlider>(PARAM_TRANSP_STR).value;
  const int new_scale = params.fetch<ParamInt>(PARAM_SCALE).value;
  const int new_saturation = params.fetch<ParamInt>(PARAM_SATURATION).value;

  ranges.points = std::move(points);
  fill_table(style);

  // The mapping takes the setting on its host step, whichever door it came in by.
  transparency = transparency_step(new_transparency);
  scale = new_scale;
  saturation = new_saturation;
  update_overlay();
}

void Plugin::fill_table(int style) {
  if (recent_tables().take(ranges.points, style, table)) return;
  RangeList::AscendingLookup lookup(ranges, style);
  for (int k = 0; k < TABLE_SIZE; ++k) {
    const float x = std::clamp(static_cast<float>(k) * (1.0f / kTableSizeF), 0.0f, 1.0f);
    const std::optional<Color> c = lookup.at(x);
    if (!c) {
      table[k] = 0x000000FFu;
      continue;
    }
    Color col = *c;
    // A negative alpha (hand-edited presets only) turns the colour into a tint of the
    // value's own grey, fully opaque.
    if (col[3] < 0.0f) {
      col[0] = (col[0] + x) / 2.0f;
      col[1] = (col[0] + x) / 2.0f;
      col[2] = (col[0] + x) / 2.0f;
      col[3] = 1.0f;
    }
    table[k] = pack(col);
  }

  recent_tables().keep(ranges.points, style, table);
}

void Plugin::switch_preset(unsigned char id) {
  if (id >= PRESET_COUNT) return;
  drop_held_positions();
  params.fetch<ParamInt>(PARAM_MODE).value = id;
  params.fetch<ParamInt>(PARAM_SHARP).value = preset_sharp[id];
  for (int i = 0; i < RANGE_SLOTS; ++i) {
    const float* row = preset_arr[id][i];
    auto& rgb = param_rgb(i);
    rgb.r = row[ROW_RED];
    rgb.g = row[ROW_GREEN];
    rgb.b = row[ROW_BLUE];
    rgb.a = row[ROW_ALPHA];
    param_pos(i).value = row[ROW_POS];
    param_on_off(i).value = row[ROW_ON_OFF];
    param_extra(i).value = row[ROW_EXTRA] != 0.0f;
    param_gs(i).value = row[ROW_GS] != 0.0f;
  }
  rebuild(RANGE_SLOTS);
}

void Plugin::copy_from(Plugin& other) {
  Params& src = other.get_params();
  params.fetch<ParamFloatSlider>(PARAM_TRANSP_STR).value =
      src.fetch<ParamFloatSlider>(PARAM_TRANSP_STR).value;
  for (const std::string* key : {&PARAM_SCALE, &PARAM_MODE, &PARAM_SATURATION, &PARAM_SHARP}) {
    params.fetch<ParamInt>(*key).value = src.fetch<ParamInt>(*key).value;
  }
  int last = 0;
  for (int i = 0; i < RANGE_SLOTS; ++i) {
    param_pos(i).value = other.param_pos(i).value;
    const auto& from = other.param_rgb(i);
    auto& to = param_rgb(i);
    to.r = from.r;
    to.g = from.g;
    to.b = from.b;
    to.a = from.a;
    param_extra(i).value = other.param_extra(i).value;
    param_gs(i).value = other.param_gs(i).value;
    param_on_off(i).value = other.param_on_off(i).value;
    if (param_on_off(i).value != 0.0f) last = i;
  }
  m_held_pos = other.m_held_pos;
  rebuild(last + 1);
}

void Plugin::drop_held_positions() { m_held_pos.fill(std::numeric_limits<float>::quiet_NaN()); }

void Plugin::set_range_count(int count) {
  if (count < 1 || count > RANGE_SLOTS) return;
  const auto lowest = size_t(count - 1);
  // A slot that is the lowest again keeps what it held the first time.
  if (std::isnan(m_held_pos[lowest])) m_held_pos[lowest] = param_pos(int(lowest)).value;
  for (size_t i = 0; i < m_held_pos.size(); ++i) {
    if (i == lowest || std::isnan(m_held_pos[i])) continue;
    param_pos(int(i)).value = m_held_pos[i];
    m_held_pos[i] = std::numeric_limits<float>::quiet_NaN();
  }
  for (int i = 0; i < RANGE_SLOTS; ++i) param_on_off(i).value = i < count ? 1.0f : 0.0f;
  param_pos(count - 1).value = 0.0f;
  // Slots coming back keep their last positions, which edits above them may have passed.
  for (int i = 1; i < count; ++i) param_pos(i).value = std::min(param_pos(i).value, param_pos(i - 1).value);
  rebuild(count);
}

}  // namespace lmb
