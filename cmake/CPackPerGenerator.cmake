# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "DEB")
  # Staged through DESTDIR: the install prefix is /usr, and the browsers'
  # manifests keep their absolute folders under /etc and /usr/lib.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  # A user-local install: everything but the system-wide browser manifests,
  # plus the user-install mark, in one top folder named korvessa (unpacked
  # into ~/.local/opt).
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  list(REMOVE_ITEM CPACK_COMPONENTS_ALL browser_manifests)
  list(APPEND CPACK_COMPONENTS_ALL user_install_marker)
  list(REMOVE_DUPLICATES CPACK_COMPONENTS_ALL)
  set(CPACK_PACKAGE_FILE_NAME korvessa)
  set(CPACK_ARCHIVE_FILE_NAME "${CPACK_KORVESSA_TARBALL_NAME}")
endif()
