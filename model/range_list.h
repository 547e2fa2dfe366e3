#pragma once
// Range boundaries and the lookup that turns them into colours.
#include <array>
#include <optional>
#include <vector>

namespace lmb {

// Red, green, blue, alpha, nominally 0..1.
using Color = std::array<float, 4>;

// One range boundary: the upper edge of a range and the colour of the band below it.
struct Point {
  float pos = 0.0f;
  float color[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  bool extra = false;  // hard edges: the band is one flat colour
  bool gs = false;     // where the band is flat, show the grey of the value instead

  Point() = default;
  Point(float pos, const float* rgba);
  Point(const Point&) = default;
  Point& operator=(const Point&) = default;
};

// Transition styles ("param_sharp").
enum : int { STYLE_SMOOTH = 0, STYLE_SHARP = 1, STYLE_GRADIENT = 2 };

class RangeList {
 public:
  // Expects the points in ascending `pos` order.
  std::vector<Point> points;

  // Colour of measure value x under transition style `style`, or nothing where no rule
  // matches.
  std::optional<Color> getAt(float x, int style) const;

  // getAt for values asked in ascending order, as a colour table is filled: the same
  // results, bit for bit, but the points are walked once instead of scanned per value.
  // Points out of order (or not a number) fall back to getAt. Reads `list` while it lives.
  class AscendingLookup {
   public:
    AscendingLookup(const RangeList& list, int style);
    std::optional<Color> at(float x);

   private:
    const RangeList& m_list;
    int m_style;
    bool m_walk = false;       // the points and blend edges ascend: the cursors are valid
    std::vector<float> m_edge;  // blend zone k runs from m_edge[k] to m_edge[k + 1]
    int m_band = 1;             // first point above the last value asked
    int m_zone = 0;             // first blend zone whose upper edge lies above it
    float m_last = 0.0f;
  };

  // The Smooth easing curve: steep around 0.5, flat near 0 and 1.
  static float mix_func(float t);

  // a·(1 − u) + b·u with u = t when linear, else u = mix_func(t).
  static Color getAtLocal(float t, const float* a, const float* b, bool linear);

  void create(int n);
  // Overwrites point `index`; an index outside the list is ignored.
  void set(int index, float pos, float r, float g, float b, float a, bool extra, bool gs);

  int size() const { return static_cast<int>(points.size()); }
  const Point& operator[](int i) const { return points[static_cast<std::size_t>(i)]; }
};

}  // namespace lmb
