// The variable-length LZW coder of the GIF format (GIF89a), reached through
// the replaceable function pointers of the global settings.
#pragma once

#include <cstdint>

namespace lx {

class TLXStream;

/// Decodes the image data that starts at the minimum-code-size byte into a
/// width x height index buffer (row order; interlaced data is put back in
/// row order). On failure the stream is left where it was found, which the
/// caller takes as the failure signal.
void GifLzwDecode(TLXStream& s, int height, int width, uint8_t* indices, bool interlaced);
/// The same, answering how many pixels the data held in the order they are
/// stored (width x height for a complete frame, fewer when the data ends
/// early; the rest of the buffer is left as it was), or -1 on failure.
int64_t GifLzwDecodeCount(TLXStream& s, int height, int width, uint8_t* indices, bool interlaced);

/// Writes the minimum code size, the data sub-blocks (at most 254 bytes each)
/// and the zero-length terminator for a width x height index buffer.
void GifLzwEncode(TLXStream& s, int height, int width, int bitsPerPixel, const uint8_t* indices, bool interlaced);

/// Row of the image that the n-th stored row fills in an interlaced frame.
int GifInterlacedRow(int n, int height);

}  // namespace lx
