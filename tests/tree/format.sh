#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of it with the committed
# .clang-format. Run `clang-format -i FILE` on the files it names.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed (scripts/install-deps --test installs it)"
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find bench fuzz src tests tools -name '*.cpp' -o -name '*.h')
fi
if ! report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  echo "files clang-format would change:"
  grep -oE '^[^:]+\.(cpp|h)' <<<"$report" | sort -u
  exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"
