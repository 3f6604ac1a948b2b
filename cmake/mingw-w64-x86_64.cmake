# 64-bit Windows with Debian's mingw-w64 (posix thread flavour); the tests
# run under Wine, whose 64-bit loader Debian keeps off the PATH. Every
# executable is static, so it needs only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(quartzup_triplet x86_64-w64-mingw32)
set(quartzup_compiler_suffix -posix)
set(quartzup_emulator wine64)
set(quartzup_emulator_paths /usr/lib/wine)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
