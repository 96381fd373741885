# Debian packages through CPack (cpack -G DEB in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr): liblumirex0 (libraries, modules, Qt plugin),
# liblumirex-dev (headers, CMake package, pkg-config files) and lumirex-tools
# (the command-line tool and its manual page).
if(NOT LUMIREX_SHARED)
  return()
endif()

set(LUMIREX_DEB_NAME_runtime liblumirex${LUMIREX_SOVERSION})
set(LUMIREX_DEB_NAME_dev liblumirex-dev)
set(LUMIREX_DEB_NAME_tools lumirex-tools)
set(LUMIREX_DEB_REVISION 1)

# Every package carries its copyright file and changelog where Debian wants them.
string(TIMESTAMP LUMIREX_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component runtime dev tools)
  set(pkg ${LUMIREX_DEB_NAME_${component}})
  set(dir ${CMAKE_BINARY_DIR}/debian/${pkg})
  file(WRITE ${dir}/changelog.Debian
    "${pkg} (${PROJECT_VERSION}-${LUMIREX_DEB_REVISION}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}.\n\n"
    " -- Lumirex developers <packages@lumirex.example.org>  ${LUMIREX_DEB_DATE}\n")
  add_custom_command(OUTPUT ${dir}/changelog.Debian.gz
    COMMAND gzip -9nkf ${dir}/changelog.Debian DEPENDS ${dir}/changelog.Debian VERBATIM)
  list(APPEND LUMIREX_DEB_CHANGELOGS ${dir}/changelog.Debian.gz)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${dir}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pkg} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
add_custom_target(lumirex_deb_changelogs ALL DEPENDS ${LUMIREX_DEB_CHANGELOGS})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumirex)
set(CPACK_PACKAGE_VENDOR "Lumirex developers")
set(CPACK_PACKAGE_CONTACT "Lumirex developers <packages@lumirex.example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LUMIREX_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://lumirex.example.org/")
# Dependencies of the binaries come from the shared-library scanner; our own
# libraries are resolved inside the packages being built.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${LUMIREX_DEB_NAME_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "imaging library with Qt 6 widgets\nLumirex reads, writes and processes images in many formats. This package\nholds the shared libraries, their optional modules and an image-format\nplugin through which every Qt 6 program reads the library's formats.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${LUMIREX_DEB_NAME_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${LUMIREX_DEB_NAME_runtime} (= ${PROJECT_VERSION}-${LUMIREX_DEB_REVISION}), qt6-base-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION "imaging library with Qt 6 widgets (development files)\nThe headers, the CMake package (find_package(Lumirex)) and the pkg-config\nfiles lumirex-core and lumirex-widgets of the Lumirex libraries.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${LUMIREX_DEB_NAME_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${LUMIREX_DEB_NAME_runtime} (= ${PROJECT_VERSION}-${LUMIREX_DEB_REVISION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "command-line tool of the Lumirex imaging library\nlumirex detects, inspects, converts, resizes and adjusts image files\nthrough the Lumirex library.")

include(CPack)
