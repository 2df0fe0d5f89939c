# One static library per source folder, each naming the libraries it may use.
#
# A folder's headers are reachable only through its own library: each library
# sees, as include root, a folder of its own in the build tree holding a link
# to its source folder and nothing else, and it passes that root on to the
# libraries that link it. The source tree itself is on no include path, so an
# include of a folder whose library is not among those linked does not
# compile: a layer cannot reach up by accident.

# Sources are picked up by folder so that a new file needs no edit here. A file
# ending in _posix.cpp or _windows.cpp belongs to that host only.
function(quillet_sources out)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND all ${found})
  endforeach()
  if(WIN32)
    list(FILTER all EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER all EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# quillet_layer(<library> <folder below src/> [USES <library>...] [EXCLUDE <regex>])
# USES are linked publicly: a library's headers may show the types of the
# libraries it uses.
function(quillet_layer name folder)
  cmake_parse_arguments(L "" "EXCLUDE" "USES" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()

  quillet_sources(sources src/${folder})
  if(L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${L_EXCLUDE}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${L_USES} quillet_warnings)
  set_property(GLOBAL APPEND PROPERTY QUILLET_LAYERS ${name})
endfunction()
