#!/usr/bin/env bash
# Fails when a test names a user id of its own: a test that runs the program as a fixed user
# shares that user's process limit with every other test run on the machine. Such a test takes
# testing_support::UnusedUser instead (tests/support/process.h); kNobody serves where only the
# permissions matter.
set -euo pipefail
cd "$(dirname "$0")/../.."

pattern='uid_t +k[A-Za-z]+ *= *[0-9]+|\.user *= *[0-9]|GiveTo\( *[0-9]'
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  hits=$(git grep -n -E "$pattern" -- tests fuzz bench || true)
else
  hits=$(grep -rn -E "$pattern" tests fuzz bench || true)
fi
hits=$(grep -v -e 'kNobody = 65534;' -e '^tests/support/process.cpp:' <<<"$hits" || true)
if [[ -n "$hits" ]]; then
  echo "tests that name a user id of their own (use testing_support::UnusedUser):"
  echo "$hits"
  exit 1
fi
echo "no test names a user id of its own"
