# Installation: the shared libraries, their modules, the public headers, the
# CMake package (Lumirex::core, Lumirex::widgets), the pkg-config files, the
# tools and the manual page.
include(CMakePackageConfigHelpers)

# The public headers, relative to src/: what the API of each library needs
# and nothing else. Every header they include is listed too, so that each of
# them compiles on its own once installed (scripts/test.sh checks it).
set(LUMIREX_CORE_PUBLIC_HEADERS
  core/dictionary.h core/icc.h core/lx_types.h core/progress.h core/settings.h core/stream.h
  image/bitmap.h image/render.h image/resample.h
  io/filetypes.h io/lumirex_io.h io/markers.h io/params.h io/registry.h io/view_link.h
  proc/effect_rows.h proc/filters.h proc/lumirex_proc.h proc/undo_store.h
  codecs/bmp/bmp_params.h codecs/gif/gif_params.h codecs/ico/ico_params.h codecs/jpeg/jpeg_params.h
  codecs/jpeg2000/jp2_params.h codecs/pcx/pcx_params.h codecs/png/png_params.h codecs/pxm/pxm_params.h
  codecs/tga/tga_params.h codecs/tiff/exif_params.h codecs/tiff/maker_note.h codecs/tiff/tiff_params.h
  codecs/tiff_annot/imaging_annot.h codecs/tiff_annot/lumirex_annot.h)
set(LUMIREX_WIDGETS_PUBLIC_HEADERS
  view/lumirex_view.h view/lx_view.h view/dbview.h
  dialogs/common_dialog.h dialogs/open_dialog.h dialogs/open_filter.h dialogs/open_preview_loader.h
  dialogs/open_preview_pane.h
  platform/db_controls.h platform/db_source.h platform/db_table.h platform/lx_qimage.h)

# Only shared builds are installed: a static core would drag its codec
# libraries into every consumer's link line.
if(NOT LUMIREX_SHARED)
  return()
endif()

set(LUMIREX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Lumirex)
set(LUMIREX_INSTALL_TARGETS lumirex_core)
set(LUMIREX_PUBLIC_HEADERS ${LUMIREX_CORE_PUBLIC_HEADERS})
set(LUMIREX_INSTALL_WIDGETS 0)
if(TARGET lumirex_widgets)
  list(APPEND LUMIREX_INSTALL_TARGETS lumirex_widgets)
  list(APPEND LUMIREX_PUBLIC_HEADERS ${LUMIREX_WIDGETS_PUBLIC_HEADERS})
  set(LUMIREX_INSTALL_WIDGETS 1)
endif()

install(TARGETS ${LUMIREX_INSTALL_TARGETS} EXPORT LumirexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(header ${LUMIREX_PUBLIC_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES src/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumirex/${dir} COMPONENT dev)
endforeach()

install(EXPORT LumirexTargets NAMESPACE Lumirex:: DESTINATION ${LUMIREX_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/LumirexConfig.cmake.in ${CMAKE_BINARY_DIR}/LumirexConfig.cmake
  INSTALL_DESTINATION ${LUMIREX_CMAKE_DIR})
# 0.x releases change the interface between minor versions.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/LumirexConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/LumirexConfig.cmake ${CMAKE_BINARY_DIR}/LumirexConfigVersion.cmake
  DESTINATION ${LUMIREX_CMAKE_DIR} COMPONENT dev)

# pkg-config files relative to their own folder: the installation can move.
file(RELATIVE_PATH LUMIREX_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(cmake/lumirex-core.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/lumirex-core.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/lumirex-core.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
if(LUMIREX_INSTALL_WIDGETS)
  configure_file(cmake/lumirex-widgets.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/lumirex-widgets.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/lumirex-widgets.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT dev)
endif()

# The manual page is the tool's own --help text, set in roff.
if(TARGET lumirex)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/lumirex.1.gz
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:lumirex> -DOUT=${CMAKE_BINARY_DIR}/man/lumirex.1
      -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/LumirexManPage.cmake
    COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/man/lumirex.1
    DEPENDS lumirex ${CMAKE_SOURCE_DIR}/cmake/LumirexManPage.cmake VERBATIM)
  add_custom_target(lumirex_man ALL DEPENDS ${CMAKE_BINARY_DIR}/man/lumirex.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/lumirex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()

# The API reference of the public headers (Doxygen); fails on any warning.
find_program(LUMIREX_DOXYGEN doxygen)
if(LUMIREX_DOXYGEN)
  set(LUMIREX_DOX_INPUT "")
  foreach(header ${LUMIREX_PUBLIC_HEADERS})
    string(APPEND LUMIREX_DOX_INPUT " ${CMAKE_SOURCE_DIR}/src/${header}")
  endforeach()
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/docs
    COMMAND ${CMAKE_COMMAND} -E env "LUMIREX_DOX_INPUT=${LUMIREX_DOX_INPUT}"
      "LUMIREX_DOX_OUTPUT=${CMAKE_BINARY_DIR}/docs" "LUMIREX_DOX_STRIP=${CMAKE_SOURCE_DIR}/src"
      "LUMIREX_DOX_VERSION=${PROJECT_VERSION}" ${LUMIREX_DOXYGEN} ${CMAKE_SOURCE_DIR}/docs/Doxyfile
    COMMAND ${CMAKE_COMMAND} -DLOG=${CMAKE_BINARY_DIR}/docs/warnings.log -P ${CMAKE_SOURCE_DIR}/cmake/LumirexCheckEmpty.cmake
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "API reference: ${CMAKE_BINARY_DIR}/docs/html/index.html" VERBATIM)
endif()
