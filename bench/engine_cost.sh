#!/usr/bin/env bash
# What one scrape costs the engine: scrapes URL N times, one after another, and for each gives
# its time and the CPU time the engine's processes spent meanwhile (utime + stime of
# /proc/PID/stat, summed over every process whose command line holds one of the PATTERNs: the
# daemons and the shims of one engine, found again at every scrape as shims come and go), and
# the exporter's own when its pid is given. Prints one line per scrape and a summary (mean,
# median, min, max) of each column; CPU times are in CPU seconds, at the clock tick's resolution
# (10 ms on most hosts), so the means want a few dozen scrapes.
#   bench/engine_cost.sh [-n N] [-p EXPORTER_PID] [-s SECONDS] [-u SOCKET] URL PATTERN...
#     -n N    scrapes (default 20)
#     -p PID  the exporter's pid, for its own CPU time per scrape
#     -s S    pause between scrapes (default 1), so that each scrape finds the engine idle
#     -u SOCKET  send the requests over this Unix socket (to time one engine request itself:
#             -u /run/docker.sock http://engine/v1.41/containers/json)
# Example, with dockerd.sh's engine, whose processes all name its state directory:
#   bench/engine_cost.sh -n 30 -p "$(pgrep -n brinewatch)" http://127.0.0.1:9101/metrics "$TMPDIR/bw-dockerd"
set -euo pipefail

scrapes=20 exporter= pause=1 socket=()
while getopts "n:p:s:u:" opt; do
  case $opt in
    n) scrapes=$OPTARG ;;
    p) exporter=$OPTARG ;;
    s) pause=$OPTARG ;;
    u) socket=(--unix-socket "$OPTARG") ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -ge 2 ]] || { sed -n '2,16p' "$0" >&2; exit 2; }
url=$1
shift
patterns=("$@")
tick=$(getconf CLK_TCK)

# Sets `ticks` to the utime + stime of process PID, in clock ticks; 0 for a process gone.
# Reads with builtins only, so that the window around a scrape holds no fork of ours.
ticks_of() {
  local stat
  ticks=0
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  # The command may hold spaces and parentheses: the fields after its closing one are fixed.
  set -- ${stat##*) }
  ticks=$((${12} + ${13}))
}

# The pids whose command line holds one of the patterns (this script's own, which holds them
# too, left out).
engine_pids() {
  local dir cmdline pattern args
  for dir in /proc/[0-9]*; do
    # Builtins only: a fork per process would cost seconds on a host of many containers.
    { mapfile -d '' args <"$dir/cmdline"; } 2>/dev/null || continue
    cmdline="${args[*]}"
    [[ $cmdline != *engine_cost.sh* ]] || continue
    for pattern in "${patterns[@]}"; do
      if [[ $cmdline == *"$pattern"* ]]; then
        echo "${dir#/proc/}"
        break
      fi
    done
  done
}

# The ticks of the processes `pids` names, summed, into `total`; a process gone counts as
# `gone` says (its ticks before, so that it adds nothing).
declare -A then_ticks
sum_ticks() {
  local pid
  total=0
  for pid in "${pids[@]}"; do
    ticks_of "$pid"
    if ((ticks == 0)) && [[ -n ${then_ticks[$pid]:-} ]]; then ticks=${then_ticks[$pid]}; fi
    then_ticks[$pid]=$ticks
    total=$((total + ticks))
  done
}

seconds() { awk -v t="$1" -v hz="$tick" 'BEGIN { printf "%.3f", t / hz }'; }

# The mean, median, least and largest of the numbers on standard input.
summary() {
  sort -g | awk '{ v[NR] = $1; sum += $1 }
    END { printf "mean %.4f  median %s  min %s  max %s\n", sum / NR, v[int((NR + 1) / 2)], v[1], v[NR] }'
}

printf '%-6s %-10s %-12s %s\n' scrape seconds engine_cpu exporter_cpu
took_all=() engine_all=() own_all=()
for ((i = 1; i <= scrapes; i++)); do
  mapfile -t pids < <(engine_pids)
  then_ticks=()
  sum_ticks
  engine_before=$total
  ticks_of "${exporter:-0}"
  own_before=$ticks
  took=$(curl -sf "${socket[@]}" -o /dev/null -w '%{time_total}' "$url") || { echo "scrape $i of $url failed" >&2; exit 1; }
  sum_ticks
  engine_after=$total
  ticks_of "${exporter:-0}"
  own_after=$ticks
  # A process that started during the scrape (a podman helper) counts whole.
  mapfile -t later < <(comm -13 <(printf '%s\n' "${pids[@]}" | sort) <(engine_pids | sort))
  for pid in "${later[@]}"; do
    ticks_of "$pid"
    engine_after=$((engine_after + ticks))
  done
  engine=$(seconds $((engine_after - engine_before)))
  own=$(seconds $((own_after - own_before)))
  printf '%-6s %-10s %-12s %s\n' "$i" "$took" "$engine" "${exporter:+$own}"
  took_all+=("$took") engine_all+=("$engine") own_all+=("$own")
  sleep "$pause"
done
echo "seconds:      $(printf '%s\n' "${took_all[@]}" | summary)"
echo "engine_cpu:   $(printf '%s\n' "${engine_all[@]}" | summary)"
[[ -z $exporter ]] || echo "exporter_cpu: $(printf '%s\n' "${own_all[@]}" | summary)"
