// CCITT bi-level decoding for TIFF compressions 2, 3 and 4 (ITU-T T.4
// one- and two-dimensional coding, T.6, and the modified Huffman rows of
// TIFF 6.0 section 10), with the recovery rules for damaged data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lx {

enum class TLXCcittMode { ModifiedHuffman, T4OneD, T4TwoD, T6 };

struct TLXCcittOptions {
  TLXCcittMode Mode = TLXCcittMode::T6;
};

/// Decodes one strip or tile of width x rows pixels (bits most significant
/// first) into rows of rowBytes bytes each: a set bit is white, a clear bit
/// black. Answers the rows decoded before the data ran out (rows when the
/// data covered them all); the remaining rows are left white.
int64_t CcittDecode(const uint8_t* src, size_t srcLen, int width, int rows, uint8_t* out, int64_t rowBytes,
                    const TLXCcittOptions& opt);

/// The T.4 code (as a text of '0' and '1') of a terminating run (0-63) or a
/// makeup run (a multiple of 64 up to 2560) of the colour; nullptr otherwise.
const char* CcittRunCodeBits(bool black, int run);

}  // namespace lx
