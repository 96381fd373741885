#!/usr/bin/env bash
# Whole-process TIFF write times of `lumirex convert x.ppm y.tif` against
# ImageMagick, libvips, Pillow and libtiff's tiffcp on a 4000x3000
# photo-like RGB image: uncompressed, LZW with the horizontal predictor,
# Deflate (no predictor, as Pillow writes it), and a 4000x3000 1-bit page in
# G4. Every tool reads the same input (tiffcp an uncompressed TIFF of it).
# Times are "wall/processor" milliseconds (processor = user + system) of the
# run with the shortest wall time of RUNS (default 3); the sizes of the files
# written follow.
# Usage: bench/tiff_write_peers.sh [path/to/lumirex]
set -euo pipefail
LUMIREX=${1:-build/lumirex}
RUNS=${RUNS:-3}
PY=/usr/bin/python3
for tool in "$LUMIREX" /usr/bin/convert /usr/bin/tiffcp vips "$PY"; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
/usr/bin/convert -size 4000x3000 gradient:'#2050a0-#f0c030' -attenuate 0.4 +noise Uniform -depth 8 "$WORK/rgb.ppm"
/usr/bin/convert "$WORK/rgb.ppm" -colorspace gray -threshold 50% "$WORK/mono.pbm"
/usr/bin/convert "$WORK/rgb.ppm" -compress none "$WORK/rgb.tif"
/usr/bin/convert "$WORK/mono.pbm" -compress none "$WORK/mono.tif"

. "$(dirname "$0")/peer_timing.sh"
best() { local t; t=$(lx_best "$@") || { echo 0/0; return; }; echo "${t% *}/${t#* }"; }  # wall/processor
size() { stat -c %s "$1" 2>/dev/null || echo 0; }

printf '%-5s %10s %10s %10s %10s %10s | %10s %10s %10s %10s %10s\n' case lx_ms im_ms vips_ms pil_ms tcp_ms \
  lx_bytes im_bytes vips_bytes pil_bytes tcp_bytes
run() {  # case lumirex-N magick-args vips-opts pillow-compression tiffcp-c input
  local c=$1 n=$2 im=$3 vo=$4 pc=$5 tc=$6 in=$7
  local t1 t2 t3 t4 t5
  [ "$in" = mono ] && in2="$WORK/mono.pbm" || in2="$WORK/rgb.ppm"
  t1=$(best "$LUMIREX" convert "$in2" "$WORK/lx_$c.tif" --set TiffCompression="$n")
  # shellcheck disable=SC2086
  t2=$(best /usr/bin/convert "$in2" $im "$WORK/im_$c.tif")
  t3=$(best vips copy "$in2" "$WORK/vips_$c.tif$vo")
  t4=$(best "$PY" -c "from PIL import Image; Image.open('$in2').save('$WORK/pil_$c.tif', compression=$pc)")
  t5=$(best /usr/bin/tiffcp -c "$tc" "$WORK/$in.tif" "$WORK/tcp_$c.tif")
  printf '%-5s %10s %10s %10s %10s %10s | %10s %10s %10s %10s %10s\n' "$c" "$t1" "$t2" "$t3" "$t4" "$t5" \
    "$(size "$WORK/lx_$c.tif")" "$(size "$WORK/im_$c.tif")" "$(size "$WORK/vips_$c.tif")" \
    "$(size "$WORK/pil_$c.tif")" "$(size "$WORK/tcp_$c.tif")"
}
run none 0 "-compress none" "" None none rgb
run lzw 5 "-compress lzw -define tiff:predictor=2" "[compression=lzw,predictor=horizontal]" "'tiff_lzw'" lzw:2 rgb
run zip 9 "-compress zip" "[compression=deflate,predictor=none]" "'tiff_adobe_deflate'" zip rgb
# libvips writes G4 from a one-band image of 0 and 255 only when told to squash it to one bit.
run g4 4 "-compress group4" "[compression=ccittfax4,bitdepth=1]" "'group4'" g4 mono
