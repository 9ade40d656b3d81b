#!/usr/bin/env bash
# Builds the Debian package as a distribution would, and prints its path:
# - against Debian's shared libraries (OpenSSL, libyaml, zstd, zlib, ISA-L, simdjson), so that
#   their security updates reach the program;
# - with the flags of dpkg-buildflags and every hardening feature (PIE, full RELRO with
#   BIND_NOW, _FORTIFY_SOURCE, the stack protector);
# - reproducibly: the source and build paths are mapped away from what the compiler writes,
#   and every time stamp is SOURCE_DATE_EPOCH (by default the time of the checkout's commit, or
#   the date of the newest entry of Debian's changelog outside git).
#   packaging/build-deb.sh [BUILD_DIR]     (default: build-deb/ in the source tree)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$src/build-deb}")
cd "$src"

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]] && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake takes the preprocessor flags through CXXFLAGS.
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
CXXFLAGS+=" -ffile-prefix-map=$src=. -ffile-prefix-map=$build=."
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBW_TESTS=OFF \
  -DBW_BENCH=OFF -DBW_STATIC_RELEASE=OFF -DBW_INSTALL_LICENSE=OFF >&2
cmake --build "$build" -j"$(nproc)" >&2
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$build/debian/changelog" -STimestamp)
  export SOURCE_DATE_EPOCH
fi
rm -f "$build"/brinewatch_*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$build"/brinewatch_*.deb
