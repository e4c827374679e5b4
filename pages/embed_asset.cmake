# Writes one page asset as a C++ string constant.
# Inputs: INPUT (the asset file), OUTPUT (the .cpp to write), SYMBOL (its name).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
set(body "")
set(offset 0)
while(offset LESS hex_length)
  string(SUBSTRING "${hex}" ${offset} 64 chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
  string(APPEND body "    \"${chunk}\"\n")
  math(EXPR offset "${offset} + 64")
endwhile()
if(byte_count EQUAL 0)
  set(body "    \"\"\n")
endif()
file(WRITE "${OUTPUT}"
"// Generated from a file under pages/; edit that file instead.\n"
"#include \"pages/page_assets.h\"\n\n"
"namespace lumovane::page_assets {\n\n"
"const std::string_view ${SYMBOL}(\n${body}    , ${byte_count});\n\n"
"}  // namespace lumovane::page_assets\n")
