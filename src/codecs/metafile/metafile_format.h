// Windows metafile (WMF, with or without the placeable header) and enhanced
// metafile (EMF) structure: the headers, the natural size of the picture, the
// record framing and the raster size rules. No drawing happens here: the
// record player of the widget layer draws through the hook in the global
// settings. Everything read here comes from untrusted files and is checked
// against the record and the data it lies in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lx {

/// Metafile kinds (the header type values of the import).
enum TLXMetafileType : int {
  lxmtNone = 0,
  lxmtWmf = 1,           ///< plain Windows metafile
  lxmtWmfPlaceable = 2,  ///< Windows metafile with the placeable header
  lxmtEmf = 3,           ///< enhanced metafile
  lxmtEmfPlusOnly = 4,   ///< enhanced metafile with only EMF+ drawing
  lxmtEmfPlusDual = 5,   ///< enhanced metafile with EMF+ drawing and its GDI fallback
};

/// What the header of a metafile says.
struct TLXMetafileInfo {
  int Type = lxmtNone;
  /// Natural size in pixels at 96 per inch (0 when unknown).
  int64_t Width = 0, Height = 0;
  /// The picture's frame: for WMF in logical units (placeable bounding box,
  /// or the first window origin and extent of a plain file); for EMF in
  /// reference-device pixels (the frame rectangle converted by the device
  /// size in pixels and millimetres).
  double FrameLeft = 0, FrameTop = 0, FrameWidth = 0, FrameHeight = 0;
  /// Reference-device pixels per millimetre (EMF).
  double DevPerMMX = 96 / 25.4, DevPerMMY = 96 / 25.4;
  /// Size of the object table (WMF objects, EMF handles).
  int ObjectCount = 0;
  /// Byte offset of the first record after the header(s).
  size_t RecordsStart = 0;
  /// Byte length of the metafile data (no more than what was given).
  size_t DataSize = 0;

  bool IsWmf() const { return Type == lxmtWmf || Type == lxmtWmfPlaceable; }
  bool IsEmf() const { return Type == lxmtEmf; }
  bool IsEmfFamily() const { return Type >= lxmtEmf; }
};

/// Reads the header of the metafile in data. Answers false with a one-line
/// reason in *why when it is not a metafile or the header is inconsistent.
bool LXReadMetafileInfo(const uint8_t* data, size_t size, TLXMetafileInfo& info, std::string* why = nullptr);

/// One record: its type, its parameter bytes (after the type and size fields)
/// and where the next record starts.
struct TLXMetafileRecord {
  uint32_t Type = 0;
  const uint8_t* Params = nullptr;
  size_t ParamSize = 0;
  size_t Offset = 0;  ///< offset of the record in the data
};

/// Walks the records of a metafile. Next() answers false at the end of the
/// data, at an end-of-file record (returned first) or when a record's size
/// field is impossible; Failed() tells the last case, with Error() the reason.
class TLXMetafileRecords {
 public:
  TLXMetafileRecords(const uint8_t* data, const TLXMetafileInfo& info);
  bool Next(TLXMetafileRecord& r);
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  /// Fraction of the data walked so far, 0..100.
  int Percent() const;

 private:
  const uint8_t* data_;
  size_t size_, pos_;
  bool wmf_, done_ = false;
  std::string error_;
};

/// The raster size for a metafile of natural size (w0, h0) and a requested
/// size (w, h): (w0, h0) unless w or h is above 0; both above 0 give (w, h),
/// w below 0 keeps the aspect ratio from h and h below 0 from w; then when a
/// side exceeds maxSize (> 0) the longer side becomes maxSize and the other
/// one is scaled with it. Computed in 64 bits; no side falls below 1. Answers
/// false when w0 or h0 is not positive.
bool LXMetafileRasterSize(int64_t w0, int64_t h0, int w, int h, int64_t maxSize, int64_t& outW, int64_t& outH);

}  // namespace lx
