# Warnings and common flags, carried by the interface target rk_build_flags that every
# component links.
add_library(rk_build_flags INTERFACE)
target_compile_options(rk_build_flags INTERFACE
  -Wall -Wextra -Wformat=2 -Wshadow -Wnon-virtual-dtor -Wcast-align -Wnull-dereference
  -Wdouble-promotion -Wimplicit-fallthrough
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Woverloaded-virtual>)
if(RK_WERROR)
  target_compile_options(rk_build_flags INTERFACE -Werror)
endif()
find_package(Threads REQUIRED)
target_link_libraries(rk_build_flags INTERFACE Threads::Threads)
