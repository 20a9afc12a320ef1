# What `cmake --install` puts in place, in components that are also the
# Debian packages (cmake/Package.cmake):
#   tokscan      the program and its man page, with README, copyright and
#                changelog (these also when only the libraries are built);
#   tokscan_dev  the headers, the libraries, the CMake package for
#                find_package(tokscan) and tokscan.pc for pkg-config;
#   python       where it is built, the Python package tokscan (its Python
#                part, native module, stubs and py.typed) in Debian's
#                folder of Python 3 packages, lib/python3/dist-packages,
#                whatever the prefix: the package python3-tokscan, and
#                nothing a plain install puts in place;
#   python_here  the same package in the interpreter's folder of packages
#                for the prefix (under /usr/local, lib/python3.X/...),
#                for a plain install.
include(CMakePackageConfigHelpers)

set(TOKSCAN_PROGRAM_PACKAGE tokscan)
set(TOKSCAN_DEV_PACKAGE libtokscan-dev)
set(TOKSCAN_PYTHON_PACKAGE python3-tokscan)
set(tokscan_staged ${PROJECT_BINARY_DIR}/staged)

# The copyright in Debian's machine-readable form, made from LICENSE, and the
# changelog, which names the maintainer of the build's packages.
if("$ENV{DEBEMAIL}" MATCHES "<.*@.*>")
  set(tokscan_default_maintainer "$ENV{DEBEMAIL}")
elseif(DEFINED ENV{DEBFULLNAME} AND "$ENV{DEBEMAIL}" MATCHES "@")
  set(tokscan_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(tokscan_default_maintainer "tokscan authors <tokscan@example.org>")
endif()
set(TOKSCAN_PACKAGE_MAINTAINER "${tokscan_default_maintainer}" CACHE STRING
  "Maintainer named in the Debian packages and their changelog (default from DEBFULLNAME and DEBEMAIL)")

file(READ ${PROJECT_SOURCE_DIR}/LICENSE tokscan_licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)\n\n(.*)" tokscan_match "${tokscan_licence}")
set(TOKSCAN_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" tokscan_terms)
string(REPLACE "\n\n" "\n.\n" tokscan_terms "${tokscan_terms}")
string(REPLACE "\n" "\n " TOKSCAN_LICENCE_TERMS " ${tokscan_terms}")
configure_file(packaging/debian/copyright.in ${tokscan_staged}/copyright @ONLY)
configure_file(packaging/debian/changelog.in ${tokscan_staged}/changelog @ONLY)

# The man page and the changelog compressed as Debian policy wants them.
find_program(TOKSCAN_GZIP gzip)
if(TOKSCAN_GZIP)
  set(tokscan_man_page ${tokscan_staged}/tokscan.1.gz)
  set(tokscan_changelog ${tokscan_staged}/changelog.gz)
  add_custom_command(OUTPUT ${tokscan_man_page}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/tokscan.1 ${tokscan_staged}/tokscan.1
    COMMAND ${TOKSCAN_GZIP} -9nf ${tokscan_staged}/tokscan.1
    DEPENDS ${PROJECT_SOURCE_DIR}/man/tokscan.1 VERBATIM)
  add_custom_command(OUTPUT ${tokscan_changelog}
    COMMAND ${TOKSCAN_GZIP} -9nkf ${tokscan_staged}/changelog
    DEPENDS ${tokscan_staged}/changelog VERBATIM)
  add_custom_target(tokscan_compressed_docs ALL DEPENDS ${tokscan_man_page} ${tokscan_changelog})
else()
  set(tokscan_man_page ${PROJECT_SOURCE_DIR}/man/tokscan.1)
  set(tokscan_changelog ${tokscan_staged}/changelog)
endif()

# tokscan.pc names the prefix the install is made for (CMAKE_INSTALL_PREFIX
# as `cmake --install --prefix` or cpack set it, so a package for /usr says
# /usr), written when installing: pkg-config recognises /usr/include and the
# system's library folder only when they are written out, and leaves them
# out of the flags.  The other folders follow ${prefix}, so a copy moved
# elsewhere is used with --define-variable=prefix=NEW.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(tokscan_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  set(tokscan_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(tokscan_pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(tokscan_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# Left for the install to fill in.
set(tokscan_pc_prefix "@tokscan_pc_prefix@")
configure_file(cmake/tokscan.pc.in ${tokscan_staged}/tokscan.pc.in @ONLY)
install(CODE "set(tokscan_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${tokscan_staged}/tokscan.pc.in\" \"${tokscan_staged}/installed/tokscan.pc\" @ONLY)"
  COMPONENT tokscan_dev)
# The program.
if(TARGET tokscan)
  install(TARGETS tokscan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tokscan)
  install(FILES ${tokscan_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tokscan)
endif()
install(FILES README.md ${tokscan_staged}/copyright ${tokscan_changelog}
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tokscan)

# The libraries.  Shared ones go with the program, which needs them; their
# development links with the headers.
install(TARGETS tokscan_buffer tokscan_scanner tokscan_library EXPORT tokscanTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tokscan_dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tokscan NAMELINK_COMPONENT tokscan_dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tokscan)
install(DIRECTORY buffer/include/ scanner/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT tokscan_dev)
if(EXISTS ${PROJECT_SOURCE_DIR}/library/include)
  install(DIRECTORY library/include/ library/lines/include/ library/identifiers/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT tokscan_dev)
endif()
install(FILES ${TOKSCAN_GENERATED_INCLUDE_DIR}/tokscan/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tokscan COMPONENT tokscan_dev)
install(FILES ${tokscan_staged}/installed/tokscan.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT tokscan_dev)

set(tokscan_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tokscan)
install(EXPORT tokscanTargets NAMESPACE tokscan::
  DESTINATION ${tokscan_package_dir} COMPONENT tokscan_dev)
configure_package_config_file(cmake/tokscanConfig.cmake.in
  ${tokscan_staged}/tokscanConfig.cmake
  INSTALL_DESTINATION ${tokscan_package_dir})
# While the major version is 0, a minor release may break what the last one
# offered (as the SOVERSION says).
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(tokscan_compatibility SameMinorVersion)
else()
  set(tokscan_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${tokscan_staged}/tokscanConfigVersion.cmake
  COMPATIBILITY ${tokscan_compatibility})
install(FILES ${tokscan_staged}/tokscanConfig.cmake ${tokscan_staged}/tokscanConfigVersion.cmake
  DESTINATION ${tokscan_package_dir} COMPONENT tokscan_dev)

# The Python package: once for a plain install, where the interpreter looks
# under the prefix, and once for python3-tokscan, where Debian's Python
# policy puts a package's modules whatever the build's prefix.
set(tokscan_debian_python_dir lib/python3/dist-packages)
if(TARGET tokscan_python)
  install(TARGETS tokscan_python LIBRARY DESTINATION ${tokscan_python_dir}/tokscan
    COMPONENT python_here)
  install(FILES ${tokscan_package_files} DESTINATION ${tokscan_python_dir}/tokscan
    COMPONENT python_here)
  install(TARGETS tokscan_python LIBRARY DESTINATION ${tokscan_debian_python_dir}/tokscan
    COMPONENT python EXCLUDE_FROM_ALL)
  install(FILES ${tokscan_package_files} DESTINATION ${tokscan_debian_python_dir}/tokscan
    COMPONENT python EXCLUDE_FROM_ALL)
endif()

# Stripped (cpack, or cmake --install --strip) as Debian's dh_strip does:
# beyond the symbols CMake strips, the compilers' .comment and .note
# sections go, and the static libraries keep their symbols but lose the
# debugging information.
function(tokscan_strip_further target component)
  get_target_property(type ${target} TYPE)
  set(how --remove-section=.comment --remove-section=.note)
  if(type STREQUAL "EXECUTABLE")
    set(dir ${CMAKE_INSTALL_BINDIR})
  elseif(type STREQUAL "MODULE_LIBRARY")
    set(dir ${ARGV2})
  else()
    set(dir ${CMAKE_INSTALL_LIBDIR})
  endif()
  if(type STREQUAL "STATIC_LIBRARY")
    list(APPEND how --strip-debug --enable-deterministic-archives)
  endif()
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "\${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  list(JOIN how " " how)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" ${how}
    \"\$ENV{DESTDIR}${dir}/$<TARGET_FILE_NAME:${target}>\" COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
endfunction()
if(CMAKE_STRIP)
  if(TARGET tokscan)
    tokscan_strip_further(tokscan tokscan)
  endif()
  if(TARGET tokscan_python)
    tokscan_strip_further(tokscan_python python_here ${tokscan_python_dir}/tokscan)
    tokscan_strip_further(tokscan_python python ${tokscan_debian_python_dir}/tokscan)
  endif()
  foreach(library IN ITEMS tokscan_buffer tokscan_scanner tokscan_library)
    get_target_property(type ${library} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      tokscan_strip_further(${library} tokscan_dev)
    else()
      tokscan_strip_further(${library} tokscan)
    endif()
  endforeach()
endif()

# Every Debian package carries its own copyright and changelog; a plain
# install has them once, with the program's documentation.
install(FILES ${tokscan_staged}/copyright ${tokscan_changelog}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TOKSCAN_DEV_PACKAGE}
  COMPONENT tokscan_dev EXCLUDE_FROM_ALL)
if(TARGET tokscan_python)
  install(FILES ${tokscan_staged}/copyright ${tokscan_changelog}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TOKSCAN_PYTHON_PACKAGE}
    COMPONENT python EXCLUDE_FROM_ALL)
endif()

if(PROJECT_IS_TOP_LEVEL)
  include(cmake/Package.cmake)
endif()
