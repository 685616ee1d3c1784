# Compiler settings shared by every target of the project.

# Warnings are errors on both toolchains; applied per target so that third-party
# sources (GoogleTest built for Windows) keep their own flags.
set(DAMSUL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror)

if(WIN32)
  # Unicode entry points, a self-contained .exe without runtime DLLs beside it.
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

if(DAMSUL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(DAMSUL_SANITIZE)
endif()

# damsul_program(target): a product executable; on Windows its entry point is
# wmain, so that the command line arrives as UTF-16.
function(damsul_program target)
  damsul_target_defaults(${target})
  if(WIN32)
    target_link_options(${target} PRIVATE -municode)
  endif()
endfunction()

# damsul_target_defaults(target): the project's warnings for one of our own targets.
function(damsul_target_defaults target)
  target_compile_options(${target} PRIVATE ${DAMSUL_WARNINGS})
endfunction()

# damsul_platform_sources(target stem...): each stem's platform half, `stem_win.cc`
# in the Windows build and `stem_posix.cc` in the native one.
function(damsul_platform_sources target)
  if(WIN32)
    set(suffix _win.cc)
  else()
    set(suffix _posix.cc)
  endif()
  foreach(stem IN LISTS ARGN)
    target_sources(${target} PRIVATE ${stem}${suffix})
  endforeach()
endfunction()
