// PCX and DCX reader and writer, following the ZSoft PCX technical reference
// (128-byte header, per-plane scan lines, run-length bytes of the form
// 0xC0 | count, trailing 256-colour palette) and the DCX page table layout.
// The reader parses untrusted data: the header is checked before use, scan
// lines shorter than the image are refused, and the run-length decoder works
// on the stream's bytes through a bounded buffered reader.
#include "codecs/pcx/pcx_codec.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/gif/colour_reduction.h"
#include "core/buffered_reader.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/stream_writer.h"
#include "image/bitmap.h"
#include "image/decode_target.h"
#include "io/params.h"

namespace lx {

namespace {

constexpr uint32_t kDcxMagic = 0x3ADE68B1;
constexpr int kDcxMaxPages = 1024;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

/// Run-length decoder over at most `left` bytes of the stream, whose pending
/// run carries over from one line to the next. Lines are written in steps of
/// 8 bytes: the buffer behind dst must have 8 bytes of slack.
struct TRleSource {
  TLXBufferedReader& in;
  int64_t left;
  int count = 0;
  uint8_t value = 0;

  int Next() {
    if (left <= 0) return -1;
    --left;
    return in.Get();
  }
  /// Fills k bytes at dst with value (most runs are a few bytes long).
  static void Fill(uint8_t* dst, int k, uint8_t value) {
    const uint64_t v = 0x0101010101010101ull * value;
    for (int j = 0; j < k; j += 8) std::memcpy(dst + j, &v, 8);
  }
  bool Line(uint8_t* dst, int len) {
    int i = 0;
    if (count > 0) {
      const int k = std::min(count, len);
      Fill(dst, k, value);
      i = k;
      count -= k;
    }
    while (i < len) {
      const int b = Next();
      if (b < 0) return false;
      if (b < 0xC0) {
        dst[i++] = uint8_t(b);
        continue;
      }
      const int v = Next();
      if (v < 0) return false;
      const int run = b & 0x3F;
      const int k = std::min(run, len - i);
      Fill(dst + i, k, uint8_t(v));
      i += k;
      count = run - k;
      value = uint8_t(v);
    }
    return true;
  }
  bool Raw(uint8_t* dst, int len) {
    if (left < len || in.Read(dst, len) != len) return false;
    left -= len;
    return true;
  }
};

/// Reads the DCX page table; answers false when the stream is no DCX.
bool ReadDcxTable(TLXStream& s, int64_t start, std::vector<uint32_t>& offsets) {
  offsets.clear();
  const int64_t size = s.Size();
  s.SetPosition(start);
  uint8_t head[4];
  if (!s.ReadExact(head, 4) || Le32(head) != kDcxMagic) return false;
  std::vector<uint8_t> table(size_t(kDcxMaxPages) * 4);
  int64_t got = s.Read(table.data(), int64_t(table.size()));
  for (int i = 0; i * 4 + 4 <= got && i < kDcxMaxPages; ++i) {
    uint32_t off = Le32(table.data() + i * 4);
    if (off == 0) return true;
    if (start + int64_t(off) >= size) return false;
    offsets.push_back(off);
  }
  // No terminator before the end of the stream or the table limit.
  return got >= int64_t(table.size());
}

/// Length of a page: up to the nearest greater offset, or to the stream's end.
int64_t PageLength(const std::vector<uint32_t>& offsets, size_t page, int64_t streamLength) {
  int64_t off = offsets[page], end = streamLength;
  for (uint32_t o : offsets)
    if (int64_t(o) > off && int64_t(o) < end) end = o;
  return end - off;
}

/// The four colours of a 2-bit (CGA mode) picture. Its header holds no
/// colours but the adapter's settings: the background colour number in the
/// high nibble of byte 16, and in the top bits of byte 19 the colour burst
/// (set: the monochrome-burst palette cyan, red, grey), the palette (clear:
/// green, red, brown; set: cyan, magenta, grey) and the intensity (set: the
/// light variants). Colour numbers index the adapter's 16 colours.
void CgaPalette(const uint8_t* hd, TRGB* pal) {
  static constexpr uint8_t kRgbi[16][3] = {
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
      {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
      {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
      {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
  auto colour = [](int n) { return TRGB{kRgbi[n][2], kRgbi[n][1], kRgbi[n][0]}; };
  const uint8_t settings = hd[19];
  const bool monoBurst = settings & 0x80, second = settings & 0x40, light = settings & 0x20;
  static constexpr int kSets[3][3] = {{2, 4, 6}, {3, 5, 7}, {3, 4, 7}};
  const int* set = kSets[monoBurst ? 2 : second ? 1 : 0];
  pal[0] = colour(hd[16] >> 4);
  for (int i = 0; i < 3; ++i) pal[i + 1] = colour(set[i] + (light ? 8 : 0));
}

}  // namespace

void ReadPcxStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, bool infoOnly, TLXProgressRecord& progress,
                   int64_t dataLength) {
  const int64_t start = s.Position();
  uint8_t hd[128];
  if (!s.ReadExact(hd, 128) || hd[0] != 10 || hd[3] > 8 || hd[2] > 1) {
    progress.Abort();
    return;
  }
  const int bits = hd[3], planes = hd[65], bytesPerLine = Le16(hd + 66);
  const bool rle = hd[2] == 1;
  const int width = int(Le16(hd + 8)) - int(Le16(hd + 4)) + 1;
  const int height = int(Le16(hd + 10)) - int(Le16(hd + 6)) + 1;
  // Layouts this reader knows; anything else (or scan lines too short for
  // the width) is refused.
  const bool packed = planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
  const bool planar = (planes == 3 && bits == 8) || (bits == 1 && planes >= 2 && planes <= 4);
  if (width <= 0 || height <= 0 || (!packed && !planar) || int64_t(bytesPerLine) * 8 < int64_t(width) * bits) {
    progress.Abort();
    return;
  }
  params.SetImageCount(1);
  int dpiX = Le16(hd + 12), dpiY = Le16(hd + 14);
  if (dpiX == 0) {
    dpiX = LXGlobalSettings().DefaultDpiX;
    dpiY = LXGlobalSettings().DefaultDpiY;
  }
  params.SetDpiX(dpiX);
  params.SetDpiY(dpiY);

  TRGB pal16[16], pal256[256] = {};
  for (int i = 0; i < 16; ++i) pal16[i] = TRGB{hd[16 + 3 * i + 2], hd[16 + 3 * i + 1], hd[16 + 3 * i]};
  if (planes == 1 && bits == 2) CgaPalette(hd, pal16);
  if (planes == 1 && bits > 4) {
    // The palette is the last 768 bytes of the image data.
    const int64_t at = start + dataLength - 768;
    uint8_t raw[768];
    if (at < start + 128) { progress.Abort(); return; }
    s.SetPosition(at);
    if (!s.ReadExact(raw, 768)) { progress.Abort(); return; }
    for (int i = 0; i < 256; ++i) pal256[i] = TRGB{raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]};
    s.SetPosition(start + 128);
  }

  params.BitsPerSample = bits;
  params.SamplesPerPixel = planes;
  params.Width = params.FileWidth = width;
  params.Height = params.FileHeight = height;
  params.PcxVersion = hd[1];
  if (planes == 1 && bits == 8) {
    params.SetColorMap(pal256, 256);
  } else if (bits == 1 && planes > 1) {
    params.SetColorMap(pal16, 1 << planes);
    params.BitsPerSample = planes;
    params.SamplesPerPixel = 1;
  } else if (bits < 8) {
    params.SetColorMap(pal16, 1 << bits);
  } else {
    params.SetColorMap(nullptr, 0);
  }
  if (!LXCheckImageSize(width, height, bits * planes, progress)) return;
  {
    // A run codes at most 63 bytes in two, so the data bounds what the image can hold.
    const int64_t raw = int64_t(bytesPerLine) * planes * height;
    const int64_t avail = std::min(dataLength - 128, s.Size() - (start + 128));
    if (!LXCheckRasterData(rle ? (raw + 30) / 31 : raw, avail, progress)) return;
  }
  if (infoOnly) return;

  // The rest of the image data, read as it is decoded.
  const int64_t want = std::max<int64_t>(0, std::min(dataLength - 128, s.Size() - (start + 128)));

  const bool bilevel = bits == 1 && planes == 1;
  if (!LXAllocateDecodeTarget(bitmap, width, height, bilevel ? lx1g : lx24RGB, progress)) return;
  std::vector<uint8_t> lines(size_t(bytesPerLine) * size_t(planes) + 8);
  s.SetPosition(start + 128);
  TLXBufferedReader in(s, 65536);
  TRleSource src{in, want};
  const double step = 100.0 / height;
  int row = 0;
  bool failed = false;
  for (; row < height; ++row) {
    progress.Report(int(row * step));
    if (progress.Aborted()) break;
    for (int k = 0; k < planes && !failed; ++k) {
      uint8_t* line = lines.data() + size_t(k) * bytesPerLine;
      failed = rle ? !src.Line(line, bytesPerLine) : !src.Raw(line, bytesPerLine);
    }
    if (failed) break;
    uint8_t* dst = bitmap.Scanline(row);
    const uint8_t* l0 = lines.data();
    TRGB* p = reinterpret_cast<TRGB*>(dst);
    if (bilevel) {
      std::memcpy(dst, l0, size_t((width + 7) / 8));
    } else if (planes == 1 && bits == 8) {
      for (int x = 0; x < width; ++x) p[x] = pal256[l0[x]];
    } else if (planes == 1) {
      const int perByte = 8 / bits, mask = (1 << bits) - 1;
      for (int x = 0; x < width; ++x) {
        int shift = 8 - bits * (x % perByte + 1);
        p[x] = pal16[(l0[x / perByte] >> shift) & mask];
      }
    } else if (bits == 8) {
      const uint8_t *r = l0, *g = l0 + bytesPerLine, *b = l0 + 2 * bytesPerLine;
      for (int x = 0; x < width; ++x) p[x] = TRGB{b[x], g[x], r[x]};
    } else {
      for (int x = 0; x < width; ++x) {
        int idx = 0;
        for (int k = 0; k < planes; ++k)
          if (lines[size_t(k) * bytesPerLine + size_t(x >> 3)] & (0x80 >> (x & 7))) idx |= 1 << k;
        p[x] = pal16[idx];
      }
    }
  }
  s.SetPosition(start + 128 + want);
  // Rows not decoded stay as allocated: blank.
  if (failed) progress.Fail("PCX data ends before the last row");
}

int PcxRleEncode(uint8_t* destination, const uint8_t* source, int count, int stride, int offset) {
  int n = 0;
  const uint8_t* p = source + offset;
  int i = 0;
  while (i < count) {
    const uint8_t v = p[int64_t(i) * stride];
    int run = 1;
    while (i + run < count && run < 63 && p[int64_t(i + run) * stride] == v) ++run;
    if (run > 1 || v >= 0xC0) destination[n++] = uint8_t(0xC0 | run);
    destination[n++] = v;
    i += run;
  }
  if (count & 1) destination[n++] = 0;
  return n;
}

void WritePcxStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, TLXProgressRecord& progress) {
  if (bitmap.IsEmpty()) {
    progress.Fail("nothing to write as PCX: the image is empty");
    return;
  }
  const int w = bitmap.Width(), h = bitmap.Height();
  // The header holds 16-bit sizes and bytes per line: refuse what it cannot describe.
  if (w > 65534 || h > 65535) {
    progress.Fail("the image is too large for a PCX header (at most 65534 x 65535 pixels)");
    return;
  }
  const int spp = std::min(params.SamplesPerPixel, 3);
  int total;
  TLXBitmap converted;
  TLXBitmap* work = &bitmap;
  TRGB two[2] = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  if (params.BitsPerSample == 1) {
    total = 1;
    if (bitmap.PixelFormat() != lx1g) {
      if (!TwoColourMap(bitmap, converted, two)) {
        two[0] = TRGB{0, 0, 0};
        two[1] = TRGB{255, 255, 255};
        converted.Assign(bitmap);
        converted.SetPixelFormat(lx1g);
      }
      work = &converted;
    }
  } else {
    total = int(std::clamp<int64_t>(int64_t(params.BitsPerSample) * spp, 0, 24));  // the caller's values
    if (bitmap.PixelFormat() != lx24RGB) {
      converted.Assign(bitmap);
      converted.SetPixelFormat(lx24RGB);
      work = &converted;
    }
    // Depths between the written ones take the next larger one.
    total = total <= 4 ? 4 : total <= 8 ? 8 : 24;
  }

  uint8_t hd[128] = {};
  hd[0] = 10;
  hd[1] = uint8_t(params.PcxVersion);
  hd[2] = params.PcxCompression ? 1 : 0;
  auto put16 = [&](int at, int v) { hd[at] = uint8_t(v); hd[at + 1] = uint8_t(v >> 8); };
  put16(8, w - 1);
  put16(10, h - 1);
  put16(12, params.DpiX());
  put16(14, params.DpiY());
  put16(68, 1);
  int bytesPerLine = 0;
  TLXColourReduction reduction;
  std::vector<TRGB> pal;
  switch (total) {
    case 1:
      hd[3] = 1; hd[65] = 1; bytesPerLine = (w + 7) / 8;
      pal.assign(two, two + 2);
      break;
    case 4:
      hd[3] = 4; hd[65] = 1; bytesPerLine = (w + 1) / 2;
      reduction.Build(*work, 16);
      pal = reduction.Palette();
      break;
    case 8:
      hd[3] = 8; hd[65] = 1; bytesPerLine = w;
      reduction.Build(*work, 256);
      pal = reduction.Palette();
      break;
    default:
      hd[3] = 8; hd[65] = 3; bytesPerLine = w;
      put16(68, 0);
      break;
  }
  if (bytesPerLine & 1) ++bytesPerLine;
  put16(66, bytesPerLine);
  for (size_t i = 0; i < pal.size() && i < 16; ++i) {
    hd[16 + 3 * i] = pal[i].r;
    hd[16 + 3 * i + 1] = pal[i].g;
    hd[16 + 3 * i + 2] = pal[i].b;
  }
  TLXStreamWriter out(s, progress);
  if (!out.Bytes(hd, 128)) return;

  const int planes = hd[65];
  std::vector<uint8_t> line(size_t(bytesPerLine) * 3 + 8, 0), enc(size_t(bytesPerLine) * 6 + 8);
  for (int y = 0; y < h; ++y) {
    progress.Report(int(int64_t(y) * 100 / h));
    if (progress.Aborted()) return;
    const uint8_t* row = work->Scanline(y);
    int count = 0;  // meaningful bytes of a plane line
    switch (total) {
      case 1:
        count = (w + 7) / 8;
        std::memcpy(line.data(), row, size_t(count));
        break;
      case 4: {
        count = (w + 1) / 2;
        reduction.MapRow(reinterpret_cast<const TRGB*>(row), w, line.data() + bytesPerLine);
        const uint8_t* idx = line.data() + bytesPerLine;
        for (int x = 0; x < w; x += 2) line[size_t(x >> 1)] = uint8_t(idx[x] << 4 | (x + 1 < w ? idx[x + 1] : 0));
        break;
      }
      case 8:
        count = w;
        reduction.MapRow(reinterpret_cast<const TRGB*>(row), w, line.data());
        break;
      default:
        count = w;
        break;
    }
    for (int k = 0; k < planes; ++k) {
      if (params.PcxCompression) {
        int n = total == 24 ? PcxRleEncode(enc.data(), row, w, 3, 2 - k) : PcxRleEncode(enc.data(), line.data(), count, 1, 0);
        if (!out.Bytes(enc.data(), n)) return;
      } else {
        if (total == 24) {
          for (int x = 0; x < w; ++x) line[size_t(x)] = row[3 * x + 2 - k];
          count = w;
        }
        std::fill(line.begin() + count, line.begin() + bytesPerLine, 0);
        if (!out.Bytes(line.data(), bytesPerLine)) return;
      }
    }
  }
  if (total == 8 && !progress.Aborted()) {
    uint8_t trailer[769] = {0x0C};
    for (size_t i = 0; i < pal.size() && i < 256; ++i) {
      trailer[1 + 3 * i] = pal[i].r;
      trailer[2 + 3 * i] = pal[i].g;
      trailer[3 + 3 * i] = pal[i].b;
    }
    out.Bytes(trailer, 769);
  }
}

int DcxPageCount(TLXStream& s) {
  const int64_t pos = s.Position();
  std::vector<uint32_t> offsets;
  bool ok = ReadDcxTable(s, pos, offsets);
  s.SetPosition(pos);
  return ok ? int(offsets.size()) : 0;
}

void ReadDcxStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, bool infoOnly, TLXProgressRecord& progress) {
  const int64_t start = s.Position();
  std::vector<uint32_t> offsets;
  if (!ReadDcxTable(s, start, offsets) || offsets.empty()) {
    progress.Abort();
    return;
  }
  const int pages = int(offsets.size());
  const int index = std::clamp(params.DcxImageIndex, 0, pages - 1);
  params.DcxImageIndex = index;
  const int64_t length = PageLength(offsets, size_t(index), s.Size() - start);
  s.SetPosition(start + offsets[size_t(index)]);
  ReadPcxStream(s, bitmap, params, infoOnly, progress, length);
  params.SetImageCount(pages);
}

void WriteDcxStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, TLXProgressRecord& progress) {
  // The old pages, when the stream already holds a DCX.
  std::vector<uint32_t> offsets;
  std::vector<uint8_t> old;
  const int64_t size = s.Size();
  if (size > 0) {
    if (!ReadDcxTable(s, 0, offsets)) { progress.Abort(); return; }
    old.resize(size_t(size));
    s.SetPosition(0);
    if (!s.ReadExact(old.data(), size)) { progress.Abort(); return; }
  }
  const int count = int(offsets.size());
  if (count + 1 >= kDcxMaxPages) { progress.Abort(); return; }
  // A page index past the end appends, so the page is never dropped.
  const int index = std::clamp(params.DcxImageIndex, 0, count);

  TLXMemoryStream mem;
  TLXStreamWriter out(mem, progress);
  out.U32LE(kDcxMagic);
  std::vector<uint8_t> table(size_t(count + 2) * 4, 0);
  out.Bytes(table.data(), int64_t(table.size()));
  std::vector<uint32_t> placed;
  for (int i = 0; i <= count && !progress.Aborted(); ++i) {
    if (i == index) {
      placed.push_back(uint32_t(mem.Position()));
      WritePcxStream(mem, bitmap, params, progress);
    }
    if (i < count) {
      placed.push_back(uint32_t(mem.Position()));
      int64_t len = PageLength(offsets, size_t(i), size);
      out.Bytes(old.data() + offsets[size_t(i)], len);
    }
  }
  if (progress.Aborted()) return;
  mem.SetPosition(4);
  for (uint32_t o : placed) out.U32LE(o);
  out.U32LE(0);
  if (progress.Aborted()) return;

  TLXStreamWriter target(s, progress);
  s.SetSize(0);
  s.SetPosition(0);
  target.Bytes(mem.Data(), mem.Size());
}

void WriteDcxPages(TLXStream& s, const std::vector<TLXBitmap*>& pages, const std::vector<TIOParams*>& params,
                   TLXProgressRecord& progress) {
  const size_t count = pages.size();
  if (count == 0 || count + 1 >= size_t(kDcxMaxPages) || params.size() != count) {
    progress.Fail("DCX: a file holds 1 to " + std::to_string(kDcxMaxPages - 2) + " pages");
    return;
  }
  // The page table (offsets from the start of the DCX, a zero after the
  // last), then the PCX pages.
  const int64_t start = s.Position();
  TLXStreamWriter out(s, progress);
  out.U32LE(kDcxMagic);
  const std::vector<uint8_t> table((count + 1) * 4, 0);
  out.Bytes(table.data(), int64_t(table.size()));
  std::vector<uint32_t> placed;
  for (size_t i = 0; i < count && out.Ok() && !progress.Aborted(); ++i) {
    if (!pages[i] || pages[i]->IsEmpty() || !params[i]) {
      progress.Fail("DCX: page " + std::to_string(i) + " holds no image");
      return;
    }
    const int64_t at = s.Position() - start;
    if (at > int64_t(UINT32_MAX)) {
      progress.Fail("DCX: the file would pass 4 GiB");
      return;
    }
    placed.push_back(uint32_t(at));
    TLXBitmap* page = pages[i];
    TLXBitmap copy;
    if (page->PixelFormat() != lx24RGB && page->PixelFormat() != lx1g) {
      copy.Assign(*page);
      copy.SetPixelFormat(lx24RGB);
      page = &copy;
    }
    WritePcxStream(s, *page, *params[i], progress);
  }
  if (progress.Aborted() || !out.Ok()) return;
  const int64_t end = s.Position();
  s.SetPosition(start + 4);
  for (uint32_t o : placed) out.U32LE(o);
  s.SetPosition(end);
}

}  // namespace lx
