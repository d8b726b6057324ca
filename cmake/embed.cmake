# Turns one asset file into a C++ source holding its bytes as a std::string_view.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}
  "#include <string_view>\n"
  "namespace assets {\n"
  "static const char ${IDENT}_data[] = {${bytes} 0};\n"
  "extern const std::string_view ${IDENT}(${IDENT}_data, ${size});\n"
  "}\n")
