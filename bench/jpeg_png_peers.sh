#!/usr/bin/env bash
# Whole-process JPEG and PNG decode/encode times of `lumirex convert` against
# djpeg/cjpeg, libvips, Pillow and ImageMagick on the same 4000x3000
# photo-like image (JPEG at quality 85, PNG with each tool's defaults).
# Each command runs RUNS times (default 3); the best user+system CPU time
# counts, which stays meaningful on a shared, busy machine.
# Usage: bench/jpeg_png_peers.sh [path/to/lumirex]
set -euo pipefail
LUMIREX=${1:-build/lumirex}
RUNS=${RUNS:-3}
PY=/usr/bin/python3  # the system Python, which has Pillow
for tool in "$LUMIREX" /usr/bin/convert /usr/bin/djpeg /usr/bin/cjpeg vips "$PY" /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
IN=$WORK/photo.ppm
/usr/bin/convert -seed 7 -size 4000x3000 plasma:fractal -blur 0x0.7 -attenuate 0.4 +noise Gaussian -depth 8 "$IN"
/usr/bin/cjpeg -quality 85 "$IN" > "$WORK/photo.jpg"
"$PY" -c "from PIL import Image; Image.open('$IN').save('$WORK/photo.png')"

best() {  # best CPU time (user + system) in milliseconds of a command, over RUNS runs
  local b="" t
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -f "%U %S" -o "$WORK/t" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    t=$(awk '{printf "%d", ($1 + $2) * 1000}' "$WORK/t")
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}

# The conversions read or write a PPM on the other side; its cost is measured
# alone (ppm -> ppm) and reported so that codec times can be compared.
printf '%-12s %10s %10s %10s %10s %10s\n' task lumirex_ms djpeg_ms vips_ms pillow_ms magick_ms
lx=$(best "$LUMIREX" convert "$WORK/photo.jpg" "$WORK/lx.ppm")
dj=$(best /usr/bin/djpeg -dct int -outfile "$WORK/dj.ppm" "$WORK/photo.jpg")
vi=$(best vips copy "$WORK/photo.jpg" "$WORK/vi.ppm")
pl=$(best "$PY" -c "from PIL import Image; Image.open('$WORK/photo.jpg').save('$WORK/pl.ppm')")
im=$(best /usr/bin/convert "$WORK/photo.jpg" "$WORK/im.ppm")
printf '%-12s %10s %10s %10s %10s %10s\n' jpeg-decode "$lx" "$dj" "$vi" "$pl" "$im"
lx=$(best "$LUMIREX" convert "$IN" "$WORK/lx.jpg" --set JpegQuality=85)
dj=$(best /usr/bin/cjpeg -quality 85 -outfile "$WORK/cj.jpg" "$IN")
vi=$(best vips jpegsave "$IN" "$WORK/vi.jpg" --Q 85)
pl=$(best "$PY" -c "from PIL import Image; Image.open('$IN').save('$WORK/pl.jpg', quality=85)")
im=$(best /usr/bin/convert "$IN" -quality 85 "$WORK/im.jpg")
printf '%-12s %10s %10s %10s %10s %10s\n' jpeg-encode "$lx" "$dj" "$vi" "$pl" "$im"
lx=$(best "$LUMIREX" convert "$WORK/photo.png" "$WORK/lx.ppm")
vi=$(best vips copy "$WORK/photo.png" "$WORK/vi.ppm")
pl=$(best "$PY" -c "from PIL import Image; Image.open('$WORK/photo.png').save('$WORK/pl.ppm')")
im=$(best /usr/bin/convert "$WORK/photo.png" "$WORK/im.ppm")
printf '%-12s %10s %10s %10s %10s %10s\n' png-decode "$lx" - "$vi" "$pl" "$im"
lx=$(best "$LUMIREX" convert "$IN" "$WORK/lx.png")
vi=$(best vips pngsave "$IN" "$WORK/vi.png")
pl=$(best "$PY" -c "from PIL import Image; Image.open('$IN').save('$WORK/pl.png')")
im=$(best /usr/bin/convert "$IN" "$WORK/im.png")
printf '%-12s %10s %10s %10s %10s %10s\n' png-encode "$lx" - "$vi" "$pl" "$im"
lx=$(best "$LUMIREX" convert "$IN" "$WORK/lx2.ppm")
vi=$(best vips copy "$IN" "$WORK/vi2.ppm")
pl=$(best "$PY" -c "from PIL import Image; Image.open('$IN').save('$WORK/pl2.ppm')")
im=$(best /usr/bin/convert "$IN" "$WORK/im2.ppm")
printf '%-12s %10s %10s %10s %10s %10s\n' ppm-only "$lx" - "$vi" "$pl" "$im"
printf 'sizes: lumirex.jpg %s  cjpeg.jpg %s  lumirex.png %s  vips.png %s\n' \
  "$(stat -c %s "$WORK/lx.jpg")" "$(stat -c %s "$WORK/cj.jpg")" "$(stat -c %s "$WORK/lx.png")" "$(stat -c %s "$WORK/vi.png")"
