# Removes what `cmake --install` put in place, and the folders it made for it
# that are empty then, from the record the install kept in the build folder
# (installed.txt: a line "file PATH" or "folder PATH" each). Run by the
# uninstall target: cmake --build <build> --target uninstall.
#
# The install's own manifest (install_manifest.txt) is not used: every
# install writes it, cpack's too, which leaves it naming the files of the
# packages it made, as though installed on this machine.
if(NOT EXISTS "${RECORD}")
  message(STATUS "Nothing to remove: ${RECORD} does not exist (nothing was installed from this build)")
  return()
endif()
file(STRINGS "${RECORD}" lines)
set(folders "")
foreach(line IN LISTS lines)
  if(line MATCHES "^file (.+)$")
    set(path "${CMAKE_MATCH_1}")
    if(EXISTS "${path}" OR IS_SYMLINK "${path}")
      message(STATUS "Removing ${path}")
      file(REMOVE "${path}")
    endif()
  elseif(line MATCHES "^folder (.+)$")
    list(APPEND folders "${CMAKE_MATCH_1}")
  endif()
endforeach()
# The deepest first, so that a folder's own folders are gone before it.
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}")
    # rmdir removes only an empty folder: one that now holds something of
    # someone else's stays.
    execute_process(COMMAND rmdir "${folder}" RESULT_VARIABLE kept OUTPUT_QUIET ERROR_QUIET)
    if(kept EQUAL 0)
      message(STATUS "Removing ${folder}/")
    endif()
  endif()
endforeach()
file(REMOVE "${RECORD}")
