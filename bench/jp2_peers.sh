#!/usr/bin/env bash
# Whole-process JPEG 2000 decode and encode times of `lumirex convert` against
# opj_decompress/opj_compress (the same library, with and without its
# threads) and ImageMagick on the same 4000x3000 photo-like image: lossy at
# about 14:1 (our rate 0.07, opj_compress -r 14.29) and lossless. Each command
# runs RUNS times (default 3); the best wall time and the best user+system CPU
# time are reported (both in milliseconds): threads shorten the first only.
# Usage: bench/jp2_peers.sh [path/to/lumirex]
set -euo pipefail
LUMIREX=${1:-build/lumirex}
RUNS=${RUNS:-3}
for tool in "$LUMIREX" /usr/bin/convert /usr/bin/opj_decompress /usr/bin/opj_compress /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
IN=$WORK/photo.ppm
/usr/bin/convert -seed 7 -size 4000x3000 plasma:fractal -blur 0x0.7 -attenuate 0.4 +noise Gaussian -depth 8 "$IN"
/usr/bin/opj_compress -i "$IN" -o "$WORK/photo.jp2" -r 14.29 >/dev/null
/usr/bin/opj_compress -i "$IN" -o "$WORK/lossless.jp2" >/dev/null

best() {  # "wall cpu": best wall time and best CPU time in milliseconds over RUNS runs
  local bw="" bc="" w c
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -f "%e %U %S" -o "$WORK/t" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    w=$(awk '{printf "%d", $1 * 1000}' "$WORK/t")
    c=$(awk '{printf "%d", ($2 + $3) * 1000}' "$WORK/t")
    if [ -z "$bw" ] || [ "$w" -lt "$bw" ]; then bw=$w; fi
    if [ -z "$bc" ] || [ "$c" -lt "$bc" ]; then bc=$c; fi
  done
  echo "$bw/$bc"
}

printf 'wall/cpu ms  %-14s %14s %14s %14s %14s\n' task lumirex opj_threads opj_1thread magick
lx=$(best "$LUMIREX" convert "$WORK/photo.jp2" "$WORK/lx.ppm")
ot=$(best /usr/bin/opj_decompress -threads ALL_CPUS -i "$WORK/photo.jp2" -o "$WORK/ot.ppm")
o1=$(best /usr/bin/opj_decompress -i "$WORK/photo.jp2" -o "$WORK/o1.ppm")
im=$(best /usr/bin/convert "$WORK/photo.jp2" "$WORK/im.ppm")
printf '             %-14s %14s %14s %14s %14s\n' decode-14:1 "$lx" "$ot" "$o1" "$im"
lx=$(best "$LUMIREX" convert "$WORK/lossless.jp2" "$WORK/lx.ppm")
ot=$(best /usr/bin/opj_decompress -threads ALL_CPUS -i "$WORK/lossless.jp2" -o "$WORK/ot.ppm")
o1=$(best /usr/bin/opj_decompress -i "$WORK/lossless.jp2" -o "$WORK/o1.ppm")
im=$(best /usr/bin/convert "$WORK/lossless.jp2" "$WORK/im.ppm")
printf '             %-14s %14s %14s %14s %14s\n' decode-lossless "$lx" "$ot" "$o1" "$im"
lx=$(best "$LUMIREX" convert "$IN" "$WORK/lx.jp2" --set J2000Rate=0.07)
ot=$(best /usr/bin/opj_compress -threads ALL_CPUS -i "$IN" -o "$WORK/ot.jp2" -r 14.29)
o1=$(best /usr/bin/opj_compress -i "$IN" -o "$WORK/o1.jp2" -r 14.29)
# ImageMagick's jp2:rate is the compression ratio, as opj_compress -r takes it.
im=$(best /usr/bin/convert "$IN" -define jp2:rate=14.29 "$WORK/im.jp2")
printf '             %-14s %14s %14s %14s %14s\n' encode-14:1 "$lx" "$ot" "$o1" "$im"
lx=$(best "$LUMIREX" convert "$IN" "$WORK/lxl.jp2" --set J2000Lossless=true)
ot=$(best /usr/bin/opj_compress -threads ALL_CPUS -i "$IN" -o "$WORK/otl.jp2")
o1=$(best /usr/bin/opj_compress -i "$IN" -o "$WORK/o1l.jp2")
im=$(best /usr/bin/convert "$IN" "$WORK/iml.jp2")
printf '             %-14s %14s %14s %14s %14s\n' encode-lossless "$lx" "$ot" "$o1" "$im"
lx=$(best "$LUMIREX" convert "$IN" "$WORK/lx2.ppm")
printf '             %-14s %14s   (PPM read and write alone)\n' ppm-only "$lx"
printf 'sizes: lumirex %s opj %s magick %s (14:1); lumirex %s opj %s magick %s (lossless)\n' \
  "$(stat -c %s "$WORK/lx.jp2")" "$(stat -c %s "$WORK/ot.jp2")" "$(stat -c %s "$WORK/im.jp2")" \
  "$(stat -c %s "$WORK/lxl.jp2")" "$(stat -c %s "$WORK/otl.jp2")" "$(stat -c %s "$WORK/iml.jp2")"
