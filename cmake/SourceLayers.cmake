# The plug-in's layers, bottom first: the one place they are written. Source/CMakeLists.txt makes
# a target of each, and CheckSourceLayers.cmake checks the includes against them.
#
# A file of Source/ may include headers of its own layer and of every layer below it, and of no
# layer above it: there are no exceptions. A lower layer that needs something of a higher one
# declares an interface that the higher one implements.
# Each layer is "name=regular expression on the path below Source/"; a file is in the first layer
# whose expression matches, so a new file in a folder joins that folder's layer.
#  - Files: reading files and resolving rob://, robres:// and plain paths; every layer reads files.
#  - Core: the files directly in Source/ (robot state, control interfaces, streams, runners, motion
#    generators, the plug-in's settings) together with Model/. One layer, not two: the core is
#    built on the model, and the model uses the core's value types and errors.
set(source_layers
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

# source_layer_of(<path below Source/> <index variable> <name variable>): the first layer whose
# expression matches; -1 and "" for none.
function(source_layer_of path index_var name_var)
  set(index 0)
  foreach(layer IN LISTS source_layers)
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
