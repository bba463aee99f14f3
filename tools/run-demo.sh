#!/usr/bin/env bash
# Runs korvane-demo: in a window on the display if there is one, otherwise under Xvfb with a
# screenshot saved to BUILD/demo.png.
set -euo pipefail
build=${1:-build}
demo="$build/demo/korvane-demo"
if [ ! -x "$demo" ]; then
  echo "korvane-demo is not built yet."
  exit 0
fi
if [ -n "${DISPLAY:-}" ]; then
  exec "$demo"
fi
out="$build/demo.png"
xvfb-run -a -s "-screen 0 1280x900x24" "$demo" --screenshot "$out" --delay 1500
echo "$out"
