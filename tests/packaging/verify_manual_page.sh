#!/usr/bin/env bash
# The installed manual page as the build wrote it: it renders without a warning, `whatis` reads
# its one-line description, it has every section a reader looks for, it holds what
# `brinewatch --help-man` prints unchanged, it names and describes every key of the example
# configuration, and its socket proxy allows the engine paths the README's does. Skipped (77)
# without man-db.
#   verify_manual_page.sh PAGE BUILT_PROGRAM EXAMPLE_CONFIG README
set -euo pipefail
page=$1 program=$2 example=$3 readme=$4

for tool in man lexgrog; do
  command -v "$tool" >/dev/null || { echo "$tool not found: skipped"; exit 77; }
done
status=0
fail() { echo "$*"; status=1; }

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man failed"
[[ -z "$warnings" ]] || fail "man warns: $warnings"
whatis=$(lexgrog "$page") || fail "lexgrog finds no whatis entry"
[[ "$whatis" == *'"brinewatch - Prometheus exporter of container statistics"' ]] ||
  fail "whatis entry: $whatis"

rendered=$(LC_ALL=C.UTF-8 MANWIDTH=200 MAN_KEEP_FORMATTING= man -P cat -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS OPTIONS DESCRIPTION CONFIGURATION ENVIRONMENT FILES "EXIT STATUS" \
  SIGNALS "SEE ALSO"; do
  grep -qx "$section" <<<"$rendered" || fail "no section $section"
done
for text in DOCKER_HOST /etc/tarn-exporter/brinewatch-exporter.yaml SIGTERM; do
  grep -qF -- "$text" <<<"$rendered" || fail "the page does not mention $text"
done

# The program's own page from its first section after NAME, byte for byte inside the page.
generated=$(env -u DOCKER_HOST "$program" --help-man 2>/dev/null | sed -n '/^\.SH SYNOPSIS/,$p')
[[ -n "$generated" ]] || fail "the program printed no synopsis"
[[ "$(cat "$page")" == *"$generated"* ]] || fail "the option list differs from --help-man"

# Every key of the example, by its path: top-level keys as they are, the others as a.b.
keys=$(awk '/^[ ]*[A-Za-z_][A-Za-z0-9_]*:/ {
  match($0, /^ */); d = RLENGTH / 2; k = $0; sub(/^ */, "", k); sub(/:.*/, "", k)
  name[d] = k; p = ""; for (i = 0; i < d; i++) p = p name[i] "."; print p k }' "$example")
for key in $keys; do
  grep -qF -- "$key" <<<"$rendered" || fail "the page lacks the key $key"
done
# Each key's entry (.TP, then the key in bold) says something before the next entry begins.
undescribed=$(awk 'previous == ".TP" && /^\\fB[A-Za-z_.]+\\fR$/ { key = $0; getline
  if ($0 ~ /^[.]/) print key } { previous = $0 }' "$page")
[[ -z "$undescribed" ]] || fail "keys without a description: $undescribed"

# The README's allow-list of the proxy (its Security section), path by path, {id} as ID.
allowed=$(sed -n '/^## Security/,/^## /p' "$readme" | sed -n '/Allow only/,/refuse everything/p' |
  grep -o '`/[^`]*`' | tr -d '`' | sed 's/{id}/ID/')
[[ -n "$allowed" ]] || fail "no allow-list in the README's Security section"
for path in $allowed; do
  grep -qF -- "$path" <<<"$rendered" || fail "the page's allow-list lacks $path"
done
exit $status
