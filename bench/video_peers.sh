#!/usr/bin/env bash
# Whole-process times of taking one frame (first, middle, last) out of a
# 1080p AVI with `lumirex convert --set ImageIndex=N` against FFmpeg's own
# tool (`ffmpeg -ss T -i x.avi -frames:v 1`, which seeks to the key frame
# before T and decodes forward to the exact frame), and of downloading a
# 50 MB PPM from a local server with `lumirex convert URL x.ppm` against
# `curl -o x.ppm`. Times are processor times (user + system) of the whole
# process for the frames, wall-clock for the downloads; the best of RUNS
# runs counts (default 3).
# Usage: bench/video_peers.sh [path/to/lumirex]
set -euo pipefail
LUMIREX=$(realpath "${1:-build/lumirex}")
RUNS=${RUNS:-3}
for tool in "$LUMIREX" ffmpeg curl /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
WORK=$(mktemp -d)
SERVER=""
trap '[ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null; rm -rf "$WORK"' EXIT INT TERM

best() {  # best time in milliseconds of a command over RUNS runs: $1 cpu|wall, then the command
  local kind=$1 b="" t
  shift
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -f "%U %S %e" -o "$WORK/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; echo 0; return; }
    if [ "$kind" = cpu ]; then t=$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$WORK/time")
    else t=$(awk '{ printf "%d", $3 * 1000 }' "$WORK/time"); fi
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}
ratio() { if [ "$2" -gt 0 ]; then echo "scale=2; $1 / $2" | bc -l; else echo 0; fi; }

# 250 frames at 25 frames a second, Motion-JPEG (every frame a key frame)
# and MPEG-4 Part 2 with a key frame every 50 frames.
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 10 -c:v mjpeg -q:v 3 "$WORK/mjpeg.avi"
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 10 -c:v mpeg4 -q:v 3 -g 50 "$WORK/mpeg4.avi"

printf '%-6s %6s %11s %10s %7s\n' codec frame lumirex_ms ffmpeg_ms ratio
for codec in mjpeg mpeg4; do
  for n in 0 125 249; do
    t_lx=$(best cpu "$LUMIREX" convert "$WORK/$codec.avi" --set ImageIndex=$n "$WORK/lx.ppm")
    t_ff=$(best cpu ffmpeg -v error -y -ss "$(echo "scale=2; $n / 25" | bc -l)" -i "$WORK/$codec.avi" -frames:v 1 \
      "$WORK/ff.ppm")
    printf '%-6s %6d %11d %10d %7s\n' "$codec" "$n" "$t_lx" "$t_ff" "$(ratio "$t_lx" "$t_ff")"
  done
done

# Download: a 50 MB PPM.
/usr/bin/python3 -c "
import sys
w, h = 4096, 4266
sys.stdout.buffer.write(b'P6\n%d %d\n255\n' % (w, h) + bytes(w * h * 3))" > "$WORK/big.ppm"
cd "$WORK"
/usr/bin/python3 -m http.server 0 --bind 127.0.0.1 > "$WORK/server.log" 2>&1 &
SERVER=$!
for _ in $(seq 100); do grep -q "port" "$WORK/server.log" 2>/dev/null && break; sleep 0.05; done
PORT=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$WORK/server.log" | head -1)
URL="http://127.0.0.1:$PORT/big.ppm"
t_curl=$(best wall curl -s -o "$WORK/curl.ppm" "$URL")
t_lx=$(best wall "$LUMIREX" convert "$URL" "$WORK/lx.ppm")
echo "download 50 MB: curl ${t_curl} ms; lumirex (download, decode, write) ${t_lx} ms; ratio $(ratio "$t_lx" "$t_curl")"
