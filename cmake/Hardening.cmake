# The release build is hardened as Debian builds the programs of its own
# packages: string and memory calls whose sizes the compiler knows are
# checked (FORTIFY_SOURCE), and the dynamic relocations are all resolved at
# start and then made read-only (full RELRO). Linux only: MinGW's checked
# calls need a library of their own, and a PE file has no such relocations.
if(NOT WIN32)
  add_compile_options("$<$<CONFIG:Release>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options("$<$<CONFIG:Release>:LINKER:-z,relro,-z,now>")
endif()
