#pragma once
// TrueType fonts compiled into the library from the system's font packages.

namespace kova::gl {

// Text font of the UI: Liberation Sans Regular.
const unsigned char* LiberationSans_Regular_ttf_data();
unsigned int LiberationSans_Regular_ttf_size();

// Icon font: FontAwesome 4.7.0 (code points 0xF000 to 0xF496).
const unsigned char* fontawesome_webfont_data();
unsigned int fontawesome_webfont_size();

}  // namespace kova::gl
