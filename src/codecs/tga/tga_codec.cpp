// Truevision Targa reader and writer, following the TGA 2.0 file format
// document (header, colour map, raw and run-length packets, extension
// area and footer). The reader parses untrusted data: the header fields are
// checked before use, colour map entries outside the 256-entry working
// palette are skipped, and every pixel byte comes through a bounds-checked
// buffered reader.
#include "codecs/tga/tga_codec.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/gif/colour_reduction.h"
#include "core/buffered_reader.h"
#include "core/limits.h"
#include "core/packed_pixels.h"
#include "core/settings.h"
#include "core/stream_writer.h"
#include "image/bitmap.h"
#include "image/decode_target.h"
#include "io/params.h"

namespace lx {

namespace {

// The footer signature: its 17 characters plus the terminating zero are the 18 bytes the reader
// compares and the writer emits.
constexpr char kSignature[18] = "TRUEVISION-XFILE.";
constexpr int kExtensionSize = 495;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Types 1-3 are raw colour-mapped, true-colour and grey images, and 9-11 are their run-length
// forms, so the reader tests type >= 9 for compression and the writer adds 8.
bool ValidType(int t) { return (t >= 1 && t <= 3) || (t >= 9 && t <= 11); }
bool ValidDepth(int d) { return d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32; }

/// A zero-terminated text of at most n bytes.
std::string FieldText(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len]) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Reads fields at the offsets the writer fills. An out-of-range date or time keeps the default
// timestamp, and a zero numerator or denominator keeps the default aspect or gamma.
void ReadExtensionArea(const uint8_t* e, TIOParams& params) {
  params.TgaAuthorName = FieldText(e + 2, 41);
  int month = Le16(e + 367), day = Le16(e + 369), year = Le16(e + 371);
  int hour = Le16(e + 373), minute = Le16(e + 375), second = Le16(e + 377);
  if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1 && year < 2500 && hour < 24 && minute < 60 &&
      second < 60)
    params.TgaTimestamp = TLXTgaTimestamp{year, month, day, hour, minute, second};
  params.TgaJobName = FieldText(e + 379, 41);
  params.TgaKeyColor = TRGB{e[473], e[472], e[471]};
  int an = Le16(e + 474), ad = Le16(e + 476), gn = Le16(e + 478), gd = Le16(e + 480);
  if (an && ad) params.TgaPixelAspect = double(an) / ad;
  if (gn && gd) params.TgaGamma = double(gn) / gd;
}

}  // namespace

void ReadTGAStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
                   std::unique_ptr<TLXMask>& alphaOut, bool paramsOnly, TLXProgressRecord& progress) {
  alphaOut.reset();
  const int64_t start = s.Position();
  const int64_t size = s.Size();
  // Defaults are set first, so fields a file lacks (no footer, no extension area, bad date) still
  // have defined values.
  params.TgaTimestamp = TLXTgaTimestamp::Today();
  params.TgaAuthorName.clear();
  params.TgaJobName.clear();
  params.TgaKeyColor = TRGB{};
  params.TgaPixelAspect = 1.0;
  params.TgaGamma = 2.2;

  // Footer and extension area. An extension offset of 0 means there is none.
  if (size - start >= 18 + 26) {
    uint8_t foot[26];
    s.SetPosition(size - 26);
    if (s.ReadExact(foot, 26) && std::memcmp(foot + 8, kSignature, 18) == 0) {
      uint32_t off = Le32(foot);
      // The whole area must lie inside the stream: with off 1000, at least 1495 bytes must follow
      // start.
      if (off != 0 && int64_t(off) + kExtensionSize <= size - start) {
        uint8_t ext[kExtensionSize];
        s.SetPosition(start + int64_t(off));
        if (s.ReadExact(ext, kExtensionSize)) ReadExtensionArea(ext, params);
      }
    }
  }

  s.SetPosition(start);
  TLXBufferedReader in(s);
  uint8_t hd[18];
  if (in.Read(hd, 18) != 18) { progress.Abort(); return; }
  const int idLength = hd[0], cmapType = hd[1], imageType = hd[2];
  const int cmapFirst = Le16(hd + 3), cmapLength = Le16(hd + 5), cmapEntryBits = hd[7];
  const int width = Le16(hd + 12), height = Le16(hd + 14), depth = hd[16], descriptor = hd[17];
  params.TgaOriginX = Le16(hd + 8);
  params.TgaOriginY = Le16(hd + 10);
  // An unknown type or depth, a colour-map type above 1, or a zero size stops the read before
  // anything is allocated.
  if (!ValidType(imageType) || !ValidDepth(depth) || cmapType > 1 || width == 0 || height == 0) {
    progress.Abort();
    return;
  }

  // A 16-bit grey image holds a grey byte followed by an alpha byte.
  const bool greyAlpha = (imageType == 3 || imageType == 11) && depth == 16;

  uint8_t id[255];
  if (in.Read(id, idLength) != idLength) { progress.Abort(); return; }
  params.TgaDescription = FieldText(id, size_t(idLength));

  // Working palette: a 3-3-2 colour cube, all opaque.
  TRGB palette[256];
  uint8_t alphaTable[256];
  for (int i = 0; i < 256; ++i) {
    // Index bits 0-1 choose the first component (60, 124, 188, 252), and bits 2-4 and 5-7 the
    // other two (28, 60, ..., 252); colour-map entries from the file overwrite their slots.
    palette[i] = TRGB{uint8_t(64 * (i & 3) + 60), uint8_t(32 * ((i >> 2) & 7) + 28), uint8_t(32 * (i >> 5) + 28)};
    alphaTable[i] = 255;
  }
  if (cmapType == 1) {
    // 15- and 16-bit entries take 2 bytes, 24-bit entries 3 and 32-bit entries 4; every entry is
    // read, but other entry sizes leave their slots unchanged.
    const int entryBytes = (cmapEntryBits + 7) / 8;
    std::vector<uint8_t> map(size_t(cmapLength) * size_t(entryBytes));
    if (in.Read(map.data(), int64_t(map.size())) != int64_t(map.size())) { progress.Abort(); return; }
    for (int i = 0; i < cmapLength; ++i) {
      int slot = cmapFirst + i;
      // Entries fill slots from cmapFirst on: with cmapFirst 250 and 10 entries, only 6 land, in
      // slots 250-255, and the rest are skipped.
      if (slot > 255) break;
      const uint8_t* e = map.data() + size_t(i) * size_t(entryBytes);
      switch (cmapEntryBits) {
        case 15:
        case 16: {
          int v = Le16(e);
          palette[slot] = LXUnpack555(v);
          break;
        }
        case 24: palette[slot] = TRGB{e[0], e[1], e[2]}; break;
        case 32: palette[slot] = TRGB{e[0], e[1], e[2]}; alphaTable[slot] = e[3]; break;
        default: break;
      }
    }
    params.SetColorMap(palette, std::min(cmapLength, 256));
    params.TgaGrayscale = false;
  } else if (depth == 8) {
    for (int i = 0; i < 256; ++i) palette[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    params.TgaGrayscale = true;
  } else if (greyAlpha) {
    params.TgaGrayscale = true;
  } else if (depth == 1) {
    palette[0] = TRGB{0, 0, 0};
    palette[1] = TRGB{255, 255, 255};
  }
  const bool rle = imageType >= 9;
  params.TgaCompressed = rle;
  params.Width = params.FileWidth = width;
  params.Height = params.FileHeight = height;
  params.SetDpiX(LXGlobalSettings().DefaultDpiX);
  params.SetDpiY(LXGlobalSettings().DefaultDpiY);
  params.SetImageCount(1);
  switch (depth) {
    case 1: params.BitsPerSample = 1; params.SamplesPerPixel = 1; break;
    case 4: params.BitsPerSample = 4; params.SamplesPerPixel = 1; break;
    case 8: params.BitsPerSample = 8; params.SamplesPerPixel = 1; break;
    case 16:
      params.BitsPerSample = greyAlpha ? 8 : 5;
      params.SamplesPerPixel = greyAlpha ? 2 : 3;
      break;
    case 24: params.BitsPerSample = 8; params.SamplesPerPixel = 3; break;
    default: params.BitsPerSample = 8; params.SamplesPerPixel = 4; break;
  }
  if (!LXCheckImageSize(width, height, depth, progress)) return;
  {
    // A run packet repeats one pixel at most 128 times.
    const int64_t raw = (int64_t(width) * depth + 7) / 8 * height;
    // For 100 pixels of 24 bits over 10 rows, raw is 3000 bytes; when compressed, at least (3000 +
    // 127) / 128 = 24 bytes must follow the header.
    if (!LXCheckRasterData(rle ? (raw + 127) / 128 : raw, size - start - 18, progress)) return;
  }
  if (paramsOnly) return;

  // Packed 1- and 4-bit rows are only stored raw.
  if (rle && depth < 8) { progress.Abort(); return; }
  // 1-bit images decode into a 1-bit bitmap; every other depth becomes 24-bit colour, through the
  // palette or by unpacking.
  if (!LXAllocateDecodeTarget(bitmap, width, height, depth == 1 ? lx1g : lx24RGB, progress)) return;
  // Alpha comes only from sources that carry it: 32-bit pixels, grey-and-alpha pixels or 32-bit
  // colour-map entries.
  const bool wantAlpha = !ignoreAlpha && (depth == 32 || greyAlpha || (cmapType == 1 && cmapEntryBits == 32));
  std::unique_ptr<TLXMask> mask;
  if (wantAlpha) {
    mask = std::make_unique<TLXMask>(width, height, 8);
    for (int y = 0; y < height; ++y) std::memset(mask->Scanline(y), 255, size_t(width));
  }

  const bool topDown = (descriptor & 0x20) != 0;
  const bool rightToLeft = (descriptor & 0x10) != 0;
  const int pixelBytes = depth / 8;
  // Packed rows round up: width 5 gives 1 byte at 1 bit, 3 bytes at 4 bits and 10 bytes at 16
  // bits.
  const int64_t rowBytes = depth == 1 ? (width + 7) / 8 : depth == 4 ? (width + 1) / 2 : int64_t(width) * pixelBytes;
  std::vector<uint8_t> raw(static_cast<size_t>(rowBytes));
  std::vector<uint8_t> alphaRow(size_t(width), 255);
  // Packet state, carried from one row to the next.
  int packetLeft = 0;
  bool packetRun = false;
  uint8_t runValue[4] = {0, 0, 0, 0};
  bool transparent = false;
  int done = 0;
  bool failed = false;

  for (; done < height; ++done) {
    if (progress.Aborted()) break;
    // Without descriptor bit 0x20, rows are stored bottom-up, so the first decoded row fills the
    // last scanline.
    const int row = topDown ? done : height - 1 - done;
    uint8_t* dst = bitmap.Scanline(row);
    // Raw left-to-right 24-bit and 1-bit rows already have the bitmap's scanline layout, so they
    // are read straight into it.
    if (!rle && !rightToLeft && (depth == 24 || depth == 1)) {
      if (in.Read(dst, rowBytes) != rowBytes) { failed = true; break; }
      progress.Report(int(int64_t(done + 1) * 100 / height));
      continue;
    }
    if (!rle) {
      if (in.Read(raw.data(), rowBytes) != rowBytes) { failed = true; break; }
    } else {
      int x = 0;
      while (x < width) {
        if (packetLeft == 0) {
          int h = in.Get();
          if (h < 0) break;
          // The low seven bits hold the pixel count minus one, and the high bit marks a run: 0x83
          // repeats one pixel 4 times, while 0x03 precedes 4 literal pixels.
          packetLeft = (h & 127) + 1;
          packetRun = (h & 128) != 0;
          // A run's pixel value is read once; if it is cut short, the packet is dropped and the
          // row stays incomplete.
          if (packetRun && in.Read(runValue, pixelBytes) != pixelBytes) { packetLeft = 0; break; }
        }
        // A packet may cross the row end; its remainder stays in packetLeft for the next row.
        int k = std::min(packetLeft, width - x);
        uint8_t* d = raw.data() + int64_t(x) * pixelBytes;
        if (packetRun) {
          if (pixelBytes == 1) std::memset(d, runValue[0], size_t(k));
          else
            for (int i = 0; i < k; ++i) std::memcpy(d + i * pixelBytes, runValue, size_t(pixelBytes));
        } else if (in.Read(d, int64_t(k) * pixelBytes) != int64_t(k) * pixelBytes) {
          break;
        }
        x += k;
        packetLeft -= k;
      }
      // Data that ends inside a packet leaves x below width, which stops decoding as failed.
      if (x < width) { failed = true; break; }
    }

    if (depth == 1) {
      std::memcpy(dst, raw.data(), size_t(rowBytes));
      if (rightToLeft) {
        // Bits come from the copy at mirrored positions and overwrite dst; for width 10, dst bit 0
        // takes source bit 9.
        std::vector<uint8_t> copy(raw);
        for (int x = 0; x < width; ++x) {
          int sx = width - 1 - x;
          bool bit = copy[size_t(sx >> 3)] & (0x80 >> (sx & 7));
          if (bit) dst[x >> 3] |= uint8_t(0x80 >> (x & 7)); else dst[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        }
      }
    } else {
      TRGB* p = reinterpret_cast<TRGB*>(dst);
      const uint8_t* q = raw.data();
      switch (depth) {
        case 4:
          for (int x = 0; x < width; ++x) {
            int idx = (x & 1) ? (q[x >> 1] & 15) : (q[x >> 1] >> 4);
            p[x] = palette[idx];
            alphaRow[size_t(x)] = alphaTable[idx];
          }
          break;
        case 8:
          for (int x = 0; x < width; ++x) {
            p[x] = palette[q[x]];
            alphaRow[size_t(x)] = alphaTable[q[x]];
          }
          break;
        case 16:
          if (greyAlpha) {
            for (int x = 0; x < width; ++x) {
              p[x] = TRGB{q[2 * x], q[2 * x], q[2 * x]};
              alphaRow[size_t(x)] = q[2 * x + 1];
            }
            break;
          }
          for (int x = 0; x < width; ++x) {
            int v = Le16(q + 2 * x);
            p[x] = LXUnpack555(v);
          }
          break;
        case 24:
          std::memcpy(p, q, size_t(width) * 3);
          break;
        default:
          for (int x = 0; x < width; ++x) {
            p[x] = TRGB{q[4 * x], q[4 * x + 1], q[4 * x + 2]};
            alphaRow[size_t(x)] = q[4 * x + 3];
          }
          break;
      }
      if (rightToLeft) {
        std::reverse(p, p + width);
        std::reverse(alphaRow.begin(), alphaRow.end());
      }
    }
    if (mask) {
      std::memcpy(mask->Scanline(row), alphaRow.data(), size_t(width));
      if (!transparent)
        transparent = std::any_of(alphaRow.begin(), alphaRow.end(), [](uint8_t a) { return a != 255; });
    }
    progress.Report(int(int64_t(done + 1) * 100 / height));
  }
  // Rows not read stay as allocated: blank.
  if (failed) progress.Fail("TGA data ends before the last row");
  // A mask whose every alpha value is 255 is dropped, so opaque images return no alphaOut.
  if (mask && transparent) alphaOut = std::move(mask);
}

namespace {

/// Run-length encodes one row of count pixels of n bytes each into out.
void EncodeRow(const uint8_t* px, int count, int n, std::vector<uint8_t>& out) {
  // A run holds 2 to 128 equal pixels, written as 0x80 | (count - 1) and one pixel; a raw packet
  // gathers up to 127 pixels, stopping before a pixel equal to its successor so that pair can open
  // a run. The row A A A B C C becomes 0x82 A, 0x00 B, 0x81 C.
  auto same = [&](int a, int b) { return std::memcmp(px + a * n, px + b * n, size_t(n)) == 0; };
  int i = 0;
  while (i < count) {
    int j = i + 1;
    while (j < count && j - i < 128 && same(j, i)) ++j;
    if (j - i >= 2) {
      out.push_back(uint8_t(0x80 | (j - i - 1)));
      out.insert(out.end(), px + i * n, px + (i + 1) * n);
      i = j;
      continue;
    }
    int k = i + 1;
    while (k < count && k - i < 127 && !(k + 1 < count && same(k, k + 1))) ++k;
    out.push_back(uint8_t(k - i - 1));
    out.insert(out.end(), px + i * n, px + k * n);
    i = k;
  }
}

// Adds no terminator; with the zero-filled area and max 40, each 41-byte field keeps a closing
// zero.
void PutText(uint8_t* dst, const std::string& s, size_t max) {
  std::memcpy(dst, s.data(), std::min(s.size(), max));
}

void Put16(uint8_t* p, int v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Turns a ratio into a numerator over 10000: 2.2 gives 22000. Zero, negative or NaN give 0, which
// the reader treats as absent; 6.5535 or more clamps to 65535.
int Ratio16(double v) {
  double t = v * 10000.0;
  if (!(t > 0)) return 0;
  return t >= 65535 ? 65535 : int(t);
}

}  // namespace

void WriteTGAStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, const TLXMask* alpha,
                    TLXProgressRecord& progress) {
  const TLXPixelFormat fmt = bitmap.PixelFormat();
  if ((fmt != lx24RGB && fmt != lx1g) || bitmap.IsEmpty()) {
    progress.Fail("nothing to write as TGA: the image is empty or not in a written pixel format");
    return;
  }
  const int64_t start = s.Position();
  const int w = bitmap.Width(), h = bitmap.Height();
  // The header holds 16-bit sizes: a larger image cannot be described.
  if (w > 65535 || h > 65535) {
    progress.Fail("the image is too large for a TGA header (at most 65535 pixels a side)");
    return;
  }
  // The parameters pick the depth: one 1-bit sample is bilevel, one 4- or 8-bit sample is palette,
  // and otherwise the depth is 32 bits with an alpha mask and 24 without.
  const int spp = params.SamplesPerPixel, bps = params.BitsPerSample;

  int depth;
  TLXBitmap bilevel;
  TLXBitmap* src = &bitmap;
  TLXColourReduction reduction;
  std::vector<TRGB> pal;
  if (spp == 1 && bps == 1) {
    depth = 1;
    if (fmt == lx24RGB) {
      TRGB two[2];
      // When TwoColourMap answers false, the image is copied and converted to 1 bit; either way
      // the rows then come from bilevel.
      if (!TwoColourMap(bitmap, bilevel, two)) {
        bilevel.Assign(bitmap);
        bilevel.SetPixelFormat(lx1g);
      }
      src = &bilevel;
    }
    // The reader refuses run-length data below 8 bits, so 1- and 4-bit images are written raw.
    params.TgaCompressed = false;
  } else if (spp == 1 && (bps == 4 || bps == 8)) {
    depth = bps;
    const int n = 1 << depth;
    if (fmt == lx24RGB) {
      // The header declares exactly n entries, so the palette is resized to n below, whatever the
      // reduction returns.
      reduction.Build(bitmap, n);
      pal = reduction.Palette();
    } else {
      pal = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    }
    pal.resize(size_t(n));
    params.SetColorMap(pal.data(), n);
    if (depth == 4) params.TgaCompressed = false;
  } else if (alpha) {
    depth = 32;
    // Only 8- and 24-bit rows are run-length encoded, so 32-bit output is marked raw.
    params.TgaCompressed = false;
  } else {
    depth = 24;
  }
  const bool rle = params.TgaCompressed;
  // Grey output is a type 3 image without a colour map; each index becomes the grey level of its
  // palette entry.
  const bool grey = depth == 8 && params.TgaGrayscale;

  TLXStreamWriter out(s, progress);
  std::string desc = params.TgaDescription.substr(0, 254);
  uint8_t hd[18] = {};
  // The ID field counts the zero written after the text; capping the text at 254 bytes keeps the
  // count within one byte.
  hd[0] = uint8_t(desc.size() + 1);
  int cmapType = 0, rawType = 2, cmapLen = 0, cmapBits = 0;
  switch (depth) {
    case 1: rawType = 3; break;
    case 4: cmapType = 1; rawType = 1; cmapLen = 16; cmapBits = 24; break;
    case 8: cmapType = grey ? 0 : 1; rawType = grey ? 3 : 1; cmapLen = 256; cmapBits = 24; break;
    default: break;
  }
  hd[1] = uint8_t(cmapType);
  hd[2] = uint8_t(rle ? rawType + 8 : rawType);
  Put16(hd + 5, cmapLen);
  hd[7] = uint8_t(cmapBits);
  Put16(hd + 8, params.TgaOriginX);
  Put16(hd + 10, params.TgaOriginY);
  Put16(hd + 12, w);
  Put16(hd + 14, h);
  hd[16] = uint8_t(depth);
  // Bit 0x20 stores rows top-down, the order written below; at 32 bits, the low nibble 8 declares
  // eight alpha bits per pixel.
  hd[17] = depth == 32 ? 0x28 : 0x20;
  out.Bytes(hd, 18);
  out.Str(desc);
  out.U8(0);
  if (cmapType == 1) {
    std::vector<uint8_t> map;
    // Entries go out in b, g, r order, the order in which the reader fills TRGB from 24-bit
    // entries.
    for (const TRGB& c : pal) map.insert(map.end(), {c.b, c.g, c.r});
    out.Bytes(map.data(), int64_t(map.size()));
  }
  if (!out.Ok()) return;

  uint8_t greyOf[256];
  if (grey)
    for (int i = 0; i < 256; ++i) greyOf[i] = uint8_t(GreyOf(pal[size_t(i)].r, pal[size_t(i)].g, pal[size_t(i)].b));
  std::vector<uint8_t> row(size_t(w) * 4 + 8), packed;
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    if (progress.Aborted()) return;
    const uint8_t* line = src->Scanline(y);
    int64_t n = 0;
    int pixelBytes = depth / 8;
    // Source colours for the depths that need them.
    const TRGB* c = reinterpret_cast<const TRGB*>(line);
    // A 1-bit source has no TRGB scanline, so 24- and 32-bit output fetches each pixel's colour.
    if (fmt == lx1g && depth >= 24) {
      for (int x = 0; x < w; ++x) rgb[size_t(x)] = src->GetPixelRGB(x, y);
      c = rgb.data();
    }
    switch (depth) {
      case 1:
        n = (w + 7) / 8;
        std::memcpy(row.data(), line, size_t(n));
        break;
      case 4:
      case 8: {
        uint8_t* idx = row.data();
        if (fmt == lx1g) {
          for (int x = 0; x < w; ++x) idx[x] = (line[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
        } else {
          reduction.MapRow(c, w, idx);
        }
        if (depth == 4) {
          n = (w + 1) / 2;
          // Indexes pack in place two per byte, high nibble first, and an odd width pads the last
          // low nibble with 0: indexes 1, 0, 1 give 0x10, 0x10.
          for (int x = 0; x < w; x += 2)
            idx[x >> 1] = uint8_t(idx[x] << 4 | (x + 1 < w ? idx[x + 1] : 0));
        } else {
          n = w;
          if (grey)
            for (int x = 0; x < w; ++x) idx[x] = greyOf[idx[x]];
        }
        break;
      }
      case 24:
        n = int64_t(w) * 3;
        std::memcpy(row.data(), c, size_t(n));
        break;
      default: {
        n = int64_t(w) * 4;
        // Pixels outside a smaller mask are written opaque.
        const bool inMask = alpha && y < alpha->Height();
        for (int x = 0; x < w; ++x) {
          uint8_t* o = row.data() + 4 * x;
          o[0] = c[x].b; o[1] = c[x].g; o[2] = c[x].r;
          o[3] = inMask && x < alpha->Width() ? alpha->GetPixel(x, y) : 255;
        }
        break;
      }
    }
    // Depths 1, 4 and 32 cleared rle above, so only 8- and 24-bit rows get here, with 1 or 3 bytes
    // per pixel.
    if (rle && (depth == 8 || depth == 24)) {
      packed.clear();
      EncodeRow(row.data(), w, pixelBytes, packed);
      if (!out.Bytes(packed.data(), int64_t(packed.size()))) return;
    } else if (!out.Bytes(row.data(), n)) {
      return;
    }
    progress.Report(int(int64_t(y + 1) * 100 / h));
  }

  // Extension area and footer.
  const int64_t p = s.Position();
  uint8_t ext[kExtensionSize] = {};
  PutText(ext + 2, params.TgaAuthorName, 40);
  const TLXTgaTimestamp& t = params.TgaTimestamp;
  Put16(ext + 367, t.Month);
  Put16(ext + 369, t.Day);
  Put16(ext + 371, t.Year);
  Put16(ext + 373, t.Hour);
  Put16(ext + 375, t.Minute);
  Put16(ext + 377, t.Second);
  PutText(ext + 379, params.TgaJobName, 40);
  ext[471] = params.TgaKeyColor.r;
  ext[472] = params.TgaKeyColor.g;
  ext[473] = params.TgaKeyColor.b;
  Put16(ext + 474, Ratio16(params.TgaPixelAspect));
  Put16(ext + 476, 10000);
  Put16(ext + 478, Ratio16(params.TgaGamma));
  Put16(ext + 480, 10000);
  out.Bytes(ext, kExtensionSize);
  // The 26-byte footer: the extension offset from start, a zero developer-area offset, then the
  // signature the reader looks for at footer byte 8.
  out.U32LE(uint32_t(p - start));
  out.U32LE(0);
  out.Bytes(kSignature, 18);
}

}  // namespace lx
