#!/usr/bin/env bash
# Whole-process colour adjustments of one 4000x3000 photo-like PPM: ours (the
# lumirex tool) against ImageMagick's nearest equivalents. Each command runs
# RUNS times (default 3); the best wall time counts. Operations without an
# ImageMagick equivalent are timed for us alone.
#   bench/adjust_peers.sh [build-dir]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
LUMIREX="$BUILD/lumirex"
RUNS=${RUNS:-3}
MAGICK=/usr/bin/convert
for tool in "$LUMIREX" "$MAGICK"; do
  [ -x "$tool" ] || { echo "missing: $tool (build the project / run scripts/setup.sh)" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM
IN=$WORK/in.ppm
"$MAGICK" -seed 7 -size 4000x3000 plasma:fractal -blur 0x0.7 -attenuate 0.4 +noise Gaussian -depth 8 "$IN"

# best CMD...: the shortest wall time of RUNS runs, in milliseconds.
best() {
  local b="" s e t
  for _ in $(seq "$RUNS"); do
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    e=$(date +%s%N)
    t=$(( (e - s) / 1000000 ))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}

# name | our operations | ImageMagick options (empty: none)
CASES=(
  "copy|rgb=0,0,0|"
  "contrast+brightness|contrast=30 brightness=-10|-brightness-contrast -10x30"
  "hsv|hsv=30,10,-5|-define modulate:colorspace=HSB -modulate 95,110,116.7"
  "hsl|hsl=30,10,-5|-modulate 95,110,116.7"
  "gamma|gamma=1.8|-gamma 1.8"
  "equalize|equalize|-equalize"
  "levels|levels=20,230|-level 7.84%,90.2%"
  "curve|curve=0:0,64:40,192:220,255:255|"
  "autoenhance|autoenhance|"
  "tonemap|tonemap|"
)
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
printf '%-20s %10s %10s %8s\n' operation lumirex_ms magick_ms xMagick
for c in "${CASES[@]}"; do
  IFS='|' read -r name ours theirs <<<"$c"
  # shellcheck disable=SC2086
  t_lx=$(best "$LUMIREX" adjust "$IN" "$WORK/lx.ppm" $ours)
  if [ -n "$theirs" ]; then
    # shellcheck disable=SC2086
    t_im=$(best "$MAGICK" "$IN" $theirs "$WORK/im.ppm")
    printf '%-20s %10d %10d %8.2f\n' "$name" "$t_lx" "$t_im" "$(echo "$t_im / $t_lx" | bc -l)"
  else
    printf '%-20s %10d %10s %8s\n' "$name" "$t_lx" - -
  fi
done
echo "(ratios above 1: lumirex is faster; the copy row is load and save alone)"
