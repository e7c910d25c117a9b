# What `cmake --install` puts where, and the packages CPack makes of it: the program and
# its manual page, the library with its headers, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS geoidbatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS geoidbatch_library EXPORT geoidbatchTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/geoidbatch DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/geoidbatch/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/geoidbatch)

set(GEOIDBATCH_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/geoidbatch)
install(EXPORT geoidbatchTargets NAMESPACE geoidbatch:: DESTINATION ${GEOIDBATCH_CMAKE_DIR})
configure_package_config_file(cmake/geoidbatchConfig.cmake.in
  ${PROJECT_BINARY_DIR}/geoidbatchConfig.cmake INSTALL_DESTINATION ${GEOIDBATCH_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/geoidbatchConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/geoidbatchConfig.cmake ${PROJECT_BINARY_DIR}/geoidbatchConfigVersion.cmake
  DESTINATION ${GEOIDBATCH_CMAKE_DIR})
# The pkg-config file finds the prefix from its own place, so that it holds wherever the
# tree is installed.
file(RELATIVE_PATH GEOIDBATCH_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/geoidbatch.pc.in ${PROJECT_BINARY_DIR}/geoidbatch.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/geoidbatch.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(WIN32)
  install(FILES README.md docs/geoidbatch.1 DESTINATION .)
else()
  install(FILES docs/geoidbatch.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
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
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The Python module is one file among the rest; only those who import it need Python.
  if(GEOIDBATCH_PYTHON)
    math(EXPR next_minor "${Python3_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), \
python3 (<< ${Python3_VERSION_MAJOR}.${next_minor}), python3-numpy, python3-dask, python3-distributed")
  endif()
  # GDAL is loaded only to convert rasters: recommended, not required.
  if(GEOIDBATCH_WITH_GDAL AND GEOIDBATCH_GDAL_SONAME MATCHES "^libgdal\\.so\\.([0-9]+)$")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgdal${CMAKE_MATCH_1}")
  endif()
endif()
include(CPack)
