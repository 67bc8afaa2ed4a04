#!/bin/sh
# The "browser" a WebDriver session starts: runs the program with the driver's arguments and
# writes its exit status to $QUILLET_DESKTOP_EXIT_FILE, which a driver cannot report.
"$QUILLET_DESKTOP_PROGRAM" "$@"
status=$?
if [ -n "$QUILLET_DESKTOP_EXIT_FILE" ]; then
  echo "$status" >"$QUILLET_DESKTOP_EXIT_FILE.tmp" && mv "$QUILLET_DESKTOP_EXIT_FILE.tmp" "$QUILLET_DESKTOP_EXIT_FILE"
fi
exit "$status"
