#!/usr/bin/env bash
# Builds the Debian package as a distribution would, and prints its path:
# - against Debian's shared libraries (OpenSSL, libyaml, zstd, zlib, ISA-L, simdjson), so that
#   their security updates reach the program;
# - with the flags of dpkg-buildflags and every hardening feature (PIE, full RELRO with
#   BIND_NOW, _FORTIFY_SOURCE, the stack protector);
# - reproducibly: the source and build paths are mapped away from what the compiler writes,
#   and every time stamp is SOURCE_DATE_EPOCH (by default the time of the checkout's commit, or
#   the date of the newest entry of Debian's changelog outside git), and every mode the one the
#   install rules give, whatever the caller's umask.
# The build directory is this script's own: one configured by anything else (a static release
# build, another prefix) would hand its cached choices to the package, so a directory that
# another build has used is refused, and one this script made with other settings is started
# afresh.
#   packaging/build-deb.sh [BUILD_DIR]     (default: build-deb/ in the source tree)
# CMAKE_BUILD_PARALLEL_LEVEL sets the compile jobs (default: every CPU).
set -euo pipefail
umask 0022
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
configure=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBW_TESTS=OFF -DBW_BENCH=OFF
  -DBW_STATIC_RELEASE=OFF -DBW_INSTALL_LICENSE=OFF)

# The settings a build directory was made with, written beside its cache; the compiler flags
# count, as CMake reads them only when it first configures.
marker=$build/.brinewatch-build-deb
settings=$(printf '%s\n' "$src" "${configure[@]}" "CXXFLAGS=$CXXFLAGS" "LDFLAGS=$LDFLAGS")
if [[ -f "$marker" ]]; then
  if [[ "$(cat "$marker")" != "$settings" ]]; then
    echo "build-deb: $build was made with other settings; starting it afresh" >&2
    find "$build" -mindepth 1 -delete
  fi
elif [[ -d "$build" && -n "$(ls -A "$build")" ]]; then
  echo "build-deb: $build holds another build (it was not made by packaging/build-deb.sh);" \
    "remove it or name an empty directory" >&2
  exit 1
fi
mkdir -p "$build"
printf '%s\n' "$settings" >"$marker"

# The commit for brinewatch_build_info, when the tree is no checkout (empty: git's, or unknown);
# kept out of the settings, so that a new commit rebuilds only what it changes.
cmake -S . -B "$build" "${configure[@]}" -DBW_REVISION="${BW_REVISION:-}" >&2
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >&2
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$build/debian/changelog" -STimestamp)
  export SOURCE_DATE_EPOCH
fi
rm -f "$build"/brinewatch_*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$build"/brinewatch_*.deb
