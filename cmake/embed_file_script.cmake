file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <string_view>\n"
  "namespace varnelo {\n"
  "namespace {\nconstexpr char bytes[] = {${bytes} '\\0'};\n}  // namespace\n"
  "extern const std::string_view ${NAME};\n"
  "const std::string_view ${NAME}{bytes, sizeof(bytes) - 1};\n"
  "}  // namespace varnelo\n")
