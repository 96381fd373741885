#!/bin/sh
# Runs the desktop clipboard test of the widget tests against a private
# virtual X server (its own display number, no TCP), then stops the server.
# Usage: run_x11_clipboard.sh <lumirex_widget_tests>
tests="$1"
for tool in Xvfb xclip; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool: scripts/setup.sh installs it" >&2; exit 1; }
done
dir=$(mktemp -d)
Xvfb -displayfd 3 -nolisten tcp -screen 0 320x240x24 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$dir"' EXIT INT TERM
i=0
while [ ! -s "$dir/display" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
if [ ! -s "$dir/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$(head -n 1 "$dir/display")" QT_QPA_PLATFORM=xcb \
  "$tests" --gtest_also_run_disabled_tests --gtest_filter='ProcX11Clipboard.*'
