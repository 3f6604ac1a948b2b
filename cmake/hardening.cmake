# What every shipped binary carries: position-independent code (static-pie
# where the binary is static), full RELRO, the stack protector and
# _FORTIFY_SOURCE on Linux; ASLR with high entropy and DEP on Windows. Build
# paths are mapped away, so that two checkouts of one commit build the same
# bytes.

# Position-independent code throughout; quartzup_link_hardened chooses the
# link, since the -pie that CMake would add last undoes -static-pie.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_LINK_OPTIONS_PIE "")

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()

if(WIN32)
  add_link_options(-Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat -Wl,--no-insert-timestamp)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # Emscripten cannot link the stack protector: it has no __stack_chk_guard.
  if(NOT EMSCRIPTEN)
    add_compile_options(-fstack-protector-strong)
  endif()
  # Fortification needs the optimizer, and the sanitizers check the same calls themselves.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

# Links `target` as a PIE, statically (static-pie on Linux) when `static` is
# true. Debian 12 has no static-pie start file (rcrt1.o) for armhf: there the
# static binary is linked at a fixed address, and .ci/hardening checks what
# applies to it.
function(quartzup_link_hardened target static)
  if(EMSCRIPTEN)
    # A web page: no executable to load at an address of its own.
    return()
  elseif(WIN32)
    if(static)
      target_link_options(${target} PRIVATE -static)
    endif()
  elseif(static)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -static-pie QUARTZUP_HAS_STATIC_PIE)
    if(QUARTZUP_HAS_STATIC_PIE)
      target_link_options(${target} PRIVATE -static-pie)
    else()
      target_link_options(${target} PRIVATE -static)
    endif()
  else()
    target_link_options(${target} PRIVATE -pie)
  endif()
endfunction()
