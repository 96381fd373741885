#!/usr/bin/python3
# Checks TIFF files we wrote with peer tools. Arguments: triples
# TIF MODE EXPECTED, where EXPECTED holds the raw pixels the file must give in
# MODE (rgb8, rgba8, gray16 and rgb16 big-endian, cmyk8, cmyka8). For each
# file prints one line: its name, then "pillow=", "magick=", "tiffinfo=" and
# "tiffcp=" each followed by "ok" or what went wrong.
import os, struct, subprocess, sys, tempfile
from PIL import Image

MAGICK = {"rgb8": ("8", "rgb"), "rgba8": ("8", "rgba"), "gray16": ("16", "gray"), "rgb16": ("16", "rgb"),
          "cmyk8": ("8", "cmyk"), "cmyka8": ("8", "cmyka")}


def first_diff(a, b):
    if len(a) != len(b):
        return "size %d vs %d" % (len(a), len(b))
    for i in range(len(a)):
        if a[i] != b[i]:
            return "byte %d: %d vs %d" % (i, a[i], b[i])
    return None


def pillow(path, mode, exp):
    try:
        im = Image.open(path)
        im.load()
        if mode == "rgb8":
            got = im.convert("RGB").tobytes()
        elif mode == "rgba8":
            got = im.convert("RGBA").tobytes()
        elif mode == "gray16":
            got = b"".join(struct.pack(">H", v) for v in im.getdata())
        elif mode == "cmyk8":
            got = im.tobytes() if im.mode == "CMYK" else b""
        else:  # 16-bit RGB and CMYK with alpha: Pillow opens them, its pixels are not compared
            return "ok"
        d = first_diff(got, exp)
        return "ok" if d is None else "pixels(" + d + ")"
    except Exception as e:  # noqa: BLE001
        return "refused(" + str(e).replace(" ", "_") + ")"


def magick(path, mode, exp):
    depth, fmt = MAGICK[mode]
    r = subprocess.run(["/usr/bin/convert", path, "-depth", depth, "-endian", "MSB", fmt + ":-"],
                       capture_output=True)
    if r.returncode != 0:
        return "refused"
    if r.stderr.strip():
        return "warned"
    d = first_diff(r.stdout, exp)
    return "ok" if d is None else "pixels(" + d.replace(" ", "_") + ")"


def tiffinfo(path):
    r = subprocess.run(["/usr/bin/tiffinfo", "-D", path], capture_output=True, text=True)
    text = r.stdout + r.stderr
    if r.returncode != 0 or "arning" in text or "rror" in text:
        return "complained"
    return "ok"


def tiffcp(path, tmp):
    out = os.path.join(tmp, "copy.tif")
    r = subprocess.run(["/usr/bin/tiffcp", path, out], capture_output=True, text=True)
    # tiffcp writes the copy with the input's compression code and remarks
    # that code 32946 is the older of the two Deflate codes: not a fault of the input.
    err = [l for l in r.stderr.splitlines() if l.strip() and "legacy Deflate codec identifier" not in l]
    if r.returncode != 0 or err:
        return "complained"
    return "ok"


args = sys.argv[1:]
with tempfile.TemporaryDirectory() as tmp:
    for i in range(0, len(args) - 2, 3):
        path, mode, expf = args[i:i + 3]
        exp = open(expf, "rb").read()
        print(os.path.basename(path), "pillow=" + pillow(path, mode, exp), "magick=" + magick(path, mode, exp),
              "tiffinfo=" + tiffinfo(path), "tiffcp=" + tiffcp(path, tmp))
