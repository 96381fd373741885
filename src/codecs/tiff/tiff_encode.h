// Strip encoders of the TIFF writer: PackBits (TIFF 6.0 section 9), TIFF LZW
// (section 13, with the early width change of the format), and CCITT
// bi-level coding (ITU-T T.4 modified Huffman, one- and two-dimensional,
// and T.6).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lx {

/// Appends the PackBits form of one row to out: runs of 4 to 128 equal bytes
/// as (1 - n, byte), everything else as literal runs of at most 128 bytes.
void TiffPackBits(const uint8_t* src, size_t n, std::vector<uint8_t>& out);

/// The TIFF LZW encoder hook (what TIOParams::TiffLzwEncoder and the global
/// TiffLzwEncoder hold): appends the codes of one whole strip to out, opened
/// by a clear code and closed by the end code.
using TLXTiffLzwEncodeFunc = void (*)(const uint8_t* src, size_t n, std::vector<uint8_t>& out);
void TiffLzwEncode(const uint8_t* src, size_t n, std::vector<uint8_t>& out);

/// Row-by-row CCITT coder for one strip. Rows are packed bits with a set bit
/// black (most significant bit first).
class TLXCcittEncoder {
 public:
  enum Mode { ModifiedHuffman, G3OneD, G3TwoD, G4 };
  TLXCcittEncoder(Mode mode, int width, bool lsbFirst);
  void Row(const uint8_t* row);
  /// Ends the strip (closing codes, padding, fill order) and appends its
  /// bytes to out; the coder then starts afresh.
  void Finish(std::vector<uint8_t>& out);

 private:
  void Put(uint32_t bits, int len);
  void PutCode(const char* bits);
  void PutRun(int run, bool black);
  void OneD(const uint8_t* row);
  void TwoD(const uint8_t* row);
  void Pad();

  Mode mode_;
  int width_;
  bool lsbFirst_;
  bool first_ = true;
  std::vector<uint8_t> ref_, bytes_;
  uint32_t acc_ = 0;
  int nbits_ = 0;
};

}  // namespace lx
