find_package(Threads REQUIRED)

if(CMAKE_CROSSCOMPILING AND WIN32)
  # The cross compiler must not see the host's /usr/include, yet the header-only
  # libraries there are wanted: each is let in through a folder of its own that
  # holds nothing but a link to it.
  set(QUILLET_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
  foreach(lib boost nlohmann)
    if(EXISTS /usr/include/${lib} AND NOT EXISTS ${QUILLET_HOST_HEADERS}/${lib})
      file(MAKE_DIRECTORY ${QUILLET_HOST_HEADERS})
      file(CREATE_LINK /usr/include/${lib} ${QUILLET_HOST_HEADERS}/${lib} SYMBOLIC)
    endif()
  endforeach()
  set(BOOST_INCLUDE_DIR ${QUILLET_HOST_HEADERS} CACHE PATH "")
  if(EXISTS ${QUILLET_HOST_HEADERS}/nlohmann/json.hpp)
    set(NLOHMANN_JSON_INCLUDE_DIR ${QUILLET_HOST_HEADERS} CACHE PATH "")
  endif()
endif()

# Boost.Asio and Boost.Beast are header-only. Boost 1.74 in C++20 mode needs
# <utility> before its coroutine headers, so it is forced in for every user.
find_path(BOOST_INCLUDE_DIR boost/beast.hpp REQUIRED)
add_library(quillet_boost INTERFACE)
target_include_directories(quillet_boost SYSTEM INTERFACE ${BOOST_INCLUDE_DIR})
target_compile_options(quillet_boost INTERFACE -include utility)
target_compile_definitions(quillet_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
target_link_libraries(quillet_boost INTERFACE Threads::Threads)
if(WIN32)
  target_link_libraries(quillet_boost INTERFACE ws2_32 mswsock)
endif()

if(CMAKE_CROSSCOMPILING AND WIN32)
  # Debian has no MinGW build of utf8proc, so its own source package is
  # compiled here (scripts/build-windows.sh fetches it with apt-get source).
  set(QUILLET_UTF8PROC_SOURCE_DIR "" CACHE PATH "Unpacked utf8proc source for the Windows build")
  if(NOT EXISTS "${QUILLET_UTF8PROC_SOURCE_DIR}/utf8proc.c")
    message(FATAL_ERROR "The Windows build compiles utf8proc from source: set QUILLET_UTF8PROC_SOURCE_DIR "
                        "to the folder unpacked by 'apt-get source utf8proc' (scripts/build-windows.sh does it)")
  endif()
  enable_language(C)
  # utf8proc.c includes utf8proc_data.c itself, so that file is not built alone.
  add_library(utf8proc_static STATIC ${QUILLET_UTF8PROC_SOURCE_DIR}/utf8proc.c)
  target_compile_definitions(utf8proc_static PUBLIC UTF8PROC_STATIC)
  target_include_directories(utf8proc_static SYSTEM PUBLIC ${QUILLET_UTF8PROC_SOURCE_DIR})
  add_library(quillet_utf8proc INTERFACE)
  target_link_libraries(quillet_utf8proc INTERFACE utf8proc_static)
else()
  find_path(UTF8PROC_INCLUDE_DIR utf8proc.h REQUIRED)
  find_library(UTF8PROC_LIBRARY NAMES utf8proc REQUIRED)
  add_library(quillet_utf8proc INTERFACE)
  target_include_directories(quillet_utf8proc SYSTEM INTERFACE ${UTF8PROC_INCLUDE_DIR})
  target_link_libraries(quillet_utf8proc INTERFACE ${UTF8PROC_LIBRARY})
endif()

find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_path(QUILLET_URING_INCLUDE_DIR liburing.h)
  find_library(QUILLET_URING_LIBRARY NAMES uring)
  if(NOT QUILLET_URING_INCLUDE_DIR OR NOT QUILLET_URING_LIBRARY)
    message(STATUS "liburing not found: connections make a system call per read and write")
    unset(QUILLET_URING_LIBRARY CACHE)
  endif()
endif()
