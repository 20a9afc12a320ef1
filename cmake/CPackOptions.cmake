# Read by cpack after CPackConfig.cmake.  The Debian packages' descriptions
# open with their own synopses; with the project's summary left at CPack's
# default, CPack does not put that summary in front of them.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
