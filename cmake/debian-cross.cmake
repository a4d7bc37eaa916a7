# What a cross build with Debian's cross compiler and multiarch libraries
# takes, for the toolchain file that includes this after setting
# cross_processor (CMAKE_SYSTEM_PROCESSOR), cross_gnu (the compiler's prefix
# and its sysroot under /usr), cross_multiarch (the libraries' directory under
# /usr/lib), cross_qemu (the qemu-user program that runs the tests) and
# cross_deb (the Debian package's architecture).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cross_processor})
set(CMAKE_C_COMPILER ${cross_gnu}-gcc)
set(CMAKE_CXX_COMPILER ${cross_gnu}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${cross_multiarch})
set(CMAKE_CROSSCOMPILING_EMULATOR ${cross_qemu} -L /usr/${cross_gnu})
# Only the target's libraries and headers, never the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_gnu})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config reads the target's .pc files only (FFmpeg's, Allegro's).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${cross_multiarch}/pkgconfig:/usr/share/pkgconfig)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${cross_deb})
