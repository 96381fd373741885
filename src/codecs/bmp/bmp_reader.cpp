// Reader of Windows and OS/2 device-independent bitmaps: the 14-byte file
// header, the 12-byte core header and the 40, 52, 56, 64, 108 and 124-byte
// information headers; 1, 2, 4, 8, 16, 24 and 32 bits; RLE4, RLE8 and
// bit-field masks (with or without an alpha mask); bottom-up and top-down rows.
//
// Parses untrusted data: header bytes go through bounds-checked readers,
// sizes use checked 64-bit arithmetic, and a short or lying file ends the
// decode with the abort flag set, keeping the rows decoded so far.

#include <algorithm>
#include <cstring>

#include "codecs/bmp/bmp_codec.h"
#include "core/byte_reader.h"
#include "core/limits.h"
#include "core/packed_pixels.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "image/decode_target.h"
#include "io/params.h"

namespace lx {

namespace {

constexpr uint16_t kBmpSignature = 19778;  // "BM"

struct TBmpInfo {
  int32_t width = 0;
  int64_t height = 0;  // absolute value of the stored height
  bool topDown = false;
  int bits = 0;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  int32_t ppmX = 0, ppmY = 0;
  uint32_t colorsUsed = 0;
  bool core = false;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha (compression 3 and 6)
};

constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;

int DpiOf(int32_t ppm) {
  int64_t dpi = Round(double(ppm) / 100.0 * 2.54);
  return dpi == 0 ? LXGlobalSettings().DefaultDpiX : int(dpi);
}

/// Reports round(done * 100 / total) when it differs from last.
void ReportRow(TLXProgressRecord& pr, int64_t done, int64_t total, int& last) {
  int pct = int(Round(double(done) * 100.0 / double(total)));
  if (pct != last) {
    last = pct;
    pr.Report(pct);
  }
}

/// The decoding state shared by the row decoders.
class TBmpDecoder {
 public:
  TBmpDecoder(TLXStream& s, TLXBitmap& bmp, const TBmpInfo& info, const TRGB* lut, bool native,
              TLXProgressRecord& pr)
      : s_(s), bmp_(bmp), info_(info), lut_(lut), native_(native), pr_(pr), h_(int(info.height)), w_(info.width) {}

  int ImageRow(int64_t fileRow) const { return info_.topDown ? int(fileRow) : int(h_ - 1 - fileRow); }

  /// Uncompressed rows. decodeRow(dst, src, pixels) converts one row of
  /// complete pixels; with direct it is called with src == dst after the file
  /// row was read straight into the container row. A short read keeps the
  /// complete pixels of the last row and clears the rest of it. Answers the
  /// number of file rows touched.
  template <class F>
  int Rows(int64_t fileRowLen, bool direct, F decodeRow) {
    direct = direct && bmp_.RowLen() == fileRowLen;
    std::vector<uint8_t> buf(direct ? 0 : size_t(fileRowLen));
    int last = -1;
    for (int r = 0; r < h_; ++r) {
      if (pr_.Aborted()) return r;
      uint8_t* dst = bmp_.Scanline(ImageRow(r));
      uint8_t* src = direct ? dst : buf.data();
      int64_t got = std::max<int64_t>(s_.Read(src, fileRowLen), 0);
      if (got < fileRowLen) {
        if (direct) std::memset(dst + got, 0, size_t(fileRowLen - got));
        else std::memset(dst, 0, size_t(bmp_.RowLen()));
        decodeRow(dst, src, int(std::min<int64_t>(got * 8 / info_.bits, w_)));
        pr_.Partial("the BMP data ends in row " + std::to_string(r + 1) + " of " + std::to_string(h_) +
                    "; the rest is filled");
        return r + 1;
      }
      decodeRow(dst, src, w_);
      ReportRow(pr_, r + 1, h_, last);
    }
    return h_;
  }

  /// Run-length data (RLE8 when bits is 8, RLE4 when 4) already in memory.
  void Rle(const uint8_t* data, size_t size, int bits) {
    TLXByteReader br(data, size);
    int64_t row = 0, x = 0;
    int last = -1;
    uint8_t* dst = h_ > 0 ? bmp_.Scanline(ImageRow(0)) : nullptr;
    auto put = [&](uint8_t index) {
      int64_t col = x++;
      if (col >= w_) return;  // runs that pad a row past its width (written by some encoders) are dropped
      if (native_) dst[col] = index;
      else reinterpret_cast<TRGB*>(dst)[col] = lut_[index];
    };
    auto nextRows = [&](int64_t n) {
      row += n;
      if (row < h_) dst = bmp_.Scanline(ImageRow(row));
    };
    while (row < h_) {
      if (pr_.Aborted()) return;
      if (br.Remaining() < 2) {
        // The data ends before the end-of-bitmap code.
        pr_.Partial("the BMP run-length data ends in row " + std::to_string(row + 1) + " of " + std::to_string(h_) +
                    "; the rest is filled");
        return;
      }
      uint8_t n = br.U8(), b = br.U8();
      if (n > 0) {
        if (bits == 8) {
          for (int i = 0; i < n; ++i) put(b);
        } else {
          for (int i = 0; i < n; ++i) put((i & 1) ? b & 15 : b >> 4);
        }
        continue;
      }
      if (b == 0) {  // end of line
        x = 0;
        nextRows(1);
        ReportRow(pr_, std::min<int64_t>(row, h_), h_, last);
      } else if (b == 1) {  // end of bitmap
        return;
      } else if (b == 2) {  // delta
        if (br.Remaining() < 2) {
          pr_.Abort();
          return;
        }
        uint8_t dx = br.U8(), dy = br.U8();
        x += dx;
        if (dy) nextRows(dy);
      } else {  // literal of b pixels, padded to an even byte count
        size_t bytes = bits == 8 ? b : (size_t(b) + 1) / 2;
        size_t padded = bytes + (bytes & 1);
        size_t avail = std::min(padded, br.Remaining());
        const uint8_t* p = br.Take(avail);
        size_t pixels = std::min<size_t>(b, bits == 8 ? avail : avail * 2);
        for (size_t i = 0; i < pixels; ++i) put(bits == 8 ? p[i] : (i & 1) ? p[i / 2] & 15 : p[i / 2] >> 4);
        if (avail < padded && pixels < b) {
          pr_.Abort();
          return;
        }
      }
    }
  }

 private:
  TLXStream& s_;
  TLXBitmap& bmp_;
  const TBmpInfo& info_;
  const TRGB* lut_;
  bool native_;
  TLXProgressRecord& pr_;
  int h_;
  int w_;
};

void SetSampleLayout(TIOParams& p, int bits) {
  switch (bits) {
    case 1: p.BitsPerSample = 1; p.SamplesPerPixel = 1; break;
    case 2: p.BitsPerSample = 2; p.SamplesPerPixel = 1; break;
    case 4: p.BitsPerSample = 4; p.SamplesPerPixel = 1; break;
    case 8: p.BitsPerSample = 8; p.SamplesPerPixel = 1; break;
    case 16: p.BitsPerSample = 5; p.SamplesPerPixel = 3; break;
    case 24: p.BitsPerSample = 8; p.SamplesPerPixel = 3; break;
    case 32: p.BitsPerSample = 8; p.SamplesPerPixel = 4; break;
    default: break;
  }
}

/// Reads the information header (and the masks and palette after it).
/// Answers false when the stream ends inside the headers.
bool ReadInfo(TLXStream& s, TBmpInfo& info, TIOParams& params) {
  TLXStreamReader r(s);
  uint32_t size = r.U32LE();
  if (r.Failed()) return false;
  s.Seek(-4, TLXSeekOrigin::Current);
  uint8_t raw[124] = {};
  if (size == 12) {
    if (!r.Bytes(raw, 12)) return false;
    TLXByteReader h(raw, 12);
    h.Skip(4);
    info.width = h.U16LE();
    int16_t hh = h.I16LE();
    info.height = hh;
    h.Skip(2);
    info.bits = h.U16LE();
    info.core = true;
    params.BmpVersion = 2;
  } else {
    const uint32_t take = std::min<uint32_t>(size, sizeof raw);
    if (!r.Bytes(raw, int64_t(take))) return false;
    if (size > take) s.Seek(int64_t(size) - int64_t(take), TLXSeekOrigin::Current);
    TLXByteReader h(raw, sizeof raw);
    h.Skip(4);
    info.width = h.I32LE();
    info.height = h.I32LE();
    h.Skip(2);
    info.bits = h.U16LE();
    info.compression = h.U32LE();
    info.imageSize = h.U32LE();
    info.ppmX = h.I32LE();
    info.ppmY = h.I32LE();
    info.colorsUsed = h.U32LE();
    h.Skip(4);
    params.BmpVersion = size == 108 ? 4 : size == 124 ? 5 : size == 64 ? 3 : size == 40 ? 1 : 0;
    const bool fields = (info.compression == kBitFields || info.compression == kAlphaBitFields) &&
                        (info.bits == 16 || info.bits == 32);
    if (fields && size >= 52 && size != 64) {
      // Headers from 52 bytes on continue with the red, green and blue
      // masks, from 56 bytes on with the alpha mask too. (The 64-byte OS/2
      // header has other fields there.)
      const int n = size >= 56 ? 4 : 3;
      for (int i = 0; i < n; ++i) info.masks[i] = h.U32LE();
    } else if (fields) {
      // Shorter headers are followed by the masks: three for bit fields,
      // four when the alpha mask is declared too.
      const int n = info.compression == kAlphaBitFields ? 4 : 3;
      for (int i = 0; i < n; ++i) info.masks[i] = r.U32LE();
      if (r.Failed()) return false;
    }
  }
  if (info.height < 0) {
    info.topDown = true;
    info.height = -info.height;
  }
  // Palette
  int entries = 0, entrySize = info.core ? 3 : 4;
  if (info.bits >= 1 && info.bits <= 8) {
    if (info.core) {
      entries = 1 << info.bits;
    } else {
      uint32_t n = info.colorsUsed > 256 ? 0 : info.colorsUsed;
      entries = n == 0 ? 1 << info.bits : int(n);
    }
  }
  if (entries > 0) {
    std::vector<uint8_t> pal(size_t(entries) * entrySize);
    if (!r.Bytes(pal.data(), int64_t(pal.size()))) return false;
    params.ColorMap.resize(size_t(entries));
    for (int i = 0; i < entries; ++i) {
      const uint8_t* e = &pal[size_t(i) * entrySize];
      params.ColorMap[size_t(i)] = TRGB{e[0], e[1], e[2]};
    }
    params.ColorMapCount = entries;
  }
  return true;
}

}  // namespace

void ReadBmpStream(TLXStream& stream, TLXBitmap& bitmap, int64_t dataSize, bool skipAlpha,
                   std::unique_ptr<TLXMask>& alphaMask, bool noFileHeader, bool paramsOnly,
                   TLXProgressRecord& progress, TIOParams& params) {
  const int64_t start = stream.Position();
  uint16_t type = kBmpSignature;
  uint32_t fileSize = 0, offset = 0;
  if (noFileHeader || params.IsResource) {
    fileSize = uint32_t(std::min<int64_t>(stream.Size(), UINT32_MAX));
  } else {
    TLXStreamReader r(stream);
    type = r.U16LE();
    fileSize = r.U32LE();
    r.U32LE();
    offset = r.U32LE();
    if (r.Failed()) {
      progress.Abort();
      return;
    }
  }
  if (type != kBmpSignature) {
    progress.Abort();
    return;
  }
  if (dataSize <= 0 && fileSize != 0) dataSize = fileSize;

  params.ColorMap.clear();
  params.ColorMapCount = 0;
  TBmpInfo info;
  if (!ReadInfo(stream, info, params)) {
    progress.Abort();
    return;
  }
  if (info.height > INT32_MAX) {
    progress.Abort();
    return;
  }
  params.Width = info.width;
  params.Height = int32_t(info.height);
  params.FileWidth = params.Width;
  params.FileHeight = params.Height;
  params.SetDpiX(DpiOf(info.ppmX));
  params.SetDpiY(DpiOf(info.ppmY));
  params.SetImageCount(1);
  params.BmpCompression = (info.compression == 1 || info.compression == 2) ? 1 : 0;

  if (offset != 0) stream.Seek(start + int64_t(offset), TLXSeekOrigin::Begin);
  int64_t compressedSize = dataSize > 0 ? dataSize + start - stream.Position() : int64_t(info.imageSize);

  SetSampleLayout(params, info.bits);
  if (info.width == 0 || info.height == 0) return;
  const int64_t absHeight = info.height < 0 ? -info.height : info.height;
  if (!LXCheckImageSize(info.width, absHeight, info.bits, progress)) return;
  if (info.compression == 0 || info.compression == 3) {
    const int64_t rowBytes = ((int64_t(info.width) * std::max<int>(info.bits, 1) + 31) / 32) * 4;
    if (!LXCheckRasterData(rowBytes * absHeight, stream.Remaining(), progress)) return;
  }
  if (paramsOnly) return;
  {
    // Layouts this reader decodes; anything else (Huffman, RLE24, embedded
    // JPEG or PNG, 64-bit pixels) is refused rather than shown blank.
    const uint32_t c = info.compression;
    const int b = info.bits;
    const bool rle = (b == 8 && c == 1) || (b == 4 && c == 2);
    const bool fields = (b == 16 || b == 32) && (c == kBitFields || c == kAlphaBitFields);
    const bool known = b == 1 || b == 2 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32;
    if (!known || !(c == 0 || rle || fields || (b == 24 && c == kBitFields))) {
      progress.Fail("BMP: " + std::to_string(b) + " bits per pixel with compression " + std::to_string(c) +
                    " is not supported");
      return;
    }
  }

  // Container format
  const bool native = params.IsNativePixelFormat;
  const int bits = info.bits;
  // Channel masks of 16 and 32-bit pixels: the file's for bit-field files,
  // else 5-5-5 and 8-8-8. A file that declares an alpha mask has an alpha
  // channel; without one, the fourth byte of 32-bit pixels is alpha only when
  // transparency is handled.
  uint32_t m[4] = {0x7C00, 0x03E0, 0x001F, 0};
  if (bits == 32) {
    m[0] = 0xFF0000;
    m[1] = 0xFF00;
    m[2] = 0xFF;
  }
  if (info.compression == kBitFields || info.compression == kAlphaBitFields) std::copy(info.masks, info.masks + 4, m);
  if (m[3] == 0 && bits == 32 && !skipAlpha && ((m[0] | m[1] | m[2]) & 0xFF000000u) == 0) m[3] = 0xFF000000u;
  const bool allOnes16 = m[0] == 0xFFFFFFFFu && m[1] == 0xFFFFFFFFu && m[2] == 0xFFFFFFFFu;
  // A 1-bit picture with a black and white palette (either order) is
  // bilevel; other palettes show their two colours.
  const TRGB black{0, 0, 0}, white{255, 255, 255};
  const bool blackWhite = params.ColorMapCount == 2 && ((params.ColorMap[0] == black && params.ColorMap[1] == white) ||
                                                        (params.ColorMap[0] == white && params.ColorMap[1] == black));
  const bool paletted = bits == 2 || bits == 4 || bits == 8 || (bits == 1 && !blackWhite);
  TLXPixelFormat fmt = lx24RGB;
  if (bits == 1 && blackWhite) fmt = lx1g;
  else if (paletted && native) fmt = lx8p;
  else if (bits == 16 && native && allOnes16) fmt = lx16g;

  // An image that cannot be held in memory counts as a failed allocation;
  // asking the allocator for it would be pointless (and fatal under sanitizers).
  auto need = CheckedMul(LXRowLen(std::max(info.width, 0), LXBitCountOf(fmt)), info.height);
  int64_t limit = LXPhysicalMemory();
  if (info.width < 0 || !need || (limit > 0 && *need > limit)) {
    progress.Fail("out of memory: cannot hold an image of " + std::to_string(info.width) + " x " +
                  std::to_string(info.height) + " pixels");
    return;
  }
  if (!LXAllocateDecodeTarget(bitmap, info.width, int(info.height), fmt, progress)) return;
  const int w = info.width, h = int(info.height);

  TRGB lut[256] = {};
  for (int i = 0; i < std::min(params.ColorMapCount, 256); ++i) lut[i] = params.ColorMap[size_t(i)];
  if (fmt == lx8p) {
    for (int i = 0; i < 256; ++i) bitmap.SetPaletteEntry(i, lut[i]);
    bitmap.SetPaletteUsed(1 << bits);
  }

  TBmpDecoder dec(stream, bitmap, info, lut, native, progress);
  const int64_t fileRowLen = ((int64_t(w) * bits + 31) / 32) * 4;
  // File rows decoded; rows the data never reaches stay as allocated (zero).
  [[maybe_unused]] int decoded = h;

  switch (bits) {
    case 1:
      if (info.compression != 0) {
        decoded = 0;
        break;
      }
      if (fmt != lx1g) {
        decoded = dec.Rows(fileRowLen, false, [&](uint8_t* dst, uint8_t* src, int n) {
          for (int x = 0; x < n; ++x) {
            const uint8_t idx = (src[x >> 3] >> (7 - (x & 7))) & 1;
            if (native) dst[x] = idx;
            else reinterpret_cast<TRGB*>(dst)[x] = lut[idx];
          }
        });
        break;
      }
      {
        const bool invert = params.ColorMapCount == 2 && params.ColorMap[0] == TRGB{255, 255, 255} &&
                            params.ColorMap[1] == TRGB{0, 0, 0};
        decoded = dec.Rows(fileRowLen, true, [&](uint8_t* dst, uint8_t* src, int n) {
          size_t bytes = (size_t(n) + 7) / 8;
          if (src != dst) std::memcpy(dst, src, bytes);
          if (invert)
            for (size_t i = 0; i < bytes; ++i) dst[i] = uint8_t(~dst[i]);
        });
      }
      break;
    case 2:
      decoded = dec.Rows(fileRowLen, false, [&](uint8_t* dst, uint8_t* src, int n) {
        for (int x = 0; x < n; ++x) {
          const uint8_t idx = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
          if (native) dst[x] = idx;
          else reinterpret_cast<TRGB*>(dst)[x] = lut[idx];
        }
      });
      break;
    case 4:
    case 8:
      if ((bits == 4 && info.compression == 2) || (bits == 8 && info.compression == 1)) {
        int64_t n = std::clamp<int64_t>(compressedSize, 0, stream.Remaining());
        std::vector<uint8_t> data(static_cast<size_t>(n));
        if (stream.Read(data.data(), n) != n) {
          progress.Abort();
          break;
        }
        // Pixels that delta and end-of-line codes skip, and those after an
        // early end of bitmap, show palette entry 0: an index image has no
        // other way to mark them, and the colour image must show the same
        // picture as the index image of the same file.
        if (!native)
          for (int y = 0; y < h; ++y) std::fill_n(reinterpret_cast<TRGB*>(bitmap.Scanline(y)), w, lut[0]);
        dec.Rle(data.data(), data.size(), bits);
        decoded = h;
      } else if (info.compression != 0) {
        decoded = 0;
      } else if (bits == 8 && native) {
        decoded = dec.Rows(fileRowLen, true, [](uint8_t* dst, uint8_t* src, int n) {
          if (src != dst) std::memcpy(dst, src, size_t(n));
        });
      } else if (bits == 8) {
        decoded = dec.Rows(fileRowLen, false, [&](uint8_t* dst, uint8_t* src, int n) {
          TRGB* d = reinterpret_cast<TRGB*>(dst);
          for (int x = 0; x < n; ++x) d[x] = lut[src[x]];
        });
      } else {
        decoded = dec.Rows(fileRowLen, false, [&](uint8_t* dst, uint8_t* src, int n) {
          for (int x = 0; x < n; ++x) {
            uint8_t idx = (x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4;
            if (native) dst[x] = idx;
            else reinterpret_cast<TRGB*>(dst)[x] = lut[idx];
          }
        });
      }
      break;
    case 16:
    case 32: {
      const bool grey = bits == 16 && (m[0] == 0xFFFFFFFFu || m[1] == 0xFFFFFFFFu || m[2] == 0xFFFFFFFFu);
      const bool plain = bits == 32 && m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF &&
                         (m[3] == 0 || m[3] == 0xFF000000u);
      const bool withAlpha = m[3] != 0 && !grey;
      // Channels of up to 8 bits go through a table of their scaled values.
      struct TChannel {
        TLXBitField f;
        uint8_t lut[256] = {};
        explicit TChannel(uint32_t mask) : f(mask) {
          if (f.bits <= 8)
            for (uint32_t v = 0; v < (1u << f.bits); ++v) lut[v] = LXScaleToByte(v, f.bits);
        }
        uint8_t operator()(uint32_t v) const { return f.bits <= 8 ? lut[f.Raw(v)] : f.Byte(v); }
      };
      const TChannel cr(m[0]), cg(m[1]), cb(m[2]), ca(m[3]);
      if (withAlpha && (!alphaMask || alphaMask->Width() != w || alphaMask->Height() != h)) {
        alphaMask = std::make_unique<TLXMask>(w, h, 8);
        for (int y = 0; y < h; ++y) std::memset(alphaMask->Scanline(y), 255, size_t(alphaMask->RowLen()));
      }
      bool all0 = true, all255 = true;
      int row = 0;
      decoded = dec.Rows(fileRowLen, false, [&](uint8_t* dst, uint8_t* src, int n) {
        TRGB* d = reinterpret_cast<TRGB*>(dst);
        uint8_t* a = withAlpha ? alphaMask->Scanline(dec.ImageRow(row)) : nullptr;
        ++row;
        for (int x = 0; x < n; ++x) {
          const uint8_t* p = src + x * (bits / 8);
          uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
          if (bits == 32) v |= uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
          if (grey) {
            if (fmt == lx16g) reinterpret_cast<uint16_t*>(dst)[x] = uint16_t(v);
            else dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = uint8_t(v >> 8);
            continue;
          }
          d[x] = plain ? TRGB{p[0], p[1], p[2]} : TRGB{cb(v), cg(v), cr(v)};
          if (a) {
            const uint8_t al = plain ? p[3] : ca(v);
            a[x] = al;
            all0 &= al == 0;
            all255 &= al == 255;
          }
        }
      });
      if (withAlpha && (all0 || all255)) alphaMask.reset();
      break;
    }
    case 24:
      decoded = dec.Rows(fileRowLen, true, [](uint8_t* dst, uint8_t* src, int n) {
        if (src != dst) std::memcpy(dst, src, size_t(n) * 3);
      });
      break;
    default:
      decoded = 0;
      break;
  }
}

}  // namespace lx
