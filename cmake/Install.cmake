# What `cmake --install` puts in place: the program, its man page and README,
# and the scanner as a library with its headers and a CMake package, so that
# another project can find_package(tokscan) and link tokscan::scanner.
include(CMakePackageConfigHelpers)

if(TARGET tokscan)
  install(TARGETS tokscan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/tokscan.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(TARGETS tokscan_buffer tokscan_scanner EXPORT tokscanTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY buffer/include/ scanner/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${TOKSCAN_GENERATED_INCLUDE_DIR}/tokscan/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tokscan)

set(tokscan_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tokscan)
install(EXPORT tokscanTargets NAMESPACE tokscan:: DESTINATION ${tokscan_package_dir})
configure_package_config_file(cmake/tokscanConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tokscanConfig.cmake
  INSTALL_DESTINATION ${tokscan_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tokscanConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tokscanConfig.cmake ${PROJECT_BINARY_DIR}/tokscanConfigVersion.cmake
  DESTINATION ${tokscan_package_dir})

# A Debian package of the same files: cpack -G DEB in the build folder.
set(TOKSCAN_PACKAGE_MAINTAINER "tokscan developers <tokscan@localhost>"
  CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_NAME tokscan)
set(CPACK_PACKAGE_VENDOR "tokscan")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${TOKSCAN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOKSCAN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
if(PROJECT_IS_TOP_LEVEL)
  include(CPack)
endif()
