// Strip and tile decompressors of the TIFF reader (TIFF 6.0 sections 9, 13
// and 14; Deflate per the Adobe technical note; the floating-point predictor
// per technical note 3). Parses untrusted data: no write goes past dstLen and
// no read past srcLen.
#include "codecs/tiff/tiff_decode.h"

#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace lx {

namespace {

struct LzwEntry {
  uint32_t Pos;  ///< where the string was first written in the output
  uint32_t Len;
};

}  // namespace

size_t TiffLzwDecode(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen) {
  if (!src || !dst || dstLen == 0) return 0;
  if (dstLen > 0xFFFFFFFFu) dstLen = 0xFFFFFFFFu;
  // Old writers packed codes least significant bit first and changed width
  // one code later; their data starts with a clear code read that way.
  const bool oldStyle = srcLen >= 2 && src[0] == 0 && (src[1] & 1);
  const int early = oldStyle ? 0 : 1;
  LzwEntry table[4096];  // entries are written before they are read (codes below `next`)
  size_t out = 0, in = 0;
  uint64_t bits = 0;
  int nbits = 0, width = 9;
  uint32_t next = 258;
  bool havePrev = false;
  uint32_t prevPos = 0, prevLen = 0;
  for (;;) {
    while (nbits < width && in < srcLen) {
      if (oldStyle) bits |= uint64_t(src[in++]) << nbits;
      else bits = bits << 8 | src[in++];
      nbits += 8;
    }
    if (nbits < width) break;  // data used up
    uint32_t code;
    if (oldStyle) {
      code = uint32_t(bits & ((1u << width) - 1));
      bits >>= width;
    } else {
      code = uint32_t(bits >> (nbits - width)) & ((1u << width) - 1);
    }
    nbits -= width;
    if (code == 256) {
      next = 258;
      width = 9;
      havePrev = false;
      continue;
    }
    if (code == 257) break;
    const uint32_t start = uint32_t(out);
    if (!havePrev) {
      if (code > 255) break;  // the first code after a clear must be a literal
      dst[out++] = uint8_t(code);
      havePrev = true;
      prevPos = start;
      prevLen = 1;
      if (out >= dstLen) break;
      continue;
    }
    if (code > next || (code == next && next >= 4096)) break;
    uint32_t len;
    if (code < 256) {
      dst[out++] = uint8_t(code);
      len = 1;
    } else if (code < next) {
      const LzwEntry e = table[code];
      len = e.Len;
      if (dstLen - out >= size_t(len) + 16) {
        // The string lies wholly before `out`; copying in 16-byte pieces may
        // carry bytes past its end, which the next strings overwrite. Each
        // piece is loaded before it is stored, so an overlap reads only
        // bytes that were already final.
        const uint8_t* from = dst + e.Pos;
        uint8_t* to = dst + out;
        for (uint32_t k = 0; k < len; k += 16) {
          uint8_t piece[16];
          std::memcpy(piece, from + k, 16);
          std::memcpy(to + k, piece, 16);
        }
        out += len;
      } else {
        const size_t n = len < dstLen - out ? len : dstLen - out;
        std::memcpy(dst + out, dst + e.Pos, n);
        out += n;
      }
    } else {  // the string being defined: previous string plus its first byte
      len = prevLen + 1;
      const size_t n = prevLen < dstLen - out ? prevLen : dstLen - out;
      std::memcpy(dst + out, dst + prevPos, n);
      out += n;
      if (out < dstLen) dst[out++] = dst[prevPos];
    }
    // The new entry is the previous string and the first byte of this one,
    // which follow each other in the output.
    // A full table takes no more entries until the next clear code.
    if (next < 4096) table[next++] = {prevPos, prevLen + 1};
    if (next + uint32_t(early) >= (1u << width) && width < 12) ++width;
    prevPos = start;
    prevLen = len;
    if (out >= dstLen) break;
  }
  return out;
}

size_t TiffPackBitsDecode(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen) {
  size_t in = 0, out = 0;
  while (in < srcLen && out < dstLen) {
    const int n = int8_t(src[in++]);
    if (n >= 0) {
      size_t c = size_t(n) + 1;
      if (c > srcLen - in) c = srcLen - in;
      const size_t w = c < dstLen - out ? c : dstLen - out;
      std::memcpy(dst + out, src + in, w);
      in += c;
      out += w;
    } else if (n != -128) {
      if (in >= srcLen) break;
      const uint8_t v = src[in++];
      size_t c = size_t(1 - n);
      if (c > dstLen - out) c = dstLen - out;
      std::memset(dst + out, v, c);
      out += c;
    }
  }
  return out;
}

namespace {

/// A whole well-formed zlib strip in one call through libdeflate (about twice
/// zlib's speed); answers false when the strip needs zlib's stream decoder:
/// a gzip header, damaged or truncated data, or more output than room, where
/// zlib keeps what it decoded before the fault.
bool InflateWhole(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen, size_t& out) {
  struct TFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  thread_local std::unique_ptr<libdeflate_decompressor, TFree> d(libdeflate_alloc_decompressor());
  if (!d) return false;
  size_t used = 0, made = 0;
  if (libdeflate_zlib_decompress_ex(d.get(), src, srcLen, dst, dstLen, &used, &made) != LIBDEFLATE_SUCCESS)
    return false;
  out = made;
  return true;
}

}  // namespace

size_t TiffInflate(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen) {
  if (size_t whole = 0; InflateWhole(src, srcLen, dst, dstLen, whole)) return whole;
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) return 0;  // zlib or gzip header
  size_t out = 0;
  const uint8_t* in = src;
  size_t left = srcLen;
  int rc = Z_OK;
  while (out < dstLen && rc == Z_OK) {
    const uInt inChunk = uInt(left > 0x40000000 ? 0x40000000 : left);
    const uInt outChunk = uInt(dstLen - out > 0x40000000 ? 0x40000000 : dstLen - out);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = inChunk;
    z.next_out = dst + out;
    z.avail_out = outChunk;
    rc = inflate(&z, Z_NO_FLUSH);
    const size_t usedIn = inChunk - z.avail_in, made = outChunk - z.avail_out;
    in += usedIn;
    left -= usedIn;
    out += made;
    if (rc == Z_BUF_ERROR && made == 0) break;
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  inflateEnd(&z);
  return out;
}

void TiffReverseBits(uint8_t* p, size_t n) {
  static const auto kTable = [] {
    std::vector<uint8_t> t(256);
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      t[size_t(i)] = uint8_t(r);
    }
    return t;
  }();
  for (size_t i = 0; i < n; ++i) p[i] = kTable[p[i]];
}

void TiffUndoPredictor(uint8_t* row, int bitsPerSample, int spp, int64_t count) {
  const int64_t n = count * spp;
  if (bitsPerSample == 8 && (spp == 3 || spp == 4)) {
    // Running sums kept in registers: no byte waits on the store before it.
    uint8_t a = row[0], b = row[1], c = row[2], d = spp == 4 ? row[3] : 0;
    for (int64_t i = spp; i + spp <= n; i += spp) {
      row[i] = a = uint8_t(a + row[i]);
      row[i + 1] = b = uint8_t(b + row[i + 1]);
      row[i + 2] = c = uint8_t(c + row[i + 2]);
      if (spp == 4) row[i + 3] = d = uint8_t(d + row[i + 3]);
    }
  } else if (bitsPerSample == 8) {
    for (int64_t i = spp; i < n; ++i) row[i] = uint8_t(row[i] + row[i - spp]);
  } else if (bitsPerSample == 16) {
    uint16_t* r = reinterpret_cast<uint16_t*>(row);
    for (int64_t i = spp; i < n; ++i) r[i] = uint16_t(r[i] + r[i - spp]);
  } else if (bitsPerSample == 32) {
    uint32_t* r = reinterpret_cast<uint32_t*>(row);
    for (int64_t i = spp; i < n; ++i) r[i] = r[i] + r[i - spp];
  } else if (bitsPerSample == 64) {
    uint64_t* r = reinterpret_cast<uint64_t*>(row);
    for (int64_t i = spp; i < n; ++i) r[i] = r[i] + r[i - spp];
  }
}

void TiffUndoFloatPredictor(uint8_t* row, int bytesPerSample, int spp, int64_t count) {
  const int64_t n = count * spp, bytes = n * bytesPerSample;
  for (int64_t i = spp; i < bytes; ++i) row[i] = uint8_t(row[i] + row[i - spp]);
  std::vector<uint8_t> tmp(row, row + bytes);
  // Byte planes (most significant first) back to host-order samples.
  for (int64_t s = 0; s < n; ++s)
    for (int b = 0; b < bytesPerSample; ++b) row[s * bytesPerSample + (bytesPerSample - 1 - b)] = tmp[size_t(b * n + s)];
}

size_t TiffZstdDecode(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen) {
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  if (!ctx) return 0;
  ZSTD_inBuffer in{src, srcLen, 0};
  ZSTD_outBuffer out{dst, dstLen, 0};
  // Frame after frame until the output is full, the input ends or the data is bad.
  while (out.pos < out.size && in.pos < in.size) {
    const size_t r = ZSTD_decompressStream(ctx, &out, &in);
    if (ZSTD_isError(r)) break;
    if (r != 0 && in.pos == in.size && out.pos < out.size) {
      // The frame wants more input than there is: flush what it holds.
      const size_t before = out.pos;
      ZSTD_decompressStream(ctx, &out, &in);
      if (out.pos == before) break;
    }
  }
  ZSTD_freeDCtx(ctx);
  return out.pos;
}

size_t TiffThunderDecode(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen, int64_t width,
                         int64_t rowBytes) {
  if (width <= 0 || rowBytes <= 0 || rowBytes < (width + 1) / 2) return 0;
  static const int kDelta2[4] = {0, 1, 0, -1};         // 2: no pixel
  static const int kDelta3[8] = {0, 1, 2, 3, 0, -3, -2, -1};  // 4: no pixel
  size_t pos = 0, done = 0;
  while (done + size_t(rowBytes) <= dstLen) {
    uint8_t* row = dst + done;
    std::memset(row, 0, size_t(rowBytes));
    int64_t x = 0;
    int last = 0;
    auto put = [&](int v) {
      if (x < width) row[x >> 1] |= uint8_t((x & 1) ? v : v << 4);
      ++x;
    };
    if (pos >= srcLen) break;
    while (x < width && pos < srcLen) {
      const int b = src[pos++];
      switch (b >> 6) {
        case 0: {  // a run of the last value
          // A run that reaches the end of the row is dropped but for the
          // pixel that completes a byte, as libtiff decodes such rows (the
          // format's description leaves runs past the row undefined).
          int n = b & 0x3F;
          if (n > 0 && (x & 1)) {
            put(last);
            --n;
          }
          if (x + n < width)
            for (; n > 0; --n) put(last);
          else
            x += n;
          break;
        }
        case 1:  // three 2-bit deltas
          for (int shift = 4; shift >= 0; shift -= 2) {
            const int d = (b >> shift) & 3;
            if (d == 2) continue;
            last = (last + kDelta2[d]) & 0xF;
            put(last);
          }
          break;
        case 2:  // two 3-bit deltas
          for (int shift = 3; shift >= 0; shift -= 3) {
            const int d = (b >> shift) & 7;
            if (d == 4) continue;
            last = (last + kDelta3[d]) & 0xF;
            put(last);
          }
          break;
        default:  // a raw value
          last = b & 0xF;
          put(last);
      }
    }
    if (x < width) break;  // the data ended inside the row
    done += size_t(rowBytes);
  }
  return done;
}

}  // namespace lx

namespace lx {

bool TLXTiffYCbCr::Sensible(const double coeff[3], std::string* why) {
  const double lr = coeff[0], lg = coeff[1], lb = coeff[2];
  const bool ok = std::isfinite(lr) && std::isfinite(lg) && std::isfinite(lb) && lr > 0 && lb > 0 && lg >= 0.05 &&
                  lr < 1 && lg < 1 && lb < 1 && std::fabs(lr + lg + lb - 1) <= 0.05;
  if (!ok && why) {
    char text[160];
    std::snprintf(text, sizeof text, "TIFF YCbCr coefficients %g, %g, %g describe no colour space", lr, lg, lb);
    *why = text;
  }
  return ok;
}

TLXTiffYCbCr::TLXTiffYCbCr(const double coeff[3], const double rbw[6]) {
  double lr = coeff[0], lg = coeff[1], lb = coeff[2];
  if (!Sensible(coeff)) {
    lr = 0.299;
    lg = 0.587;
    lb = 0.114;
  }
  static const double kDefault[6] = {0, 255, 128, 255, 128, 255};
  double r[6];
  for (int k = 0; k < 6; k += 2) {
    const bool ok = std::isfinite(rbw[k]) && std::isfinite(rbw[k + 1]) && std::fabs(rbw[k + 1] - rbw[k]) >= 1 &&
                    std::fabs(rbw[k]) < 1e6 && std::fabs(rbw[k + 1]) < 1e6;
    r[k] = ok ? rbw[k] : kDefault[k];
    r[k + 1] = ok ? rbw[k + 1] : kDefault[k + 1];
  }
  // The scaled components are whole numbers (truncated), as libtiff and the
  // other TIFF readers take them; the colour terms are 16.16 fixed point.
  const auto fix = [](double v) { return int64_t(std::llround(v * 65536.0)); };
  const auto code = [](int i, double black, double white, double range) {
    return std::clamp(std::trunc((i - std::trunc(black)) * range / (white - black)), -4096.0, 4096.0);
  };
  const int64_t d1 = fix(2 - 2 * lr), d3 = fix(2 - 2 * lb);
  const int64_t d2 = -fix(lr * (2 - 2 * lr) / lg), d4 = -fix(lb * (2 - 2 * lb) / lg);
  for (int i = 0; i < 256; ++i) {
    const int64_t cb = int64_t(code(i, r[2], r[3], 127)), cr = int64_t(code(i, r[4], r[5], 127));
    y_[i] = int64_t(code(i, r[0], r[1], 255)) * 65536 + 32768;  // with the rounding of the sum
    crR_[i] = d1 * cr;
    cbB_[i] = d3 * cb;
    crG_[i] = d2 * cr;
    cbG_[i] = d4 * cb;
  }
}

void TLXTiffYCbCr::ToBgr(const uint8_t* ycc, uint8_t* bgr, int64_t n) const {
  const auto clip = [](int64_t v) { return uint8_t(v < 0 ? 0 : v > (int64_t(255) << 16) ? 255 : v >> 16); };
  for (int64_t i = 0; i < n; ++i, ycc += 3, bgr += 3) {
    const int64_t y = y_[ycc[0]];
    bgr[0] = clip(y + cbB_[ycc[1]]);
    bgr[1] = clip(y + cbG_[ycc[1]] + crG_[ycc[2]]);
    bgr[2] = clip(y + crR_[ycc[2]]);
  }
}

}  // namespace lx
