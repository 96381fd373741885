#!/usr/bin/env bash
# Whole-process BMP decode and encode of one 4000x3000 24-bit image: ours
# (the lumirex tool), ImageMagick and Pillow. Each command runs RUNS times;
# the best wall time counts. Prints the times and our speed-up over each peer.
#   bench/bmp_peers.sh [build-dir]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
LUMIREX="$BUILD/lumirex"
RUNS=${RUNS:-5}
PY=/usr/bin/python3
MAGICK=/usr/bin/convert
for tool in "$LUMIREX" "$MAGICK" "$PY"; do
  [ -x "$tool" ] || { echo "missing: $tool (build the project / run scripts/setup.sh)" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# The input: a 24-bit BMP and the same pixels as PPM for the encoders.
"$MAGICK" -size 4000x3000 gradient:'#ff8000-#0040c0' -swirl 120 -type TrueColor -depth 8 "bmp3:$WORK/in.bmp"
"$MAGICK" "$WORK/in.bmp" "$WORK/in.ppm"

# best_time CMD...: the shortest wall time of RUNS runs, in seconds.
best_time() {
  local best="" t0 t1 t
  for _ in $(seq "$RUNS"); do
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  printf '%.3f' "$best"
}

pil() { "$PY" -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" "$1" "$2"; }

echo "decode: BMP -> PPM, 4000x3000 24-bit (best of $RUNS)"
d_ours=$(best_time "$LUMIREX" convert "$WORK/in.bmp" "$WORK/ours.ppm")
d_im=$(best_time "$MAGICK" "$WORK/in.bmp" "$WORK/im.ppm")
d_pil=$(best_time pil "$WORK/in.bmp" "$WORK/pil.ppm")
echo "encode: PPM -> BMP"
e_ours=$(best_time "$LUMIREX" convert "$WORK/in.ppm" "$WORK/ours.bmp")
e_im=$(best_time "$MAGICK" "$WORK/in.ppm" "bmp3:$WORK/im.bmp")
e_pil=$(best_time pil "$WORK/in.ppm" "$WORK/pil.bmp")

ratio() { echo "scale=2; $1 / $2" | bc -l; }
printf '%-8s %8s %12s %8s %12s %8s\n' "" ours ImageMagick ratio Pillow ratio
printf '%-8s %8s %12s %8s %12s %8s\n' decode "$d_ours" "$d_im" "$(ratio "$d_im" "$d_ours")x" "$d_pil" "$(ratio "$d_pil" "$d_ours")x"
printf '%-8s %8s %12s %8s %12s %8s\n' encode "$e_ours" "$e_im" "$(ratio "$e_im" "$e_ours")x" "$e_pil" "$(ratio "$e_pil" "$e_ours")x"
