# A target of Debian's cross compilers, named by quartzup_triplet, which the
# target's own toolchain file sets before it includes this one, together
# with CMAKE_SYSTEM_NAME where the target is no Linux and
# quartzup_compiler_suffix where the compilers' names carry one. Where the
# target's programs do not run here as they are, quartzup_emulator names
# the program that runs its tests (qemu-user-static, Wine), found also in
# quartzup_emulator_paths, and started through quartzup_emulator_launcher
# where that is set. Linux programs built here load the target's
# libraries from Debian's multiarch packages (libc6:arm64, libstdc++6:arm64,
# ...), which qemu finds under / as a board would: never the cross
# toolchain's own copies in /usr/<triplet>, since a mix of the two crashes
# after fork.
if(NOT CMAKE_SYSTEM_NAME)
  set(CMAKE_SYSTEM_NAME Linux)
endif()
set(CMAKE_C_COMPILER ${quartzup_triplet}-gcc${quartzup_compiler_suffix})
set(CMAKE_CXX_COMPILER ${quartzup_triplet}-g++${quartzup_compiler_suffix})
set(CMAKE_FIND_ROOT_PATH /usr/${quartzup_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(quartzup_emulator)
  find_program(QUARTZUP_EMULATOR NAMES ${quartzup_emulator} PATHS ${quartzup_emulator_paths}
    NO_CMAKE_FIND_ROOT_PATH)
  if(QUARTZUP_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${quartzup_emulator_launcher} ${QUARTZUP_EMULATOR})
  endif()
endif()
