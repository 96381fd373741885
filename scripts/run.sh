#!/usr/bin/env bash
# Sets up, builds and starts the demo: the picture catalogue beside the
# executable (build/demo/titles.db and its pictures, created on first start).
# Without a display the demo runs under a virtual X server. Arguments are
# passed on, for example: bash scripts/run.sh --screenshot shot.png
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target lumirex-demo
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/demo/lumirex-demo "$@"
fi
exec xvfb-run -a build/demo/lumirex-demo "$@"
