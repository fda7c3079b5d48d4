# Krestel as a library: libkrestel.so.1 with the C interface of krestel.h,
# its pkg-config file, and the Python module `krestel` on top of it.

# The engine's objects, the same the programs link, in the shared library;
# only the krestel_ functions leave it (a version script; the C interface's
# own file compiled with hidden visibility).
add_library(libkrestel SHARED $<TARGET_OBJECTS:krestel_engine> library/CApi.cpp)
set(KRESTEL_LIBRARY_MAP ${CMAKE_CURRENT_SOURCE_DIR}/library/libkrestel.map)
set_target_properties(libkrestel PROPERTIES
  OUTPUT_NAME krestel
  VERSION 1.0.0
  SOVERSION 1
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${KRESTEL_LIBRARY_MAP}
  PUBLIC_HEADER library/krestel.h)
target_include_directories(libkrestel
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
  INTERFACE $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/library>)
target_link_libraries(libkrestel PRIVATE Threads::Threads)
target_link_options(libkrestel PRIVATE -Wl,--version-script=${KRESTEL_LIBRARY_MAP} -Wl,--no-undefined)

# krestel.pc twice: as installed, and in build/pkgconfig/ for the build
# tree (PKG_CONFIG_PATH=build/pkgconfig), which the tests compile against.
include(GNUInstallDirs)
set(KRESTEL_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
set(KRESTEL_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(library/krestel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/krestel.pc @ONLY)
set(KRESTEL_PC_LIBDIR ${CMAKE_CURRENT_BINARY_DIR})
set(KRESTEL_PC_INCLUDEDIR ${CMAKE_CURRENT_SOURCE_DIR}/library)
configure_file(library/krestel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/krestel.pc @ONLY)
install(TARGETS libkrestel
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/krestel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# `import krestel`: pybind11 and numpy from Debian, for Debian's Python
# (/usr/bin/python3, not whatever python3 comes first on PATH). From a
# checkout: PYTHONPATH=build/python.
set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python the module is built for")
set(PYBIND11_FINDPYTHON ON)
find_package(pybind11 CONFIG REQUIRED)
set(KRESTEL_PYTHON_DIR ${CMAKE_BINARY_DIR}/python/krestel)
pybind11_add_module(krestel_python library/python/KrestelModule.cpp)
set_target_properties(krestel_python PROPERTIES
  OUTPUT_NAME _krestel
  LIBRARY_OUTPUT_DIRECTORY ${KRESTEL_PYTHON_DIR})
target_link_libraries(krestel_python PRIVATE libkrestel)
# The code, its type stubs and the py.typed marker that says it has them.
file(GLOB krestel_python_sources CONFIGURE_DEPENDS library/python/krestel/*.py library/python/krestel/*.pyi
     library/python/krestel/py.typed)
add_custom_command(
  OUTPUT ${KRESTEL_PYTHON_DIR}/__init__.py
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KRESTEL_PYTHON_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${krestel_python_sources} ${KRESTEL_PYTHON_DIR}
  DEPENDS ${krestel_python_sources}
  COMMENT "The Python package krestel"
  VERBATIM)
add_custom_target(krestel_python_package ALL DEPENDS ${KRESTEL_PYTHON_DIR}/__init__.py)
add_dependencies(krestel_python krestel_python_package)
install(FILES ${krestel_python_sources} DESTINATION lib/python3/dist-packages/krestel)
install(TARGETS krestel_python LIBRARY DESTINATION lib/python3/dist-packages/krestel)
