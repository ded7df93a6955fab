if(RK_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

# ThreadSanitizer: the threaded tests (serial links, IPC, send loop, event loop, session, LED
# and key threads) run under it from scripts/tsan.sh.
option(RK_TSAN "Build with ThreadSanitizer" OFF)
if(RK_TSAN)
  if(RK_SANITIZE)
    message(FATAL_ERROR "RK_TSAN and RK_SANITIZE cannot be combined")
  endif()
  set(_tsan -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${_tsan})
  add_link_options(${_tsan})
  # std::timed_mutex waits through a call TSan does not intercept; every program of this
  # build gets the stand-in of tests/tsan/clocklock_shim.c (its comment says why).
  # --undefined pulls it in whatever the order of the archives on the link line.
  add_library(rk_tsan_clocklock STATIC ${PROJECT_SOURCE_DIR}/tests/tsan/clocklock_shim.c)
  link_libraries(rk_tsan_clocklock)
  add_link_options(-Wl,--undefined=pthread_mutex_clocklock)
endif()

# libFuzzer targets (clang only): every library carries coverage plus ASan and UBSan; the
# targets in tests/fuzz add the fuzzer's own main (rk_fuzz_target in tests/fuzz).
option(RK_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(RK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "RK_FUZZ needs clang (the fuzz preset sets it)")
  endif()
  set(_fuzz -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${_fuzz})
  add_link_options(-fsanitize=address,undefined)
endif()
