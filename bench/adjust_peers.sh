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
for tool in "$LUMIREX" "$MAGICK" /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing: $tool (build the project / run scripts/setup.sh)" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM
IN=$WORK/in.ppm
"$MAGICK" -seed 7 -size 4000x3000 plasma:fractal -blur 0x0.7 -attenuate 0.4 +noise Gaussian -depth 8 "$IN"

. "$(dirname "$0")/peer_timing.sh"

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
printf '%-20s %9s %9s %9s %9s %8s %8s\n' operation lx_wall lx_cpu im_wall im_cpu xWall xCpu
for c in "${CASES[@]}"; do
  IFS='|' read -r name ours theirs <<<"$c"
  # shellcheck disable=SC2086
  read -r w_lx c_lx <<<"$(lx_best "$LUMIREX" adjust "$IN" "$WORK/lx.ppm" $ours)"
  if [ -n "$theirs" ]; then
    # shellcheck disable=SC2086
    read -r w_im c_im <<<"$(lx_best "$MAGICK" "$IN" $theirs "$WORK/im.ppm")"
    printf '%-20s %9d %9d %9d %9d %8.2f %8.2f\n' "$name" "$w_lx" "$c_lx" "$w_im" "$c_im" \
      "$(echo "$w_im / $w_lx" | bc -l)" "$(echo "$c_im / ($c_lx + 1)" | bc -l)"
  else
    printf '%-20s %9d %9d %9s %9s %8s %8s\n' "$name" "$w_lx" "$c_lx" - - - -
  fi
done
echo "(times in ms; ratios above 1: lumirex is faster; copy is load and save alone)"
