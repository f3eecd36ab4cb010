# Writes a C++ source that holds the bytes of a file as an array.
#   cmake -DIN=file -DOUT=file.cpp -DNAME=function -P embed_bytes.cmake
# The source defines `std::span<const uint8_t> NAME()`.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR count "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" body "${body}")
file(WRITE ${OUT}.tmp "// Generated from ${IN}; do not edit.\n#include <cstdint>\n#include <span>\n\nnamespace {\nconst uint8_t kBytes[${count}] = {\n${body}\n};\n}  // namespace\n\nstd::span<const uint8_t> ${NAME}() { return {kBytes, sizeof kBytes}; }\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
