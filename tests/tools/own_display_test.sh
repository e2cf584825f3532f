#!/usr/bin/env bash
# tools/own-display ends its X server however the command ends, also when the command ends
# before the server has set its own signal handlers: a server that outlived its command would
# stay behind a test run for good.
#   own_display_test.sh TOOLS_DIR
set -uo pipefail
tools=${1:?tools folder}
real=$(command -v Xvfb) || { echo "no Xvfb"; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/own-display-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# A screen size of its own marks the servers this test starts, apart from any other's.
export TAVRO_DISPLAY_SIZE=1111x777x24
ours() { pgrep -f -- "-screen 0 $TAVRO_DISPLAY_SIZE" || true; }

# The command ends at once, once the server is up.
"$tools/own-display" true || { echo "own-display did not run its command"; exit 1; }

# A server that reports its display and has not yet set its own signal handlers when its
# command ends: it keeps the handling it was started with.
cat >"$scratch/Xvfb" <<SLOW
#!/usr/bin/env bash
echo 99 >&3
exec 3>&-
exec -a "starting-server -screen 0 $TAVRO_DISPLAY_SIZE" sleep 60
SLOW
chmod +x "$scratch/Xvfb"
PATH="$scratch:$PATH" "$tools/own-display" true

for _ in $(seq 100); do
  [ -z "$(ours)" ] && exit 0
  sleep 0.1
done
echo "X servers left running after their commands ended: $(ours)"
pkill -KILL -f -- "-screen 0 $TAVRO_DISPLAY_SIZE"
exit 1
