# The plug-in's layers, and the check that no file of Source/ includes a header of a layer above
# its own. Run by the build before the plug-in is compiled (see Source/CMakeLists.txt):
#   cmake -DSOURCE_DIR=<Source> -DSTAMP=<file written when the check passes> -P CheckSourceLayers.cmake
#
# Layers, bottom first; a file may include headers of its own layer and of every layer below it,
# and of no layer above it: there are no exceptions.
# Each layer is "name=regular expression on the path below Source/".
#  - Files: reading files and resolving rob://, robres:// and plain paths; every layer reads files.
#  - Core: the files directly in Source/ (robot state, control interfaces, streams, runners, motion
#    generators, the plug-in's settings) together with Model/, which they are built on and which
#    uses their value types and errors.
cmake_minimum_required(VERSION 3.16)
set(layers
  "Resources=^Resources/"
  "Files=^Files/"
  "Core=^([^/]+|Model/.+)$"
  "Controllers=^Controllers/"
  "Franka=^Franka/"
  "UniversalRobots=^UniversalRobots/"
  "MotionPlanning=^MotionPlanning/"
  "GUI=^GUI/"
  "IO=^IO/"
  "Calibration=^Calibration/"
  "Plugin=^Plugin/")

# layer_of(<path below Source/> <index variable> <name variable>): the first layer whose expression
# matches; -1 and "" for none.
function(layer_of path index_var name_var)
  set(index 0)
  foreach(layer IN LISTS layers)
    string(FIND "${layer}" "=" equals)
    string(SUBSTRING "${layer}" 0 ${equals} name)
    math(EXPR start "${equals} + 1")
    string(SUBSTRING "${layer}" ${start} -1 pattern)
    if(path MATCHES "${pattern}")
      set(${index_var} ${index} PARENT_SCOPE)
      set(${name_var} ${name} PARENT_SCOPE)
      return()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${index_var} -1 PARENT_SCOPE)
  set(${name_var} "" PARENT_SCOPE)
endfunction()

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<Source> [-DSTAMP=<file>] -P CheckSourceLayers.cmake")
endif()
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
list(SORT files)
set(problems "")
foreach(file IN LISTS files)
  layer_of("${file}" own own_name)
  if(own LESS 0)
    string(APPEND problems "\n  ${file} belongs to no layer")
    continue()
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*$" "\\1" header "${line}")
    # As the compiler finds it: beside the including file, then from Source/. Headers that are not
    # in Source/ (the host's, libraries', generated forms) are no concern of this check.
    if(dir AND EXISTS "${SOURCE_DIR}/${dir}/${header}")
      set(target "${dir}/${header}")
    elseif(EXISTS "${SOURCE_DIR}/${header}")
      set(target "${header}")
    else()
      continue()
    endif()
    layer_of("${target}" used used_name)
    if(used GREATER own)
      string(APPEND problems "\n  ${file} (${own_name}) includes ${target} (${used_name}), a layer above it")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "Includes against the plug-in's layers (cmake/CheckSourceLayers.cmake):${problems}")
endif()
if(STAMP)
  file(WRITE "${STAMP}" "")
endif()
