# Writes OUTPUT, a C++ source whose function FUNCTION returns the bytes of INPUT.
# Run as: cmake -DINPUT=... -DOUTPUT=... -DFUNCTION=... -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "embed_file: ${INPUT} is empty")
endif()
# Sixteen bytes to a line keeps the generated file readable in a diff or an editor.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <span>\n\n"
  "namespace {\n"
  "const unsigned char bytes[] = {\n${bytes}\n};\n"
  "}\n\n"
  "std::span<const unsigned char> ${FUNCTION}() { return bytes; }\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
