# 64-bit ARM Linux (Debian's arm64, Raspberry Pi 3 and later running a
# 64-bit system) with g++-aarch64-linux-gnu; the tests run under qemu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
set(quartzup_triplet aarch64-linux-gnu)
set(quartzup_emulator qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
