#!/usr/bin/env bash
# Debian's changelog as packaging/debian/changelog.awk writes it from a CHANGELOG.md, read back
# by dpkg-parsechangelog: a released version is dated by its section, a version being made
# takes the Unreleased items and the given date, and every line fits in 80 columns. Skipped (77)
# without dpkg-parsechangelog.
#   verify_changelog.sh CHANGELOG_AWK
set -euo pipefail
script=$1
command -v dpkg-parsechangelog >/dev/null || { echo "dpkg-parsechangelog not found: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "$*"; status=1; }

cat >"$work/CHANGELOG.md" <<'MD'
# Changelog

## [Unreleased]

### Fixed
- A fix that is not released yet.

## [1.0.0] - 2027-01-02

### Added
- A first item long enough to be wrapped over more than one line of Debian's changelog, with
  a continuation line in the Markdown as well.

### Changed
- A second item.

## [0.9.0] - 2026-12-16

The first release, in a paragraph
of two lines.

- An item under no heading.

[1.0.0]: https://example.invalid/compare/v0.9.0...v1.0.0
MD

# VERSION TODAY INPUT: the changelog written for VERSION.
write() {
  awk -v package=brinewatch -v version="$1" -v maintainer='Maintainer <m@example.invalid>' \
    -v today="$2" -f "$script" "$3" >"$work/changelog"
}
# FIELD, as dpkg-parsechangelog reads it from the OFFSET-th entry (0 is the newest).
field() { dpkg-parsechangelog -l "$work/changelog" --offset "$2" --count 1 -S "$1"; }
# CASE VERSION DATE ENTRIES: the newest entry's version and date, and how many entries.
expect() {
  local name=$1 version=$2 date=$3 entries=$4
  [[ $(field Version 0) == "$version" ]] || fail "$name: version $(field Version 0)"
  [[ $(field Date 0) == "$date" ]] || fail "$name: date $(field Date 0)"
  local n
  n=$(grep -c '^brinewatch (' "$work/changelog")
  [[ $n -eq $entries ]] || fail "$name: $n entries, not $entries"
  if awk 'length > 80 { found = 1 } END { exit !found }' "$work/changelog"; then
    fail "$name: a line longer than 80 columns"
  fi
}

write 1.0.0 2027-01-05 "$work/CHANGELOG.md"
expect released 1.0.0 "Sat, 02 Jan 2027 12:00:00 +0000" 2
grep -qF '  * Added: A first item long enough' "$work/changelog" || fail "released: the first item"
grep -qF '  * Changed: A second item.' "$work/changelog" || fail "released: the second item"
[[ $(field Version 1) == 0.9.0 && $(field Date 1) == "Wed, 16 Dec 2026 12:00:00 +0000" ]] ||
  fail "released: the older entry"
grep -qF '  * The first release, in a paragraph of two lines.' "$work/changelog" ||
  fail "released: the paragraph"
grep -qF '  * An item under no heading.' "$work/changelog" || fail "released: the bare item"
grep -q 'example.invalid/compare' "$work/changelog" && fail "released: holds a link reference"
grep -q 'not released yet' "$work/changelog" && fail "released: holds the Unreleased item"

write 1.1.0 2027-01-05 "$work/CHANGELOG.md"
expect unreleased 1.1.0 "Tue, 05 Jan 2027 12:00:00 +0000" 3
grep -qF '  * Fixed: A fix that is not released yet.' "$work/changelog" || fail "unreleased: its item"

write 1.1.0 2024-02-29 /dev/null
expect "no CHANGELOG.md" 1.1.0 "Thu, 29 Feb 2024 12:00:00 +0000" 1
exit $status
