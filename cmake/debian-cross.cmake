# A Linux target of Debian's cross compilers, named by quartzup_triplet,
# which the target's own toolchain file sets before it includes this one.
# Where the target is no x86, quartzup_qemu names the qemu-user-static
# program that runs its tests. Programs built here load the target's
# libraries from Debian's multiarch packages (libc6:arm64, libstdc++6:arm64,
# ...), which qemu finds under / as a board would: never the cross
# toolchain's own copies in /usr/<triplet>, since a mix of the two crashes
# after fork.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${quartzup_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${quartzup_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${quartzup_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(quartzup_qemu)
  find_program(QUARTZUP_QEMU NAMES ${quartzup_qemu} NO_CMAKE_FIND_ROOT_PATH)
  if(QUARTZUP_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUARTZUP_QEMU})
  endif()
endif()
