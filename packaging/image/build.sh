#!/usr/bin/env bash
# Builds the container image brinewatch:VERSION from the release build (scripts/build release:
# the libraries that have archives linked in), without any image registry: FROM scratch, with
# the program, the shared objects it loads (as ldd lists them), /etc/passwd and /etc/group
# naming its user (65532), its configuration and licence, and the copyright file of every Debian
# package whose code the image holds: the shared objects' and the archives the program was
# linked with (found in the link command its build directory keeps). The staged program passes
# packaging/release-smoke.sh before the image is built. Prints the image's name.
#   packaging/image/build.sh [BINARY]      (BINARY in the build directory that linked it)
# Settings:
#   BW_IMAGE_ENGINE   the command that builds, docker (default) or podman, or a command with
#                     arguments that runs one of them against a chosen daemon
#   BW_IMAGE_TAG      the image's name (brinewatch:VERSION)
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
read -r -a engine <<<"${BW_IMAGE_ENGINE:-docker}"

version=$(sed -n 's/^project(brinewatch VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
tag=${BW_IMAGE_TAG:-brinewatch:$version}
if [[ $# -ge 1 ]]; then
  binary=$(realpath "$1")
else
  binary=$src/$(scripts/build release brinewatch brinewatch-engine-sim 2>/dev/null | tail -n 1)/brinewatch
fi
[[ -x "$binary" ]] || { echo "build.sh: no program at $binary" >&2; exit 1; }

context=$(mktemp -d)
trap 'rm -rf "$context"' EXIT
rootfs=$context/rootfs
install -d "$rootfs/usr/bin" "$rootfs/etc/tarn-exporter" "$rootfs/usr/share/doc/brinewatch"
install -d -m 0755 "$rootfs/var/log"
# The log directory, its user's (for a run without a read-only root; over a tmpfs, the tmpfs's
# uid= and gid= options say whose it is).
install -d -m 0755 "$context/log"
install -d -o 65532 -g 65532 -m 0750 "$context/log/tarn-exporter"
install -m 0755 "$binary" "$rootfs/usr/bin/brinewatch"
strip --strip-all "$rootfs/usr/bin/brinewatch"
# Every shared object, and the dynamic loader (which the kernel executes), at the paths the
# program asks for them.
for lib in $(ldd "$binary" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }'); do
  install -D -m 0644 "$(realpath "$lib")" "$rootfs$lib"
done
loader=$(ldd "$binary" | awk '$1 ~ /^\// { print $1 }')
install -D -m 0755 "$(realpath "$loader")" "$rootfs$loader"
printf 'root:x:0:0:root:/nonexistent:/nonexistent\nbrinewatch:x:65532:65532:brinewatch:/nonexistent:/nonexistent\n' \
  >"$rootfs/etc/passwd"
printf 'root:x:0:\nbrinewatch:x:65532:\n' >"$rootfs/etc/group"
install -m 0644 packaging/image/brinewatch-exporter.yaml "$rootfs/etc/tarn-exporter/"
install -m 0644 LICENSE "$rootfs/usr/share/doc/brinewatch/"
# The notices of what the image bundles: each Debian package that holds one of the shared
# objects or one of the archives linked in gives its copyright file, at
# /usr/share/doc/PACKAGE/copyright as on Debian.
link=$(dirname "$binary")/CMakeFiles/brinewatch.dir/link.txt
[[ -f "$link" ]] || { echo "build.sh: no link command at $link: cannot tell which archives $binary holds" >&2; exit 1; }
# Boost's headers (Beast, Asio) are compiled in as well, but the Boost Software License asks for
# no notice with machine code alone, and Debian's file of it has 2 MB.
bundled=$( (ldd "$binary" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'
  tr ' ' '\n' <"$link" | grep -E '^/usr/.*\.a$' || true) | sort -u)
packages=()
for file in $bundled; do
  owner=""
  for candidate in "$file" "$(realpath "$file")" "/usr${file#/usr}" "${file#/usr}"; do
    owner=$(dpkg-query -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1) && [[ -n "$owner" ]] && break
  done
  [[ -n "$owner" ]] || { echo "build.sh: no Debian package holds $file, so its notice is unknown" >&2; exit 1; }
  packages+=("$owner")
done
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
  install -D -m 0644 "$(realpath "/usr/share/doc/$package/copyright")" \
    "$rootfs/usr/share/doc/$package/copyright"
done
cp packaging/image/Containerfile "$context/"

# The program as it goes into the image must pass the release smoke test first.
simulator=$(dirname "$binary")/tools/engine-sim/brinewatch-engine-sim
[[ -x "$simulator" ]] || simulator=${BW_SMOKE_SIMULATOR:-}
BW_SMOKE_SIMULATOR=$simulator packaging/release-smoke.sh "$rootfs/usr/bin/brinewatch" >&2

"${engine[@]}" build --pull=false --build-arg "VERSION=$version" -t "$tag" -f "$context/Containerfile" \
  "$context" >&2
echo "$tag"
