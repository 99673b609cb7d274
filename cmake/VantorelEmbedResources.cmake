# vantorel_embed_resources(<target> NAME <id> SOURCE_DIR <dir>)
#
# Compiles every file below <dir> into <target>'s read-only data, each as one zstd frame
# that records its decompressed size and carries no checksum. The frames are pulled in by
# a generated assembler file (`.incbin`), so the build never writes the bytes out as C
# source. A generated header `<id>Entries.h` (on the target's private include path) lists
# the entries as `{entry path, first byte, one past the last byte}`, the entry path being
# the file's path below <dir> with forward slashes. Dot files (.gitkeep and the like) are
# not resources and are skipped.
#
# The file list is globbed with CONFIGURE_DEPENDS, so added or removed files re-run the
# configuration; changed files are recompressed and re-assembled by the build.

# Include this file from the folder that defines the target: the assembler is enabled here,
# at file scope, as CMake requires.
enable_language(ASM)
find_program(VANTOREL_ZSTD_PROGRAM zstd REQUIRED)
set(VANTOREL_EMBED_ZSTD_LEVEL 19 CACHE STRING "zstd level for the resources compiled into the plug-in")

# Text as a double-quoted literal that both the assembler and C++ read back unchanged.
function(_vantorel_embed_quote var text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${var} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Writes only when the text differs, so a re-configuration that changes nothing rebuilds nothing.
function(_vantorel_embed_write path text)
  set(staging "${path}.new")
  file(WRITE "${staging}" "${text}")
  configure_file("${staging}" "${path}" COPYONLY)
  file(REMOVE "${staging}")
endfunction()

function(vantorel_embed_resources target)
  cmake_parse_arguments(ARG "" "NAME;SOURCE_DIR" "" ${ARGN})

  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${ARG_SOURCE_DIR}/*")
  list(SORT files)

  set(asm "# Generated from the files below ${ARG_SOURCE_DIR}; do not edit.\n")
  string(APPEND asm "\t.section .rodata.${ARG_NAME},\"a\",@progbits\n")
  set(declarations "")
  set(rows "")
  set(frames "")
  set(count 0)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH entry "${ARG_SOURCE_DIR}" "${file}")
    get_filename_component(leaf "${entry}" NAME)
    if(leaf MATCHES "^\\.")
      continue()
    endif()

    set(frame "${out_dir}/${entry}.zst")
    get_filename_component(frame_dir "${frame}" DIRECTORY)
    add_custom_command(OUTPUT "${frame}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${frame_dir}"
      COMMAND ${VANTOREL_ZSTD_PROGRAM} -q -f -${VANTOREL_EMBED_ZSTD_LEVEL} --no-check "${file}" -o "${frame}"
      DEPENDS "${file}"
      COMMENT "Compressing resource ${entry}"
      VERBATIM)
    list(APPEND frames "${frame}")

    set(symbol "vantorel_${ARG_NAME}_${count}")
    _vantorel_embed_quote(frame_literal "${frame}")
    _vantorel_embed_quote(entry_literal "${entry}")
    string(APPEND asm
      "\t.balign 16\n"
      "\t.globl ${symbol}_begin\n\t.hidden ${symbol}_begin\n${symbol}_begin:\n"
      "\t.incbin ${frame_literal}\n"
      "\t.globl ${symbol}_end\n\t.hidden ${symbol}_end\n${symbol}_end:\n")
    string(APPEND declarations
      "\t__attribute__((visibility(\"hidden\"))) extern const unsigned char ${symbol}_begin[];\n"
      "\t__attribute__((visibility(\"hidden\"))) extern const unsigned char ${symbol}_end[];\n")
    string(APPEND rows "\t\tEmbeddedEntry{${entry_literal}, ${symbol}_begin, ${symbol}_end},\n")
    math(EXPR count "${count} + 1")
  endforeach()
  # Keeps the linker from asking for an executable stack because of this object.
  string(APPEND asm "\t.section .note.GNU-stack,\"\",@progbits\n")

  set(header "// Generated from the files below ${ARG_SOURCE_DIR}; do not edit.\n#pragma once\n\n")
  string(APPEND header "#include \"Resources/EmbeddedEntry.h\"\n\n#include <array>\n\n")
  string(APPEND header "extern \"C\"\n{\n${declarations}}\n\n")
  string(APPEND header "namespace Vantorel::Robotics::Resources\n{\n")
  string(APPEND header "\tinline constexpr std::array<EmbeddedEntry, ${count}> k${ARG_NAME}Entries = {\n${rows}\t};\n}\n")

  set(asm_file "${out_dir}/${ARG_NAME}.S")
  _vantorel_embed_write("${asm_file}" "${asm}")
  _vantorel_embed_write("${out_dir}/${ARG_NAME}Entries.h" "${header}")

  # `.incbin` reads the frames behind the build system's back: name them so the object is
  # re-assembled when a frame changes.
  set_source_files_properties("${asm_file}" PROPERTIES OBJECT_DEPENDS "${frames}")
  target_sources(${target} PRIVATE "${asm_file}")
  target_include_directories(${target} PRIVATE "${out_dir}")
endfunction()
