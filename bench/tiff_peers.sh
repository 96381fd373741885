#!/usr/bin/env bash
# Whole-process TIFF decode times of `lumirex convert x.tif y.ppm` against
# ImageMagick, libvips (`vips copy`) and Pillow on a 4000x3000 photo-like RGB
# page (uncompressed, LZW with predictor, Deflate with predictor, JPEG) and a
# 4000x3000 1-bit page in G4, all written by libtiff's tiffcp. Times are
# processor times (user + system), best of RUNS (default 3) runs.
# Usage: bench/tiff_peers.sh [path/to/lumirex]
set -euo pipefail
LUMIREX=${1:-build/lumirex}
RUNS=${RUNS:-3}
PY=/usr/bin/python3
for tool in "$LUMIREX" /usr/bin/convert /usr/bin/tiffcp vips "$PY"; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
/usr/bin/convert -size 4000x3000 gradient:'#2050a0-#f0c030' -attenuate 0.4 +noise Uniform -depth 8 \
  -compress none "$WORK/rgb.tif"
"$PY" -c "from PIL import Image; Image.open('$WORK/rgb.tif').convert('L').convert('1', dither=0).save('$WORK/mono.tif')"
/usr/bin/tiffcp -c none "$WORK/rgb.tif" "$WORK/none.tif"
/usr/bin/tiffcp -c lzw:2 "$WORK/rgb.tif" "$WORK/lzw.tif"
/usr/bin/tiffcp -c zip:2 "$WORK/rgb.tif" "$WORK/zip.tif"
/usr/bin/tiffcp -r 16 -c jpeg "$WORK/rgb.tif" "$WORK/jpeg.tif"
/usr/bin/tiffcp -c g4 "$WORK/mono.tif" "$WORK/g4.tif"

best() {
  local b="" t
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -f "%U %S" -o "$WORK/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; echo 0; return; }
    t=$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$WORK/time")
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}
ratio() { if [ "$2" -gt 0 ]; then printf '%.2f' "$(echo "$1 / $2" | bc -l)"; else echo 0; fi; }

printf '%-6s %10s %9s %9s %9s %9s %8s\n' case lumirex_ms magick_ms vips_ms pillow_ms xMagick xVips
for c in none lzw zip jpeg g4; do
  t_lx=$(best "$LUMIREX" convert "$WORK/$c.tif" "$WORK/lx.ppm")
  t_im=$(best /usr/bin/convert "$WORK/$c.tif" "$WORK/im.ppm")
  t_vi=$(best vips copy "$WORK/$c.tif" "$WORK/vi.ppm")
  t_pi=$(best "$PY" -c "from PIL import Image; Image.open('$WORK/$c.tif').save('$WORK/pi.ppm')")
  printf '%-6s %10s %9s %9s %9s %9s %8s\n' "$c" "$t_lx" "$t_im" "$t_vi" "$t_pi" "$(ratio "$t_im" "$t_lx")" \
    "$(ratio "$t_vi" "$t_lx")"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
