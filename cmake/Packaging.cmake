# Install rules and packages: `cmake --install build` lays out bin/, lib/ and
# share/ (see InstallLayout.cmake); `cpack` makes the Debian package and the
# relocatable tarball for a user-local install (scripts/package.sh).

set(KORVESSA_PACKAGE_MAINTAINER "Velmora <korvessa@velmora.com.tr>" CACHE STRING "Maintainer field of the Debian package")
option(KORVESSA_INSTALL_BROWSER_MANIFESTS
  "Install the browsers' system-wide native-messaging manifests (/etc/opt/chrome, …) on Linux" ON)

# Programs and our one shared library.
install(TARGETS korvessa-cli korvessa-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET korvessa)
  install(TARGETS korvessa korvessa_app
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# What the programs read at run time through the asset locator: trusted CAs,
# the TLS fallback list, bundled drivers (kept executable). The icons are
# compiled into the app library; only their licence travels with it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/ DESTINATION ${KORVESSA_INSTALL_ASSETS_DIR}
  USE_SOURCE_PERMISSIONS
  PATTERN "icons" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/LICENSE-material-symbols.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The desktop's view of the application: menu entry, icons (the PNG sizes are
# installed where the build renders them, in src/ui), AppStream metadata.
if(TARGET korvessa AND NOT APPLE)
  if(NOT KORVESSA_RELEASE_DATE)
    # Honours SOURCE_DATE_EPOCH, so a reproducible build stays reproducible.
    string(TIMESTAMP KORVESSA_RELEASE_DATE "%Y-%m-%d" UTC)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/korvessa.desktop.in
    ${CMAKE_BINARY_DIR}/packaging/${KORVESSA_BUNDLE_ID}.desktop @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/korvessa.metainfo.xml.in
    ${CMAKE_BINARY_DIR}/packaging/${KORVESSA_BUNDLE_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${KORVESSA_BUNDLE_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${KORVESSA_BUNDLE_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/logo.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${KORVESSA_BUNDLE_ID}.svg)
endif()

# The browsers' system-wide host manifests, naming korvessa-host where this
# install puts it. A small program of the build writes them with the same
# installer the application uses, so the allowed extensions cannot drift.
# Their own component: the user-local tarball leaves them out (a user
# registers with `korvessa-cli host install`, no root needed).
if(KORVESSA_INSTALL_BROWSER_MANIFESTS AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_executable(korvessa_nmh_manifests ${PROJECT_SOURCE_DIR}/packaging/nmh_manifests.cpp)
  target_link_libraries(korvessa_nmh_manifests PRIVATE korvessa_browser)
  korvessa_warnings(korvessa_nmh_manifests)
  install(CODE "set(KORVESSA_NMH_MANIFESTS_TOOL \"$<TARGET_FILE:korvessa_nmh_manifests>\")
set(KORVESSA_HOST_RELATIVE_PATH \"${CMAKE_INSTALL_BINDIR}/korvessa-host\")"
    COMPONENT browser_manifests)
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallBrowserManifests.cmake COMPONENT browser_manifests)
endif()

# The mark of a user-local install (the update service replaces such an
# install itself): only the tarball carries it, at its top.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/.korvessa-user-install "")
install(FILES ${CMAKE_BINARY_DIR}/packaging/.korvessa-user-install DESTINATION .
  COMPONENT user_install_marker EXCLUDE_FROM_ALL)

# ---- CPack ----
set(CPACK_PACKAGE_NAME korvessa)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KORVESSA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Qualified electronic signatures with smart cards and USB tokens")
set(CPACK_PACKAGE_DESCRIPTION
  "Korvessa signs files as CAdES, PAdES and XAdES with a smart card or USB token through the vendor's PKCS#11 driver, with RFC 3161 timestamps, and verifies the same formats with chain, OCSP and CRL checks. Web pages and the companion browser extension reach it through a local bridge and a native-messaging host.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${KORVESSA_SERVER_HOST}/")
set(CPACK_GENERATOR "DEB;TGZ")
# Installed files carry no debug information: the packages stay small.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME korvessa)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries we link (Qt, OpenSSL, curl, …) as dpkg-shlibdeps finds them;
# the architecture comes from dpkg itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's Wayland and other platform plugins are not linked, only loaded.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins")

# The tarball unpacks into one folder named korvessa (~/.local/opt/korvessa).
# (CPACK_ names reach CPackPerGenerator.cmake through CPackConfig.cmake.)
set(CPACK_KORVESSA_TARBALL_NAME "korvessa-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
if(APPLE)
  set(CPACK_KORVESSA_TARBALL_NAME "korvessa-${PROJECT_VERSION}-macos-${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackPerGenerator.cmake)

include(CPack)
