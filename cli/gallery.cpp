/*
 * Builds a contact sheet in memory and writes it once at the end. The input is scaled a single
 * time, then each preset renders that same small picture through a session of its own, and the
 * result is copied into its cell of a float RGB sheet. Captions are drawn over the sheet before it
 * is reduced to 8 bits. Any failure throws before the output is written.
 */
#include "cli/gallery.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/image_codec.h"
#include "cli/pixel_convert.h"
#include "cli/session.h"
#include "model/presets.h"

namespace lmb::cli {

namespace {

constexpr int kColumns = 4;
constexpr int kCellWidth = 480;
constexpr int kCaption = 34;
// Separates the cells and also forms the margin around the sheet.
constexpr int kGap = 8;

const char* const kFonts[] = {
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

// Returns the first font in the list that can be opened, or an empty string when none can; the
// gallery is then made without captions.
std::string caption_font() {
  for (const char* f : kFonts)
    if (FILE* file = std::fopen(f, "rb")) {
      std::fclose(file);
      return f;
    }
  return {};
}

// The input scaled to the cell width, in the input's depth.
HostImage cell_source(const std::string& input, int& cell_height) {
  ScaledImage small;
  std::string error;
  // The codec derives the height from the picture's proportions and makes it at least 1, so
  // cell_height is known only after this call.
  if (!succeeded(image_codec().read_scaled(input, kCellWidth, small, error), error)) throw CliError{error};
  cell_height = small.height;

  // The file's own sample type decides the effect's path; the scaled picture itself is floats.
  const bool deep = !small.uint8_file;
  HostImage image;
  // Three channels, because the sheet has no alpha: the source's own is dropped and each pixel
  // below is set opaque.
  image.allocate(kCellWidth, cell_height, deep ? SampleFormat::UInt16 : SampleFormat::UInt8, 3);
  const int n = small.channels;
  for (int y = 0; y < cell_height; ++y) {
    for (int x = 0; x < kCellWidth; ++x) {
      const float* px = small.pixels.data() + (static_cast<size_t>(y) * kCellWidth + static_cast<size_t>(x)) * static_cast<size_t>(n);
      // With one or two channels the first is grey and is repeated; a second one would be alpha
      // and is ignored.
      const float r = px[0], g = n >= 3 ? px[1] : px[0], b = n >= 3 ? px[2] : px[0];
      if (deep) {
        *image.frame.pixel16(x, y) = PF_Pixel16{32768, u16_to_host(float_to_u16(r)), u16_to_host(float_to_u16(g)),
                                                u16_to_host(float_to_u16(b))};
      } else {
        *image.frame.pixel8(x, y) = PF_Pixel{255, float_to_u8(r), float_to_u8(g), float_to_u8(b)};
      }
    }
  }
  return image;
}

}  // namespace

void make_gallery(const std::string& input, const std::string& output, const EffectOptions& options) {
  int cell_height = 0;
  HostImage source = cell_source(input, cell_height);
  // Rounds up so that a partly filled last row still gets its space: 13 presets in 4 columns would
  // need (13 + 3) / 4 = 4 rows.
  const int rows = (PRESET_COUNT + kColumns - 1) / kColumns;
  // One leading gap, then a gap after each cell: 8 + 4 * (480 + 8) = 1960 pixels.
  const int width = kGap + kColumns * (kCellWidth + kGap);
  const int height = kGap + rows * (cell_height + kCaption + kGap);

  // The sheet is composed in floats, RGB; the captions are drawn onto it by the image module.
  std::vector<float> sheet(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  const float background[3] = {0.11f, 0.11f, 0.12f};
  for (size_t i = 0; i < sheet.size(); ++i) sheet[i] = background[i % 3];
  // Address of a pixel's three floats. The index is computed in size_t because a tall sheet could
  // exceed an int.
  auto at = [&](int x, int y) { return sheet.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3; };
  const std::string font = caption_font();

  for (int k = 0; k < PRESET_COUNT; ++k) {
    EffectOptions o = options;
    // Replaces whatever preset the caller's options carry, in a copy, so the other settings stay
    // the same for each cell.
    o.preset = std::to_string(k);
    Session session(o);
    session.refuse_unshowable_measure();
    HostImage mapped;
    session.render(source, mapped);
    // Cells fill row by row. With a cell height of 270, k = 5 is column 1, row 1, so x0 = 8 + 488
    // = 496 and y0 = 8 + 312 = 320.
    const int x0 = kGap + (k % kColumns) * (kCellWidth + kGap);
    const int y0 = kGap + (k / kColumns) * (cell_height + kCaption + kGap);
    for (int y = 0; y < cell_height; ++y) {
      for (int x = 0; x < kCellWidth; ++x) {
        float rgb[3];
        // The depth is read from the rendered picture, which decides whether pixel16 or pixel8 is
        // the right view of its memory.
        if (mapped.deep()) {
          const PF_Pixel16& p = *mapped.frame.pixel16(x, y);
          rgb[0] = u16_to_float(host_to_u16(p.red)), rgb[1] = u16_to_float(host_to_u16(p.green)),
          rgb[2] = u16_to_float(host_to_u16(p.blue));
        } else {
          const PF_Pixel& p = *mapped.frame.pixel8(x, y);
          rgb[0] = p.red / 255.0f, rgb[1] = p.green / 255.0f, rgb[2] = p.blue / 255.0f;
        }
        std::copy(rgb, rgb + 3, at(x0 + x, y0 + y));
      }
    }
    // The text starts 6 pixels in from the cell's left edge, at a height 10 pixels above the
    // bottom of the caption strip.
    if (!font.empty()) {
      const float white[3] = {0.92f, 0.92f, 0.92f};
      std::string error;
      if (!succeeded(image_codec().draw_text(sheet.data(), width, height, x0 + 6, y0 + cell_height + kCaption - 10,
                                             std::to_string(k) + "  " + preset_name[k], font, 20, white, error),
                     error))
        throw CliError{error};
    }
  }

  // The sheet is written with 8 bits per channel even when the cells were rendered deep.
  HostImage out;
  out.allocate(width, height, SampleFormat::UInt8, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float* rgb = at(x, y);
      *out.frame.pixel8(x, y) = PF_Pixel{255, float_to_u8(rgb[0]), float_to_u8(rgb[1]), float_to_u8(rgb[2])};
    }
  }
  std::string error;
  if (!write_image(output, out, error)) throw CliError{error};
}

}  // namespace lmb::cli
