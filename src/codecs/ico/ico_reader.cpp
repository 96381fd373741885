// Reader of Windows icon and cursor files: the 6-byte header, the 16-byte
// directory entries, and each entry's data as a device-independent bitmap
// (information header, palette, colour rows, AND mask; all rows bottom-up and
// padded to 4 bytes) or, for icons, a PNG stream. The colour data of bitmap
// entries is decoded by the BMP reader; this file adds the directory, the AND
// mask and the alpha bytes.
//
// Parses untrusted data: every count, size and offset is checked against the
// stream before anything is allocated, and a short or lying file ends the
// decode with the abort flag set, keeping the rows decoded so far.

#include <algorithm>
#include <cstring>

#include "codecs/bmp/bmp_codec.h"
#include "codecs/ico/ico_codec.h"
#include "codecs/png/png_codec.h"
#include "core/byte_reader.h"
#include "core/limits.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

namespace {

constexpr uint16_t kBmpSignature = 19778;  // "BM"
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kMaxInfoHeader = 1024;

/// Bit count that a directory colour count stands for (0 for none): the
/// smallest n with 2^n >= count, so 2 -> 1, 16 -> 4 and 255 or 256 -> 8.
int BitsOfColorCount(uint32_t count) {
  if (count == 0) return 0;
  int n = 0;
  while (n < 32 && (uint64_t(1) << n) < count) ++n;
  return n;
}

int DpiOfPpm(int32_t ppm, int fallback) {
  if (ppm < 1) return fallback;
  return int(Round(double(ppm) / 100.0 * 2.54));
}

/// The 40 leading bytes of a bitmap information header.
struct TDibHeader {
  uint32_t size = 0;
  int32_t width = 0, height = 0;
  uint16_t planes = 0, bits = 0;
  uint32_t compression = 0, imageSize = 0;
  int32_t ppmX = 0, ppmY = 0;
  uint32_t used = 0, important = 0;
};

TDibHeader ParseDib(const uint8_t* b) {
  TLXByteReader r(b, 40);
  TDibHeader h;
  h.size = r.U32LE();
  h.width = r.I32LE();
  h.height = r.I32LE();
  h.planes = r.U16LE();
  h.bits = r.U16LE();
  h.compression = r.U32LE();
  h.imageSize = r.U32LE();
  h.ppmX = r.I32LE();
  h.ppmY = r.I32LE();
  h.used = r.U32LE();
  h.important = r.U32LE();
  return h;
}

void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

/// What the directory (or the caller) says about the entry being decoded.
struct TEntryFacts {
  bool cursor = false;
  bool resource = false;
  int widthByte = 0, heightByte = 0;  ///< as stored (0 stands for 256)
  int colorCount = 0;
  int bitCount = 0;  ///< icons only
  bool anyWidthByte = false;
  int imageCount = 0;
  TRGB background{255, 255, 255};
};

/// Decodes the bitmap entry whose information header starts at dib (its
/// first 40 bytes already in raw).
void DecodeDibEntry(TLXStream& s, int64_t dib, const uint8_t* raw, const TEntryFacts& e, TLXBitmap& bmp,
                    TIOParams& p, bool check256, int maskMode, std::unique_ptr<TLXMask>& mask,
                    TLXProgressRecord& pr, bool headerOnly) {
  const TDibHeader h = ParseDib(raw);
  const int64_t streamSize = s.Size();
  if (h.size < 40 || h.size > kMaxInfoHeader || dib + int64_t(h.size) > streamSize) {
    pr.Fail("icon: bad bitmap header size " + std::to_string(h.size));
    return;
  }
  if (h.height <= 0 || h.width <= 0) {
    pr.Fail("icon: bad bitmap size " + std::to_string(h.width) + " x " + std::to_string(h.height));
    return;
  }
  const int defaultDpi = LXGlobalSettings().DefaultDpiX;
  p.SetDpiX(DpiOfPpm(h.ppmX, defaultDpi));
  p.SetDpiY(DpiOfPpm(h.ppmY, LXGlobalSettings().DefaultDpiY));

  // Bit count: the header's, else the entry's, else the entry's colour count.
  int n = h.bits;
  if (n == 0 && !e.cursor) n = e.bitCount;
  if (n == 0) n = BitsOfColorCount(uint32_t(e.colorCount));
  if (n == 0) {
    pr.Fail("icon: entry without bit count");
    return;
  }
  if (e.cursor) {
    p.BitsPerSample = n;
    p.SamplesPerPixel = 1;
  } else if (n > 8) {
    p.BitsPerSample = 8;
    p.SamplesPerPixel = n == 32 ? 4 : 3;
  } else {
    p.BitsPerSample = n;
    p.SamplesPerPixel = 1;
  }

  // Size. The header's height counts the colour rows and the mask rows.
  int64_t w, hgt;
  if (e.resource) {
    w = h.width;
    hgt = h.height / 2;
  } else if (e.cursor) {
    w = e.widthByte ? e.widthByte : 256;
    hgt = e.heightByte ? e.heightByte : 256;
  } else {
    w = e.widthByte ? e.widthByte : h.width;
    hgt = e.heightByte ? e.heightByte : h.height / 2;
    // The bitmap header wins over a directory that disagrees with it (about
    // the width, or about the height).
    const bool differs = (e.widthByte && e.widthByte != h.width) || (e.heightByte && e.heightByte != h.height / 2);
    if (differs && h.width < 2048 && h.height < 2048) {
      w = h.width;
      hgt = h.height / 2;
    }
  }
  if (w < 1 || hgt < 1) {
    pr.Fail("icon: bad image size " + std::to_string(w) + " x " + std::to_string(hgt));
    return;
  }
  const bool native = !e.cursor && p.IsNativePixelFormat;
  const bool known = n == 1 || n == 4 || n == 8 || n == 24 || n == 32 || (n == 16 && !native);
  if (!known) {
    pr.Fail("icon: unsupported pixel format (" + std::to_string(n) + " bits)");
    return;
  }
  const bool bitfields = h.compression == 3 && (n == 16 || n == 32) && h.size >= 108;
  if (h.compression != 0 && !bitfields) {
    pr.Fail("icon: unsupported compression " + std::to_string(h.compression));
    return;
  }
  std::string why;
  if (!LXImageSizeAllowed(w, hgt, n == 32 ? 32 : n > 8 ? 24 : n, &why)) {
    pr.Fail(why);
    return;
  }

  // Palette entries: icons 2^n; cursors the directory's colour count (255
  // meaning 256, 0 meaning 2^n).
  int colours = 0;
  if (n <= 8) {
    colours = 1 << n;
    if (e.cursor && e.colorCount > 0) colours = e.colorCount == 255 ? 256 : std::min(e.colorCount, 256);
  }
  const int64_t rowLen = ((w * n + 31) / 32) * 4;
  const int64_t maskRowLen = ((w + 31) / 32) * 4;
  const int64_t paletteBytes = int64_t(colours) * 4;
  const int64_t colourStart = int64_t(h.size) + paletteBytes;
  const int64_t colourBytes = rowLen * hgt;
  const int64_t maskBytes = maskRowLen * hgt;
  const int64_t available = streamSize - dib;
  const int64_t need = headerOnly ? colourStart : colourStart + colourBytes;
  if (!LXDeclaredDataFits(need, available, &why)) {
    pr.Fail(why);
    return;
  }

  // The BMP reader decodes header, palette and colour rows from a copy whose
  // header states the size and depth chosen above.
  std::vector<uint8_t> data;
  try {
    data.resize(size_t(need));
  } catch (const std::bad_alloc&) {
    pr.Fail("icon: out of memory");
    return;
  }
  s.SetPosition(dib);
  if (s.Read(data.data(), need) != need) {
    pr.Fail("icon: truncated entry");
    return;
  }
  PutLE32(&data[4], uint32_t(w));
  PutLE32(&data[8], uint32_t(hgt));
  data[14] = uint8_t(n);
  data[15] = 0;
  PutLE32(&data[32], n <= 8 ? uint32_t(colours) : 0);

  const TLXBmpParams bmpGroup = p;
  const bool savedNative = p.IsNativePixelFormat;
  p.IsNativePixelFormat = native;
  const int dpiX = p.DpiX(), dpiY = p.DpiY();
  const int bps = p.BitsPerSample, spp = p.SamplesPerPixel;
  {
    TLXMemoryStream ms(data.data(), int64_t(data.size()));
    std::unique_ptr<TLXMask> unused;
    ReadBmpStream(ms, bmp, int64_t(data.size()), true, unused, true, headerOnly, pr, p);
  }
  static_cast<TLXBmpParams&>(p) = bmpGroup;
  p.IsNativePixelFormat = savedNative;
  p.SetDpiX(dpiX);
  p.SetDpiY(dpiY);
  p.BitsPerSample = bps;
  p.SamplesPerPixel = spp;
  p.Width = p.FileWidth = int32_t(w);
  p.Height = p.FileHeight = int32_t(hgt);
  if (!e.resource) p.SetImageCount(e.imageCount);
  if (headerOnly || pr.Aborted() || bmp.Width() != w || bmp.Height() != hgt) return;

  // The AND mask follows the colour rows. 24 and 32-bit images may lack it.
  std::vector<uint8_t> andMask;
  bool maskPresent = available - (colourStart + colourBytes) >= maskBytes;
  if (h.size >= 124 && maskPresent) {
    // A version 5 header may embed a colour profile where the mask would be:
    // then there is no mask.
    TLXByteReader v5(&data[112], 8);
    const int64_t at = v5.U32LE(), size = v5.U32LE();
    const int64_t m0 = colourStart + colourBytes, m1 = m0 + maskBytes;
    if (size > 0 && at < m1 && at + size > m0) maskPresent = false;
  }
  if (maskPresent) {
    andMask.resize(size_t(maskBytes));
    s.SetPosition(dib + colourStart + colourBytes);
    if (s.Read(andMask.data(), maskBytes) != maskBytes) andMask.clear();
  }
  const int W = int(w), H = int(hgt);
  auto andBit = [&](int x, int y) {  // y: container row
    const uint8_t* row = &andMask[size_t(int64_t(H - 1 - y) * maskRowLen)];
    return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
  };
  if (maskMode == kIcoBuildMask) {
    mask = std::make_unique<TLXMask>(W, H, 8);
    mask->Fill(255);
  }
  TLXMask* m = mask.get();
  auto maskFromAnd = [&] {
    if (!m) return;
    for (int y = 0; y < H; ++y) {
      uint8_t* d = m->Scanline(y);
      for (int x = 0; x < W; ++x) d[x] = andBit(x, y) ? 0 : 255;
    }
  };

  if (n == 32) {
    bool allZero = true;
    int firstAlphaRow = -1;
    for (int y = 0; y < H; ++y) {
      const uint8_t* src = &data[size_t(colourStart + int64_t(H - 1 - y) * rowLen)];
      uint8_t* d = m ? m->Scanline(y) : nullptr;
      for (int x = 0; x < W; ++x) {
        const uint8_t a = src[4 * x + 3];
        if (a && allZero) {
          allZero = false;
          firstAlphaRow = y;
        }
        if (d) d[x] = a;
      }
    }
    if (check256 && !e.anyWidthByte && H == 256 && firstAlphaRow >= 0 && firstAlphaRow < 66) {
      pr.Fail("Not valid 256x256 Icon");
      return;
    }
    if (allZero) {
      if (!andMask.empty()) maskFromAnd();
      else if (m) m->Fill(255);
    }
  } else if (n == 24 || n == 16) {
    if (!andMask.empty()) maskFromAnd();
  } else {
    if (andMask.empty()) {
      pr.Fail("icon: AND mask missing");
      mask.reset();
      return;
    }
    maskFromAnd();
    if (bmp.PixelFormat() == lx1g) {
      // Transparent pixels show the background; pixels that would invert the
      // screen show the background's inverse. (1-bit entries with other
      // palette colours than black and white come as colour images.)
      const bool whiteBack = e.background == TRGB{255, 255, 255};
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          if (andBit(x, y)) bmp.SetPixels1(x, y, bmp.Pixels1(x, y) != whiteBack);
    } else if (bmp.PixelFormat() == lx24RGB) {
      for (int y = 0; y < H; ++y) {
        TRGB* row = reinterpret_cast<TRGB*>(bmp.Scanline(y));
        for (int x = 0; x < W; ++x)
          if (andBit(x, y)) row[x] = e.background;
      }
    }
  }
  if (m) {
    bool full = true;
    for (int y = 0; y < H && full; ++y) {
      const uint8_t* d = m->Scanline(y);
      for (int x = 0; x < W; ++x)
        if (d[x] != 255) {
          full = false;
          break;
        }
    }
    if (full) {
      mask.reset();
    } else {
      m->SyncBounds();
      m->Full = false;
    }
  }
}

/// Reads the header and the directory up to entry index. Answers false (abort
/// flag set) when the stream holds no such entry.
bool ReadEntries(TLXStream& s, bool cursor, int index, TIOParams* iconParams, TEntryFacts& e, TLXIcoEntry& chosen,
                 TLXProgressRecord& pr) {
  TLXStreamReader r(s);
  uint8_t head[6];
  if (!r.Bytes(head, 6)) {
    pr.Fail("icon: truncated header");
    return false;
  }
  const int count = head[4] | head[5] << 8;
  if (index < 0 || index >= count) {
    pr.Fail("icon: image " + std::to_string(index) + " is outside the directory of " + std::to_string(count) +
            " entries");
    return false;
  }
  e.imageCount = count;
  if (iconParams) {
    iconParams->SetImageCount(count);
    for (TLXIcoSize& z : iconParams->IcoSizes) z = TLXIcoSize{};
    for (int32_t& b : iconParams->IcoBitCounts) b = 0;
  }
  const int last = iconParams ? std::max(index, std::min(count, int(TLXIcoParams::kMaxIcoImages)) - 1) : index;
  for (int i = 0; i <= last; ++i) {
    uint8_t b[16];
    if (!r.Bytes(b, 16)) {
      pr.Fail("icon: truncated directory");
      return false;
    }
    TLXIcoEntry x;
    x.Width = b[0];
    x.Height = b[1];
    x.ColorCount = b[2];
    x.Planes = b[4] | b[5] << 8;
    x.BitCount = b[6] | b[7] << 8;
    x.Size = uint32_t(b[8]) | uint32_t(b[9]) << 8 | uint32_t(b[10]) << 16 | uint32_t(b[11]) << 24;
    x.Offset = uint32_t(b[12]) | uint32_t(b[13]) << 8 | uint32_t(b[14]) << 16 | uint32_t(b[15]) << 24;
    if (x.Width) e.anyWidthByte = true;
    if (iconParams && i < TLXIcoParams::kMaxIcoImages) {
      iconParams->IcoSizes[i] = TLXIcoSize{x.Width ? x.Width : 256, x.Height ? x.Height : 256};
      iconParams->IcoBitCounts[i] = x.BitCount ? x.BitCount : x.ColorCount ? BitsOfColorCount(x.ColorCount) : 24;
    }
    if (i == index) chosen = x;
  }
  e.widthByte = chosen.Width;
  e.heightByte = chosen.Height;
  e.colorCount = chosen.ColorCount;
  e.bitCount = cursor ? 0 : chosen.BitCount;
  return true;
}

}  // namespace

void ReadIcon(TLXStream& s, TLXBitmap& bmp, TIOParams& params, bool check256, int maskMode,
              std::unique_ptr<TLXMask>& mask, TLXProgressRecord& pr, bool headerOnly) {
  mask.reset();
  try {
    const int64_t p0 = s.Position();
    TEntryFacts e;
    e.background = params.IcoBackground;
    int64_t dib = p0;
    if (!params.IsResource) {
      uint8_t sig[2] = {0, 0};
      if (s.Read(sig, 2) == 2 && (sig[0] | sig[1] << 8) == kBmpSignature) {
        s.SetPosition(p0);
        ReadBmpStream(s, bmp, -1, maskMode != kIcoBuildMask, mask, false, headerOnly, pr, params);
        return;
      }
      s.SetPosition(p0);
      TLXIcoEntry chosen;
      if (!ReadEntries(s, false, params.IcoImageIndex, &params, e, chosen, pr)) return;
      dib = p0 + int64_t(chosen.Offset);
      if (dib + 40 >= s.Size()) {
        pr.Fail("icon: entry data lies outside the file");
        return;
      }
    } else {
      e.resource = true;
    }
    s.SetPosition(dib);
    uint8_t raw[40];
    if (s.Read(raw, 40) != 40) {
      pr.Fail("icon: truncated entry");
      return;
    }
    if (std::memcmp(raw, kPngSignature, 8) == 0) {
      // Check the size in the header chunk before handing over to the PNG reader.
      TLXByteReader ihdr(raw + 16, 8);
      const uint32_t pw = ihdr.U32BE(), ph = ihdr.U32BE();
      std::string why;
      if (!LXImageSizeAllowed(pw, ph, 32, &why)) {
        pr.Fail(why);
        return;
      }
      s.SetPosition(dib);
      ReadPngStream(s, headerOnly ? nullptr : &bmp, params, headerOnly, pr);
      if (!e.resource) params.SetImageCount(e.imageCount);
      return;
    }
    if (e.resource) {
      const TDibHeader h = ParseDib(raw);
      params.SetImageIndex(0);
      params.IcoSizes[0] = TLXIcoSize{h.width, h.height / 2};
      e.anyWidthByte = true;
    }
    DecodeDibEntry(s, dib, raw, e, bmp, params, check256, maskMode, mask, pr, headerOnly);
  } catch (const std::bad_alloc&) {
    mask.reset();
    pr.Fail("icon: out of memory");
  } catch (const std::exception& ex) {
    mask.reset();
    pr.Fail(std::string("icon: ") + ex.what());
  }
}

void ReadCursor(TLXStream& s, TLXBitmap& bmp, TIOParams& params, int maskMode, std::unique_ptr<TLXMask>& mask,
                TLXProgressRecord& pr, bool headerOnly) {
  mask.reset();
  try {
    const int64_t p0 = s.Position();
    TEntryFacts e;
    e.cursor = true;
    e.background = params.CurBackground;
    int64_t dib = p0;
    if (params.IsResource) {
      TLXStreamReader r(s);
      const uint16_t hx = r.U16LE(), hy = r.U16LE();
      if (r.Failed()) {
        pr.Fail("cursor: truncated resource");
        return;
      }
      params.CurHotSpotX = hx;
      params.CurHotSpotY = hy;
      e.resource = true;
      dib = p0 + 4;
    } else {
      TLXIcoEntry chosen;
      if (!ReadEntries(s, true, params.CurImageIndex, nullptr, e, chosen, pr)) return;
      params.SetImageCount(e.imageCount);
      params.CurHotSpotX = chosen.Planes;
      params.CurHotSpotY = chosen.BitCount;
      dib = p0 + int64_t(chosen.Offset);
      if (dib + 40 >= s.Size()) {
        pr.Fail("cursor: entry data lies outside the file");
        return;
      }
    }
    s.SetPosition(dib);
    uint8_t raw[40];
    if (s.Read(raw, 40) != 40) {
      pr.Fail("cursor: truncated entry");
      return;
    }
    DecodeDibEntry(s, dib, raw, e, bmp, params, false, maskMode, mask, pr, headerOnly);
  } catch (const std::bad_alloc&) {
    mask.reset();
    pr.Fail("cursor: out of memory");
  } catch (const std::exception& ex) {
    mask.reset();
    pr.Fail(std::string("cursor: ") + ex.what());
  }
}

bool ReadIcoDirectory(TLXStream& s, int& type, std::vector<TLXIcoEntry>& entries) {
  const int64_t p0 = s.Position();
  entries.clear();
  TLXStreamReader r(s);
  uint8_t head[6];
  bool ok = r.Bytes(head, 6) && head[0] == 0 && head[1] == 0 && (head[2] == 1 || head[2] == 2) && head[3] == 0;
  if (ok) {
    type = head[2];
    const int count = head[4] | head[5] << 8;
    for (int i = 0; i < count && ok; ++i) {
      uint8_t b[16];
      if (!r.Bytes(b, 16)) {
        ok = false;
        break;
      }
      TLXIcoEntry x;
      x.Width = b[0] ? b[0] : 256;
      x.Height = b[1] ? b[1] : 256;
      x.ColorCount = b[2];
      x.Planes = b[4] | b[5] << 8;
      x.BitCount = b[6] | b[7] << 8;
      x.Size = uint32_t(b[8]) | uint32_t(b[9]) << 8 | uint32_t(b[10]) << 16 | uint32_t(b[11]) << 24;
      x.Offset = uint32_t(b[12]) | uint32_t(b[13]) << 8 | uint32_t(b[14]) << 16 | uint32_t(b[15]) << 24;
      entries.push_back(x);
    }
    for (TLXIcoEntry& x : entries) {
      uint8_t sig[8];
      s.SetPosition(p0 + int64_t(x.Offset));
      x.Png = s.Read(sig, 8) == 8 && std::memcmp(sig, kPngSignature, 8) == 0;
    }
  }
  s.SetPosition(p0);
  return ok;
}

}  // namespace lx
