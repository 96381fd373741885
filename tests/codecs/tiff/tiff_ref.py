#!/usr/bin/python3
# Reference pixels of a TIFF file from libtiff's tiff2rgba: every page as an
# 8-bit RGBA PAM file (OUTDIR/page<N>.pam) with the colour samples un-done
# from the premultiplied form tiff2rgba writes. Prints the page count; exits
# 2 when tiff2rgba refuses the file.
import subprocess, sys, os
from PIL import Image

src, outdir = sys.argv[1], sys.argv[2]
os.makedirs(outdir, exist_ok=True)
tmp = os.path.join(outdir, "rgba.tif")
r = subprocess.run(["/usr/bin/tiff2rgba", "-c", "none", src, tmp], capture_output=True)
if r.returncode != 0 or not os.path.exists(tmp):
    sys.exit(2)
# tiff2rgba keeps the source's fill order tag; bring the bytes to the usual order.
norm = os.path.join(outdir, "rgba-msb.tif")
r = subprocess.run(["/usr/bin/tiffcp", "-f", "msb2lsb", "-c", "none", tmp, norm], capture_output=True)
if r.returncode != 0:
    sys.exit(2)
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
print(n)
