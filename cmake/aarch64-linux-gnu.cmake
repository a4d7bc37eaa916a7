# Cross build for 64-bit ARM (arm64) with Debian's cross compiler and the
# target's libraries from its multiarch packages (libpng-dev:arm64 and the
# others, after `dpkg --add-architecture arm64`). Test programs run under
# qemu-user. The `arm64` preset uses this file.
set(cross_processor aarch64)
set(cross_gnu aarch64-linux-gnu)
set(cross_multiarch aarch64-linux-gnu)
set(cross_qemu qemu-aarch64)
set(cross_deb arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
