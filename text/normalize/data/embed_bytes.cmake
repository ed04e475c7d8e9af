# Writes a C++ source that defines one aligned byte array with the contents of a file.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cc> -DSYMBOL=<qualified name> -P embed_bytes.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
       "\\1\n" bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${SYMBOL}")
set(namespace ${CMAKE_MATCH_1})
set(name ${CMAKE_MATCH_2})
file(WRITE ${OUTPUT}
     "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n\nnamespace ${namespace} {\n\n"
     "extern const unsigned char ${name}[];\nextern const size_t ${name}_size;\n\n"
     "alignas(16) const unsigned char ${name}[] = {\n${bytes}\n};\n"
     "const size_t ${name}_size = ${size};\n\n}  // namespace ${namespace}\n")
