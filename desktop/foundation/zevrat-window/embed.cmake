# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed.cmake
# Writes a source that defines `zevrat::window::embedded::<SYMBOL>`, a
# std::string_view over the input's bytes, so the program carries the file.
# The output is replaced only when its content changes.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" bytes "${bytes}")
get_filename_component(input_name "${INPUT}" NAME)
set(text "// Generated from ${input_name} by embed.cmake. Do not edit.
#include <string_view>

namespace zevrat::window::embedded {

namespace {
    constexpr char bytes[] = {
${bytes}'\\0' };
}

extern std::string_view const ${SYMBOL};
std::string_view const ${SYMBOL}(bytes, ${size});

}
")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
