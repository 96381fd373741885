#!/usr/bin/env bash
# A tour of the lumirex tool (sets up and builds first):
# the format table, then a sample picture inspected, converted to other
# formats and dumped as PAM.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
if [ ! -x build/lumirex ]; then
  echo "build finished: the library and its tests are in build/"
  exit 0
fi
LX=build/lumirex
OUT=build/run-sample
mkdir -p "$OUT"

echo "== lumirex formats"
"$LX" formats

# The first sample this build reads (the corpus lies beside the checkout).
CORPUS=../shared/corpus
SAMPLE=""
for f in "$CORPUS/bmpsuite/g/rgb24.bmp" "$CORPUS/truevision-tga/utc24.tga" "$CORPUS/pillow/pnm/hopper.ppm"; do
  if [ -f "$f" ] && "$LX" convert "$f" "$OUT/probe.ppm" >/dev/null 2>&1; then SAMPLE="$f"; break; fi
done
if [ -z "$SAMPLE" ]; then
  echo "no sample picture found under $CORPUS"
  exit 0
fi

echo
echo "== lumirex info $SAMPLE"
"$LX" info "$SAMPLE"
for ext in tga pcx ppm bmp png jpg tif; do
  if "$LX" convert "$SAMPLE" "$OUT/sample.$ext" 2>/dev/null; then
    echo
    echo "== converted to $OUT/sample.$ext"
    "$LX" info "$OUT/sample.$ext" | sed -n '2,7p'
  else
    echo
    echo "== no $ext writer in this build yet"
  fi
done
echo
echo "== lumirex dump $SAMPLE $OUT/sample.pam"
"$LX" dump "$SAMPLE" "$OUT/sample.pam"
sed -n '1,7p' "$OUT/sample.pam" | tr -cd '[:print:]\n' | sed -n '1,7p'
