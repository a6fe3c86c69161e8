# Writes the page's files (src/server/page/) into a C++ source as byte
# arrays, so that the library serves them with nothing to install or fetch.
#   cmake -DOUT=file.cpp -DPAGE_DIR=dir -DNAMES=a,b -P embed_page.cmake
string(REPLACE "," ";" NAMES "${NAMES}")
set(body "")
set(table "")
set(index 0)
foreach(name IN LISTS NAMES)
  file(READ "${PAGE_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A NUL after the last byte keeps an empty file's array valid.
  string(APPEND body "const unsigned char file_${index}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"/${name}\", file_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT}.tmp"
  "// Generated from src/server/page/ by cmake/embed_page.cmake; edit those files.\n"
  "#include \"server/page.h\"\n\nnamespace {\n${body}}  // namespace\n\n"
  "const PageFile PAGE_FILES[] = {\n${table}};\n"
  "const int PAGE_FILE_COUNT = ${index};\n")
# Unchanged bytes keep their time stamp, so nothing rebuilds for nothing.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
