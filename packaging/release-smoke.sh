#!/usr/bin/env bash
# Tries a brinewatch binary as it ships, in front of the engine simulator with three
# containers: it must answer the health check and a scrape, answer a request carrying a header
# field of 70,000 bytes with 431 or 400 and stay up, and end with status 0 on SIGTERM. Uses
# bash (its /dev/tcp), coreutils and the simulator only; exit status 0 when every check passed.
#   packaging/release-smoke.sh BINARY
# Settings:
#   BW_SMOKE_SIMULATOR  the engine simulator (default: tools/engine-sim/brinewatch-engine-sim
#                       beside BINARY, else build-release's, else brinewatch-engine-sim on PATH)
#   BW_SMOKE_PORT       the port BINARY listens on, on 127.0.0.1 (default: a free one)
set -euo pipefail

log() { printf 'release-smoke: %s\n' "$*"; }
fail() {
  log "FAILED: $*"
  [[ -s "${work:-}/exporter.err" ]] && sed 's/^/  stderr: /' "$work/exporter.err" | tail -n 20
  exit 1
}
[[ $# -eq 1 ]] || {
  echo "usage: packaging/release-smoke.sh BINARY" >&2
  exit 2
}
binary=$1
[[ -x "$binary" ]] || fail "$binary is not an executable"

simulator=${BW_SMOKE_SIMULATOR:-}
if [[ -z "$simulator" ]]; then
  repo=$(cd "$(dirname "$0")/.." && pwd)
  for candidate in "$(dirname "$binary")/tools/engine-sim/brinewatch-engine-sim" \
    "$repo/build-release/tools/engine-sim/brinewatch-engine-sim" \
    "$(command -v brinewatch-engine-sim || true)"; do
    [[ -n "$candidate" && -x "$candidate" ]] && simulator=$candidate && break
  done
fi
[[ -n "$simulator" ]] || fail "no engine simulator: set BW_SMOKE_SIMULATOR"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A port nothing listens on: connecting to it is refused. It is taken below the kernel's range of
# ports for outgoing connections and port 0 (32768 and up), where the other programs on a busy
# machine take theirs.
free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  fail "no free port found"
}

# One request on a connection of its own: GET PATH with the extra header line EXTRA (already
# ending in CRLF), if any; prints the whole reply, which the server ends by closing.
request() {
  local path=$1 extra=${2:-} fd
  { exec {fd}<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null || return 1
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n%s\r\n' "$path" "$extra" >&"$fd" ||
    true
  timeout 10 cat <&"$fd" || true
  exec {fd}>&-
}
status_of() { head -n 1 | tr -d '\r' | cut -d ' ' -f 2; }

"$simulator" --socket "$work/engine.sock" --containers 3 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -S "$work/engine.sock" ]] && break; sleep 0.1; done
[[ -S "$work/engine.sock" ]] || fail "the simulator did not start"

# Starts the exporter on $port; false when it ended at start.
start_exporter() {
  cat >"$work/brinewatch.yaml" <<EOF
address: 127.0.0.1
port: $port
log:
  level: info
  log_path: $work/brinewatch.log
EOF
  DOCKER_HOST="unix://$work/engine.sock" "$binary" --config "$work/brinewatch.yaml" \
    >"$work/exporter.out" 2>"$work/exporter.err" &
  exporter=$!
  pids+=("$exporter")
  for _ in $(seq 100); do
    [[ $(request /healthz | status_of) == 200 ]] && return 0
    kill -0 "$exporter" 2>/dev/null || return 1
    sleep 0.1
  done
}

# A port found free may be taken before the exporter binds it: then another one, a few times.
for attempt in 1 2 3 4 5; do
  port=${BW_SMOKE_PORT:-$(free_port)}
  log "binary $binary, simulator $simulator, port $port"
  start_exporter && break
  grep -q "address already in use" "$work/exporter.err" && [[ -z "${BW_SMOKE_PORT:-}" ]] &&
    [[ $attempt -lt 5 ]] || fail "the exporter ended at start"
  log "port $port was taken meanwhile"
done
[[ $(request /healthz | status_of) == 200 ]] || fail "no health check answer"
log "health check: 200"

request /metrics >"$work/scrape"
[[ $(status_of <"$work/scrape") == 200 ]] || fail "scrape: $(head -n 1 "$work/scrape")"
series=$(grep -c '^container_' "$work/scrape" || true)
((series >= 3)) || fail "scrape: $series container series from 3 containers"
log "scrape: 200, $series container series"

long_field="X-Long: $(head -c 70000 /dev/zero | tr '\0' a)"$'\r\n'
oversized=$(request /healthz "$long_field" | status_of)
[[ $oversized == 431 || $oversized == 400 ]] || fail "70,000-byte header field: '$oversized'"
sleep 0.2
kill -0 "$exporter" 2>/dev/null || fail "the exporter ended after the 70,000-byte header field"
[[ $(request /healthz | status_of) == 200 ]] || fail "no health check after the long field"
log "70,000-byte header field: $oversized, still serving"

kill -TERM "$exporter"
code=0
wait "$exporter" || code=$?
pids=("${pids[@]:0:1}")
((code == 0)) || fail "SIGTERM: status $code"
log "SIGTERM: status 0"
log "all checks passed"
