# Cross build for 32-bit x86 (i386) with Debian's cross compiler and the
# target's libraries from its multiarch packages (libpng-dev:i386 and the
# others, after `dpkg --add-architecture i386`). Test programs run under
# qemu-user. The `i386` preset uses this file.
set(cross_processor i686)
set(cross_gnu i686-linux-gnu)
set(cross_multiarch i386-linux-gnu)
set(cross_qemu qemu-i386)
set(cross_deb i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
