# What `cmake --install` puts where, and the packages CPack makes of it: the program and
# its manual page, the libraries with their headers, a CMake package and pkg-config files.
# Two components, as Debian splits a library: runtime (the program, the shared library,
# the model and the Python module) and development (what building against it takes).
include(CMakePackageConfigHelpers)

install(TARGETS geoidbatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
set(GEOIDBATCH_EXPORTED geoidbatch_library)
if(GEOIDBATCH_HAS_SHARED)
  list(APPEND GEOIDBATCH_EXPORTED geoidbatch_shared)
endif()
install(TARGETS ${GEOIDBATCH_EXPORTED} EXPORT geoidbatchTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/geoidbatch DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/geoidbatch/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/geoidbatch
  COMPONENT development)

set(GEOIDBATCH_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/geoidbatch)
install(EXPORT geoidbatchTargets NAMESPACE geoidbatch:: DESTINATION ${GEOIDBATCH_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/geoidbatchConfig.cmake.in
  ${PROJECT_BINARY_DIR}/geoidbatchConfig.cmake INSTALL_DESTINATION ${GEOIDBATCH_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/geoidbatchConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/geoidbatchConfig.cmake ${PROJECT_BINARY_DIR}/geoidbatchConfigVersion.cmake
  DESTINATION ${GEOIDBATCH_CMAKE_DIR} COMPONENT development)
# The pkg-config files find the prefix from their own place, so that they hold wherever
# the tree is installed: geoidbatch for C++, geoidbatch-c for the C interface, whose flags
# a C compiler takes. -lgeoidbatch links the shared library where it is installed (the
# linker prefers it); `pkg-config --static` adds what the static one needs.
file(RELATIVE_PATH GEOIDBATCH_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
if(CMAKE_DL_LIBS)
  set(GEOIDBATCH_PC_DL_LIBS " -l${CMAKE_DL_LIBS}")
endif()
configure_file(cmake/geoidbatch.pc.in ${PROJECT_BINARY_DIR}/geoidbatch.pc @ONLY)
configure_file(cmake/geoidbatch-c.pc.in ${PROJECT_BINARY_DIR}/geoidbatch-c.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/geoidbatch.pc ${PROJECT_BINARY_DIR}/geoidbatch-c.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(WIN32)
  install(FILES README.md docs/geoidbatch.1 DESTINATION . COMPONENT runtime)
else()
  install(FILES docs/geoidbatch.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()

set(CPACK_PACKAGE_NAME geoidbatch)
set(CPACK_PACKAGE_VENDOR "geoidbatch")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Geoid heights interpolated from grid files: program, C++ library and Python module")
set(CPACK_PACKAGE_CONTACT "geoidbatch maintainers <maintainers@geoidbatch.invalid>")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime development)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME geoidbatch)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME geoidbatch-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Geoid heights interpolated from grid files: headers, static library, CMake and pkg-config files")
  # The runtime package names its shared library in a shlibs file and runs ldconfig; the
  # development package needs the very version of the runtime it was built with.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "geoidbatch (= ${PROJECT_VERSION})")
  # The Python module is one file among the rest; only those who import it need Python.
  if(GEOIDBATCH_PYTHON)
    math(EXPR next_minor "${Python3_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), \
python3 (<< ${Python3_VERSION_MAJOR}.${next_minor}), python3-numpy, python3-dask, python3-distributed")
  endif()
  # GDAL is loaded only to convert rasters: recommended, not required.
  if(GEOIDBATCH_WITH_GDAL AND GEOIDBATCH_GDAL_SONAME MATCHES "^libgdal\\.so\\.([0-9]+)$")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "libgdal${CMAKE_MATCH_1}")
  endif()
endif()
include(CPack)
