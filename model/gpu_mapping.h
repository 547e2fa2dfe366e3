#pragma once
// The effect's pixel mapping on the GPU: one generator writes the measure-and-lookup shader
// text for each host language, and the CPU side hands over the textures it reads (the colour
// table, and the scale strip as an overlay drawn by the model itself).
#include <cstdint>
#include <string>
#include <vector>

namespace lmb {

class Plugin;

enum class ShaderLanguage {
  Glsl120,    // OpenGL 2.1, the editor's legacy profile
  Glsl330,    // OpenGL 3.2 core
  ObsEffect,  // OBS Studio's effect files (HLSL-like, translated by OBS)
};

// Names of the uniforms the mapping text declares, set by the caller.
struct MappingUniforms {
  static constexpr const char* table = "lmb_table";                // the colour table, 1 × kTableSize texels
  static constexpr const char* measure = "lmb_measure";            // int: 0 luminosity, 1 Saturation I, 2 II, 3 stops
  static constexpr const char* transparency = "lmb_transparency";  // float: the overlay opacity
};

// Uniform declarations and the functions `lmb_measure_of(rgb)` (the effect's measure) and
// `lmb_map(rgb)` (the source colour with the table colour laid over it), in `language`.
std::string mapping_text(ShaderLanguage language);

// The editor preview's program in GLSL (Glsl120 or Glsl330): attributes a_position,
// a_texcoord, a_color; uniforms u_projection, u_image, u_overlay (0 shows the image as it is)
// and the mapping's. Other languages give empty texts.
//
// `view` is the input encoding's transform as shader text in the same language, declaring
// `vec4 lmb_view(vec4)` (float4 for OBS; see VIEW_FUNCTION), or empty for the video signal:
// the picture is taken through it before it is measured and shown.
struct ShaderPair {
  std::string vertex;
  std::string fragment;
};
//
// `luminance` is, for an input with scene light, its transform to CIE XYZ as shader text
// declaring `vec4 lmb_scene(vec4)` (see LUMINANCE_FUNCTION), or empty: with it the stops
// measure reads the picture's scene luminance; without it that measure cannot be shown.
//
// `nits` is the input's transform to the nits measure as shader text declaring `vec4
// lmb_nits(vec4)` whose green is the measure (see NITS_FUNCTION), or empty: with it the nits
// measure is shown; without it that measure reads luminosity.
inline constexpr const char* VIEW_FUNCTION = "lmb_view";
inline constexpr const char* LUMINANCE_FUNCTION = "lmb_scene";
inline constexpr const char* NITS_FUNCTION = "lmb_nits";
//
// `hdr` is, for an HDR signal, the text of its three graphics functions (see the names below:
// the signal's light, a table colour's light as graphics, light back to the signal), or
// empty: with it the colours are laid over the signal as the command lays them.
inline constexpr const char* HDR_LIGHT_FUNCTION = "lmb_hdr_light";
inline constexpr const char* GRAPHICS_FUNCTION = "lmb_graphics";
inline constexpr const char* HDR_SIGNAL_FUNCTION = "lmb_hdr_signal";
inline constexpr const char* GRAPHICS_COLOUR_FUNCTION = "lmb_graphics_colour";
ShaderPair preview_shaders(ShaderLanguage language, const std::string& view = {}, const std::string& luminance = {},
                           const std::string& nits = {}, const std::string& hdr = {});

// OBS's filter effect: technique "Draw" maps `image` and then applies the scale overlay
// `lmb_scale` when the int `lmb_scale_on` is 1 (see scale_overlay).
std::string obs_effect_text(const std::string& view = {}, const std::string& luminance = {},
                            const std::string& nits = {}, const std::string& hdr = {});

// OBS's filter effect on the light of an HDR canvas (linear, Rec. 709 primaries): technique
// "Draw" reads the nits measure of `image`'s light, lays the table colour over it as OBS draws
// an SDR picture (at the SDR white level), and the scale overlay as obs_effect_text does. The
// light stays light, nothing clipped. `canvas` declares the five functions named below (see
// colour/canvas_light.h); the uniforms are the mapping's, `lmb_scale`, `lmb_scale_on` and these.
inline constexpr const char* CANVAS_XYZ_FUNCTION = "lmb_canvas_xyz";
inline constexpr const char* CANVAS_LIGHT_FUNCTION = "lmb_canvas_light";
inline constexpr const char* CANVAS_NITS_FUNCTION = "lmb_canvas_nits";
inline constexpr const char* CANVAS_GRAPHICS_FUNCTION = "lmb_canvas_graphics";
inline constexpr const char* CANVAS_CODE_FUNCTION = "lmb_canvas_code";
struct CanvasUniforms {
  static constexpr const char* nits_scale = "lmb_nits_scale";  // float: 100 cd/m² units in one canvas unit
  static constexpr const char* white = "lmb_white";            // float: the SDR white level in canvas units
};
std::string obs_canvas_effect_text(const std::string& canvas);

// The colour table as RGBA bytes, kTableSize texels, entry 0 first.
std::vector<uint8_t> table_texels(const Plugin& model);

// The scale strip, outline and labels the model draws into a `width` × `height` frame, as
// RGBA bytes with row 0 at the top: alpha 255 replaces the mapped pixel by the colour bytes,
// alpha 128 inverts it, alpha 0 leaves it. Empty when the frame gets no scale (scale off, a
// frame narrower than 720 pixels, a size of 0).
std::vector<uint8_t> scale_overlay(const Plugin& model, int width, int height);

}  // namespace lmb
