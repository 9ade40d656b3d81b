#!/usr/bin/env bash
# Soak run: the real exporter against the engine simulator whose containers come and go, with
# a slow, a failing, a broken and a vanishing container in every set, scraped SCRAPES times
# over WORKERS overlapping connections. Resident memory, descriptors and threads of the
# exporter are sampled every second; after the load and a short idle the figures must be back
# near where they were once warmed up (WARMUP_SCRAPES scrapes: pools and caches filled). Bounded in count (SCRAPES) and time (MAX_SECONDS).
#
#   tools/soak/soak.sh [BUILD_DIR]     (default build/; needs brinewatch and brinewatch-engine-sim)
#
# Settings from the environment, with their defaults:
#   SCRAPES=10000 WORKERS=16 CONTAINERS=20 CHURN_MS=3000 MAX_SECONDS=1800 IDLE_SECONDS=10
#   WARMUP_SCRAPES=500 RSS_SLACK_KB=16384 FD_SLACK=2
# Prints the samples' summary; exits 1 when a scrape failed or a figure stayed up.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

scrapes=${SCRAPES:-10000}
workers=${WORKERS:-16}
containers=${CONTAINERS:-20}
churn_ms=${CHURN_MS:-3000}
max_seconds=${MAX_SECONDS:-1800}
idle_seconds=${IDLE_SECONDS:-10}
warmup=${WARMUP_SCRAPES:-500}
rss_slack_kb=${RSS_SLACK_KB:-16384}
fd_slack=${FD_SLACK:-2}

work=$(mktemp -d)
sim_pid="" exporter_pid="" sampler_pid=""
cleanup() {
  for pid in $sampler_pid $exporter_pid $sim_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -z "${KEEP:-}" ]]; then rm -rf "$work"; else echo "soak: files kept in $work"; fi
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to 10 s for `file` to hold a line matching `pattern`.
wait_for_line() {
  local file=$1 pattern=$2
  for _ in $(seq 100); do
    grep -q "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "soak: timed out waiting for '$pattern' in $file" >&2
  cat "$file" >&2
  return 1
}

# One line of figures: seconds, resident KiB, descriptors, threads.
sample() {
  local pid=$1 rss threads fds
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
  fds=$(ls "/proc/$pid/fd" | wc -l)
  echo "$SECONDS $rss $fds $threads"
}

sampler() {
  local pid=$1
  while kill -0 "$pid" 2>/dev/null; do
    sample "$pid" >>"$work/samples" || true
    sleep 1
  done
}

"$build/tools/engine-sim/brinewatch-engine-sim" --socket "$work/engine.sock" \
  --containers "$containers" --churn "$churn_ms" >"$work/sim.out" 2>&1 &
sim_pid=$!
wait_for_line "$work/sim.out" '^DOCKER_HOST='

port=$(free_port)
cat >"$work/brinewatch.yaml" <<YAML
log:
  level: info
  log_path: $work/log/brinewatch.log
  max_size: 1MB
address: 127.0.0.1
port: $port
YAML
DOCKER_HOST="unix://$work/engine.sock" "$build/brinewatch" -c "$work/brinewatch.yaml" \
  >"$work/exporter.out" 2>"$work/exporter.err" &
exporter_pid=$!
for _ in $(seq 100); do
  curl -fsS "http://127.0.0.1:$port/healthz" >/dev/null 2>&1 && break
  sleep 0.1
done

sampler "$exporter_pid" &
sampler_pid=$!
start=$(sample "$exporter_pid")

deadline=$((max_seconds - SECONDS))
python3 "$here/scrape.py" 127.0.0.1 "$port" /metrics "$warmup" "$workers" "$deadline" \
  >"$work/warmup.out" || { cat "$work/warmup.out"; exit 1; }
sleep 2  # abandoned scrapes finish
warm=$(sample "$exporter_pid")

status=0
deadline=$((max_seconds - SECONDS))
python3 "$here/scrape.py" 127.0.0.1 "$port" /metrics "$((scrapes - warmup))" "$workers" \
  "$deadline" | tee "$work/load.out" || status=1
peak_line() { sort -n -k"$1" "$work/samples" | tail -n 1; }
sleep "$idle_seconds"
end=$(sample "$exporter_pid")
kill -0 "$exporter_pid" || { echo "soak: the exporter died" >&2; exit 1; }

read -r _ start_rss start_fds start_threads <<<"$start"
read -r _ warm_rss warm_fds warm_threads <<<"$warm"
read -r _ end_rss end_fds end_threads <<<"$end"
peak_rss=$(peak_line 2 | cut -d' ' -f2)
peak_fds=$(peak_line 3 | cut -d' ' -f3)
peak_threads=$(peak_line 4 | cut -d' ' -f4)
echo "soak: $scrapes scrapes, $workers at once, $containers containers churning every ${churn_ms} ms," \
  "$(wc -l <"$work/samples") samples over ${SECONDS} s"
printf 'soak: %-12s %8s %8s %8s %8s\n' figure start warm peak end
printf 'soak: %-12s %8s %8s %8s %8s\n' rss_kib "$start_rss" "$warm_rss" "$peak_rss" "$end_rss"
printf 'soak: %-12s %8s %8s %8s %8s\n' descriptors "$start_fds" "$warm_fds" "$peak_fds" "$end_fds"
printf 'soak: %-12s %8s %8s %8s %8s\n' threads "$start_threads" "$warm_threads" "$peak_threads" \
  "$end_threads"
echo "soak: exporter error lines: $(wc -l <"$work/exporter.err"), log files: $(ls "$work/log" | wc -l)"

if ((end_rss > warm_rss + rss_slack_kb)); then
  echo "soak: resident memory stayed up: $end_rss KiB after, $warm_rss KiB warm" >&2
  status=1
fi
if ((end_fds > warm_fds + fd_slack)); then
  echo "soak: descriptors stayed open: $end_fds after, $warm_fds warm" >&2
  status=1
fi
if ((end_threads > warm_threads)); then
  echo "soak: threads stayed: $end_threads after, $warm_threads warm" >&2
  status=1
fi
exit "$status"
