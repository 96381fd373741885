#!/usr/bin/python3
# Reference pixels of TIFF files from libtiff's tiff2rgba. Arguments: pairs
# of SOURCE OUTDIR. Every page of each source becomes an 8-bit RGBA PAM file
# OUTDIR/page<N>.pam (Pillow undoes the premultiplied colours tiff2rgba
# writes). Prints one line per source: its page count, 0 when libtiff
# refuses the file.
import subprocess, sys, os
from PIL import Image


def pages(src, outdir):
    os.makedirs(outdir, exist_ok=True)
    tmp = os.path.join(outdir, "rgba.tif")
    r = subprocess.run(["/usr/bin/tiff2rgba", "-c", "none", src, tmp], capture_output=True)
    if r.returncode != 0 or not os.path.exists(tmp):
        return 0
    # tiff2rgba keeps the source's fill order tag; bring the bytes to the usual order.
    norm = os.path.join(outdir, "rgba-msb.tif")
    r = subprocess.run(["/usr/bin/tiffcp", "-f", "msb2lsb", "-c", "none", tmp, norm], capture_output=True)
    if r.returncode != 0:
        return 0
    im = Image.open(norm)
    n = 0
    while True:
        rgba = im.convert("RGBA")
        w, h = rgba.size
        with open(os.path.join(outdir, "page%d.pam" % n), "wb") as f:
            f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h))
            f.write(rgba.tobytes())
        n += 1
        try:
            im.seek(n)
        except EOFError:
            break
    return n


args = sys.argv[1:]
for i in range(0, len(args) - 1, 2):
    try:
        n = pages(args[i], args[i + 1])
    except Exception:
        n = 0
    print(n, flush=True)
