# 32-bit x86 Linux (Debian's i386) with g++-i686-linux-gnu. Its programs run
# on an x86-64 host as they are, so the tests need no emulator: the one
# 32-bit build in which a file past 4 GiB really meets the limits of 32-bit
# file offsets.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
set(quartzup_triplet i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
