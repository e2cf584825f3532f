#!/usr/bin/env bash
# tools/with-scratch gives its command a temp folder of its own and removes it with everything
# left in it, whether the command succeeds, fails or is killed; its exit status is the
# command's.
#   with_scratch_test.sh TOOLS_DIR
set -uo pipefail
tools=${1:?tools folder}
base=$(mktemp -d "${TMPDIR:-/tmp}/with-scratch-test.XXXXXX")
trap 'rm -rf "$base"' EXIT
fail() { echo "$*"; exit 1; }

# name | command | expected status
cases=(
  "succeeds|mkdir -p \$TMPDIR/a/b && touch \$TMPDIR/a/b/f|0"
  "fails|touch \$TMPDIR/f; exit 3|3"
  "is killed|touch \$TMPDIR/f; kill -KILL \$\$|137"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name command expected <<<"$c"
  TMPDIR=$base "$tools/with-scratch" bash -c "[ \"\${TMPDIR#$base/}\" != \"\$TMPDIR\" ] || exit 99; $command"
  status=$?
  [ "$status" -eq "$expected" ] || fail "a command that $name: status $status, expected $expected"
  [ -z "$(ls -A "$base")" ] || fail "a command that $name left $(ls -A "$base")"
done
