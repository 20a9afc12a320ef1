# Warnings travel with an INTERFACE target that every target of the project
# links privately.  Turning them into errors is left to the build
# (CMAKE_COMPILE_WARNING_AS_ERROR), as the CI presets do.
add_library(tokscan_warnings INTERFACE)
target_compile_options(tokscan_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
  -Wcast-qual -Wnon-virtual-dtor -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
