#!/usr/bin/env bash
# Whole-process times of `lumirex effect` against ImageMagick's nearest
# equivalents on the same 4000x3000 PPM input, output written as PPM. Each
# tool runs RUNS times (default 3); wall and processor times of the
# fastest run count. The operations
# are equivalents, not identical algorithms (the 3x3 blur and the quarter
# turn are the same; the others are the peer's operation of the same kind).
# Usage: bench/effects_peers.sh [path/to/lumirex]
set -euo pipefail
LUMIREX=${1:-build/lumirex}
RUNS=${RUNS:-3}
for tool in "$LUMIREX" /usr/bin/convert; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM
IN=$WORK/in.ppm
/usr/bin/convert -size 4000x3000 gradient:'#2050a0-#f0c030' -attenuate 0.4 +noise Uniform -depth 8 "$IN"

. "$(dirname "$0")/peer_timing.sh"

HAS_FFTW=0
DELEGATES=$(/usr/bin/convert -list configure | grep '^DELEGATES' || true)
case $DELEGATES in *fftw*) HAS_FFTW=1 ;; esac

# name | lumirex operation | ImageMagick options
CASES=(
  "copy|flip=h,flip=h|-flop -flop"
  "blur3x3|filter=Blur|-convolve 1,1,1,1,1,1,1,1,1"
  "highpass|filter=HighPass1|-convolve 0,-1,0,-1,5,-1,0,-1,0"
  "sharpen|sharpen=5,3|-sharpen 0x1"
  "closing1|morph=closing,1|-morphology Close Square:1"
  "rotate90|rotate=90|-rotate -90"
  "rotate12aa|rotate=12.5,aa1|-rotate -12.5"
  "flip|flip=h|-flop"
  "wave|wave=5,20,0|-wave 5x20"
  "lens|lens=2000,1500,4000,3000,1.5|-implode 0.5"
)
[ "$HAS_FFTW" = 1 ] && CASES+=("fft-ift|fft=colour|-fft -ift")

printf 'load: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-11s %9s %9s %9s %9s %8s %8s\n' operation lx_wall lx_cpu im_wall im_cpu xWall xCpu
for c in "${CASES[@]}"; do
  IFS='|' read -r name ours theirs <<<"$c"
  # shellcheck disable=SC2086
  read -r w_lx c_lx < <(lx_best "$LUMIREX" effect "$IN" "$WORK/lx.ppm" ${ours//,flip/ flip})
  # shellcheck disable=SC2086
  read -r w_im c_im < <(lx_best /usr/bin/convert "$IN" $theirs "$WORK/im.ppm")
  printf '%-11s %9d %9d %9d %9d %8.2f %8.2f\n' "$name" "$w_lx" "$c_lx" "$w_im" "$c_im" \
    "$(echo "$w_im / $w_lx" | bc -l)" "$(echo "$c_im / $c_lx" | bc -l)"
done
echo "(ratios above 1: lumirex is faster; 'copy' is load and save alone)"
