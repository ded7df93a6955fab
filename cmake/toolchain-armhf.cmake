# Cross build for the camera board (32-bit ARM, glibc) with Debian's armhf toolchain
# and multiarch libraries; tests run under qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(RK_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${RK_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RK_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${RK_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH /usr/${RK_TRIPLET} /usr/lib/${RK_TRIPLET} /)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${RK_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} /)
# Programs run against the multiarch armhf libraries (libc6:armhf, libstdc++6:armhf); mixing
# in the cross toolchain's own loader with -L crashes as soon as a thread starts.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static)
