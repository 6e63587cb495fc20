# Writes a C++ source that carries every file under DIST inside the program, as
# ivbk::shell::embeddedPageFiles(). The bytes are pulled in by the assembler (.incbin),
# so the source stays small however large the page files are.
#   cmake -DDIST=<frontend/dist> -DOUTPUT=<file.cpp> -P embed_pages.cmake
if(NOT EXISTS "${DIST}/index.html")
  message(FATAL_ERROR "frontend/dist/index.html 不存在：请先运行 scripts/build 构建页面")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)

function(c_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(asm "")
set(decls "")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  if(rel MATCHES "[\n\r]")
    message(FATAL_ERROR "page file name with a line break: ${rel}")
  endif()
  c_string(abs "${DIST}/${rel}")
  # The assembler string sits inside a C++ string literal: escape twice.
  c_string(abs2 "${abs}")
  c_string(url "/${rel}")
  string(APPEND asm
    "asm(\".section .rodata.ivbk_pages,\\\"a\\\"\\n\"\n"
    "    \".balign 16\\n.globl ivbk_page_${i}\\nivbk_page_${i}:\\n\"\n"
    "    \".incbin \\\"${abs2}\\\"\\n\"\n"
    "    \".globl ivbk_page_${i}_end\\nivbk_page_${i}_end:\\n.byte 0\\n.previous\\n\");\n")
  string(APPEND decls "extern \"C\" const char ivbk_page_${i}[];\nextern \"C\" const char ivbk_page_${i}_end[];\n")
  string(APPEND table "      {\"${url}\", std::string_view(ivbk_page_${i}, static_cast<size_t>(ivbk_page_${i}_end - ivbk_page_${i}))},\n")
  math(EXPR i "${i} + 1")
endforeach()

set(source "// Generated from frontend/dist by cmake/embed_pages.cmake; do not edit.
#include <array>
#include <string_view>

#include \"shell/pages.h\"

${asm}
${decls}
namespace ivbk::shell {

std::span<const PageFile> embeddedPageFiles() {
  static const std::array<PageFile, ${i}> files{{
${table}  }};
  return files;
}

}  // namespace ivbk::shell
")
file(WRITE "${OUTPUT}.tmp" "${source}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
