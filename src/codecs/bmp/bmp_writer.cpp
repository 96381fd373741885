// Writer of Windows and OS/2 device-independent bitmaps: 1, 4, 8, 24 and
// 32 bits per pixel, RLE4 and RLE8, core (12-byte) and information headers
// of 40, 64, 108 and 124 bytes. Every write is checked; a short write sets
// the abort flag and the header patch is then skipped.

#include <algorithm>
#include <cstring>

#include "codecs/bmp/bmp_codec.h"
#include "core/quantizer.h"
#include "core/rounding.h"
#include "core/stream.h"
#include "core/stream_writer.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

namespace {

// Written twice: once before the pixels with imageSize 0, then again by the final patch.
struct THeaderFields {
  int version = 1;
  int width = 0, height = 0, bits = 24;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  int32_t ppmX = 0, ppmY = 0;
};

// Versions 0, 1 and any unknown value give the 40-byte header.
int HeaderSize(int version) {
  switch (version) {
    case 2: return 12;
    case 3: return 64;
    case 4: return 108;
    case 5: return 124;
    default: return 40;
  }
}

void WriteInfoHeader(TLXStreamWriter& w, const THeaderFields& f) {
  // The core header has 16-bit sizes and no compression or resolution fields.
  if (f.version == 2) {
    w.U32LE(12);
    w.U16LE(uint16_t(f.width));
    w.U16LE(uint16_t(f.height));
    w.U16LE(1);
    w.U16LE(uint16_t(f.bits));
    return;
  }
  const int size = HeaderSize(f.version);
  w.U32LE(uint32_t(size));
  w.I32LE(f.width);
  w.I32LE(f.height);
  w.U16LE(1);
  w.U16LE(uint16_t(f.bits));
  w.U32LE(f.compression);
  w.U32LE(f.imageSize);
  w.I32LE(f.ppmX);
  w.I32LE(f.ppmY);
  // Colours used is 2^bits for the palette depths, which matches the entries written, and 0 for 24
  // and 32 bits.
  w.U32LE(f.bits <= 8 ? 1u << f.bits : 0);
  w.U32LE(1u << (f.bits % 32));
  if (size == 64) {
    uint8_t zeros[24] = {};
    w.Bytes(zeros, 24);
  } else if (size >= 108) {
    // Masks (meaningful with bit fields), the sRGB colour space, and zeroed
    // end points and gamma values.
    bool fields = f.compression == 3;
    w.U32LE(fields ? 0x00FF0000u : 0);
    w.U32LE(fields ? 0x0000FF00u : 0);
    w.U32LE(fields ? 0x000000FFu : 0);
    w.U32LE(fields ? 0xFF000000u : 0);
    w.U32LE(0x73524742u);  // 'sRGB'
    // Three 12-byte end points and three 4-byte gamma values make these 48 bytes, which brings the
    // header to 108 bytes.
    uint8_t zeros[48] = {};
    w.Bytes(zeros, 48);
    if (size == 124) {
      w.U32LE(4);  // rendering intent: pictures
      w.U32LE(0);  // profile data
      w.U32LE(0);  // profile size
      w.U32LE(0);  // reserved
    }
  }
}

// Core files use 3-byte entries and the others 4-byte entries, so 16 entries take 48 or 64 bytes.
void WritePalette(TLXStreamWriter& w, const std::vector<TRGB>& pal, bool core) {
  std::vector<uint8_t> bytes;
  bytes.reserve(pal.size() * 4);
  for (const TRGB& c : pal) {
    bytes.push_back(c.b);
    bytes.push_back(c.g);
    bytes.push_back(c.r);
    if (!core) bytes.push_back(0);
  }
  w.Bytes(bytes.data(), int64_t(bytes.size()));
}

/// Makes img point at a working copy of it in format (once).
void ConvertCopy(TLXBitmap*& img, std::unique_ptr<TLXBitmap>& work, TLXPixelFormat format) {
  // The first conversion copies into work, so the caller's bitmap is never changed; later calls
  // convert work in place.
  if (img->PixelFormat() == format) return;
  if (!work) {
    work = std::make_unique<TLXBitmap>();
    work->Assign(*img);
    img = work.get();
  }
  img->SetPixelFormat(format);
}

}  // namespace

// Only the low 4 bits of each value count for RLE4; the row always ends with the end-of-line code
// 0, 0.
void EncodeBmpRleRow(const uint8_t* v, int n, int bits, std::vector<uint8_t>& out) {
  const bool rle4 = bits == 4;
  auto writeLiteral = [&](int from, int count) {
    if (count <= 0) return;
    // One or two values never use absolute mode, because a zero byte followed by 1 or 2 would read
    // as end of bitmap or delta.
    if (count == 1) {
      out.push_back(1);
      out.push_back(rle4 ? uint8_t(v[from] << 4) : v[from]);
    } else if (count == 2) {
      // An RLE4 run alternates the two nibbles of its byte, so two different values fit in one run
      // of 2.
      if (rle4) {
        out.push_back(2);
        out.push_back(uint8_t(v[from] << 4 | (v[from + 1] & 15)));
      } else {
        out.push_back(1);
        out.push_back(v[from]);
        out.push_back(1);
        out.push_back(v[from + 1]);
      }
    } else {
      // The values are padded to an even byte count: 5 RLE4 values take 3 bytes plus 1 pad byte.
      out.push_back(0);
      out.push_back(uint8_t(count));
      size_t bytes = 0;
      if (rle4) {
        for (int i = 0; i < count; i += 2) {
          uint8_t hi = uint8_t(v[from + i] << 4);
          uint8_t lo = i + 1 < count ? uint8_t(v[from + i + 1] & 15) : 0;
          out.push_back(hi | lo);
          ++bytes;
        }
      } else {
        out.insert(out.end(), v + from, v + from + count);
        bytes = size_t(count);
      }
      if (bytes & 1) out.push_back(0);
    }
  };
  int litStart = 0, litLen = 0;
  int i = 0;
  while (i < n) {
    // The pending literal is flushed before a run starts; runs stop at 255, so 300 equal values
    // give runs of 255 and 45.
    if (i + 1 < n && v[i] == v[i + 1]) {
      writeLiteral(litStart, litLen);
      litLen = 0;
      int run = 2;
      while (i + run < n && run < 255 && v[i + run] == v[i]) ++run;
      out.push_back(uint8_t(run));
      // Both nibbles hold the value, so the alternation keeps one colour.
      out.push_back(rle4 ? uint8_t(v[i] << 4 | (v[i] & 15)) : v[i]);
      i += run;
      litStart = i;
    } else {
      if (litLen == 0) litStart = i;
      ++litLen;
      ++i;
      // The absolute mode holds at most 255 values.
      if (litLen == 255) {
        writeLiteral(litStart, litLen);
        litLen = 0;
        litStart = i;
      }
    }
  }
  writeLiteral(litStart, litLen);
  out.push_back(0);
  out.push_back(0);
}

// Writes both headers with zero sizes, then the palette and the rows from bottom to top, then
// seeks back to rewrite the headers with the real sizes.
void WriteBmpStream(TLXStream& stream, TLXBitmap& bitmap, TIOParams& params, bool handleTransparency,
                    TLXProgressRecord& progress) {
  if (bitmap.IsEmpty()) {
    progress.Abort();
    return;
  }
  TLXBitmap* img = &bitmap;
  std::unique_ptr<TLXBitmap> work;  // a converted copy; the container itself is never changed

  // Removing alpha from a copy keeps the depth choice below off 32 bits.
  if (img->HasAlphaChannel() && !handleTransparency) {
    work = std::make_unique<TLXBitmap>();
    work->Assign(*img);
    img = work.get();
    if (img->PixelFormat() != lx24RGB) img->SetPixelFormat(lx24RGB);
    img->RemoveAlphaChannel(true, 0xFFFFFF);
  }

  int bits;
  // BitsPerSample 1 or 4 is used as given, one sample per pixel gives 8, and otherwise the depth
  // is 32 with alpha and 24 without.
  if (params.BitsPerSample == 1 || params.BitsPerSample == 4) bits = params.BitsPerSample;
  else if (params.SamplesPerPixel == 1) bits = 8;
  else if (img->HasAlphaChannel()) bits = 32;
  else bits = 24;

  const int w = img->Width(), h = img->Height();
  // The core header holds 16-bit sizes: a larger image cannot be described.
  if (params.BmpVersion == 2 && (w > 65535 || h > 65535)) {
    progress.Fail("the image is too large for a core BMP header (at most 65535 pixels a side)");
    return;
  }
  const int64_t start = stream.Position();
  TLXStreamWriter out(stream, progress);
  THeaderFields f;
  f.version = params.BmpVersion;
  const bool core = f.version == 2;
  f.width = w;
  f.height = h;
  f.bits = bits;
  // A core header cannot declare compression.
  const bool rle = params.BmpCompression == 1 && (bits == 4 || bits == 8);
  if (rle && !core) f.compression = bits == 4 ? 2 : 1;
  // Only the 108 and 124-byte headers carry the 8-8-8-8 masks, so only they mark 32-bit pixels as
  // bit fields.
  if (bits == 32 && f.version >= 4) f.compression = 3;
  // 96 dpi gives about 3779.53 pixels per metre, which rounds to 3780.
  f.ppmX = int32_t(Round(params.DpiX() / 2.54 * 100));
  f.ppmY = int32_t(Round(params.DpiY() / 2.54 * 100));

  uint8_t fileHeader[14] = {'B', 'M'};
  out.Bytes(fileHeader, 14);
  WriteInfoHeader(out, f);

  int lastPct = -1;
  auto rowDone = [&](int done, bool onlyWhenChanged) {
    int pct = int(Round(double(done) * 100.0 / h));
    if (!onlyWhenChanged || pct != lastPct) progress.Report(pct);
    lastPct = pct;
  };
  int64_t pixelPos = 0;
  // Sized for 32 bits, the widest depth, so it serves each path that fills a row buffer.
  std::vector<uint8_t> row(size_t(LXRowLen(w, 32)), 0);
  const int64_t rowLen = LXRowLen(w, bits);

  if (bits == 4 || bits == 8) {
    const TLXPixelFormat sf = img->PixelFormat();
    // 16-bit grey and float images go to 8-bit grey; other formats that are not palette, grey or
    // 24-bit go to 24-bit colour.
    if (sf == lx16g || sf == lx32f) ConvertCopy(img, work, lx8g);
    else if (sf != lx8p && sf != lx8g && sf != lx24RGB) ConvertCopy(img, work, lx24RGB);
    // A palette of more entries than 4 bits index is reduced like colour.
    if (bits == 4 && img->PixelFormat() == lx8p) ConvertCopy(img, work, lx24RGB);
    const int n = 1 << bits;
    std::vector<TRGB> pal(static_cast<size_t>(n));
    std::unique_ptr<TLXQuantizer> quant;
    // The palette comes from the image's own palette, a grey ramp, or the quantizer.
    if (img->PixelFormat() == lx8p) {
      for (int i = 0; i < n; ++i) pal[size_t(i)] = img->GetPaletteEntry(i);
    } else if (img->PixelFormat() == lx8g) {
      for (int i = 0; i < n; ++i) {
        // Entry i is 256 / n * i, which is 16 * i for 4 bits and i for 8 bits.
        uint8_t g = ClampByte(Round(256.0 / n * i));
        pal[size_t(i)] = TRGB{g, g, g};
      }
    } else {
      quant = std::make_unique<TLXQuantizer>(*img, n);
      pal = quant->Palette();
      pal.resize(size_t(n));
    }
    params.SetColorMap(pal.data(), n);
    WritePalette(out, pal, core);
    pixelPos = stream.Position();
    const bool direct = img->PixelFormat() != lx24RGB;
    std::vector<uint8_t> idx(static_cast<size_t>(w));
    std::vector<uint8_t> packed;
    for (int y = h - 1; y >= 0 && !progress.Aborted(); --y) {
      const uint8_t* s = img->Scanline(y);
      // Takes the nearest ramp entry, capped at 15: 250 gives (250 + 8) >> 4 = 16, then 15.
      if (direct && bits == 4 && img->PixelFormat() == lx8g)
        for (int x = 0; x < w; ++x) idx[size_t(x)] = uint8_t(std::min(15, (s[x] + 8) >> 4));  // nearest of 16 * i
      else if (direct) std::memcpy(idx.data(), s, size_t(w));
      else quant->MapRow(reinterpret_cast<const TRGB*>(s), idx.data(), w);
      if (rle && !core) {
        packed.clear();
        EncodeBmpRleRow(idx.data(), w, bits, packed);
        out.Bytes(packed.data(), int64_t(packed.size()));
      } else {
        // The row is zeroed first so padding stays 0; even columns take the high nibble, so column
        // 3 goes in the low half of byte 1.
        std::fill(row.begin(), row.end(), 0);
        if (bits == 8) std::memcpy(row.data(), idx.data(), size_t(w));
        else
          for (int x = 0; x < w; ++x) row[size_t(x >> 1)] |= uint8_t((idx[size_t(x)] & 15) << ((x & 1) ? 0 : 4));
        out.Bytes(row.data(), rowLen);
      }
      rowDone(h - y, false);
    }
    if (params.BmpCompression == 1 && !progress.Aborted()) {
      const uint8_t eob[2] = {0, 1};
      out.Bytes(eob, 2);
    }
  } else if (bits == 1) {
    // lx1g images keep black and white; other images are scanned until a third colour appears.
    std::vector<TRGB> pal{TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    std::vector<TRGB> colours;  // the image's colours when it has at most two
    if (img->PixelFormat() != lx1g) {
      for (int y = 0; y < h && colours.size() <= 2; ++y)
        for (int x = 0; x < w && colours.size() <= 2; ++x) {
          TRGB c = img->GetPixelRGB(x, y);
          if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
        }
      if (colours.size() <= 2) {
        // A single colour is repeated so both entries exist; pixels equal to the second colour
        // become bit 1.
        pal = {colours[0], colours.size() > 1 ? colours[1] : colours[0]};
      } else {
        colours.clear();
        // With more than two colours, the bits of the lx1g copy are written as they are.
        ConvertCopy(img, work, lx1g);
      }
    }
    params.SetColorMap(pal.data(), 2);
    WritePalette(out, pal, core);
    pixelPos = stream.Position();
    for (int y = h - 1; y >= 0 && !progress.Aborted(); --y) {
      if (colours.empty()) {
        std::memcpy(row.data(), img->Scanline(y), size_t((w + 7) / 8));
      } else {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < w; ++x)
          if (colours.size() > 1 && img->GetPixelRGB(x, y) == colours[1]) row[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
      }
      // Bits past the width are written as 0.
      if (w & 7) row[size_t(w >> 3)] &= uint8_t(0xFF << (8 - (w & 7)));
      out.Bytes(row.data(), rowLen);
      rowDone(h - y, true);
    }
  } else if (bits == 24) {
    // TRGB keeps the file's blue, green, red byte order, so scanlines are written unchanged.
    ConvertCopy(img, work, lx24RGB);
    pixelPos = stream.Position();
    const int64_t data = int64_t(w) * 3;
    const uint8_t pad[4] = {0, 0, 0, 0};
    for (int y = h - 1; y >= 0 && !progress.Aborted(); --y) {
      out.Bytes(img->Scanline(y), data);
      // Rows are padded to a multiple of 4 bytes: width 5 gives 15 data bytes and 1 pad byte.
      out.Bytes(pad, rowLen - data);
      rowDone(h - y, false);
    }
  } else {  // 32 bits: B, G, R and the alpha of the pixel
    ConvertCopy(img, work, lx24RGB);
    pixelPos = stream.Position();
    // Without an alpha channel the fourth byte is written as 255.
    TLXBitmap* alpha = img->AlphaChannelIfPresent();
    for (int y = h - 1; y >= 0 && !progress.Aborted(); --y) {
      const TRGB* s = reinterpret_cast<const TRGB*>(img->Scanline(y));
      const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
      for (int x = 0; x < w; ++x) {
        uint8_t* d = &row[size_t(x) * 4];
        d[0] = s[x].b;
        d[1] = s[x].g;
        d[2] = s[x].r;
        d[3] = a ? a[x] : 255;
      }
      out.Bytes(row.data(), rowLen);
      rowDone(h - y, false);
    }
  }

  // An abort or a failed write leaves the zero sizes in place.
  if (progress.Aborted() || !out.Ok()) return;
  const int64_t end = stream.Position();
  // This count includes run-length codes and row padding.
  f.imageSize = uint32_t(end - pixelPos);
  stream.Seek(start, TLXSeekOrigin::Begin);
  // File size and pixel offset are counted from start; seeking back to end leaves the stream after
  // the bitmap.
  out.U16LE(19778);
  out.U32LE(uint32_t(end - start));
  out.U32LE(0);
  out.U32LE(uint32_t(pixelPos - start));
  WriteInfoHeader(out, f);
  stream.Seek(end, TLXSeekOrigin::Begin);
}

}  // namespace lx
