# Debian packages from the install components (cpack -G DEB in the build
# folder): tokscan, the program; libtokscan-dev, the library for
# development; and, where the module is built, python3-tokscan.  Native packages (version without a Debian revision), since
# the project packages itself; the libraries go to the multiarch folder that
# CMAKE_INSTALL_LIBDIR names on Debian (see CMakeLists.txt).
set(CPACK_PACKAGE_NAME tokscan)
set(CPACK_PACKAGE_VENDOR "the tokscan authors")
set(CPACK_PACKAGE_CONTACT "${TOKSCAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL tokscan tokscan_dev)
if(TARGET tokscan_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
# Each package's synopsis is the first line of its own description, so
# CPack must not put the project's summary in front (cmake/CPackOptions.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackOptions.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOKSCAN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE tokscan)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_TOKSCAN_PACKAGE_NAME ${TOKSCAN_PROGRAM_PACKAGE})
set(CPACK_DEBIAN_TOKSCAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOKSCAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOKSCAN_DESCRIPTION [=[
report the tokens of a text file, line by line
tokscan reads one text file, cuts it into lines and prints one report line
for every token it finds on each line: identifiers, integer and floating
literals, string and character literals with backslash escapes, and the two
braces.  Everything else is skipped.  The report is meant to be read by other
programs, so its bytes are exact for every input.]=])

set(CPACK_DEBIAN_TOKSCAN_DEV_PACKAGE_NAME ${TOKSCAN_DEV_PACKAGE})
set(CPACK_DEBIAN_TOKSCAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOKSCAN_DEV_DESCRIPTION [=[
token scanner library for C++20 programs
The scanner of tokscan as static libraries with their headers: GetNextToken
finds identifiers, integer and floating literals, string and character
literals and braces in lines held in zero-filled text buffers, and the
whole-text scan writes tokscan's report.  A CMake package
(find_package(tokscan), targets tokscan::scanner and tokscan::tokscan) and a
pkg-config file (tokscan) come with them.]=])

# The module is built for one version of Python 3, as dh_python3 would
# say it, and looks NumPy up when it is imported.
if(TARGET tokscan_python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${TOKSCAN_PYTHON_PACKAGE})
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
  math(EXPR tokscan_python_next "${tokscan_python_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= ${tokscan_python_major}.${tokscan_python_minor}), \
python3 (<< ${tokscan_python_major}.${tokscan_python_next}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION [=[
token scanner for Python 3: tokens of bytes and files as NumPy arrays
The Python module tokscan scans bytes and files with the tokscan library:
scan() gives every token, end of line and error token as NumPy columns
(type, line, column and byte range), iter_tokens() gives them one by one,
report() gives the tokscan program's report or JSON Lines as bytes, and
scan_files() scans many files on several threads.  Type stubs come with it.]=])
endif()

include(CPack)
