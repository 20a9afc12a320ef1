#!/usr/bin/env bash
# debian-build.sh SOURCE CXX SCRATCH: builds tokscan into SCRATCH as a
# Debian packager would: the release preset, dpkg-buildflags' flags, prefix
# /usr, the multiarch library folder, BUILD_TESTING off and GoogleTest out
# of reach (a nocheck build must not need it), the shared C++ runtime that
# Debian wants its programs on (the preset links it in), and the Python
# module for Debian's python3 where its packages are installed; then
# installs it into SCRATCH/root.  install.debian_layout and
# install.debian_package use it.
set -euo pipefail
source=$1 cxx=$2 scratch=$3
for tool in dpkg-buildflags dpkg-architecture; do
  command -v "$tool" >/dev/null || { echo "$tool not found (dpkg-dev)"; exit 77; }
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
rm -rf "$scratch"
mkdir -p "$scratch"

cmake -S "$source" --preset release -B "$scratch/build" \
  -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DTOKSCAN_BUILD_PYTHON=AUTO -DPython_EXECUTABLE=/usr/bin/python3 \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" \
  -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DTOKSCAN_BUILD_BENCHMARKS=OFF \
  -DTOKSCAN_STATIC_CXX_RUNTIME=OFF \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; exit 1; }
cmake --build "$scratch/build" -j 4 >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; exit 1; }
DESTDIR=$scratch/root cmake --install "$scratch/build" >/dev/null
echo "lib/$multiarch" >"$scratch/libdir"
echo "built and installed with the Debian layout (lib/$multiarch) in $scratch"
