# The install tree: header, versioned library with its links, the default
# settings file beside the library (where it looks for it), pkg-config file,
# CMake package, the host program and the Python package.
include(CMakePackageConfigHelpers)

set(FENCECOUNT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/fencecount)
set(FENCECOUNT_PYTHON_DIR lib/python3/dist-packages CACHE STRING
  "Where the Python package goes, relative to the prefix")

install(FILES ${PROJECT_SOURCE_DIR}/include/fencecount/fencecount.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/fencecount)
install(TARGETS fencecount EXPORT fencecountTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/config/fencecount.ini DESTINATION ${CMAKE_INSTALL_LIBDIR})

file(RELATIVE_PATH FENCECOUNT_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" FENCECOUNT_PC_TO_PREFIX "${FENCECOUNT_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/fencecount.pc.in ${PROJECT_BINARY_DIR}/fencecount.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/fencecount.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT fencecountTargets NAMESPACE fencecount:: DESTINATION ${FENCECOUNT_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/fencecountConfig.cmake.in
  ${PROJECT_BINARY_DIR}/fencecountConfig.cmake
  INSTALL_DESTINATION ${FENCECOUNT_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/fencecountConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/fencecountConfig.cmake ${PROJECT_BINARY_DIR}/fencecountConfigVersion.cmake
  DESTINATION ${FENCECOUNT_CMAKE_DIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/fencecount DESTINATION ${FENCECOUNT_PYTHON_DIR}
  PATTERN __pycache__ EXCLUDE)
