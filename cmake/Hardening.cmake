# Hardening of the optimised configurations, as distributions build:
# fortified libc calls (which need optimisation) and relocations made
# read-only and bound at load (full RELRO).  No stack protector of its own:
# -fstack-protector-strong measured 10 % slower on files of short lines
# (3 % on C headers), with the canary checks in the line loop; a build that
# wants it passes it in its flags (dpkg-buildflags does).  Set for this
# directory and below, so it covers tokscan's own targets, the tests' too,
# and never a parent project's.  A _FORTIFY_SOURCE level that the build's
# flags already choose (dpkg-buildflags, a distribution's compiler) stands.
option(TOKSCAN_HARDENING "Harden Release, RelWithDebInfo and MinSizeRel builds" ON)
if(NOT TOKSCAN_HARDENING)
  return()
endif()

set(tokscan_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  add_compile_definitions("$<${tokscan_optimised}:_FORTIFY_SOURCE=2>")
endif()
add_link_options("$<${tokscan_optimised}:LINKER:-z,relro,-z,now>")
