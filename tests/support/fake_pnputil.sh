#!/bin/sh
# Stand-in for the plug-and-play utility: records its arguments, one a line.
printf '%s\n' "$@" > "$TAVRO_FAKE_RECORD"
exit "${TAVRO_FAKE_EXIT:-0}"
