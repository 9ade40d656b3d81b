# Writes the manual page: the template (the file named by `template`) with two lines replaced.
#   %OPTIONS%        the synopsis and the options of `brinewatch --help-man` (standard input),
#                    everything after its NAME section, as the program prints it
#   %CONFIGURATION%  the keys of the example configuration (the file named by `example`), each
#                    named by its path (engine.request_timeout) with the comment above it: the
#                    top-level keys first, then each section (a key without a value, at any
#                    depth) with its keys
#   awk -v template=FILE -v example=FILE -f assemble.awk <generated-page >page
function roff(text) {
  gsub(/\\/, "\\e", text)
  gsub(/-/, "\\-", text)
  sub(/^[.']/, "\\\\\\&&", text)
  return text
}
function configuration(   line, comment, key, value, width, depth, widths, names, path, i,
                          section, count, order, heading, keys) {
  comment = ""
  depth = 0
  count = 0
  while ((getline line < example) > 0) {
    if (line ~ /^[ \t]*#/) {
      sub(/^[ \t]*# ?/, "", line)
      comment = comment (comment == "" ? "" : "\n") roff(line)
      continue
    }
    if (line !~ /^[ \t]*[A-Za-z_][A-Za-z0-9_]*:/) {
      comment = ""
      continue
    }
    match(line, /^[ \t]*/)
    width = RLENGTH
    key = substr(line, width + 1)
    sub(/:.*$/, "", key)
    value = line
    sub(/^[^:]*:[ \t]*/, "", value)
    while (depth > 0 && widths[depth] >= width) depth--
    section = ""
    for (i = 1; i <= depth; i++) section = section (i > 1 ? "." : "") names[i]
    path = section (section == "" ? "" : ".") key
    if (value == "") {
      depth++
      widths[depth] = width
      names[depth] = key
      order[++count] = path
      heading[path] = ".SS " roff(path) "\n" (comment == "" ? "" : comment "\n")
    } else {
      if (section == "" && !("" in heading)) {
        order[++count] = ""
        heading[""] = ".SS Top level\n"
      }
      keys[section] = keys[section] ".TP\n\\fB" roff(path) "\\fR\n" \
                      (comment == "" ? "" : comment "\n")
    }
    comment = ""
  }
  close(example)
  if ("" in heading) printf "%s%s", heading[""], keys[""]
  for (i = 1; i <= count; i++) {
    if (order[i] != "") printf "%s%s", heading[order[i]], keys[order[i]]
  }
}

# The generated page, from its first section after NAME.
{
  if ($0 ~ /^\.SH / && $0 !~ /^\.SH NAME/) generated_started = 1
  if (generated_started) generated = generated $0 "\n"
}
END {
  if (generated == "") {
    print "assemble.awk: no sections after NAME in the generated page" > "/dev/stderr"
    exit 1
  }
  while ((getline line < template) > 0) {
    if (line == "%OPTIONS%") printf "%s", generated
    else if (line == "%CONFIGURATION%") configuration()
    else print line
  }
}
