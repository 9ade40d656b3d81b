#!/usr/bin/env bash
# The systemd unit as the build configured it passes `systemd-analyze verify`, manual page
# reference included, and keeps its hardening. The unit names the installed program, which is
# not on this machine: a copy names the built one instead. Skipped (77) without systemd-analyze.
#   verify_unit.sh UNIT BUILT_PROGRAM MAN_DIR
set -euo pipefail
unit=$1 program=$2 man_dir=$3

if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze not found: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sed -E "s#^ExecStart=[^ ]+#ExecStart=$program#" "$unit" >"$work/brinewatch.service"
MANPATH="$man_dir:" systemd-analyze verify --man=yes "$work/brinewatch.service"

# The settings the service's safety rests on; a later edit must not drop one quietly.
required=(
  "User=brinewatch" "NoNewPrivileges=yes" "ProtectSystem=strict"
  "ProtectHome=yes" "PrivateTmp=yes" "ReadWritePaths=/var/log/tarn-exporter"
  "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6" "CapabilityBoundingSet="
  "SystemCallFilter=@system-service" "Restart=on-failure"
  "EnvironmentFile=-/etc/default/brinewatch"
)
status=0
for line in "${required[@]}"; do
  grep -qxF "$line" "$unit" || { echo "missing from the unit: $line"; status=1; }
done
# A group the unit names must exist, or the service does not start: a podman host has no docker.
if grep -q '^SupplementaryGroups=' "$unit"; then
  echo "the unit names a supplementary group, which a host may not have"
  status=1
fi
# LogsDirectory= would hand the log directory to the group brinewatch at every start, and adm
# would no longer read the logs.
if grep -q '^LogsDirectory' "$unit"; then
  echo "the unit sets LogsDirectory=, which takes the log directory from the group adm"
  status=1
fi
# The cgroup stats source reads other users' /proc/PID/cgroup and /proc/PID/net/dev and the
# host's /proc/stat: hidepid= or subset=pid on the unit's /proc would leave every container to
# the engine's API.
for line in ProtectProc=invisible ProtectProc=noaccess ProtectProc=ptraceable ProcSubset=pid; do
  if grep -qxF "$line" "$unit"; then
    echo "the unit sets $line, which hides from the cgroup source what it reads"
    status=1
  fi
done
# The exposure systemd rates the unit at stays at 1.5 or below (offline: nothing is started).
if systemd-analyze security --help 2>/dev/null | grep -q -- --offline; then
  exposure=$(systemd-analyze security --offline=true "$work/brinewatch.service" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  if ! awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 1.5) }'; then
    echo "systemd-analyze security rates the unit ${exposure:-unknown}, above 1.5"
    status=1
  fi
fi
grep -qE '^ExecStart=/[^ ]*/brinewatch --config /etc/tarn-exporter/brinewatch-exporter.yaml [$]ARGS$' \
  "$unit" || {
  echo "ExecStart does not run the installed program with the installed config and \$ARGS"
  status=1
}
exit $status
