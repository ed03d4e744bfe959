# Install-time part of Packaging.cmake: writes the browsers' system-wide
# host manifests for the prefix being installed. KORVESSA_NMH_MANIFESTS_TOOL
# and KORVESSA_HOST_RELATIVE_PATH are set just before this script runs.
# The folders are absolute (/etc/opt/chrome/…): DESTDIR stages them, as
# CPack does for the Debian package.
set(_host "${CMAKE_INSTALL_PREFIX}/${KORVESSA_HOST_RELATIVE_PATH}")
set(_root "$ENV{DESTDIR}")
if(_root STREQUAL "")
  set(_root "/")
endif()
execute_process(COMMAND "${KORVESSA_NMH_MANIFESTS_TOOL}" "${_host}" "${_root}"
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _written ERROR_VARIABLE _error)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Could not install the browsers' host manifests: ${_error}"
    "(install as root, stage with DESTDIR, or configure with -DKORVESSA_INSTALL_BROWSER_MANIFESTS=OFF)")
endif()
string(REPLACE "\n" ";" _written "${_written}")
foreach(_manifest IN LISTS _written)
  if(_manifest STREQUAL "")
    continue()
  endif()
  message(STATUS "Installing: $ENV{DESTDIR}${_manifest}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${_manifest}")
endforeach()
