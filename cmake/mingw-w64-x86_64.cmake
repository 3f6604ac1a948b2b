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
# Debian's wine64 comes without its preloader: about one start in several
# thousand then fails (status 1, no output, before the program runs) when
# address randomisation puts the heap where Wine wants its shared user page.
# So Wine starts without randomisation, and so do the children it starts,
# which inherit it; the exe's own ASLR is checked by .ci/hardening.
set(quartzup_emulator_launcher setarch -R)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
