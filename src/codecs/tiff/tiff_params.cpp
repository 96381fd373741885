/*
 * Resets, saves and loads the Tiff group of the parameter set. Saving writes 32-bit little-endian
 * integers, single bytes, and length-prefixed strings and blocks in a fixed order. LoadTiffGroup
 * reads them back in exactly that order, so a change to one needs the same change to the other.
 * Streams older than version 80 leave every field as it is.
 */
#include "codecs/tiff/tiff_params.h"

#include <cmath>

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

namespace {

// A 32-bit length comes first, then the characters; GetBlock reads that length back and checks it
// against what remains in the stream.
void PutString(TLXStreamWriter& w, const std::string& s) {
  w.I32LE(int32_t(s.size()));
  w.Str(s);
}

void PutBytes(TLXStreamWriter& w, const std::vector<uint8_t>& b) {
  w.I32LE(int32_t(b.size()));
  w.Bytes(b.data(), int64_t(b.size()));
}

/// A length-prefixed block; a length that is negative or longer than the
/// rest of the stream fails the reader.
template <class C>
void GetBlock(TLXStreamReader& r, C& out) {
  // An earlier failed read makes n meaningless, so it is tested first. For example, n = 10 with 4
  // bytes left clears out and fails the reader instead of resizing.
  int32_t n = r.I32LE();
  if (r.Failed() || n < 0 || n > r.Stream().Remaining()) {
    r.SetFailed();
    out.clear();
    return;
  }
  out.resize(size_t(n));
  r.Bytes(out.data(), n);
}

}  // namespace

void TLXTiffParams::ResetTiffGroup() {
  TiffImageIndex = 0;
  TiffSubIndex = -1;
  TiffGetTile = -1;
  TiffImageCount = 0;
  TiffCompression = 0;
  TiffPhotometric = 2;
  TiffPlanarConfig = 1;
  TiffFillOrder = 1;
  TiffOrientation = 1;
  TiffNewSubfileType = 0;
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TiffPageNumber = TiffPageCount = -1;
  TiffXPos = TiffYPos = 0;
  TiffByteOrder = true;
  TiffBigTiff = false;
  TiffPhotoshopResources.clear();
  TiffImageSourceData.clear();
  // The orientation flag and both LZW hooks are copied from the global settings at reset time, so
  // later changes to those settings reach only sets that are reset afterwards.
  TiffAdjustOrientation = LXGlobalSettings().DefaultAdjustOrientation;
  TiffLzwDecoder = LXGlobalSettings().TiffLzwDecoder;
  TiffLzwEncoder = LXGlobalSettings().TiffLzwEncoder;
  TiffJpegQuality = 80;
  TiffJpegColorSpace = 2;
  TiffZipLevel = 1;
  TiffStripCount = 0;
}

void TLXTiffParams::SaveTiffGroup(TLXStreamWriter& w) const {
  for (int32_t v : {TiffImageIndex, TiffSubIndex, TiffGetTile, TiffImageCount}) w.I32LE(v);
  w.U8(TiffCompression);
  w.U8(TiffPhotometric);
  for (int32_t v : {TiffPlanarConfig, TiffFillOrder, TiffOrientation, TiffNewSubfileType}) w.I32LE(v);
  PutString(w, TiffDocumentName);
  PutString(w, TiffImageDescription);
  PutString(w, TiffPageName);
  // The group's layout keeps whole inches for the positions.
  const auto whole = [](double v) { return std::isfinite(v) && std::fabs(v) < 2e9 ? int32_t(std::lround(v)) : 0; };
  // whole() rounds to the nearest inch and writes 0 for NaN, infinity or magnitudes of 2e9 and
  // more, so the int32 conversion cannot overflow; 3.6 inches is stored as 4.
  for (int32_t v : {TiffPageNumber, TiffPageCount, whole(TiffXPos), whole(TiffYPos)}) w.I32LE(v);
  w.U8(TiffByteOrder);
  w.U8(TiffBigTiff);
  PutBytes(w, TiffPhotoshopResources);
  PutBytes(w, TiffImageSourceData);
  w.U8(TiffAdjustOrientation);
  w.I32LE(TiffJpegQuality);
  w.U8(TiffJpegColorSpace);
  w.U8(TiffZipLevel);
  w.I32LE(TiffStripCount);
}

void TLXTiffParams::LoadTiffGroup(TLXStreamReader& r, int version) {
  // Older streams carry no Tiff group, so the fields keep their current values.
  if (version < 80) return;
  TiffImageIndex = r.I32LE();
  TiffSubIndex = r.I32LE();
  TiffGetTile = r.I32LE();
  TiffImageCount = r.I32LE();
  TiffCompression = r.U8();
  TiffPhotometric = r.U8();
  TiffPlanarConfig = r.I32LE();
  TiffFillOrder = r.I32LE();
  TiffOrientation = r.I32LE();
  TiffNewSubfileType = r.I32LE();
  GetBlock(r, TiffDocumentName);
  GetBlock(r, TiffImageDescription);
  GetBlock(r, TiffPageName);
  TiffPageNumber = r.I32LE();
  TiffPageCount = r.I32LE();
  // Positions come back as whole inches because Save wrote them rounded.
  TiffXPos = r.I32LE();
  TiffYPos = r.I32LE();
  // Any byte other than 0 reads as true.
  TiffByteOrder = r.U8() != 0;
  TiffBigTiff = r.U8() != 0;
  GetBlock(r, TiffPhotoshopResources);
  GetBlock(r, TiffImageSourceData);
  TiffAdjustOrientation = r.U8() != 0;
  TiffJpegQuality = r.I32LE();
  TiffJpegColorSpace = r.U8();
  TiffZipLevel = r.U8();
  TiffStripCount = r.I32LE();
}

}  // namespace lx
