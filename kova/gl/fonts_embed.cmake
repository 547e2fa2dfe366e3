# Turns one binary file into a C++ source defining <SYMBOL>_data() and <SYMBOL>_size()
# in kova::gl. Run as: cmake -DINPUT=<file> -DOUTPUT=<cpp> -DSYMBOL=<name> -P fonts_embed.cmake
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "fonts_embed: font file ${INPUT} does not exist (install its Debian package)")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "fonts_embed: font file ${INPUT} is empty")
endif()
# 32 bytes per line keeps the generated file readable by editors and diff tools.
string(REPEAT "[0-9a-f]" 64 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${INPUT}; do not edit.\n"
  "#include \"kova/gl/fonts.h\"\n\n"
  "namespace kova::gl {\n"
  "namespace {\n"
  "alignas(16) const unsigned char k_${SYMBOL}[${size}] = {\n${bytes}\n};\n"
  "}  // namespace\n\n"
  "const unsigned char* ${SYMBOL}_data() { return k_${SYMBOL}; }\n"
  "unsigned int ${SYMBOL}_size() { return ${size}u; }\n\n"
  "}  // namespace kova::gl\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
