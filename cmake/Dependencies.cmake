find_package(Threads REQUIRED)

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

find_path(UTF8PROC_INCLUDE_DIR utf8proc.h REQUIRED)
find_library(UTF8PROC_LIBRARY NAMES utf8proc REQUIRED)
add_library(quillet_utf8proc INTERFACE)
target_include_directories(quillet_utf8proc SYSTEM INTERFACE ${UTF8PROC_INCLUDE_DIR})
target_link_libraries(quillet_utf8proc INTERFACE ${UTF8PROC_LIBRARY})

find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp)
