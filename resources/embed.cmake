# Writes a C++ source that holds files as byte arrays, for the memory file system of a GUI
# program. Run as: cmake -DOUT=<file.cpp> -DTABLE=<name> -DFILES=<a;b;...> -P embed.cmake
# The table lists { name, bytes, size } per file (the name is the file's own name) and ends
# with an entry whose name is null.
set(body "// Generated from resources/; do not edit.\n#include \"resources/embedded.h\"\n\nnamespace {\n")
set(rows "")
set(index 0)
foreach(f IN LISTS FILES)
  file(READ "${f}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n  " bytes "${bytes}")
  get_filename_component(name "${f}" NAME)
  string(APPEND body "const unsigned char kData${index}[] = {\n  ${bytes}\n};\n")
  string(APPEND rows "    {\"${name}\", kData${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst NorvoResource ${TABLE}[] = {\n${rows}    {nullptr, nullptr, 0},\n};\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
