#!/usr/bin/env bash
# Whole-process TIFF decode times of `lumirex convert x.tif y.ppm` against
# ImageMagick, libvips (`vips copy`) and Pillow on a 4000x3000 photo-like RGB
# page (uncompressed, LZW with predictor, Deflate with predictor, JPEG) and a
# 4000x3000 1-bit page in G4, all written by libtiff's tiffcp. Times are wall
# and processor (user + system) times of the fastest of RUNS (default 3) runs.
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

. "$(dirname "$0")/peer_timing.sh"
ratio() { if [ "$2" -gt 0 ]; then printf '%.2f' "$(echo "$1 / $2" | bc -l)"; else echo 0; fi; }

# Each cell: wall/cpu milliseconds of the fastest run; ratios for both.
printf '%-6s %11s %11s %11s %11s %13s %13s\n' case lumirex magick vips pillow xMagick_w/c xVips_w/c
for c in none lzw zip jpeg g4; do
  read -r w_lx c_lx <<<"$(lx_best "$LUMIREX" convert "$WORK/$c.tif" "$WORK/lx.ppm")"
  read -r w_im c_im <<<"$(lx_best /usr/bin/convert "$WORK/$c.tif" "$WORK/im.ppm")"
  read -r w_vi c_vi <<<"$(lx_best vips copy "$WORK/$c.tif" "$WORK/vi.ppm")"
  read -r w_pi c_pi <<<"$(lx_best "$PY" -c "from PIL import Image; Image.open('$WORK/$c.tif').save('$WORK/pi.ppm')")"
  printf '%-6s %11s %11s %11s %11s %13s %13s\n' "$c" "$w_lx/$c_lx" "$w_im/$c_im" "$w_vi/$c_vi" "$w_pi/$c_pi" \
    "$(ratio "$w_im" "$w_lx")/$(ratio "$c_im" "$c_lx")" "$(ratio "$w_vi" "$w_lx")/$(ratio "$c_vi" "$c_lx")"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
