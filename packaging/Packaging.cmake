# The Debian package: man pages and bash completion installed beside the
# programs, the demo data and the desktop entry, and CPack's DEB generator.
#   cmake -S . -B build-pkg -DCMAKE_INSTALL_PREFIX=/usr && cmake --build build-pkg
#   cd build-pkg && cpack        (or scripts/package, which does all of it)
# Depends is derived from the binaries by dpkg-shlibdeps (dpkg-dev), plus
# what no binary links to: the Qt platform plugins the window needs to open.

include(GNUInstallDirs)

# Man pages, compressed the Debian way: gzip -9, no name or time stamp inside.
find_program(KRESTEL_GZIP gzip REQUIRED)
set(krestel_man_pages krestel.1 krestel-gui.1)
set(krestel_man_outputs)
foreach(page IN LISTS krestel_man_pages)
  set(source ${CMAKE_CURRENT_LIST_DIR}/man/${page})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  # The page with the version written in, then compressed.
  configure_file(${source} ${CMAKE_CURRENT_BINARY_DIR}/man/source/${page} @ONLY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_BINARY_DIR}/man/source/${page} ${CMAKE_CURRENT_BINARY_DIR}/man/${page}
    COMMAND ${KRESTEL_GZIP} -9 -n -f ${CMAKE_CURRENT_BINARY_DIR}/man/${page}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/source/${page}
    COMMENT "Compressing man page ${page}"
    VERBATIM)
  list(APPEND krestel_man_outputs ${output})
endforeach()
add_custom_target(krestel_man_pages ALL DEPENDS ${krestel_man_outputs})
install(FILES ${krestel_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/bash-completion/krestel
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# `krestel serve` as a system service, installed but not enabled (no
# maintainer script): its unit, the script it starts, its settings in
# /etc/default/krestel (a conffile: dpkg keeps the administrator's edits),
# and an example nginx configuration in front of several instances.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/systemd/krestel.service DESTINATION lib/systemd/system)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/systemd/krestel-serve-start DESTINATION lib/krestel)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/systemd/krestel.default DESTINATION /etc/default RENAME krestel)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/nginx/krestel.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/krestel/examples RENAME nginx-krestel.conf)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/conffiles "/etc/default/krestel\n")
# libkrestel.so.1's symbols file: what programs built against it may use,
# checked against the library by the tests (library.Symbols). CPack adds the
# shlibs file and the postinst that runs ldconfig.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/conffiles ${CMAKE_CURRENT_LIST_DIR}/debian/symbols)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

# The QGIS plugin as a zip for QGIS's plugin manager (Install from ZIP):
# the folder krestel/ as the build made it (its files, its metadata and the
# tables of transformations and formats), built by scripts/package.
set(krestel_plugin_files)
foreach(source ${krestel_plugin_sources})
  get_filename_component(name ${source} NAME)
  list(APPEND krestel_plugin_files krestel/${name})
endforeach()
# What the build writes into it: the metadata with the version, the tables.
list(APPEND krestel_plugin_files krestel/metadata.txt krestel/transformations.json krestel/formats.json)
set(krestel_plugin_zip ${CMAKE_BINARY_DIR}/krestel-qgis-${PROJECT_VERSION}.zip)
add_custom_command(
  OUTPUT ${krestel_plugin_zip}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${krestel_plugin_zip} --format=zip ${krestel_plugin_files}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/qgis
  DEPENDS krestel_qgis_plugin ${KRESTEL_PLUGIN_DIR}/transformations.json
  COMMENT "Zipping the QGIS plugin"
  VERBATIM)
add_custom_target(krestel_qgis_plugin_zip DEPENDS ${krestel_plugin_zip})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME krestel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Krestel developers")
set(CPACK_PACKAGE_CONTACT "Krestel developers <krestel@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert shapefiles and points between Romanian and European coordinate systems")
set(CPACK_PACKAGE_DESCRIPTION
    "Krestel converts every vertex of an ESRI shapefile, or points given as
text, between ETRS89, the Stereo 70 and Stereo 30 planes with Black Sea
1975 heights, Transverse Mercator zones 34 and 35 and ETRS89-LAEA with
EVRF2007 heights, by the official grid method: oblique stereographic
projection, plane similarity, bicubic correction grids and a quasi-geoid
grid. The attribute table is kept unchanged.
This package holds the command line program krestel, the window
krestel-gui, their manual pages, bash completion, the QGIS plugin Krestel
(a Processing provider; enable it in QGIS's plugin manager), the library
libkrestel.so.1 with its C header krestel.h and pkg-config file, the
Python module krestel (numpy arrays, GeoPandas), and demonstration grids
and shapefiles under /usr/share/krestel/demo. The official grid files are
not included.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qgis, python3-qgis, proj-bin, gdal-bin, postgis, python3-geopandas, python3-dask, python3-distributed, pkg-config")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
