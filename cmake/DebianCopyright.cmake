# quillet_debian_copyright(<LICENSE file> <output>): the Debian copyright file,
# in the machine-readable format, made from the licence file: its copyright
# line, and its text, which Debian names "Expat" (the MIT licence).
function(quillet_debian_copyright licence output contact)
  file(STRINGS ${licence} lines)
  set(holder "")
  set(text "")
  set(started FALSE)
  foreach(line IN LISTS lines)
    if(NOT holder AND line MATCHES "^Copyright \\(c\\) (.+)$")
      set(holder "${CMAKE_MATCH_1}")
      continue()
    endif()
    if(NOT holder)
      continue()
    endif()
    if(line STREQUAL "")
      # Paragraphs: a blank line of the text is " ." in the field; the blank
      # lines right after the copyright line are not part of it.
      if(started)
        string(APPEND text " .\n")
      endif()
    else()
      set(started TRUE)
      string(APPEND text " ${line}\n")
    endif()
  endforeach()
  if(NOT holder)
    message(FATAL_ERROR "${licence} has no 'Copyright (c) ...' line")
  endif()
  file(WRITE ${output}
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: Quillet\n"
    "Upstream-Contact: ${contact}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    "\n"
    "License: Expat\n"
    "${text}")
endfunction()
