# Writes Debian's changelog from CHANGELOG.md ("Keep a Changelog" form, standard input): one
# entry per released version, newest first, each bullet (or paragraph) re-wrapped as a Debian
# item, named by its heading ("Added: ...", "Fixed: ..."). When `version` has no section of its own (it is being made),
# an entry for it comes first, dated `today`, with what the Unreleased section holds.
#   awk -v package=NAME -v version=X.Y.Z -v maintainer='NAME <MAIL>' -v today=YYYY-MM-DD \
#       -f changelog.awk CHANGELOG.md
function weekday(y, m, d) {  # 0 = Sunday (Sakamoto's method)
  if (m < 3) y--
  return (y + int(y / 4) - int(y / 100) + int(y / 400) + substr("032503514624", m, 1) + d) % 7
}
function rfc2822(date,   y, m, d) {
  y = substr(date, 1, 4) + 0
  m = substr(date, 6, 2) + 0
  d = substr(date, 9, 2) + 0
  return sprintf("%s, %02d %s %04d 12:00:00 +0000",
                 substr("SunMonTueWedThuFriSat", weekday(y, m, d) * 3 + 1, 3), d,
                 substr("JanFebMarAprMayJunJulAugSepOctNovDec", (m - 1) * 3 + 1, 3), y)
}
# Appends one item, its words wrapped at 78 columns.
function add_item(text,   words, n, i, line, out) {
  n = split(text, words, /[ \t]+/)
  line = "  *"
  out = ""
  for (i = 1; i <= n; i++) {
    if (words[i] == "") continue
    if (length(line) + 1 + length(words[i]) > 78 && line !~ /^ +\*?$/) {
      out = out line "\n"
      line = "   "
    }
    line = line " " words[i]
  }
  body[entries] = body[entries] out line "\n"
}
function flush_item() {
  if (item != "") add_item((heading == "" ? "" : heading ": ") item)
  item = ""
}
function open_entry(v, date) {
  flush_item()
  entries++
  versions[entries] = v
  dates[entries] = date
  body[entries] = ""
  heading = ""
}
/^## \[/ {
  v = $0
  sub(/^## \[/, "", v)
  sub(/\].*$/, "", v)
  date = ""
  if (match($0, /[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]/)) date = substr($0, RSTART, RLENGTH)
  if (v == version) seen = 1
  open_entry(v, date)
  skipping = 0
  next
}
/^## / { flush_item(); skipping = 1; next }
/^### / { flush_item(); heading = substr($0, 5); next }
entries == 0 || skipping { next }
/^[-*] / { flush_item(); item = substr($0, 3); next }
/^[ \t]+[^ \t]/ && item != "" { t = $0; sub(/^[ \t]+/, "", t); item = item " " t; next }
/^\[[^]]*\]: / || /^[ \t]*$/ { flush_item(); next }
# A paragraph of its own ("The first release.") is one item too.
{ item = item (item == "" ? "" : " ") $0; next }
function print_entry(v, date, text) {
  if (printed++) print ""
  print package " (" v ") unstable; urgency=medium\n"
  printf "%s\n", text == "" ? "  * Release " v ".\n" : text
  print " -- " maintainer "  " rfc2822(date)
}
END {
  flush_item()
  if (!seen) {
    unreleased = ""
    for (i = 1; i <= entries; i++) if (versions[i] == "Unreleased") unreleased = body[i]
    print_entry(version, today, unreleased)
  }
  for (i = 1; i <= entries; i++) {
    if (versions[i] != "Unreleased" && dates[i] != "") print_entry(versions[i], dates[i], body[i])
  }
}
