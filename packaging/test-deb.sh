#!/usr/bin/env bash
# Builds the Debian package (unless one is given) and tries it as an operator would, in a fresh
# Debian 12 root made by debootstrap: lintian on the package; dpkg -i, with apt resolving the
# dependencies; the system user, the conffile, the manual page; the installed program run as
# its user in front of the engine simulator; remove (user and configuration stay) and purge.
#   packaging/test-deb.sh [PACKAGE.deb]
# Needs root, debootstrap and lintian, and Debian's mirror (as in /etc/apt). Takes a few
# minutes; not part of ctest. Settings:
#   BW_DEB_BUILD_DIR   build directory for the package and the engine simulator (build-deb)
#   BW_DEB_MIRROR      Debian mirror (http://deb.debian.org/debian)
#   BW_DEBROOT_CACHE   where the downloaded base system is kept between runs
#                      (/var/tmp/brinewatch-debroot; empty: download every time)
set -euo pipefail
cd "$(dirname "$0")/.."

mirror=${BW_DEB_MIRROR:-http://deb.debian.org/debian}
cache=${BW_DEBROOT_CACHE-/var/tmp/brinewatch-debroot}
suite=bookworm

log() { printf 'test-deb: %s\n' "$*"; }
fail() {
  log "FAILED: $*"
  exit 1
}
for tool in debootstrap lintian cmake cpack curl; do
  command -v "$tool" >/dev/null || fail "$tool not found"
done
[[ $(id -u) -eq 0 ]] || fail "run as root (debootstrap and chroot)"

build=${BW_DEB_BUILD_DIR:-build-deb}
if [[ $# -ge 1 ]]; then
  deb=$(realpath "$1")
else
  log "building the package in $build/ with Debian's hardening flags"
  # What dpkg-buildflags gives a Debian package build (CMake takes CPPFLAGS through CXXFLAGS).
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
  export CXXFLAGS LDFLAGS
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBW_TESTS=OFF \
    -DBW_BENCH=OFF -DBW_STATIC_RELEASE=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" >/dev/null
  (cd "$build" && cpack -G DEB >/dev/null)
  deb=$(realpath "$(ls -t "$build"/brinewatch_*.deb | head -n 1)")
fi
simulator=$build/tools/engine-sim/brinewatch-engine-sim
[[ -x "$simulator" ]] || fail "no engine simulator at $simulator (build $build/ first)"
log "package: $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

log "lintian"
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors"

work=$(mktemp -d /var/tmp/brinewatch-test-deb.XXXXXX)
root=$work/root
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  mountpoint -q "$root/proc" && umount "$root/proc"
  rm -rf "$work"
}
trap cleanup EXIT

in_root() { timeout 600 chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }

log "a fresh $suite root in $root"
if [[ -n "$cache" ]]; then
  mkdir -p "$cache"
  if [[ ! -s "$cache/$suite-minbase.tgz" ]]; then
    timeout 1200 debootstrap --variant=minbase --make-tarball="$cache/$suite-minbase.tgz" \
      "$suite" "$work/download" "$mirror" >/dev/null
  fi
  timeout 1200 debootstrap --variant=minbase --unpack-tarball="$cache/$suite-minbase.tgz" \
    "$suite" "$root" "$mirror" >/dev/null
else
  timeout 1200 debootstrap --variant=minbase "$suite" "$root" "$mirror" >/dev/null
fi
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root apt-get update -qq

log "dpkg -i, then apt for the dependencies"
cp "$deb" "$root/tmp/"
in_root dpkg -i "/tmp/$(basename "$deb")" || log "(dpkg -i leaves the dependencies to apt)"
in_root apt-get install -f -y -qq >/dev/null
[[ $(in_root dpkg-query -W -f='${Status}' brinewatch) == "install ok installed" ]] ||
  fail "brinewatch is not installed"
in_root dpkg-query -W -f='${Depends}\n' brinewatch

log "user, conffile, unit, completions"
in_root getent passwd brinewatch || fail "no system user brinewatch"
in_root dpkg-query -W -f='${Conffiles}\n' brinewatch | grep -q ' /etc/tarn-exporter/brinewatch-exporter.yaml ' ||
  fail "the configuration is not a conffile"
for file in /usr/bin/brinewatch /lib/systemd/system/brinewatch.service \
  /usr/share/bash-completion/completions/brinewatch /usr/share/zsh/vendor-completions/_brinewatch \
  /usr/share/man/man1/brinewatch.1.gz /usr/share/doc/brinewatch/copyright; do
  [[ -e "$root$file" ]] || fail "$file is missing"
done

log "the manual page"
in_root apt-get install -y -qq --no-install-recommends man-db >/dev/null
in_root man -P cat brinewatch >"$work/man.txt" 2>"$work/man.err" || fail "man: $(cat "$work/man.err")"
grep -q -- "--scrape_uri" "$work/man.txt" || fail "the manual page lacks the options"
[[ ! -s "$work/man.err" ]] || fail "man warns: $(cat "$work/man.err")"
head -n 12 "$work/man.txt"

log "the installed program, as its user, in front of the engine simulator"
in_root /usr/bin/brinewatch --help 2>&1 | grep -q "usage: brinewatch" || fail "--help"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$simulator" --socket "$root/tmp/engine.sock" --containers 3 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -S "$root/tmp/engine.sock" ]] && break; sleep 0.1; done
chmod 666 "$root/tmp/engine.sock"
cat >"$root/tmp/test.yaml" <<EOF
address: 127.0.0.1
port: $port
log:
  level: info
  log_path: /var/log/tarn-exporter/brinewatch-exporter.log
EOF
chroot --userspec=brinewatch:brinewatch "$root" env -i DOCKER_HOST=unix:///tmp/engine.sock \
  /usr/bin/brinewatch --config /tmp/test.yaml >"$work/exporter.out" 2>"$work/exporter.err" &
exporter=$!
pids+=("$exporter")
for _ in $(seq 100); do curl -fs -o /dev/null "http://127.0.0.1:$port/healthz" && break; sleep 0.1; done
curl -fsS "http://127.0.0.1:$port/healthz" || fail "no health check: $(cat "$work/exporter.err")"
echo
series=$(curl -fsS "http://127.0.0.1:$port/metrics" | grep -c '^container_' || true)
log "$series series from 3 simulated containers"
[[ $series -eq 39 ]] || fail "expected 3 x 5 + 3 x 8 series, got $series"
kill -TERM "$exporter"
wait "$exporter" || fail "the exporter ended with status $?"
grep -q "service received signal: terminated" "$root/var/log/tarn-exporter/brinewatch-exporter.log" ||
  fail "the log file under /var/log/tarn-exporter was not written"

log "remove: the user and the configuration stay"
in_root dpkg -r brinewatch >/dev/null
[[ ! -e "$root/usr/bin/brinewatch" ]] || fail "the program is still there"
in_root getent passwd brinewatch >/dev/null || fail "remove took the user away"
[[ -e "$root/etc/tarn-exporter/brinewatch-exporter.yaml" ]] || fail "remove took the configuration"

log "purge: the configuration and the log files go, the user stays"
in_root dpkg -P brinewatch >/dev/null
[[ ! -e "$root/etc/tarn-exporter/brinewatch-exporter.yaml" ]] || fail "purge left the configuration"
[[ ! -e "$root/var/log/tarn-exporter/brinewatch-exporter.log" ]] || fail "purge left the log file"
in_root getent passwd brinewatch >/dev/null || fail "purge took the user away"

log "all checks passed"
