#include "obs/ocio_hlsl_rewrite.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <stdexcept>

#include <fmt/format.h>

namespace lmb {

// OpenColorIO's HLSL goes into the effect with its math as OCIO wrote it; only what OBS's
// effect parser and its OpenGL translation do not read is rewritten:
// - resources: Texture1D/2D/3D and SamplerState become OBS's `uniform texture2d/texture3d` and
//   `sampler_state`. OBS has no 1D textures: a 1D LUT is a one-row 2D texture, read along the
//   row's centre.
// - global `const T name[N] = {...}` arrays (the ACES tone curves): the parser takes no
//   initialiser list and the OpenGL writer drops a uniform's array size, so each array becomes
//   a function filling a local array with the same literals, and `name[i]` becomes `name(i)`.
// - `mul(v, float4x4(...))`, HLSL's row vector times a matrix written row by row: OBS's OpenGL
//   translation keeps the literal's order for GLSL's column-major mat4, which transposes it
//   (gamut matrices then shift greys). It is written out as four dot products with the
//   matrix's columns, which every backend reads alike.
// - `atan2`: OpenColorIO writes HLSL's operands in the order x, y (its GLSL has atan(y, x)),
//   while OBS reads atan2 as y, x, as HLSL documents it; the operands are swapped back (the
//   ACES red modifier's hue: greys are not touched by it, saturated colours are).

namespace {

bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// `text` with each `start ...close` (`start` ending in the opening bracket, nested brackets
// allowed) replaced by `rewrite(what lies between)`. Throws std::runtime_error when unbalanced.
template <class Rewrite>
std::string rewrite_each(const std::string& text, const std::string& start, char close, Rewrite rewrite) {
  const char open = start.back();
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
    if (at > 0 && identifier_char(text[at - 1])) continue;  // the end of a longer name
    size_t end = at + start.size();
    for (int depth = 1; depth > 0; ++end) {
      if (end == text.size()) throw std::runtime_error("no closing bracket after " + start);
      depth += text[end] == open ? 1 : text[end] == close ? -1 : 0;
    }
    out += text.substr(from, at - from) + rewrite(text.substr(at + start.size(), end - 1 - at - start.size()));
    from = end;
    at = end - 1;
  }
  return out + text.substr(from);
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

ObsView obs_view(const colour::GpuTransform& gpu) {
  static const std::regex texture(R"(\s*Texture([123])D\s+(\w+)\s*;\s*)");
  static const std::regex sampler(R"(\s*SamplerState\s+(\w+)\s*;\s*)");
  static const std::regex array(R"(\s*const\s+(int|float)\s+(\w+)\s*\[\s*(\d+)\s*\]\s*=\s*\{([^}]*)\}\s*;\s*)");
  std::vector<std::string> rows, arrays;
  std::string text;
  size_t from = 0;
  while (from < gpu.text.size()) {
    const size_t end = std::min(gpu.text.find('\n', from), gpu.text.size());
    std::string line = gpu.text.substr(from, end - from);
    from = end + 1;
    std::smatch m;
    if (std::regex_match(line, m, texture)) {
      if (m[1] == "1") rows.push_back(m[2]);
      line = fmt::format("uniform texture{}d {};", m[1] == "3" ? 3 : 2, m[2].str());
    } else if (std::regex_match(line, m, sampler)) {
      const auto t = std::find_if(gpu.textures.begin(), gpu.textures.end(),
                                  [&](const colour::GpuTexture& t) { return t.sampler == m[1]; });
      const bool linear = t == gpu.textures.end() || t->linear;
      line = fmt::format("sampler_state {} {{ Filter = {}; AddressU = Clamp; AddressV = Clamp; AddressW = Clamp; }};",
                         m[1].str(), linear ? "Linear" : "Point");
    } else if (std::regex_match(line, m, array)) {
      // The matches point into `line`, which is rewritten below.
      const std::string type = m[1], name = m[2], size = m[3], values = m[4].str() + ",";
      arrays.push_back(name);
      line = fmt::format("{} {}(int i)\n{{\n  {} v[{}];\n", type, name, type, size);
      int count = 0;
      for (size_t at = 0, comma; (comma = values.find(',', at)) != std::string::npos; at = comma + 1)
        line += fmt::format("  v[{}] = {};\n", count++, trimmed(values.substr(at, comma - at)));
      if (count != std::stoi(size)) throw std::runtime_error("the array " + name + " holds the wrong count");
      line += "  return v[i];\n}";
    }
    text += line + "\n";
  }
  for (const auto& name : arrays)
    text = rewrite_each(text, name + "[", ']', [&](const std::string& index) { return name + "(" + index + ")"; });
  text = rewrite_each(text, "mul(", ')', [](const std::string& args) {
    const std::string literal = "float4x4(";
    const size_t comma = args.find(',');
    const size_t at = args.find(literal, comma);
    if (comma == std::string::npos || at == std::string::npos || args.find('(') < comma ||
        trimmed(args.substr(comma + 1, at - comma - 1)) != "" || args.back() != ')')
      return "mul(" + args + ")";
    const std::string vector = trimmed(args.substr(0, comma));
    std::vector<std::string> m;
    const std::string values = args.substr(at + literal.size(), args.size() - 1 - at - literal.size()) + ",";
    for (size_t from = 0, next; (next = values.find(',', from)) != std::string::npos; from = next + 1)
      m.push_back(trimmed(values.substr(from, next - from)));
    if (m.size() != 16) throw std::runtime_error("a float4x4 literal without 16 values");
    std::string out = "float4(";
    for (int c = 0; c < 4; ++c)
      out += fmt::format("{}dot({}, float4({}, {}, {}, {}))", c ? ", " : "", vector, m[c], m[4 + c], m[8 + c], m[12 + c]);
    return out + ")";
  });
  text = rewrite_each(text, "atan2(", ')', [](const std::string& args) {
    int depth = 0;
    for (size_t i = 0; i < args.size(); ++i) {
      depth += args[i] == '(' ? 1 : args[i] == ')' ? -1 : 0;
      if (args[i] == ',' && depth == 0)
        return "atan2(" + trimmed(args.substr(i + 1)) + ", " + trimmed(args.substr(0, i)) + ")";
    }
    throw std::runtime_error("atan2 without two operands");
  });
  for (const auto& name : rows)
    text = rewrite_each(text, name + ".Sample(", ')', [&](const std::string& args) {
      const size_t comma = args.find(',');
      if (comma == std::string::npos) throw std::runtime_error(name + " is sampled without a sampler");
      return fmt::format("{}.Sample({}, float2({}, 0.5))", name, args.substr(0, comma), trimmed(args.substr(comma + 1)));
    });

  ObsView view{std::move(text), {}};
  // The texture a sampler belongs to is the one the text samples through it.
  for (const auto& t : gpu.textures) {
    const size_t at = view.text.find(".Sample(" + t.sampler + ",");
    size_t begin = at;
    while (begin != std::string::npos && begin > 0 && identifier_char(view.text[begin - 1])) --begin;
    if (at == std::string::npos || begin == at) throw std::runtime_error("no texture is sampled with " + t.sampler);
    view.textures.push_back({view.text.substr(begin, at - begin), t});
  }
  return view;
}

}  // namespace lmb
