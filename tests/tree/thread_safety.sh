#!/usr/bin/env bash
# Clang's thread-safety analysis over the sources that use the lock annotations of
# src/pkg/utils/thread_annotations.h: a member GUARDED_BY a mutex is touched only with that
# mutex held, a function that REQUIRES one is called with it held. Compile-only
# (-fsyntax-only), over the files that hold annotations or include a header that does, so it
# costs seconds. Exit status 77 (the test is skipped) when the compiler is missing.
#   tests/tree/thread_safety.sh [FILE...]    (default: every such file)
set -euo pipefail
cd "$(dirname "$0")/../.."
compiler=${BW_CLANG:-clang++-16}
if ! command -v "$compiler" >/dev/null; then
  echo "$compiler is not installed (scripts/install-deps --test): not checked"
  exit 77
fi

annotations='\b(GUARDED_BY|PT_GUARDED_BY|REQUIRES|ACQUIRE|RELEASE|EXCLUDES)\('
# The sources that hold annotations or include a header that does.
sources() {
  local header
  grep -rlE "$annotations" src --include='*.cpp' || true
  for header in $(grep -rlE "$annotations" src --include='*.h'); do
    grep -rlF "#include \"${header#src/}\"" src --include='*.cpp' || true
  done
}

if (($# == 0)); then
  mapfile -t files < <(sources | sort -u)
else
  files=("$@")
fi
if ((${#files[@]} == 0)); then
  echo "no source holds lock annotations"
  exit 0
fi
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc 2>/dev/null || echo 2)" -n 1 \
    "$compiler" -std=c++20 -fsyntax-only -Wthread-safety -Werror -Isrc \
    -DBRINEWATCH_DEFAULT_VERSION='""' # what the build defines for the program's entry
echo "the lock annotations hold in ${#files[@]} files"
