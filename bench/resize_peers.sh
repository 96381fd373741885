#!/usr/bin/env bash
# Whole-process resize times of `lumirex resize` against ImageMagick, libvips
# and Pillow on the same 4000x3000 input, reduced to 1000x750 and enlarged to
# 8000x6000. Each tool runs RUNS times (default 3) for reductions and once for
# enlargements (ImageMagick's default resource policy pages large images to
# disk and takes minutes); the best time counts.
# Usage: bench/resize_peers.sh [path/to/lumirex]
set -euo pipefail
LUMIREX=${1:-build/lumirex}
RUNS=${RUNS:-3}
PY=/usr/bin/python3  # the system Python, which has Pillow
for tool in "$LUMIREX" /usr/bin/convert vips "$PY"; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM
IN=$WORK/in.ppm
/usr/bin/convert -size 4000x3000 gradient:'#2050a0-#f0c030' -attenuate 0.4 +noise Uniform -depth 8 "$IN"

best() {  # best wall time in milliseconds of a command, over N runs
  local b="" s e t
  for _ in $(seq "$N"); do
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    e=$(date +%s%N)
    t=$(( (e - s) / 1000000 ))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}

printf '%-10s %-9s %9s %9s %9s %9s %8s %8s %8s\n' size filter lumirex_ms magick_ms vips_ms pillow_ms xMagick xVips xPillow
for size in 1000x750 8000x6000; do
  w=${size%x*}; h=${size#*x}
  scale=$("$PY" -c "print($w/4000)")
  N=$RUNS
  [ "$w" -gt 4000 ] && N=1
  for f in lanczos3 mitchell triangle; do
    case $f in
      lanczos3) im=Lanczos; vk=lanczos3; pil=LANCZOS ;;
      mitchell) im=Mitchell; vk=mitchell; pil=BICUBIC ;;
      triangle) im=Triangle; vk=linear; pil=BILINEAR ;;
    esac
    t_lx=$(best "$LUMIREX" resize "$IN" "$WORK/lx.ppm" "$size" --filter "$f")
    t_im=$(best /usr/bin/convert "$IN" -filter "$im" -resize "${size}!" "$WORK/im.ppm")
    t_vi=$(best vips resize "$IN" "$WORK/vi.ppm" "$scale" --kernel "$vk")
    t_pi=$(best "$PY" -c "from PIL import Image; Image.open('$IN').resize(($w, $h), Image.Resampling.$pil).save('$WORK/pi.ppm')")
    printf '%-10s %-9s %9d %9d %9d %9d %8.2f %8.2f %8.2f\n' "$size" "$f" "$t_lx" "$t_im" "$t_vi" "$t_pi" \
      "$(echo "$t_im / $t_lx" | bc -l)" "$(echo "$t_vi / $t_lx" | bc -l)" "$(echo "$t_pi / $t_lx" | bc -l)"
  done
done
echo "(ratios above 1: lumirex is faster)"
