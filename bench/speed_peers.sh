#!/usr/bin/env bash
# Whole-process times of `lumirex convert` against the single-purpose tools on
# the same 4000x3000 photo-like image: djpeg (JPEG -> PPM), cjpeg (PPM -> JPEG
# at quality 85), ppmtopgm (PPM -> grey PGM), pcxtoppm (24-bit RLE PCX -> PPM)
# and cp (PPM -> PPM, the cost of the bytes alone).
#
# Each pair runs RUNS times (default 11), ours and theirs one after the other,
# so that both see the same load; the table gives the median CPU time (user +
# system, from the kernel's accounting of the child), the median wall time, the
# ratio of the CPU medians (below 1: we are faster) and each side's peak
# resident memory. The machine's load average is printed first.
# Usage: bench/speed_peers.sh [path/to/lumirex]
set -euo pipefail
LUMIREX=$(realpath "${1:-build/lumirex}")
RUNS=${RUNS:-11}
for tool in "$LUMIREX" /usr/bin/time /usr/bin/convert /usr/bin/djpeg /usr/bin/cjpeg /usr/bin/ppmtopgm /usr/bin/pcxtoppm /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
IN=$WORK/photo.ppm
/usr/bin/convert -seed 7 -size 4000x3000 plasma:fractal -blur 0x0.7 -attenuate 0.4 +noise Gaussian -depth 8 "$IN"
/usr/bin/cjpeg -quality 85 "$IN" > "$WORK/photo.jpg"
/usr/bin/convert "$IN" -compress RLE "$WORK/photo.pcx"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)   runs per command: $RUNS"
/usr/bin/python3 - "$WORK" "$RUNS" "$LUMIREX" <<'PY'
import os, statistics, subprocess, sys, time

work, runs, lx = sys.argv[1], int(sys.argv[2]), sys.argv[3]
w = lambda name: os.path.join(work, name)

def run(cmd, stdin=None, stdout=None):
    """CPU seconds (user + system), wall seconds and peak RSS (MB) of one process.
    The command runs under /usr/bin/time, which reports its peak resident size
    (a child of this Python process would inherit the parent's size); the
    wrapper's own few hundred microseconds count on both sides alike."""
    fin = open(stdin, 'rb') if stdin else subprocess.DEVNULL
    fout = open(stdout, 'wb') if stdout else subprocess.DEVNULL
    rss = w('rss')
    t0 = time.perf_counter()
    p = subprocess.Popen(['/usr/bin/time', '-f', '%M', '-o', rss] + cmd, stdin=fin, stdout=fout,
                         stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    if status != 0:
        sys.exit('failed: ' + ' '.join(cmd))
    return ru.ru_utime + ru.ru_stime, wall, int(open(rss).read().split()[-1]) / 1024

tasks = [
    ('jpeg-decode', 'djpeg', dict(cmd=[lx, 'convert', w('photo.jpg'), w('lx.ppm')]),
     dict(cmd=['/usr/bin/djpeg', '-outfile', w('dj.ppm'), w('photo.jpg')])),
    ('jpeg-encode', 'cjpeg', dict(cmd=[lx, 'convert', w('photo.ppm'), w('lx.jpg'), '--set', 'JpegQuality=85']),
     dict(cmd=['/usr/bin/cjpeg', '-quality', '85', '-outfile', w('cj.jpg'), w('photo.ppm')])),
    ('ppm-to-pgm', 'ppmtopgm', dict(cmd=[lx, 'convert', w('photo.ppm'), w('lx.pgm')]),
     dict(cmd=['/usr/bin/ppmtopgm', w('photo.ppm')], stdout=w('np.pgm'))),
    ('pcx-decode', 'pcxtoppm', dict(cmd=[lx, 'convert', w('photo.pcx'), w('lxpcx.ppm')]),
     dict(cmd=['/usr/bin/pcxtoppm', w('photo.pcx')], stdout=w('np.ppm'))),
    ('ppm-to-ppm', 'cp', dict(cmd=[lx, 'convert', w('photo.ppm'), w('lx2.ppm')]),
     dict(cmd=['/bin/cp', w('photo.ppm'), w('cp.ppm')])),
]
print('%-12s %-9s %9s %9s %9s %9s %7s %8s %8s' %
      ('task', 'peer', 'lx_cpu_ms', 'peer_cpu', 'lx_wall', 'peer_wall', 'ratio', 'lx_MB', 'peer_MB'))
for name, peer, ours, theirs in tasks:
    a, b = [], []
    for _ in range(runs):
        a.append(run(**ours))
        b.append(run(**theirs))
    med = lambda xs, i: statistics.median(x[i] for x in xs)
    print('%-12s %-9s %9.1f %9.1f %9.1f %9.1f %7.2f %8.1f %8.1f' %
          (name, peer, med(a, 0) * 1e3, med(b, 0) * 1e3, med(a, 1) * 1e3, med(b, 1) * 1e3,
           med(a, 0) / med(b, 0), max(x[2] for x in a), max(x[2] for x in b)))
    sys.stdout.flush()

# The same pixels as the peers (the grey weights differ from ppmtopgm's, so
# the grey files are not compared).
def pixels(x):
    data = open(w(x), 'rb').read()
    return data[-36000000:]
print('same pixels as the peer: jpeg-decode %s, pcx-decode %s, ppm-to-ppm %s' %
      (pixels('lx.ppm') == pixels('dj.ppm'), pixels('lxpcx.ppm') == pixels('np.ppm'),
       pixels('lx2.ppm') == pixels('photo.ppm')))
print('sizes: lumirex.jpg %d  cjpeg.jpg %d' % (os.path.getsize(w('lx.jpg')), os.path.getsize(w('cj.jpg'))))
PY
