#!/usr/bin/env bash
# The container image's configuration asks the engine as the Debian package's does: each engine
# key the package sets has the same value in the image's file (its paths and listening address
# are its own).
#   verify_image_config.sh PACKAGED_CONFIG IMAGE_CONFIG
set -euo pipefail
packaged=$1 image=$2

# FILE: the engine section's keys as KEY=VALUE lines, comments left out.
engine_keys() {
  awk '/^[^ #]/ { in_engine = ($0 ~ /^engine:/) ; next }
    in_engine && /^  [A-Za-z_]+:/ { line = $0; sub(/#.*/, "", line); gsub(/[ \t]/, "", line)
      sub(/:/, "=", line); print line }' "$1" | sort
}
packaged_keys=$(engine_keys "$packaged")
[[ -n "$packaged_keys" ]] || { echo "no engine keys in $packaged"; exit 1; }
missing=$(comm -23 <(echo "$packaged_keys") <(engine_keys "$image"))
if [[ -n "$missing" ]]; then
  echo "the image's engine settings differ from the package's; the package sets:"
  echo "$missing"
  exit 1
fi
