# Where an installed Korvessa keeps its files, set before any target exists
# so that every executable carries the run path of our shared library.
include(GNUInstallDirs)

# The asset locator looks for <executable dir>/../share/korvessa/assets: the
# two folders must keep that relation.
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
  message(FATAL_ERROR "Korvessa finds its assets at <bindir>/../share/korvessa/assets: "
                      "keep CMAKE_INSTALL_BINDIR=bin and CMAKE_INSTALL_DATADIR=share")
endif()
set(KORVESSA_INSTALL_ASSETS_DIR "${CMAKE_INSTALL_DATADIR}/korvessa/assets")

# Relative, so that an unpacked tarball runs from whatever folder it is in.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_korvessa_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _korvessa_lib_from_bin "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
  if(APPLE)
    set(_korvessa_libdir "@loader_path/${_korvessa_lib_from_bin}")
  else()
    set(_korvessa_libdir "$ORIGIN/${_korvessa_lib_from_bin}")
  endif()
endif()
set(CMAKE_INSTALL_RPATH "${_korvessa_libdir}")
