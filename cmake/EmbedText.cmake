# Script mode: embeds the file IN as the C++ string SYMBOL in the source OUT.
file(READ ${IN} content HEX)
string(LENGTH "${content}" hexlen)
math(EXPR bytes "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," content "${content}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <cstddef>\n"
  "extern const char ${SYMBOL}[];\nextern const std::size_t ${SYMBOL}Size;\n"
  "const char ${SYMBOL}[] = {${content} '\\0'};\n"
  "const std::size_t ${SYMBOL}Size = ${bytes};\n")
