// Decompressors of TIFF strips and tiles (TIFF 6.0 sections 9, 13, 14 and
// the Deflate technical note): PackBits, LZW (the codec's default hook),
// Deflate through zlib, and the horizontal predictor. Every decoder writes at
// most the expected size of a strip or tile, whatever the data claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lx {

/// The TIFF LZW decoder hook (what TIOParams::TiffLzwDecoder and the global
/// setting point at): decodes the strip or tile src into at most dstLen bytes
/// of dst. Answers the number of bytes produced; a malformed code ends the
/// data early (the caller sees fewer bytes than it expected).
using TLXTiffLzwDecodeFunc = size_t (*)(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen);

/// The codec's own LZW decoder: codes most significant bit first with the
/// early width change of TIFF 6.0, or the least-significant-first form of old
/// writers (recognised by its first bytes).
size_t TiffLzwDecode(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen);

/// PackBits: answers the bytes produced (at most dstLen).
size_t TiffPackBitsDecode(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen);

/// zlib or raw Deflate data (both TIFF codes carry a zlib stream): inflates
/// at most dstLen bytes. Answers the bytes produced.
size_t TiffInflate(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen);

/// Zstandard data (compression 50000): decompresses up to dstLen bytes and
/// answers how many it produced (what damaged data held before the damage).
size_t TiffZstdDecode(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen);

/// ThunderScan 4-bit data (compression 32809): rows of width 4-bit pixels,
/// each coded on its own (runs, 2- and 3-bit deltas and raw values, starting
/// from 0) into rows of rowBytes bytes, high nibble first. Answers the bytes
/// of the whole rows produced.
size_t TiffThunderDecode(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen, int64_t width,
                         int64_t rowBytes);

/// Reverses the bit order of every byte (fill order 2).
void TiffReverseBits(uint8_t* p, size_t n);

/// Undoes horizontal differencing on one row of host-order samples:
/// bitsPerSample 8, 16 or 32, count pixels of spp samples each.
void TiffUndoPredictor(uint8_t* row, int bitsPerSample, int spp, int64_t count);

/// Undoes the floating-point predictor (3) on one row of float samples stored
/// byte-planar big-endian as TIFF technical note 3 describes; out receives
/// host-order floats. bytesPerSample 2, 4 or 8.
void TiffUndoFloatPredictor(uint8_t* row, int bytesPerSample, int spp, int64_t count);

}  // namespace lx

namespace lx {

/// YCbCr to B,G,R as TIFF 6.0 section 21 defines it: each component scaled
/// by its reference black and white, then the luma coefficients. Default
/// tags (0.299/0.587/0.114; 0 255 128 255 128 255) give full-range BT.601.
class TLXTiffYCbCr {
 public:
  /// coeff: the three luma coefficients; rbw: the six reference values.
  /// Unusable values fall back to the defaults.
  TLXTiffYCbCr(const double coeff[3], const double rbw[6]);
  /// Whether luma coefficients describe a colour space: each positive, green
  /// not negligible (the green term divides by it), their sum about 1 (white
  /// stays white). Otherwise false with the reason in *why.
  static bool Sensible(const double coeff[3], std::string* why = nullptr);
  /// n pixels of Y, Cb, Cr bytes to B, G, R bytes (3 bytes per pixel).
  void ToBgr(const uint8_t* ycc, uint8_t* bgr, int64_t n) const;

 private:
  // 16.16 fixed point in 64 bits: a colour term is a coefficient ratio times
  // a scaled component of up to 4096.
  int64_t y_[256], crR_[256], cbB_[256], crG_[256], cbG_[256];
};

}  // namespace lx
