# 32-bit ARM Linux with hardware floating point (Debian's armhf: ARMv7,
# Raspberry Pi 2 and later) with g++-arm-linux-gnueabihf; the tests run
# under qemu.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
set(quartzup_triplet arm-linux-gnueabihf)
set(quartzup_emulator qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
