#include "model/range_list.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lmb {

Point::Point(float pos_, const float* rgba) : pos(pos_) {
  std::copy(rgba, rgba + 4, color);
}

namespace {

float mid(float a, float b) { return a + (b - a) * 0.5f; }

Color grey(float x) { return {x, x, x, 1.0f}; }

Color flat_color(const Point& p, float x) {
  if (p.gs) return grey(x);
  return {p.color[0], p.color[1], p.color[2], p.color[3]};
}

Color to_color(const float* c) { return {c[0], c[1], c[2], c[3]}; }

// Cube root rounded to double. The C library's cbrt may be an ulp off (it gives
// 0.49999999999999994 for 0.125), which would keep the curve from reaching its ends
// exactly; one Newton step in extended precision fixes that.
double cube_root(double a) {
  const double r = std::cbrt(a);
  if (r == 0.0 || !std::isfinite(r)) return r;
  const long double lr = r;
  return static_cast<double>(lr - (lr * lr * lr - static_cast<long double>(a)) / (3.0L * lr * lr));
}

}  // namespace

float RangeList::mix_func(float t) {
  const float a = (t - 0.5f) * 0.25f;
  const double c = cube_root(static_cast<double>(a)) + 0.5;
  return static_cast<float>(std::clamp(c, 0.0, 1.0));
}

Color RangeList::getAtLocal(float t, const float* a, const float* b, bool linear) {
  const float u = linear ? t : mix_func(t);
  Color out;
  for (int c = 0; c < 4; ++c) out[c] = a[c] * (1.0f - u) + b[c] * u;
  return out;
}

std::optional<Color> RangeList::getAt(float x, int style) const {
  const int n = size();
  if (n == 0) return std::nullopt;
  const Point* p = points.data();
  const bool sharp = style == STYLE_SHARP;

  if (x < p[0].pos && (sharp || p[0].extra)) return flat_color(p[0], x);
  if (n == 1) return to_color(p[0].color);

  // Flat bands with hard edges win over any blending.
  for (int k = 1; k < n; ++k) {
    if (p[k - 1].pos <= x && x < p[k].pos && (sharp || p[k].extra)) return flat_color(p[k], x);
  }

  if (x < p[0].pos * 0.5f) return to_color(p[0].color);
  // Against 1.0 rather than the top point, so the last blend zone ends at mid(p[n-2], 1).
  if (x >= mid(p[n - 2].pos, 1.0f)) return to_color(p[n - 1].color);

  const bool linear = style == STYLE_GRADIENT;
  for (int k = 0; k + 1 < n; ++k) {
    const float lo = k == 0 ? p[0].pos * 0.5f : mid(p[k - 1].pos, p[k].pos);
    const float hi = mid(p[k].pos, p[k + 1].pos);
    if (lo <= x && x < hi) {
      const float t = (x - lo) / (hi - lo);
      return getAtLocal(t, p[k].color, p[k + 1].color, linear);
    }
  }

  if (x >= 1.0f) return to_color(p[n - 1].color);
  if (x < 0.0f) return to_color(p[0].color);
  return std::nullopt;
}

RangeList::AscendingLookup::AscendingLookup(const RangeList& list, int style) : m_list(list), m_style(style) {
  const int n = list.size();
  if (n < 2) return;
  const Point* p = list.points.data();
  // The same edges getAt computes, each once: zone k is [edge k, edge k + 1).
  m_edge.resize(static_cast<std::size_t>(n));
  m_edge[0] = p[0].pos * 0.5f;
  for (int k = 1; k < n; ++k) m_edge[static_cast<std::size_t>(k)] = mid(p[k - 1].pos, p[k].pos);
  // Written as !(a <= b) so that a not-a-number anywhere keeps the scan.
  for (int k = 1; k < n; ++k) {
    if (!(p[k - 1].pos <= p[k].pos) || !(m_edge[static_cast<std::size_t>(k - 1)] <= m_edge[static_cast<std::size_t>(k)]))
      return;
  }
  m_walk = true;
  m_last = -std::numeric_limits<float>::infinity();
}

std::optional<Color> RangeList::AscendingLookup::at(float x) {
  if (!m_walk || !(x >= m_last)) return m_list.getAt(x, m_style);
  m_last = x;
  // Ascending points make at most one flat band and one blend zone hold x, so "the first
  // that holds it" in getAt is the one the cursors stop at.
  const int n = m_list.size();
  const Point* p = m_list.points.data();
  const bool sharp = m_style == STYLE_SHARP;

  if (x < p[0].pos && (sharp || p[0].extra)) return flat_color(p[0], x);

  while (m_band < n && !(x < p[m_band].pos)) ++m_band;
  if (m_band < n && p[m_band - 1].pos <= x && (sharp || p[m_band].extra)) return flat_color(p[m_band], x);

  if (x < p[0].pos * 0.5f) return to_color(p[0].color);
  if (x >= mid(p[n - 2].pos, 1.0f)) return to_color(p[n - 1].color);

  while (m_zone < n - 1 && !(x < m_edge[static_cast<std::size_t>(m_zone + 1)])) ++m_zone;
  if (m_zone < n - 1) {
    const float lo = m_edge[static_cast<std::size_t>(m_zone)];
    const float hi = m_edge[static_cast<std::size_t>(m_zone + 1)];
    if (lo <= x) {
      const float t = (x - lo) / (hi - lo);
      return getAtLocal(t, p[m_zone].color, p[m_zone + 1].color, m_style == STYLE_GRADIENT);
    }
  }

  if (x >= 1.0f) return to_color(p[n - 1].color);
  if (x < 0.0f) return to_color(p[0].color);
  return std::nullopt;
}

void RangeList::create(int n) {
  points.assign(static_cast<std::size_t>(std::max(n, 0)), Point());
}

void RangeList::set(int index, float pos, float r, float g, float b, float a, bool extra, bool gs) {
  if (index < 0 || index >= size()) return;
  Point& p = points[static_cast<std::size_t>(index)];
  p.pos = pos;
  p.color[0] = r;
  p.color[1] = g;
  p.color[2] = b;
  p.color[3] = a;
  p.extra = extra;
  p.gs = gs;
}

}  // namespace lmb
