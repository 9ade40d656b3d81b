#!/usr/bin/env bash
# The Prometheus side under deploy/prometheus: the scrape configuration and the alert rules
# load in promtool, and the rules pass their unit tests. Skipped (77) without promtool.
set -euo pipefail
cd "$(dirname "$0")/../../deploy/prometheus"

if ! command -v promtool >/dev/null; then
  echo "promtool not found (apt-get install prometheus): skipped"
  exit 77
fi
promtool check config prometheus.yml
promtool check rules brinewatch.rules.yml
promtool test rules brinewatch.rules.test.yml
