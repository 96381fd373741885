// Old-style JPEG pages of TIFF files (compression 6, TIFF 6.0 section 22 and
// the later technical note that replaced it): the JPEG datastream of each
// strip or tile is put together from the interchange-format block (tags
// 513/514), the first strip's leading marker segments, the per-component
// tables (tags 519-521) and the strip's own bytes, so that the JPEG reader
// can decode it. Works on untrusted bytes: every segment length is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lx {

/// What the page's tags and blocks give for its JPEG datastreams.
struct TLXOldJpegLayout {
  /// The interchange-format block (tag 513, tag 514 bytes) or empty.
  std::vector<uint8_t> Header;
  /// Marker segments at the start of the first strip or tile, up to and
  /// including its start of scan; empty when the first strip starts with
  /// entropy-coded data.
  std::vector<uint8_t> FirstLead;
  /// Per component (at most 7): a 64-byte quantisation table and the DC and
  /// AC Huffman tables (16 code counts and the values), as the tags point at
  /// them; empty when the tag is absent.
  std::vector<std::vector<uint8_t>> QTables, DcTables, AcTables;
  int Components = 3;
  int SubH = 1, SubV = 1;  ///< sampling of the first component
  int RestartInterval = 0;
};

/// The marker segments at the start of p (after an optional start of image)
/// up to and including the first start of scan; empty when p does not start
/// with marker segments that reach a start of scan.
std::vector<uint8_t> OldJpegLeadSegments(const uint8_t* p, size_t n);

/// Puts together the datastream of one strip or tile (data, n bytes) of
/// cols x rows pixels into out. first: this is the first strip or tile.
/// single: the page has only this chunk (an interchange block holding a
/// whole datastream is then decoded as it stands). setSize: the frame
/// header is given the chunk's size (pages of several strips or tiles).
/// Answers false when no datastream can be made.
bool OldJpegAssemble(const TLXOldJpegLayout& l, const uint8_t* data, size_t n, bool first, bool single,
                     int64_t cols, int64_t rows, bool setSize, std::vector<uint8_t>& out);

}  // namespace lx
