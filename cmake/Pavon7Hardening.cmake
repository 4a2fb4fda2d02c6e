# Hardening of every program and library, as a distribution builds them. The options come after
# CMAKE_<LANG>_FLAGS (and so after CFLAGS, CXXFLAGS and LDFLAGS from the environment), so a
# packager's own flags still apply; a _FORTIFY_SOURCE level the packager chose is kept.
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

# Position-independent code everywhere, and executables linked as PIE.
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "PAVON7_HAVE${flag}" have)
  check_cxx_compiler_flag(${flag} ${have}_CXX)
  check_c_compiler_flag(${flag} ${have}_C)
  if(${have}_CXX AND ${have}_C)
    add_compile_options(${flag})
  endif()
endforeach()

# Full RELRO: the relocated tables are made read-only once every symbol is bound at start.
check_linker_flag(CXX "LINKER:-z,relro,-z,now" PAVON7_HAVE_FULL_RELRO)
if(PAVON7_HAVE_FULL_RELRO)
  add_link_options(LINKER:-z,relro,-z,now)
endif()

# _FORTIFY_SOURCE needs the optimiser, so it goes only on the optimised configurations; the
# sanitizers check the same calls themselves and see nothing of the fortified ones.
set(PAVON7_PACKAGER_FLAGS "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}")
foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
  string(APPEND PAVON7_PACKAGER_FLAGS " ${CMAKE_C_FLAGS_${config}} ${CMAKE_CXX_FLAGS_${config}}")
endforeach()
set(PAVON7_FORTIFY_LEVEL 3 CACHE STRING "_FORTIFY_SOURCE level of the optimised builds (0: none)")
if(PAVON7_SANITIZE OR PAVON7_FORTIFY_LEVEL STREQUAL "0")
  set(PAVON7_FORTIFIED OFF)
elseif(PAVON7_PACKAGER_FLAGS MATCHES "-D_FORTIFY_SOURCE=[1-9]")
  # The packager's flags pick the level (and their build type the optimisation).
  set(PAVON7_FORTIFIED ON)
elseif(PAVON7_PACKAGER_FLAGS MATCHES "_FORTIFY_SOURCE")
  set(PAVON7_FORTIFIED OFF)
else()
  add_compile_options(
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=${PAVON7_FORTIFY_LEVEL}>")
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(PAVON7_FORTIFIED ON)
  else()
    set(PAVON7_FORTIFIED OFF)
  endif()
endif()
