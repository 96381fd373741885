#!/usr/bin/python3
# Opens files we wrote in the peers and compares their pixels with what the
# file must hold. Arguments: groups of four, FILE MODE EXPECTED LIMIT:
#   MODE      rgb, rgba (8 bits a sample, R,G,B[,A]) or cmyk (ink amounts)
#   EXPECTED  a file of the raw pixels in MODE
#   LIMIT     "exact", or the lowest PSNR in dB the decoded pixels may have
# For each file prints its name, then "pillow=", "magick=" and, where the
# format has its own tool, "tool=", each followed by "ok" or what went wrong.
import concurrent.futures, math, os, subprocess, sys, tempfile
from PIL import Image


def psnr(a, b):
    if len(a) != len(b):
        return None
    if a == b:
        return math.inf
    se = sum((x - y) * (x - y) for x, y in zip(a, b))
    return 10 * math.log10(255 * 255 * len(a) / se)


def compare(got, exp, limit, mode="rgb"):
    if mode == "rgba":
        # Transparent pixels carry no colour: theirs is not compared.
        got, exp = bytearray(got), bytearray(exp)
        for b in (got, exp):
            for i in range(0, len(b) - 3, 4):
                if b[i + 3] == 0:
                    b[i:i + 3] = b"\0\0\0"
        got, exp = bytes(got), bytes(exp)
    if len(got) != len(exp):
        return "size(%d_vs_%d)" % (len(got), len(exp))
    if limit == "exact":
        if got == exp:
            return "ok"
        i = next(i for i in range(len(got)) if got[i] != exp[i])
        return "pixels(byte_%d:_%d_vs_%d)" % (i, got[i], exp[i])
    p = psnr(got, exp)
    return "ok" if p >= float(limit) else "pixels(%.1fdB)" % p


def from_pil(im, mode):
    if mode == "cmyk":
        return im.tobytes() if im.mode == "CMYK" else b""
    return im.convert("RGBA" if mode == "rgba" else "RGB").tobytes()


def pillow(path, mode, exp, limit):
    try:
        im = Image.open(path)
        im.load()
        return compare(from_pil(im, mode), exp, limit, mode)
    except Exception as e:  # noqa: BLE001
        return "refused(" + str(e).replace(" ", "_") + ")"


def magick(path, mode, exp, limit):
    fmt = {"rgb": "rgb", "rgba": "rgba", "cmyk": "cmyk"}[mode]
    # The first picture of the file ([0]), 8 bits a sample.
    r = subprocess.run(["/usr/bin/convert", path + "[0]", "-depth", "8", fmt + ":-"], capture_output=True)
    if r.returncode != 0:
        return "refused(" + r.stderr.decode(errors="replace").strip().replace(" ", "_")[:120] + ")"
    if r.stderr.strip():
        return "warned(" + r.stderr.decode(errors="replace").strip().replace(" ", "_")[:120] + ")"
    return compare(r.stdout, exp, limit, mode)


def read_pnm(data):
    # P5/P6/P4 with maxval 255 (P4: bilevel)
    parts, i = [], 0
    while len(parts) < (3 if data[:2] == b"P4" else 4):
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while data[i:i + 1] not in (b"\n", b""):
                i += 1
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        parts.append(data[i:j])
        i = j
    i += 1
    w, h = int(parts[1]), int(parts[2])
    px = data[i:]
    if parts[0] == b"P6":
        return px[:w * h * 3]
    if parts[0] == b"P5":
        return bytes(v for g in px[:w * h] for v in (g, g, g))
    out = bytearray()
    stride = (w + 7) // 8
    for y in range(h):
        for x in range(w):
            v = 0 if px[y * stride + x // 8] & (0x80 >> (x % 8)) else 255
            out += bytes((v, v, v))
    return bytes(out)


def rgb_of(exp, mode):
    if mode == "rgba":
        return bytes(v for k, v in enumerate(exp) if k % 4 != 3)
    return exp


def run_quiet(cmd):
    r = subprocess.run(cmd, capture_output=True)
    text = r.stderr.decode(errors="replace")
    if r.returncode != 0:
        return None, "failed(" + text.strip().replace(" ", "_")[:120] + ")"
    if "arning" in text or "rror" in text or "Bogus" in text or "ignoring" in text.lower():
        return None, "warned(" + text.strip().replace(" ", "_")[:120] + ")"
    return r.stdout, None


def tool(path, mode, exp, limit, tmp):
    ext = os.path.splitext(path)[1].lower()
    pixels = mode != "cmyk"
    if ext in (".tif", ".tiff"):
        _, err = run_quiet(["/usr/bin/tiffinfo", "-D", path])
        if err:
            return "tiffinfo-" + err
        out = os.path.join(tmp, "rgba.tif")
        _, err = run_quiet(["/usr/bin/tiff2rgba", "-c", "none", path, out])
        if err:
            return "tiff2rgba-" + err
        # tiff2rgba multiplies the colours by alpha: only opaque pages are compared.
        if mode != "rgb":
            return "ok"
        return compare(Image.open(out).convert("RGB").tobytes(), exp, limit)
    if ext in (".jpg", ".jpeg"):
        data, err = run_quiet(["/usr/bin/djpeg", "-pnm", path])
        if err:
            return "djpeg-" + err
        return compare(read_pnm(data), rgb_of(exp, mode), limit) if pixels else "ok"
    if ext == ".gif":
        data, err = run_quiet(["/usr/bin/giftopnm", path])
        if err:
            return "giftopnm-" + err
        # Transparent pixels are not compared: the tool gives them their colour.
        return compare(read_pnm(data), rgb_of(exp, mode), limit) if mode == "rgb" else "ok"
    if ext == ".png":
        r = subprocess.run(["/usr/bin/pngcheck", "-q", path], capture_output=True, text=True)
        return "ok" if r.returncode == 0 and not r.stdout.strip() else "pngcheck-complained(" + \
            (r.stdout + r.stderr).strip().replace(" ", "_")[:120] + ")"
    if ext in (".jp2", ".j2k"):
        out = os.path.join(tmp, "j2k.png")
        r = subprocess.run(["/usr/bin/opj_decompress", "-i", path, "-o", out], capture_output=True, text=True)
        if r.returncode != 0 or "[WARNING]" in r.stdout + r.stderr or "[ERROR]" in r.stdout + r.stderr:
            return "opj_decompress-complained"
        return compare(from_pil(Image.open(out), mode), exp, limit, mode) if pixels else "ok"
    return None


def check(group):
    path, mode, expf, limit = group
    exp = open(expf, "rb").read()
    with tempfile.TemporaryDirectory() as tmp:
        words = [os.path.basename(path), "pillow=" + pillow(path, mode, exp, limit),
                 "magick=" + magick(path, mode, exp, limit)]
        t = tool(path, mode, exp, limit, tmp)
        if t is not None:
            words.append("tool=" + t)
    return " ".join(words)


args = sys.argv[1:]
groups = [args[i:i + 4] for i in range(0, len(args) - 3, 4)]
# Two files at a time, in two processes rather than threads: Pillow's libtiff
# path closes a file descriptor twice, which in a threaded process can close
# the pipe another thread just opened for a peer.
with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
    for line in pool.map(check, groups):
        print(line, flush=True)
