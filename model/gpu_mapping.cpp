#include "model/gpu_mapping.h"

#include <algorithm>

#include <fmt/format.h>

#include "model/mapping_constants.h"
#include "model/plugin.h"
#include "model/presets.h"

namespace lmb {

namespace {

// Writes one shader in one language: the few words the languages spell differently come
// from here, so each function below is written once for all of them.
class ShaderText {
 public:
  explicit ShaderText(ShaderLanguage language) : m_language(language) {}

  bool obs() const { return m_language == ShaderLanguage::ObsEffect; }
  std::string vec2() const { return obs() ? "float2" : "vec2"; }
  std::string vec3() const { return obs() ? "float3" : "vec3"; }
  std::string vec4() const { return obs() ? "float4" : "vec4"; }

  // A texture uniform and, for OBS, the point sampler the lookups read it with.
  void declare_texture(const std::string& name) {
    if (obs()) line(fmt::format("uniform texture2d {};", name));
    else line(fmt::format("uniform sampler2D {};", name));
  }
  void declare_point_sampler() {
    if (obs()) line("sampler_state lmb_point { Filter = Point; AddressU = Clamp; AddressV = Clamp; };");
  }
  // The texel of `texture` at `coord`, read without filtering in OBS (its sampler) and in
  // GLSL as the texture's own filter says (the callers read texel centres only).
  std::string sample(const std::string& texture, const std::string& coord, const char* sampler = "lmb_point") const {
    if (obs()) return fmt::format("{}.Sample({}, {})", texture, sampler, coord);
    if (m_language == ShaderLanguage::Glsl330) return fmt::format("texture({}, {})", texture, coord);
    return fmt::format("texture2D({}, {})", texture, coord);
  }

  void line(const std::string& text) { m_text += text + "\n"; }
  const std::string& text() const { return m_text; }

 private:
  ShaderLanguage m_language;
  std::string m_text;
};

// A float constant as the shader reads it: the shortest text that is exactly the float, so
// that the GPU multiplies by the very weights the CPU does.
std::string constant(float value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Declares `t`, the table entry the CPU reads for measure `m` (trunc(m × size) clamped, at its
// texel's centre: no blend of two entries, whatever the texture's filter), and `k`, its opacity.
void write_table_entry(ShaderText& s) {
  using U = MappingUniforms;
  const std::string size = constant(float(kTableSize));
  s.line(fmt::format("  float entry = clamp(floor(m * {}), 0.0, {});", size, constant(float(kTableSize - 1))));
  s.line(fmt::format("  {} t = {};", s.vec4(),
                     s.sample(U::table, fmt::format("{}(0.5, (entry + 0.5) / {})", s.vec2(), size))));
  s.line(fmt::format("  float k = {} * t.a;", U::transparency));
}

void write_mapping(ShaderText& s) {
  using U = MappingUniforms;
  const std::string v3 = s.vec3();
  s.declare_texture(U::table);
  s.declare_point_sampler();
  s.line(fmt::format("uniform int {};", U::measure));
  s.line(fmt::format("uniform float {};", U::transparency));
  // The measures in the CPU mapping's order of operations, so that values on a band edge
  // fall on the same side of it.
  s.line(fmt::format("float lmb_measure_of({} c) {{", v3));
  s.line(fmt::format("  if ({0} == 1 || {0} == 2) {{", U::measure));
  s.line("    float mx = max(max(c.r, c.g), c.b);");
  s.line("    float mn = min(min(c.r, c.g), c.b);");
  s.line("    float d = mx - mn;");
  s.line("    if (d == 0.0) return 0.0;");
  s.line("    float l = 0.5 * (mx + mn);");
  s.line(fmt::format("    if ({} == 2) return d / (1.0 - abs((l + l) - 1.0));", U::measure));
  s.line("    return l > 0.5 ? d / (mx + mn) : d / ((2.0 - mx) - mn);");
  s.line("  }");
  s.line(fmt::format("  return ({} * c.g + {} * c.r) + {} * c.b;", constant(kLumaGreen), constant(kLumaRed),
                     constant(kLumaBlue)));
  s.line("}");
  // The stops of scene luminance y, in the CPU's order of operations.
  s.line(fmt::format("float lmb_stops_of(float y) {{ return y > 0.0 ? (log2(y / {}) + {}) / {} : 0.0; }}",
                     constant(kGreyCard), constant(kStopsBelow), constant(kStopsSpan)));
  s.line(fmt::format("{} lmb_map_measured({} c, float m) {{", v3, v3));
  write_table_entry(s);
  s.line("  return t.rgb * k + c * (1.0 - k);");
  s.line("}");
  s.line(fmt::format("{} lmb_map({} c) {{ return lmb_map_measured(c, lmb_measure_of(c)); }}", v3, v3));
}

// Over an HDR signal: `lmb_map_hdr(c, m)`, the table colour of measure m laid over signal c as
// graphics, mixed in the display's light and back in the signal, as the command does it.
void write_hdr_mapping(ShaderText& s) {
  const std::string v3 = s.vec3(), v4 = s.vec4();
  s.line(fmt::format("{} lmb_map_hdr({} c, float m) {{", v3, v3));
  write_table_entry(s);
  s.line(fmt::format("  {} g = {}({}(t.rgb, 1.0)).rgb;", v3, GRAPHICS_FUNCTION, v4));
  s.line(fmt::format("  {} l = {}({}(c, 1.0)).rgb;", v3, HDR_LIGHT_FUNCTION, v4));
  s.line(fmt::format("  return {}({}(g * k + l * (1.0 - k), 1.0)).rgb;", HDR_SIGNAL_FUNCTION, v4));
  s.line("}");
}

// The mapped colour of the picture's colour `source` (a vec3/float3 expression) in `s`'s
// language: through the view when there is one, with the stops measure through the luminance
// function when there is one, and with the nits measure through the nits function when there
// is one.
std::string mapped(const std::string& source, const std::string& v4, bool view, bool scene, bool nits = false,
                   bool hdr = false) {
  if (hdr) {
    const std::string own = fmt::format("lmb_measure_of({})", source);
    const std::string m =
        nits ? fmt::format("({} == {} ? {}({}({}, 1.0)).g : {})", MappingUniforms::measure, kMeasureNits,
                           NITS_FUNCTION, v4, source, own)
             : own;
    return fmt::format("lmb_map_hdr({}, {})", source, m);
  }
  const std::string seen = view ? fmt::format("{}({}({}, 1.0)).rgb", VIEW_FUNCTION, v4, source) : source;
  std::string out = fmt::format("lmb_map({})", seen);
  if (scene)
    out = fmt::format("({0} == {1} ? lmb_map_measured({2}, lmb_stops_of({3}({4}({5}, 1.0)).g)) : {6})",
                      MappingUniforms::measure, kMeasureStops, seen, LUMINANCE_FUNCTION, v4, source, out);
  if (nits)
    out = fmt::format("({0} == {1} ? lmb_map_measured({2}, {3}({4}({5}, 1.0)).g) : {6})", MappingUniforms::measure,
                      kMeasureNits, seen, NITS_FUNCTION, v4, source, out);
  return out;
}

// What OBS's filter effects declare: the picture, the scale overlay, the vertex data.
void write_obs_declarations(ShaderText& s) {
  s.line("uniform float4x4 ViewProj;");
  s.declare_texture("image");
  // A scene item drawn larger or smaller than the source blends the picture as OBS's own
  // drawing does; at the source's size every read lands on a texel's centre and is exact.
  s.line("sampler_state lmb_linear { Filter = Linear; AddressU = Clamp; AddressV = Clamp; };");
  s.declare_texture("lmb_scale");
  s.line("uniform int lmb_scale_on;");
  s.line("struct VertData {");
  s.line("  float4 pos : POSITION;");
  s.line("  float2 uv : TEXCOORD0;");
  s.line("};");
}

void write_obs_vertex_shader(ShaderText& s) {
  s.line("VertData VSDefault(VertData v_in) {");
  s.line("  VertData v_out;");
  s.line("  v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj);");
  s.line("  v_out.uv = v_in.uv;");
  s.line("  return v_out;");
  s.line("}");
}

void write_obs_technique(ShaderText& s) {
  s.line("technique Draw {");
  s.line("  pass {");
  s.line("    vertex_shader = VSDefault(v_in);");
  s.line("    pixel_shader = PSDraw(v_in);");
  s.line("  }");
  s.line("}");
}

}  // namespace

std::string mapping_text(ShaderLanguage language) {
  ShaderText s(language);
  write_mapping(s);
  return s.text();
}

ShaderPair preview_shaders(ShaderLanguage language, const std::string& view, const std::string& luminance,
                           const std::string& nits, const std::string& hdr) {
  if (language == ShaderLanguage::ObsEffect) return {};
  const bool core = language == ShaderLanguage::Glsl330;
  const std::string version = core ? "#version 330 core" : "#version 120";
  const std::string in_vertex = core ? "in" : "attribute", out_vertex = core ? "out" : "varying",
                    in_fragment = core ? "in" : "varying";
  ShaderText v(language);
  v.line(version);
  v.line(in_vertex + " vec2 a_position;");
  v.line(in_vertex + " vec2 a_texcoord;");
  v.line(in_vertex + " vec3 a_color;");
  v.line("uniform mat4 u_projection;");
  v.line(out_vertex + " vec2 v_texcoord;");
  v.line(out_vertex + " vec3 v_color;");
  v.line("void main() {");
  v.line("  v_texcoord = a_texcoord;");
  v.line("  v_color = a_color;");
  v.line("  gl_Position = u_projection * vec4(a_position, 0.0, 1.0);");
  v.line("}");

  ShaderText f(language);
  f.line(version);
  f.declare_texture("u_image");
  f.line("uniform int u_overlay;");
  f.line(in_fragment + " vec2 v_texcoord;");
  f.line(in_fragment + " vec3 v_color;");
  if (core) f.line("out vec4 fragment;");
  const std::string output = core ? "fragment" : "gl_FragColor";
  ShaderText mapping(language);
  write_mapping(mapping);
  if (!hdr.empty()) {
    mapping.line(hdr);
    write_hdr_mapping(mapping);
  }
  std::string fragment = f.text() + view + luminance + nits + mapping.text();
  ShaderText m(language);
  m.line("void main() {");
  m.line(fmt::format("  vec3 s = {}.rgb * v_color;", m.sample("u_image", "v_texcoord")));
  const std::string seen = view.empty() ? "s" : fmt::format("{}(vec4(s, 1.0)).rgb", VIEW_FUNCTION);
  m.line(fmt::format("  {} = vec4(u_overlay == 0 ? {} : {}, 1.0);", output, seen,
                     mapped("s", "vec4", !view.empty(), !luminance.empty(), !nits.empty(), !hdr.empty())));
  m.line("}");
  return {v.text(), fragment + m.text()};
}

std::string obs_effect_text(const std::string& view, const std::string& luminance, const std::string& nits,
                            const std::string& hdr) {
  ShaderText s(ShaderLanguage::ObsEffect);
  write_obs_declarations(s);
  write_mapping(s);
  s.line(view);
  s.line(luminance);
  s.line(nits);
  if (!hdr.empty()) {
    s.line(hdr);
    write_hdr_mapping(s);
  }
  write_obs_vertex_shader(s);
  // The overlay marks each scale pixel: alpha 1 takes its colour, alpha ½ inverts the
  // mapped pixel (the strip's frame and the labels), alpha 0 leaves it.
  s.line("float4 PSDraw(VertData v_in) : TARGET {");
  const std::string picture = s.sample("image", "v_in.uv", "lmb_linear");
  s.line(fmt::format("  float3 p = {}.rgb;", picture));
  s.line(fmt::format("  float3 c = {};",
                     mapped("p", "float4", !view.empty(), !luminance.empty(), !nits.empty(), !hdr.empty())));
  s.line("  if (lmb_scale_on == 1) {");
  s.line(fmt::format("    float4 o = {};", s.sample("lmb_scale", "v_in.uv")));
  if (hdr.empty()) {
    s.line("    if (o.a > 0.75) c = o.rgb;");
    s.line("    else if (o.a > 0.25) c = float3(1.0, 1.0, 1.0) - c;");
  } else {
    // Over an HDR signal the scale is graphics too: its colours as the table's are, its frame
    // and labels the inverse of the graphics colour of the light they cover.
    s.line(fmt::format("    if (o.a > 0.75) c = {}(float4({}(float4(o.rgb, 1.0)).rgb, 1.0)).rgb;", HDR_SIGNAL_FUNCTION,
                       GRAPHICS_FUNCTION));
    s.line("    else if (o.a > 0.25) {");
    s.line(fmt::format("      float3 g = {}(float4({}(float4(c, 1.0)).rgb, 1.0)).rgb;", GRAPHICS_COLOUR_FUNCTION,
                       HDR_LIGHT_FUNCTION));
    s.line(fmt::format("      c = {}(float4({}(float4(float3(1.0, 1.0, 1.0) - g, 1.0)).rgb, 1.0)).rgb;",
                       HDR_SIGNAL_FUNCTION, GRAPHICS_FUNCTION));
    s.line("    }");
  }
  s.line("  }");
  // The host's 8-bit pixels truncate each channel, as the effect's 8-bit callback does; the
  // 8-bit target rounds, so the step is taken here.
  s.line("  return float4(floor(c * 255.0) / 255.0, 1.0);");
  s.line("}");
  write_obs_technique(s);
  return s.text();
}

std::string obs_canvas_effect_text(const std::string& canvas) {
  ShaderText s(ShaderLanguage::ObsEffect);
  write_obs_declarations(s);
  s.line(fmt::format("uniform float {};", CanvasUniforms::nits_scale));
  s.line(fmt::format("uniform float {};", CanvasUniforms::white));
  write_mapping(s);
  s.line(canvas);
  // A video colour's light as the host draws an SDR picture, in CIE XYZ of the canvas's units.
  s.line("float3 lmb_canvas_graphics_light(float3 colour) {");
  s.line(fmt::format("  return {}(float4(colour, 1.0)).rgb * {};", CANVAS_GRAPHICS_FUNCTION, CanvasUniforms::white));
  s.line("}");
  write_obs_vertex_shader(s);
  // The picture stays light: the colours are mixed into it as graphics, and the scale's frame
  // and labels invert the colour the SDR white shows, as they do on an SDR picture.
  s.line("float4 PSDraw(VertData v_in) : TARGET {");
  s.line(fmt::format("  float3 p = {}.rgb;", s.sample("image", "v_in.uv", "lmb_linear")));
  s.line(fmt::format("  float3 x = {}(float4(p, 1.0)).rgb;", CANVAS_XYZ_FUNCTION));
  s.line(fmt::format("  float m = {}(float4(x * {}, 1.0)).g;", CANVAS_NITS_FUNCTION, CanvasUniforms::nits_scale));
  write_table_entry(s);
  s.line("  float3 c = lmb_canvas_graphics_light(t.rgb) * k + x * (1.0 - k);");
  s.line("  if (lmb_scale_on == 1) {");
  s.line(fmt::format("    float4 o = {};", s.sample("lmb_scale", "v_in.uv")));
  s.line("    if (o.a > 0.75) c = lmb_canvas_graphics_light(o.rgb);");
  s.line(fmt::format("    else if (o.a > 0.25) c = lmb_canvas_graphics_light(float3(1.0, 1.0, 1.0) - "
                     "saturate({}(float4(c / {}, 1.0)).rgb));",
                     CANVAS_CODE_FUNCTION, CanvasUniforms::white));
  s.line("  }");
  s.line(fmt::format("  return float4({}(float4(c, 1.0)).rgb, 1.0);", CANVAS_LIGHT_FUNCTION));
  s.line("}");
  write_obs_technique(s);
  return s.text();
}

std::vector<uint8_t> table_texels(const Plugin& model) {
  std::vector<uint8_t> texels(size_t(kTableSize) * 4);
  for (size_t k = 0; k < size_t(kTableSize); ++k) {
    const uint32_t e = model.table[k];
    texels[4 * k] = uint8_t(e >> 24);
    texels[4 * k + 1] = uint8_t(e >> 16);
    texels[4 * k + 2] = uint8_t(e >> 8);
    texels[4 * k + 3] = uint8_t(e);
  }
  return texels;
}

std::vector<uint8_t> scale_overlay(const Plugin& model, int width, int height) {
  if (width <= 0 || height <= 0 || model.scale != 1) return {};
  // A copy that lays no colour over the picture: then a black and a white pixel come out of
  // the model's own mapping as they went in, except where the scale draws. There the strip
  // gives both the same colour, and the frame and labels swap them.
  Plugin scratch(RANGE_SLOTS);
  scratch.copy_from(const_cast<Plugin&>(model));  // reads `model` only
  // The table as the model holds it, whatever rebuilt it.
  std::copy(model.table, model.table + kTableSize, scratch.table);
  scratch.scale = 1;
  scratch.transparency = 0.0f;
  scratch.update_overlay();
  scratch.update_geometry(width, height);
  if (scratch.small_frame) return {};
  std::vector<uint8_t> overlay(size_t(width) * size_t(height) * 4, 0);
  // Everything the scale draws lies left of the strip's right edge.
  const int right = std::min(width, scratch.left + scratch.strip_w + 2);
  const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f}, white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  for (int row = 0; row < height; ++row) {
    uint8_t* out = overlay.data() + size_t(row) * size_t(width) * 4;
    const int y = height - 1 - row;
    for (int x = 0; x < right; ++x) {
      float b[4], w[4];
      scratch.render(x, y, width, height, black, b, true);
      scratch.render(x, y, width, height, white, w, true);
      if (b[0] == w[0] && b[1] == w[1] && b[2] == w[2]) {
        // The bytes the host's 8-bit pixels get, as the pixel callback truncates them.
        for (int c = 0; c < 3; ++c) out[4 * x + c] = uint8_t(b[c] * 255.0f);
        out[4 * x + 3] = 255;
      } else if (b[0] == 1.0f && w[0] == 0.0f) {
        out[4 * x + 3] = 128;
      }
    }
  }
  return overlay;
}

}  // namespace lmb
