#!/usr/bin/env bash
# Fails when a build, script or test file refers to a path outside the repository: a fresh
# clone has nothing beside it. Prose (Markdown) may name other places; code may not.
set -euo pipefail
cd "$(dirname "$0")/../.."

pattern='\.\./shared|/work/shared'
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  hits=$(git grep -n -I -E "$pattern" -- . ':!*.md' ':!tests/tree/stands_alone.sh' || true)
else
  hits=$(grep -rn -I -E "$pattern" --exclude='*.md' --exclude=stands_alone.sh \
    --exclude-dir='build*' --exclude-dir=.git . || true)
fi
if [[ -n "$hits" ]]; then
  echo "files that refer outside the repository:"
  echo "$hits"
  exit 1
fi
echo "the tree refers to nothing outside itself"
