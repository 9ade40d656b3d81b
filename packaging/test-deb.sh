#!/usr/bin/env bash
# Builds the Debian package inside a root of the chosen Debian release (unless a package is
# given) and tries it as an operator would, in a fresh root of that release made by
# debootstrap: lintian of that release on the package; `apt install ./PACKAGE.deb`; the system
# user, the conffile, the manual page and its whatis entry; a root without a docker group, as
# on a podman host, where the user gets no group, the unit names none, and systemd booted in
# that root starts the unit; the unit's exposure by `systemd-analyze security`; the installed
# program run as its user in front of the engine simulator, and through
# packaging/release-smoke.sh; remove (user and configuration stay) and purge.
#   packaging/test-deb.sh [PACKAGE.deb]
# A package given is tried as it is, with the engine simulator found beside it or in the build
# directory it was made in (packaging/build-deb.sh's, e.g. build-deb/brinewatch_*.deb).
# Needs root and debootstrap, and the package mirror this machine's apt uses. Takes a few
# minutes (the first run of a release longer: it makes and keeps the build root); not part of
# ctest. Settings:
#   BW_DEB_SUITE       the release: bookworm (Debian 12, the default) or trixie (Debian 13)
#   BW_DEB_MIRROR      the mirror (default: this machine's, from `apt-get indextargets`)
#   BW_DEBROOT_CACHE   where the build roots and downloaded base systems are kept between runs
#                      (/var/tmp/brinewatch-debroot)
#   BW_DEB_OUT         directory the built package is copied to (build-deb-SUITE/)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

suite=${BW_DEB_SUITE:-bookworm}
cache=${BW_DEBROOT_CACHE:-/var/tmp/brinewatch-debroot}
out=${BW_DEB_OUT:-$src/build-deb-$suite}

log() { printf 'test-deb: %s\n' "$*"; }
fail() {
  log "FAILED: $*"
  exit 1
}
for tool in debootstrap curl python3 apt-get unshare nsenter pgrep; do
  command -v "$tool" >/dev/null || fail "$tool not found"
done
[[ $(id -u) -eq 0 ]] || fail "run as root (debootstrap and chroot)"

# The mirror of this machine's own Debian sources: the first that serves its release's main
# component (the security and updates archives are left aside).
own_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
    awk -v release="$codename" '$3 == "main" && $2 !~ /-(security|updates|backports)$/ {
        if ($2 == release) { print $1; found = 1; exit } if (any == "") any = $1 }
      END { if (!found && any != "") print any }'
}
mirror=${BW_DEB_MIRROR:-$(own_mirror)}
[[ -n "$mirror" ]] || fail "no Debian mirror in this machine's apt sources; set BW_DEB_MIRROR"
# A release this debootstrap has no script for is made as sid is.
script=()
[[ -e /usr/share/debootstrap/scripts/$suite ]] || script=(/usr/share/debootstrap/scripts/sid)

work=$(mktemp -d /var/tmp/brinewatch-test-deb.XXXXXX)
mounts=()
pids=()
cgroups=()
inits=()
cleanup() {
  # A booted root powers off (SIGRTMIN+4), or its init is killed, which ends everything in it.
  for pid in "${inits[@]}"; do
    kill -s SIGRTMIN+4 "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null && sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for mount in "${mounts[@]}"; do mountpoint -q "$mount" && umount -l "$mount"; done
  # The booted root's cgroups, deepest first, once its processes are gone.
  for cgroup in "${cgroups[@]}"; do
    [[ -d "$cgroup" ]] && find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A port on 127.0.0.1 that the kernel has just handed out, so nothing listens on it.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
# ROOT CMD...: CMD inside ROOT, with a clean environment. SOURCE_DATE_EPOCH, BW_REVISION and
# CMAKE_BUILD_PARALLEL_LEVEL go in only when set: an empty SOURCE_DATE_EPOCH is an error to the
# tools that read it (groff: "no digits found").
inside() {
  local root=$1 passed=() name
  shift
  for name in SOURCE_DATE_EPOCH CMAKE_BUILD_PARALLEL_LEVEL BW_REVISION; do
    [[ -z "${!name:-}" ]] || passed+=("$name=${!name}")
  done
  timeout 1800 chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "${passed[@]}" "$@"
}
# ROOT: /proc and the name service inside ROOT, for this run.
enter() {
  mount -t proc proc "$1/proc"
  mounts+=("$1/proc")
  cp /etc/resolv.conf "$1/etc/resolv.conf"
}
# ROOT [PACKAGE...]: a minimal root of the release, from a kept download when there is one.
bootstrap() {
  local root=$1 tarball=$cache/$suite-minbase.tgz
  shift
  mkdir -p "$cache"
  if [[ ! -s "$tarball" ]]; then
    timeout 1200 debootstrap --variant=minbase --make-tarball="$tarball.tmp" "$suite" \
      "$work/download" "$mirror" "${script[@]}" >"$work/debootstrap.log" 2>&1 ||
      fail "debootstrap could not download $suite (see $work/debootstrap.log)"
    mv "$tarball.tmp" "$tarball"
  fi
  timeout 1200 debootstrap --variant=minbase --unpack-tarball="$tarball" "$suite" "$root" \
    "$mirror" "${script[@]}" >"$work/debootstrap.log" 2>&1 ||
    fail "debootstrap could not make the $suite root"
}

# The build root: the release's compiler, libraries and lintian, kept between runs.
build_root=$cache/$suite-build
build_packages=(build-essential cmake pkg-config file lintian libboost-dev libssl-dev
  libsimdjson-dev libyaml-dev libisal-dev libzstd-dev zlib1g-dev)
if [[ ! -x "$build_root/usr/bin/apt-get" ]]; then
  log "making the $suite build root in $build_root"
  rm -rf "$build_root"
  bootstrap "$build_root"
fi
enter "$build_root"
inside "$build_root" apt-get update -qq
inside "$build_root" apt-get install -y -qq --no-install-recommends "${build_packages[@]}" \
  >"$work/build-root.log" 2>&1 || fail "the build root's packages: $(tail -n 20 "$work/build-root.log")"
log "$suite build root: $(inside "$build_root" g++ --version | head -n 1)"

if [[ $# -ge 1 ]]; then
  deb=$(realpath "$1")
else
  # The tree as it is checked out, at a path of the build root's own; time stamps from the
  # commit, so that two builds of one commit give the same bytes.
  if [[ -z "${SOURCE_DATE_EPOCH:-}" ]] && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  fi
  # The copy has no .git: the commit goes in by name.
  if [[ -z "${BW_REVISION:-}" ]] && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    BW_REVISION=$(git rev-parse HEAD)
  fi
  tree=$build_root/build/brinewatch
  rm -rf "$tree" "$build_root/build/out"
  mkdir -p "$tree"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z | tar -C "$src" --null -T - -cf - | tar -C "$tree" -xf -
  else
    tar -C "$src" --exclude='./build*' --exclude=./var -cf - . | tar -C "$tree" -xf -
  fi
  log "building the package in the $suite root"
  inside "$build_root" /build/brinewatch/packaging/build-deb.sh /build/out >"$work/build.log" 2>&1 ||
    fail "the package build failed: $(tail -n 20 "$work/build.log")"
  mkdir -p "$out"
  built=$(ls "$build_root"/build/out/brinewatch_*.deb)
  cp "$built" "$build_root/build/out/tools/engine-sim/brinewatch-engine-sim" "$out/"
  deb=$out/$(basename "$built")
fi
# The engine simulator: beside the package (as this script copies it), or where the build
# directory of packaging/build-deb.sh keeps it.
simulator=$(dirname "$deb")/brinewatch-engine-sim
[[ -x "$simulator" ]] || simulator=$(dirname "$deb")/tools/engine-sim/brinewatch-engine-sim
[[ -x "$simulator" ]] ||
  fail "no engine simulator beside the package or in its build directory's tools/engine-sim/"
log "package: $deb"
dpkg-deb --info "$deb"

log "lintian ($(inside "$build_root" lintian --version))"
cp "$deb" "$build_root/tmp/"
inside "$build_root" lintian --fail-on error,warning --display-info "/tmp/$(basename "$deb")" ||
  fail "lintian reports errors or warnings"
rm -f "$build_root/tmp/$(basename "$deb")"

root=$work/root
log "a fresh $suite root in $root"
bootstrap "$root"
enter "$root"
inside "$root" apt-get update -qq
# As on a podman host: the engine socket's group is not docker, and there is no docker group.
! inside "$root" getent group docker >/dev/null || fail "the fresh root has a docker group"

log "apt install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
inside "$root" apt-get install -y -qq "/tmp/$(basename "$deb")" >"$work/apt.log" 2>&1 ||
  fail "apt install: $(tail -n 20 "$work/apt.log")"
[[ $(inside "$root" dpkg-query -W -f='${Status}' brinewatch) == "install ok installed" ]] ||
  fail "brinewatch is not installed"
inside "$root" dpkg-query -W -f='${Depends}\n' brinewatch

log "user, groups, conffile, unit, completions, licence"
inside "$root" getent passwd brinewatch || fail "no system user brinewatch"
log "groups of brinewatch without a docker group: $(inside "$root" id -nG brinewatch)"
[[ $(inside "$root" id -nG brinewatch) == brinewatch ]] || fail "the user has other groups"
inside "$root" dpkg-query -W -f='${Conffiles}\n' brinewatch |
  grep -q ' /etc/tarn-exporter/brinewatch-exporter.yaml ' || fail "the configuration is not a conffile"
inside "$root" dpkg-query -W -f='${Conffiles}\n' brinewatch |
  grep -q ' /etc/default/brinewatch ' || fail "the unit's environment file is not a conffile"
unit=/usr/lib/systemd/system/brinewatch.service
for file in /usr/bin/brinewatch $unit /usr/lib/tmpfiles.d/brinewatch.conf /usr/share/bash-completion/completions/brinewatch \
  /usr/share/zsh/vendor-completions/_brinewatch /usr/share/man/man1/brinewatch.1.gz \
  /usr/share/doc/brinewatch/copyright /usr/share/doc/brinewatch/changelog.gz \
  /usr/share/doc/brinewatch/examples/brinewatch.yaml; do
  [[ -e "$root$file" ]] || fail "$file is missing"
done
grep -q '^License: Apache-2.0$' "$root/usr/share/doc/brinewatch/copyright" ||
  fail "the copyright file states no licence"
! grep -q '^SupplementaryGroups=' "$root$unit" || fail "the unit names a group the host may lack"

log "the unit's exposure (systemd-analyze security)"
inside "$root" apt-get install -y -qq --no-install-recommends systemd man-db >"$work/apt.log" 2>&1 ||
  fail "systemd and man-db: $(tail -n 20 "$work/apt.log")"
inside "$root" systemd-analyze verify "$unit" || fail "systemd-analyze verify"
inside "$root" systemd-analyze security --offline=true "$unit" >"$work/security.txt" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.txt")
log "exposure: $exposure"
[[ -n "$exposure" ]] && awk -v e="$exposure" 'BEGIN { exit !(e <= 1.5) }' ||
  fail "exposure ${exposure:-unknown} above 1.5: $(tail -n 5 "$work/security.txt")"

log "the manual page"
inside "$root" mandb -q >/dev/null 2>&1 || true
inside "$root" man -P cat brinewatch >"$work/man.txt" 2>"$work/man.err" || fail "man: $(cat "$work/man.err")"
[[ ! -s "$work/man.err" ]] || fail "man warns: $(cat "$work/man.err")"
for text in -- --scrape_uri DESCRIPTION CONFIGURATION ENVIRONMENT DOCKER_HOST FILES "EXIT STATUS" \
  SIGNALS "SEE ALSO"; do
  grep -q -- "$text" "$work/man.txt" || fail "the manual page lacks $text"
done
whatis=$(inside "$root" whatis brinewatch) || fail "whatis brinewatch: $whatis"
log "whatis: $whatis"
[[ "$whatis" == *"Prometheus exporter of container statistics"* ]] || fail "whatis: $whatis"

# ROOT PORT: boots systemd in ROOT, as in a container: namespaces of its own (the network is
# this machine's), a cgroup of its own in every hierarchy, seen as the root through a cgroup
# namespace, and a /sys/fs/cgroup of its own, so that nothing it mounts there reaches this
# machine. brinewatch.service, enabled by the package, must start there as its unit says (a
# drop-in gives it a configuration that listens on PORT) and serve the engine simulator, itself
# a unit, at the socket that /etc/default/brinewatch names, with the rate limit its ARGS ask for;
# the log directory stays readable by adm; then systemd powers the root off.
unit_under_systemd() {
  local root=$1 port=$2 cg=brinewatch-test-deb-$$ layout hierarchies=() h
  if [[ $(stat -fc %T /sys/fs/cgroup) == cgroup2fs ]]; then
    layout=unified
    cgroups+=("/sys/fs/cgroup/$cg")
  else
    layout=hybrid
    for h in /sys/fs/cgroup/*/; do
      h=$(basename "$h")
      [[ -L /sys/fs/cgroup/$h ]] || ! mountpoint -q "/sys/fs/cgroup/$h" || hierarchies+=("$h")
    done
    for h in "${hierarchies[@]}"; do cgroups+=("/sys/fs/cgroup/$h/$cg"); done
  fi
  mkdir -p "$root/etc/systemd/system/brinewatch.service.d" "$root/usr/local/bin"
  cp "$simulator" "$root/usr/local/bin/"
  printf 'address: 127.0.0.1\nport: %s\nengine:\n  self_metrics: true\n' "$port" \
    >"$root/etc/tarn-exporter/test.yaml"
  printf '[Service]\nExecStart=\nExecStart=/usr/bin/brinewatch --config %s $ARGS\n' \
    /etc/tarn-exporter/test.yaml >"$root/etc/systemd/system/brinewatch.service.d/test.conf"
  # The engine and the options as an operator sets them, in the unit's environment file: a rate
  # limit of one scrape an hour shows that ARGS reach the program.
  cp "$root/etc/default/brinewatch" "$work/default.orig"
  printf '%s\n' 'DOCKER_HOST=unix:///run/engine-sim.sock' \
    'ARGS="--use_ratelimit --rate_limit_size=1 --rate_limit_interval=1h"' >"$root/etc/default/brinewatch"
  printf '%s\n' '[Unit]' 'Description=engine simulator at the socket of /etc/default/brinewatch' \
    'Before=brinewatch.service' '[Service]' 'ExecStartPre=/bin/rm -f /run/engine-sim.sock' \
    'ExecStart=/usr/local/bin/brinewatch-engine-sim --socket /run/engine-sim.sock --containers 3' \
    "ExecStartPost=/bin/sh -c 'for i in \$(seq 50); do [ -S /run/engine-sim.sock ] && break; sleep 0.1; done; chmod 666 /run/engine-sim.sock'" \
    '[Install]' 'WantedBy=multi-user.target' >"$root/etc/systemd/system/engine-sim.service"
  ln -sf ../engine-sim.service "$root/etc/systemd/system/multi-user.target.wants/engine-sim.service"
  # What needs a terminal or the machine's devices has no place in the root.
  for h in getty@tty1.service console-getty.service systemd-udevd.service systemd-logind.service; do
    ln -sf /dev/null "$root/etc/systemd/system/$h"
  done
  {
    echo "set -e"
    echo "mount --bind $root $root"
    echo "mount -t proc proc $root/proc"
    echo "mount --rbind /sys $root/sys"
    if [[ $layout == unified ]]; then
      echo "mount -t cgroup2 cgroup2 $root/sys/fs/cgroup"
    else
      echo "mount -t tmpfs -o mode=755 tmpfs $root/sys/fs/cgroup"
      for h in "${hierarchies[@]}"; do
        echo "mkdir -p $root/sys/fs/cgroup/$h"
        echo "mount --bind /sys/fs/cgroup/$h/$cg $root/sys/fs/cgroup/$h"
      done
    fi
    echo "mount -t tmpfs -o mode=755 tmpfs $root/dev"
    for h in null zero full random urandom tty; do
      echo "touch $root/dev/$h"
      echo "mount --bind /dev/$h $root/dev/$h"
    done
    echo "mkdir -p $root/dev/pts $root/dev/shm $root/dev/mqueue"
    echo "mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts $root/dev/pts"
    echo "ln -s pts/ptmx $root/dev/ptmx"
    echo "ln -s /proc/self/fd $root/dev/fd"
    echo "mount -t tmpfs tmpfs $root/dev/shm"
    echo "mount -t mqueue mqueue $root/dev/mqueue"
    echo "mount -t tmpfs -o mode=755 tmpfs $root/run"
    echo "exec chroot $root env container=brinewatch-test-deb /lib/systemd/systemd"
  } >"$work/boot.sh"
  local enter_cgroups="" c
  for c in "${cgroups[@]}"; do
    enter_cgroups+="mkdir -p $c; echo \$\$ >$c/cgroup.procs 2>/dev/null || true; "
  done
  bash -c "$enter_cgroups exec unshare --cgroup --pid --fork --mount --uts --ipc \
    --propagation private bash $work/boot.sh" >"$work/systemd.log" 2>&1 &
  local holder=$! init="" state=""
  pids+=("$holder")
  for _ in $(seq 100); do
    init=$(pgrep -P "$holder" -x systemd || true)
    [[ -n "$init" ]] && break
    sleep 0.1
  done
  [[ -n "$init" ]] || fail "systemd did not start in the root: $(cat "$work/systemd.log")"
  inits+=("$init")
  in_init() { nsenter -t "$init" -m -p -r -w "$@"; }
  for _ in $(seq 150); do
    state=$(in_init systemctl show -p ActiveState --value brinewatch.service 2>/dev/null || true)
    [[ $state == active ]] && curl -fs -o /dev/null "http://127.0.0.1:$port/healthz" && break
    sleep 0.2
  done
  in_init systemctl --no-pager status brinewatch.service | head -n 12 || true
  [[ $state == active ]] || fail "brinewatch.service is ${state:-unknown}: $(in_init systemctl show \
    -p Result -p ExecMainStatus brinewatch.service | tr '\n' ' ')"
  local pid series
  pid=$(in_init systemctl show -p MainPID --value brinewatch.service)
  log "the service's process: $(in_init grep -E '^(Uid|Groups|CapEff|NoNewPrivs):' \
    "/proc/$pid/status" | tr -s '\t\n' '  ')"
  series=$(curl -fsS "http://127.0.0.1:$port/metrics" | grep -c '^container_' || true)
  log "the service serves $series series of 3 simulated containers"
  [[ $series -ge 39 ]] || fail "the service serves $series container series"
  local code
  code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/metrics")
  [[ $code == 429 ]] || fail "a second scrape got $code, not 429: ARGS did not reach the program"
  log_directory_for_adm "$root" files
  in_init systemctl stop brinewatch.service
  [[ $(in_init systemctl show -p Result --value brinewatch.service) == success ]] ||
    fail "brinewatch.service did not stop cleanly"
  kill -s SIGRTMIN+4 "$init"
  for _ in $(seq 100); do
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.1
  done
  ! kill -0 "$holder" 2>/dev/null || fail "systemd did not power the root off"
  wait "$holder" 2>/dev/null || true
  rm -rf "$root/etc/systemd/system/brinewatch.service.d" "$root/etc/tarn-exporter/test.yaml"
  cp "$work/default.orig" "$root/etc/default/brinewatch"
}

# ROOT [FILES]: the log directory is readable by adm, and with FILES the log files in it too
# (owners as the root's own user database names them).
log_directory_for_adm() {
  local root=$1 dir=/var/log/tarn-exporter file owner
  owner=$(inside "$root" stat -c '%U:%G %a' "$dir")
  log "$dir: $owner"
  [[ $owner == "brinewatch:adm 2750" ]] || fail "$dir is $owner, not brinewatch:adm 2750"
  [[ $# -ge 2 ]] || return 0
  for file in "$root$dir"/brinewatch-exporter.log*; do
    [[ -e "$file" ]] || fail "the service wrote no log file in $dir"
    owner=$(inside "$root" stat -c '%U:%G %a' "${file#"$root"}")
    log "$file: $owner"
    [[ $owner == *:adm\ * ]] || fail "$file is $owner, not of the group adm"
  done
}

log "brinewatch.service under systemd, on a root without a docker group"
unit_under_systemd "$root" "$(free_port)"

log "an upgrade gives adm back a log directory that LogsDirectory= of an earlier unit took"
inside "$root" chown -R brinewatch:brinewatch /var/log/tarn-exporter
chmod 00750 "$root/var/log/tarn-exporter"
cp "$deb" "$root/tmp/"  # the booted root's systemd emptied /tmp
inside "$root" dpkg -i "/tmp/$(basename "$deb")" >"$work/dpkg.log" 2>&1 ||
  fail "reinstall: $(tail -n 20 "$work/dpkg.log")"
log_directory_for_adm "$root"

log "the installed program, as its user, in front of the engine simulator"
inside "$root" /usr/bin/brinewatch --help 2>&1 | grep -q "usage: brinewatch" || fail "--help"
port=$(free_port)
cp "$simulator" "$root/tmp/"
# chroot runs the simulator in its own process, so that the recorded pid is the simulator's.
chroot "$root" /tmp/brinewatch-engine-sim --socket /tmp/engine.sock --containers 3 >/dev/null 2>&1 &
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

log "the installed program as it ships (packaging/release-smoke.sh)"
cp packaging/release-smoke.sh "$root/tmp/"
inside "$root" env BW_SMOKE_SIMULATOR=/tmp/brinewatch-engine-sim \
  bash /tmp/release-smoke.sh /usr/bin/brinewatch || fail "the release smoke test"

log "remove: the user and the configuration stay"
inside "$root" dpkg -r brinewatch >/dev/null
[[ ! -e "$root/usr/bin/brinewatch" ]] || fail "the program is still there"
inside "$root" getent passwd brinewatch >/dev/null || fail "remove took the user away"
[[ -e "$root/etc/tarn-exporter/brinewatch-exporter.yaml" ]] || fail "remove took the configuration"

log "purge: the configuration and the log files go, the user stays"
inside "$root" dpkg -P brinewatch >/dev/null
[[ ! -e "$root/etc/tarn-exporter/brinewatch-exporter.yaml" ]] || fail "purge left the configuration"
[[ ! -e "$root/var/log/tarn-exporter/brinewatch-exporter.log" ]] || fail "purge left the log file"
inside "$root" getent passwd brinewatch >/dev/null || fail "purge took the user away"

log "purged and installed again where there is a docker group: the user gets it"
inside "$root" addgroup --system docker >/dev/null
cp "$deb" "$root/tmp/"  # the booted root's systemd emptied /tmp
inside "$root" apt-get install -y -qq "/tmp/$(basename "$deb")" >"$work/apt.log" 2>&1 ||
  fail "second install: $(tail -n 20 "$work/apt.log")"
[[ " $(inside "$root" id -nG brinewatch) " == *" docker "* ]] || fail "brinewatch is not in docker"
log "groups of brinewatch with a docker group: $(inside "$root" id -nG brinewatch)"

log "all checks passed on $suite"
