#!/usr/bin/env bash
# Whole-process decode and encode times of `lumirex convert` for PPM, TGA,
# PCX and GIF against ImageMagick and Pillow (and libvips for PPM) on the same
# 4000x3000 input. Decoding is measured as a conversion of the format to PPM,
# encoding as a conversion of a PPM to the format (GIF: with the reduction to
# 256 colours). Pillow's in-process load()/save() times are shown as well.
# Times are processor times (user + system) of the whole process, which stay
# meaningful on a shared machine; each tool runs RUNS times (default 3) and
# the best time counts.
# Usage: bench/codecs4_peers.sh [path/to/lumirex]
set -euo pipefail
LUMIREX=${1:-build/lumirex}
RUNS=${RUNS:-3}
PY=/usr/bin/python3  # the system Python, which has Pillow
for tool in "$LUMIREX" /usr/bin/convert vips "$PY"; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SRC=$WORK/src.ppm
/usr/bin/convert -size 4000x3000 gradient:'#2050a0-#f0c030' -attenuate 0.4 +noise Uniform -depth 8 "$SRC"

best() {  # best processor time (user + system) in milliseconds of a command, over RUNS runs
  local b="" t
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -f "%U %S" -o "$WORK/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; echo 0; return; }
    t=$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$WORK/time")
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}

pillow_inproc() {  # best in-process processor milliseconds: $1 decode|encode, $2 input, $3 output
  "$PY" - "$1" "$2" "$3" "$RUNS" <<'PYEOF'
import sys, time
from PIL import Image
mode, src, dst, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
best = None
for _ in range(runs):
    if mode == "encode":
        im = Image.open(src); im.load()
        t = time.process_time(); im.save(dst); t = time.process_time() - t
    else:
        t = time.process_time(); im = Image.open(src); im.load(); t = time.process_time() - t
    best = t if best is None or t < best else best
print(int(best * 1000))
PYEOF
}

ratio() { if [ "$2" -gt 0 ]; then echo "$1 / $2" | bc -l; else echo 0; fi; }

# Inputs written by ImageMagick, so every tool decodes the same files.
/usr/bin/convert "$SRC" "$WORK/in.tga"
/usr/bin/convert "$SRC" "$WORK/in.pcx"
/usr/bin/convert "$SRC" "$WORK/in.gif"
cp "$SRC" "$WORK/in.ppm"

printf '%-8s %-6s %10s %9s %9s %9s %12s %8s %9s\n' op format lumirex_ms magick_ms pillow_ms vips_ms pillow_inproc xMagick xFastest
for f in ppm tga pcx gif; do
  t_lx=$(best "$LUMIREX" convert "$WORK/in.$f" "$WORK/lx-dec.ppm")
  t_im=$(best /usr/bin/convert "$WORK/in.$f" "$WORK/im-dec.ppm")
  t_pi=$(best "$PY" -c "from PIL import Image; Image.open('$WORK/in.$f').convert('RGB').save('$WORK/pi-dec.ppm')")
  t_vi=0
  if [ "$f" = ppm ]; then t_vi=$(best vips copy "$WORK/in.$f" "$WORK/vi-dec.ppm"); fi
  t_pin=$(pillow_inproc decode "$WORK/in.$f" "")
  fastest=$t_im
  for t in $t_pi $t_vi; do if [ "$t" -gt 0 ] && [ "$t" -lt "$fastest" ]; then fastest=$t; fi; done
  printf '%-8s %-6s %10d %9d %9d %9d %12d %8.2f %9.2f\n' decode "$f" "$t_lx" "$t_im" "$t_pi" "$t_vi" "$t_pin" \
    "$(ratio "$t_im" "$t_lx")" "$(ratio "$fastest" "$t_lx")"
done
for f in ppm tga pcx gif; do
  extra=()
  if [ "$f" = tga ]; then extra=(--set TgaCompressed=false); fi
  t_lx=$(best "$LUMIREX" convert "$SRC" "$WORK/lx.$f" "${extra[@]}")
  t_im=$(best /usr/bin/convert "$SRC" "$WORK/im.$f")
  t_pi=$(best "$PY" -c "from PIL import Image; Image.open('$SRC').save('$WORK/pi.$f')")
  t_vi=0
  if [ "$f" = ppm ]; then t_vi=$(best vips copy "$SRC" "$WORK/vi.$f"); fi
  t_pin=$(pillow_inproc encode "$SRC" "$WORK/pin.$f")
  fastest=$t_im
  for t in $t_pi $t_vi; do if [ "$t" -gt 0 ] && [ "$t" -lt "$fastest" ]; then fastest=$t; fi; done
  printf '%-8s %-6s %10d %9d %9d %9d %12d %8.2f %9.2f\n' encode "$f" "$t_lx" "$t_im" "$t_pi" "$t_vi" "$t_pin" \
    "$(ratio "$t_im" "$t_lx")" "$(ratio "$fastest" "$t_lx")"
done
echo "(whole-process times include decoding the input and writing the output; ratios above 1: lumirex is faster)"
