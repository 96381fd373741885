// TIFF reader (TIFF 6.0 and its technical notes 1-3, BigTIFF): header and
// page selection, the page's tags and metadata, then strips or tiles
// decompressed one at a time and converted row by row into the container.
// Parses untrusted data: sizes, counts and offsets are checked against the
// stream and the image size limit before any allocation.
#include "codecs/tiff/tiff_reader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/tiff/exif_params.h"
#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_decode.h"
#include "codecs/tiff/tiff_ojpeg.h"
#include "codecs/tiff/tiff_tags.h"
#include "core/color_row.h"
#include "core/embedded_profile.h"
#include "core/limits.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

namespace {

constexpr int kMaxExtraSamples = 10;
constexpr int kMaxOldJpegComponents = 7;

/// Whether a JPEG datastream carries an Adobe APP14 marker before its first
/// scan (its CMYK samples are then stored inverted).
bool HasAdobeMarker(const std::vector<uint8_t>& d) {
  // Scanning starts after the two-byte start of image; each step needs the marker and its two
  // length bytes within d.
  size_t i = 2;
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  while (i + 4 <= d.size()) {
    if (d[i] != 0xFF) return false;
    const uint8_t m = d[i + 1];
    // 0xFF fill bytes before a marker are skipped one at a time.
    if (m == 0xFF) {
      ++i;
      continue;
    }
    // Reaching the start of scan or the end of image means no APP14 came before the first scan.
    if (m == 0xDA || m == 0xD9) return false;
    // The segment length is big-endian and counts its own two bytes, so the next marker sits at i
    // + 2 + len; an APP0 at i = 2 with len 16 puts the next marker at 20.
    const size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
    if (len < 2) return false;
    // An Adobe APP14 needs len >= 7 (2 length bytes plus the 5-byte identifier), and the
    // identifier must lie inside d.
    if (m == 0xEE && len >= 7 && i + 9 <= d.size() && std::memcmp(&d[i + 4], "Adobe", 5) == 0) return true;
    i += 2 + len;
  }
  return false;
}

/// What the page's tags say about its pixels.
struct TiffPage {
  int64_t Width = 0, Height = 0;
  // Bps is one value for all samples, since ReadPage refuses pages whose entries differ.
  int Spp = 1, Bps = 1;
  int Compression = 1, Photometric = 2, Planar = 1, Orientation = 1, Predictor = 1, FillOrder = 1;
  int SampleFormat = 1;
  uint32_t T4Options = 0, T6Options = 0;
  // ReadPage limits this to 1..Height; a page of height 0 gives 0.
  int64_t RowsPerStrip = 0;
  // -1 means untiled; Tiled() needs both values positive.
  int64_t TileWidth = -1, TileLength = -1;
  std::vector<int64_t> Offsets, Counts;
  std::vector<uint8_t> JpegTables;
  std::vector<TRGB> ColorMap;  ///< 2^bits entries at most, as many as the tag holds
  std::vector<int> ExtraSamples;
  // The default chroma subsampling is 2 x 2, and a zero from the tag is turned back into 2.
  int SubH = 2, SubV = 2;
  double YccCoefficients[3] = {0.299, 0.587, 0.114};
  double ReferenceBlackWhite[6] = {0, 255, 128, 255, 128, 255};
  bool LittleEndian = true;
  // Old-style JPEG
  bool OldJpeg = false;
  int JpegProc = 1, RestartInterval = 0;
  // Position (tag 513) and length (tag 514) of the interchange-format block, relative to the
  // header base.
  int64_t JifOffset = 0, JifLength = 0;
  std::vector<int64_t> QTables, DcTables, AcTables;  ///< offsets, one per component (at most 7)
  bool Tiled() const { return TileWidth > 0 && TileLength > 0; }
  // Photometric 4 (transparency mask) counts as grey along with WhiteIsZero and BlackIsZero.
  bool Grey() const { return Photometric == 0 || Photometric == 1 || Photometric == 4; }
  // Compressions 2, 3 and 4 are the three fax codings handled by CcittDecode.
  bool Ccitt() const { return Compression >= 2 && Compression <= 4; }
};

// Maps the compression tag to the group's TiffCompression numbering. Tag value 3 splits into 2D or
// 1D on bit 0 of T4Options, and any unlisted code gives 11.
uint8_t CompressionField(int c, uint32_t t4) {
  switch (c) {
    case 1: return 0;
    case 2: return 1;
    case 3: return (t4 & 1) ? 3 : 2;
    case 4: return 4;
    case 5: return 5;
    case 6: return 6;
    case 7: return 7;
    case 8: return 10;
    case 32773: return 8;
    case 32946: return 9;
    default: return 11;
  }
}

/// Reads the page's tags into the page record and the parameters. Answers
/// false (with a reason) when the page must be refused.
bool ReadPage(const TLXIfdReader& r, TLXStream& s, const TLXTiffHeader& h, bool ignoreAlpha, TiffPage& pg,
              TIOParams& p, std::string& why) {
  pg.LittleEndian = h.LittleEndian;
  pg.Width = r.Integer(lxtagImageWidth, 0, 0);
  pg.Height = r.Integer(lxtagImageLength, 0, 0);
  // Entry 0 gives the bits per sample; entries 1 to 15 must equal it, or the page is refused.
  pg.Bps = int(r.Integer(lxtagBitsPerSample, 0, 1));
  for (int64_t i = 1; i < int64_t(r.Count(lxtagBitsPerSample)) && i < 16; ++i)
    if (r.Integer(lxtagBitsPerSample, int(i), pg.Bps) != pg.Bps) {
      why = "TIFF page with differing bits per sample";
      return false;
    }
  pg.Compression = int(r.Integer(lxtagCompression, 0, 1));
  pg.Photometric = int(r.Integer(lxtagPhotometric, 0, 2));
  pg.FillOrder = int(r.Integer(lxtagFillOrder, 0, 1));
  // Fill orders other than 1 and 2 fall back to 1.
  if (pg.FillOrder != 1 && pg.FillOrder != 2) pg.FillOrder = 1;
  // Clamped to 0..65535 here; ReadTiffStream later refuses anything outside 1..32.
  pg.Spp = int(std::clamp<int64_t>(r.Integer(lxtagSamplesPerPixel, 0, 1), 0, 65535));
  const int64_t rps = r.Integer(lxtagRowsPerStrip, 0, pg.Height);
  // A missing, zero, negative, all-ones 32-bit or too-large value means one strip covering the
  // page; Height 100 with rps 4294967295 gives 100.
  pg.RowsPerStrip = (rps <= 0 || rps == 0xFFFFFFFF || rps > pg.Height) ? pg.Height : rps;
  pg.Planar = int(r.Integer(lxtagPlanarConfig, 0, 1));
  pg.Orientation = int(r.Integer(lxtagOrientation, 0, 1));
  pg.Predictor = int(r.Integer(lxtagPredictor, 0, 1));
  pg.T4Options = uint32_t(r.Integer(lxtagT4Options, 0, 0));
  pg.T6Options = uint32_t(r.Integer(lxtagT6Options, 0, 0));
  pg.TileWidth = r.Integer(lxtagTileWidth, 0, -1);
  pg.TileLength = r.Integer(lxtagTileLength, 0, -1);
  pg.SampleFormat = int(r.Integer(lxtagSampleFormat, 0, 1));
  if (r.Has(lxtagJpegTables)) pg.JpegTables = r.Bytes(lxtagJpegTables, 1u << 20);
  for (int i = 0; i < kMaxExtraSamples && uint64_t(i) < r.Count(lxtagExtraSamples); ++i)
    pg.ExtraSamples.push_back(int(r.Integer(lxtagExtraSamples, i, 0)));
  pg.SubH = int(r.Integer(lxtagYCbCrSubsampling, 0, 2));
  pg.SubV = int(r.Integer(lxtagYCbCrSubsampling, 1, 2));
  if (pg.SubH == 0) pg.SubH = 2;
  if (pg.SubV == 0) pg.SubV = 2;
  for (int i = 0; i < 3 && uint64_t(i) < r.Count(lxtagYCbCrCoefficients); ++i)
    pg.YccCoefficients[i] = r.Float(lxtagYCbCrCoefficients, i, pg.YccCoefficients[i]);
  if (r.Count(lxtagReferenceBlackWhite) >= 6)
    for (int i = 0; i < 6; ++i) pg.ReferenceBlackWhite[i] = r.Float(lxtagReferenceBlackWhite, i, pg.ReferenceBlackWhite[i]);
  if (pg.Tiled()) {
    // Tiled pages fall back to the strip tags when the tile tags are absent.
    pg.Offsets = r.IntArray(r.Has(lxtagTileOffsets) ? lxtagTileOffsets : lxtagStripOffsets);
    pg.Counts = r.IntArray(r.Has(lxtagTileByteCounts) ? lxtagTileByteCounts : lxtagStripByteCounts);
  } else {
    pg.Offsets = r.IntArray(lxtagStripOffsets);
    pg.Counts = r.IntArray(lxtagStripByteCounts);
  }
  // Old-style JPEG is compression 6, or any compression other than 5 and 7 on a page carrying the
  // interchange-format tag.
  pg.OldJpeg = pg.Compression == 6 || (r.Has(lxtagJpegInterchangeFormat) && pg.Compression != 5 && pg.Compression != 7);
  if (pg.OldJpeg) {
    pg.JpegProc = int(r.Integer(lxtagJpegProc, 0, 1));
    // Clamped to the 16-bit range of a JPEG restart-interval field.
    pg.RestartInterval = int(std::clamp<int64_t>(r.Integer(lxtagJpegRestartInterval, 0, 0), 0, 65535));
    pg.JifOffset = r.Integer(lxtagJpegInterchangeFormat, 0, 0);
    pg.JifLength = r.Integer(lxtagJpegInterchangeFormatLength, 0, 0);
    const auto offsets = [&](uint16_t tag, std::vector<int64_t>& v) {
      // At most kMaxOldJpegComponents offsets are taken per table tag; an unreadable entry gives
      // 0, which ReadAt later rejects.
      for (int i = 0; i < kMaxOldJpegComponents && uint64_t(i) < r.Count(tag); ++i) v.push_back(r.Integer(tag, i, 0));
    };
    offsets(lxtagJpegQTables, pg.QTables);
    offsets(lxtagJpegDCTables, pg.DcTables);
    offsets(lxtagJpegACTables, pg.AcTables);
    // Writers of these pages often left out the samples of YCbCr data.
    if (pg.Photometric == 6 && !r.Has(lxtagSamplesPerPixel)) pg.Spp = 3;
  }
  // A bi-level fax page that says RGB is WhiteIsZero.
  if (pg.Spp == 1 && pg.Bps == 1 && pg.Ccitt() && pg.Photometric == 2) pg.Photometric = 0;

  // Colour map: 2^bits entries per channel, or what the tag holds when shorter.
  if (r.Has(lxtagColorMap) && pg.Bps >= 1 && pg.Bps <= 16) {
    // The tag stores all reds, then all greens, then all blues, and n is the entries per channel.
    // Bps 4 gives full = 16; a 48-value tag gives n = 16, while a 30-value tag gives n = 10.
    std::vector<int64_t> cm = r.IntArray(lxtagColorMap);
    const size_t full = size_t(1) << pg.Bps;
    const size_t n = std::min(full, cm.size() / 3);
    // If any value exceeds 255, the map is taken as 16-bit and the high byte is kept; otherwise
    // the low byte is kept. So 0xFF00 gives 0xFF, and a map holding only 0..255 keeps 200 as 200.
    bool wide = false;
    for (size_t i = 0; i < n * 3; ++i)
      if (cm[i] > 255) wide = true;
    pg.ColorMap.resize(n);
    for (size_t i = 0; i < n; ++i) {
      auto v = [&](size_t k) { return uint8_t(wide ? (cm[k] >> 8) & 0xFF : cm[k] & 0xFF); };
      pg.ColorMap[i].r = v(i);
      pg.ColorMap[i].g = v(n + i);
      pg.ColorMap[i].b = v(2 * n + i);
    }
    // The parameters receive the map only when it has at least one entry.
    if (n) p.SetColorMap(pg.ColorMap.data(), int(n));
  }

  // Parameters
  p.Width = p.FileWidth = int32_t(std::clamp<int64_t>(pg.Width, 0, INT32_MAX));
  // Width and height are clamped into int32 for the parameter fields, while the page record keeps
  // the 64-bit values for its own checks.
  p.Height = p.FileHeight = int32_t(std::clamp<int64_t>(pg.Height, 0, INT32_MAX));
  p.BitsPerSample = pg.Bps;
  p.SamplesPerPixel = pg.Spp;
  p.TiffBigTiff = h.BigTiff;
  p.TiffByteOrder = h.LittleEndian;
  p.SetTiffOrientation(pg.Orientation);
  p.TiffCompression = CompressionField(pg.Compression, pg.T4Options);
  // Photometric values 0..6 map directly and 8 becomes 7 in the group's numbering; any other value
  // leaves the field unchanged.
  if (pg.Photometric >= 0 && pg.Photometric <= 6) p.TiffPhotometric = uint8_t(pg.Photometric);
  else if (pg.Photometric == 8) p.TiffPhotometric = 7;
  p.TiffPlanarConfig = pg.Planar;
  p.TiffFillOrder = pg.FillOrder;
  p.TiffNewSubfileType = int32_t(r.Integer(lxtagNewSubfileType, 0, 0));
  p.TiffDocumentName = r.Ascii(lxtagDocumentName);
  p.TiffImageDescription = r.Ascii(lxtagImageDescription);
  p.TiffPageName = r.Ascii(lxtagPageName);
  p.TiffPageNumber = int32_t(r.Integer(lxtagPageNumber, 0, -1));
  // The second value of PageNumber is the page count, or -1 when absent.
  p.TiffPageCount = int32_t(r.Integer(lxtagPageNumber, 1, -1));
  p.TiffPhotoshopResources = r.Bytes(lxtagPhotoshopResources, 1u << 26);
  p.TiffImageSourceData = r.Bytes(lxtagImageSourceData, 1u << 26);
  ReadDescriptionFields(r, p);
  // Resolution
  const int unit = int(r.Integer(lxtagResolutionUnit, 0, 2));
  // Unit 3 is centimetres, so multiplying by 2.54 gives per-inch values; 118.11 per cm becomes
  // 300. Any other unit is taken as inches.
  const double f = unit == 3 ? 2.54 : 1.0;
  const TLXLumirexGlobalSettings& g = LXGlobalSettings();
  const double xr = r.Float(lxtagXResolution, 0, 0), yr = r.Float(lxtagYResolution, 0, 0);
  // Non-positive, NaN or huge values, and values that round to zero, fall back to the global
  // default; larger ones are capped at INT32_MAX.
  const auto dpi = [](double v, int def) {
    if (!(v > 0) || v > 1e9) return def;
    const int64_t d = int64_t(Round(v));
    return d == 0 ? def : int(std::min<int64_t>(d, INT32_MAX));
  };
  p.SetDpiX(dpi(xr * f, g.DefaultDpiX));
  p.SetDpiY(dpi(yr * f, g.DefaultDpiY));
  // The EXIF fields keep the unrounded per-inch values, which are 0 when the tag is missing.
  p.EXIF_XResolution = xr * f;
  p.EXIF_YResolution = yr * f;
  p.EXIF_ResolutionUnit = unit;
  // Positions are kept as the rationals they are, in inches.
  const auto pos = [&](uint16_t tag) {
    // Dividing by the unit factor gives inches; non-finite or huge values become 0, the same range
    // SaveTiffGroup accepts.
    const double v = r.Float(tag, 0, 0) / f;
    return std::isfinite(v) && std::fabs(v) < 2e9 ? v : 0.0;
  };
  p.TiffXPos = pos(lxtagXPosition);
  p.TiffYPos = pos(lxtagYPosition);
  // Metadata blocks
  if (r.Has(lxtagIccProfile)) {
    std::vector<uint8_t> icc = r.Bytes(lxtagIccProfile, 1u << 26);
    if (!icc.empty()) p.InputICCProfile().LoadFromBuffer(icc.data(), int64_t(icc.size()));
  }
  p.ImagingAnnot = r.Bytes(lxtagImagingAnnotations, 1u << 26);
  // Only tag numbers 1..65535 can name a TIFF tag, so 0 or out-of-range settings skip the
  // annotation read.
  if (g.AnnotationTiffTag > 0 && g.AnnotationTiffTag < 65536) {
    // Only a signed block is the pack's; other data under the tag is not kept.
    const std::vector<uint8_t> b = r.Bytes(uint16_t(g.AnnotationTiffTag), 1u << 26);
    p.LumirexAnnotations().LoadLumirexAnnotations(b.data(), b.size());
  }
  // IPTC and XMP are read only when the caller asks for metadata, and empty blocks are skipped.
  if (p.ReadMetadata) {
    if (r.Has(lxtagIptc)) {
      std::vector<uint8_t> b = r.Bytes(lxtagIptc, 1u << 24);
      if (!b.empty()) p.IPTC_Info.LoadFromBuffer(b.data(), int64_t(b.size()));
    }
    if (r.Has(lxtagXmp)) {
      std::vector<uint8_t> b = r.Bytes(lxtagXmp, 1u << 24);
      if (!b.empty()) p.SetXMP_Info(std::string(b.begin(), b.end()));
    }
  }
  // EXIF, GPS and interoperability IFDs
  if (r.Has(lxtagExifIfd)) {
    TLXIfdReader exif;
    // EXIF offsets are relative to the same base as the page; when the load fails, EXIF stays
    // marked absent.
    if (exif.LoadAt(s, r.Base(), h, uint64_t(r.Integer(lxtagExifIfd, 0, 0)))) {
      p.EXIF_HasEXIFData = true;
      ReadExifIfdFields(exif, p);
      // The interoperability IFD is reached only through a loaded EXIF IFD.
      if (exif.Has(lxtagInteropIfd)) {
        TLXIfdReader interop;
        if (interop.LoadAt(s, r.Base(), h, uint64_t(exif.Integer(lxtagInteropIfd, 0, 0))))
          ReadInteropIfdFields(interop, p);
      }
    }
  }
  if (r.Has(lxtagGpsIfd)) {
    TLXIfdReader gps;
    if (gps.LoadAt(s, r.Base(), h, uint64_t(r.Integer(lxtagGpsIfd, 0, 0)))) ReadGpsIfdFields(gps, p);
  }
  (void)ignoreAlpha;
  return true;
}

// Picks the container format. A 1-bit, single-sample page that is not a palette is always lx1g.
// When native formats are not wanted, every other page becomes lx24RGB, so 16-bit RGB gives
// lx24RGB instead of lxRGB48.
TLXPixelFormat ChooseFormat(const TiffPage& pg, bool native) {
  const bool palette = pg.Photometric == 3;
  if (pg.Bps == 1 && pg.Spp == 1 && !palette) return lx1g;
  if (!native) return lx24RGB;
  // Floating-point samples keep their values only as 32-bit grey.
  if (pg.SampleFormat == 3) return pg.Grey() && pg.Bps == 32 ? lx32f : lx24RGB;
  if (pg.Bps == 8 && pg.Spp == 1 && palette) return lx8p;
  if (pg.Grey() && pg.Bps == 8 && pg.Spp == 1) return lx8g;
  if (pg.Grey() && pg.Bps == 16) return lx16g;
  if (pg.Grey() && pg.Bps == 32 && pg.SampleFormat == 3) return lx32f;
  // 12-bit grey is widened into 16-bit grey.
  if (pg.Grey() && pg.Bps == 12 && pg.Spp == 1) return lx16g;
  // CMYK with extra samples still maps to lxCMYK at 8 bits, but at 16 bits only exactly four
  // samples do.
  if (pg.Photometric == 5 && pg.Bps == 8 && pg.Spp >= 4) return lxCMYK;
  if (pg.Photometric == 5 && pg.Bps == 16 && pg.Spp == 4) return lxCMYK;
  if (pg.Photometric == 2 && pg.Bps == 16 && pg.Spp == 3) return lxRGB48;
  return lx24RGB;
}

/// Decodes the page's strips or tiles into the container.
class TiffDecoder {
 public:
  // Holds references to the stream, page, parameters, progress and bitmap, which must outlive the
  // decoder. mask may be null, and getTile >= 0 limits the run to that one tile, drawn at the
  // origin.
  TiffDecoder(TLXStream& s, int64_t base, const TiffPage& pg, TIOParams& p, TLXProgressRecord& pr, TLXBitmap& bmp,
              TLXMask* mask, int getTile)
      : s_(s), base_(base), pg_(pg), p_(p), pr_(pr), bmp_(bmp), mask_(mask), getTile_(getTile) {}

  // Calls Prepare, then walks the chunks row by row and left to right, reporting progress after
  // each row of chunks.
  void Run();
  /// The embedded profile was applied to the rows.
  bool ProfileApplied() const { return cm_ != nullptr; }

 private:
  bool Prepare();
  bool PrepareOldJpeg();
  bool ReadAt(int64_t off, int64_t n, std::vector<uint8_t>& out);
  bool ReadRaw(size_t index, std::vector<uint8_t>& raw);
  /// Decompresses chunk index into out (rows x rowBytes); answers the rows obtained.
  int64_t Decompress(size_t index, int64_t cw, int64_t rows, std::vector<uint8_t>& out);
  int64_t PlanarYccChunk(size_t index, size_t perPlane, int64_t x0, int64_t y0, int64_t cols, int64_t rows,
                         int64_t chunkRows, std::vector<std::vector<uint8_t>>& planes);
  void JpegChunk(size_t index, int64_t x0, int64_t y0, int64_t cols, int64_t rows);
  void ConvertRow(const uint8_t* src, int64_t x0, int64_t y, int64_t n);
  void Unpack(const uint8_t* src, int64_t nSamples);
  void Fail(const std::string& why) {
    if (!pr_.Aborted()) pr_.Fail(why);
  }
  int64_t delivered_ = 0;  ///< rows of chunks decoded so far

  TLXStream& s_;
  int64_t base_;
  const TiffPage& pg_;
  TIOParams& p_;
  TLXProgressRecord& pr_;
  TLXBitmap& bmp_;
  TLXMask* mask_;
  int getTile_;
  int64_t streamSize_ = 0;
  // Chunk width and height in pixels, and the grid of chunks across and down; strips have across_
  // = 1 and cw_ equal to the page width.
  int64_t cw_ = 0, ch_ = 0, across_ = 1, down_ = 1;
  // For separate planes, planes_ is Spp and sppChunk_ is 1; for chunky data it is the other way
  // round.
  int planes_ = 1, sppChunk_ = 1;
  int64_t rowBytes_ = 0;      ///< bytes of one decompressed row of a chunk (one plane)
  int yccH_ = 0, yccV_ = 0;   ///< subsampled YCbCr blocks (not JPEG): their width and height
  int yccLine_ = 0;           ///< row of the block row being converted
  bool planarYcc_ = false;    ///< subsampled YCbCr in separate planes
  std::unique_ptr<TLXTiffYCbCr> ycc_;
  bool ccittInvert_ = false;  ///< 1-bit rows are inverted into the container
  std::vector<uint8_t> u8_;
  std::vector<uint16_t> u16_;
  std::vector<float> f_;
  std::vector<uint8_t> tmp_;
  // Prepare fills this table, which stretches sub-8-bit non-palette values to 0..255 for Unpack.
  uint8_t greyScale_[256] = {};
  bool alphaAssociated_ = false;
  int alphaIndex_ = -1;  ///< sample index of the alpha going to the mask
  TLXOldJpegLayout oldJpeg_;
  std::unique_ptr<TLXICCTransform> cm_;  ///< the embedded profile to sRGB, when applied
  bool cmFromCmyk_ = false;              ///< cm_ takes ink amounts (else B, G, R)
  std::vector<uint8_t> cmBuf_;
  TLXBitmap jpegTile_;
  /// Chunks decompressed ahead of their conversion, several at a time on
  /// worker threads (LZW, Deflate and PackBits chunks of one plane).
  struct Ahead {
    // The window [from, to) of chunk indices held; out[k], raw[k], got[k] and read[k] belong to
    // chunk from + k.
    size_t from = 0, to = 0;
    std::vector<std::vector<uint8_t>> out;
    std::vector<std::vector<uint8_t>> raw;  ///< compressed chunks, kept to be reused
    std::vector<size_t> got;
    std::vector<char> read;
  } ahead_;
  int aheadThreads_ = 1;
  // Tiles always have ch_ rows, and the last strip holds what remains; Height 100 with ch_ 32
  // gives strip 3 100 - 96 = 4 rows.
  int64_t ChunkRows(size_t index) const {
    return pg_.Tiled() ? ch_ : std::min<int64_t>(ch_, pg_.Height - int64_t(index) * ch_);
  }
  size_t Expand(const std::vector<uint8_t>& raw, uint8_t* out, size_t expected) const;
  void DecompressAhead(size_t index);
  void ApplyProfile(uint8_t* bgr, int64_t n);
};

bool TiffDecoder::Prepare() {
  streamSize_ = s_.Size();
  if (pg_.Tiled()) {
    cw_ = pg_.TileWidth;
    ch_ = pg_.TileLength;
    std::string why;
    // The tile size is checked against the image size limit before any buffer of that size exists;
    // bits per pixel is at least 1.
    if (!LXImageSizeAllowed(cw_, ch_, std::max(1, pg_.Bps * pg_.Spp), &why)) {
      Fail("TIFF tile size refused: " + why);
      return false;
    }
    // Ceiling division: a 1000-pixel-wide page in 256-pixel tiles needs 4 across, the last one
    // partly outside the page.
    across_ = (pg_.Width + cw_ - 1) / cw_;
    down_ = (pg_.Height + ch_ - 1) / ch_;
  } else {
    cw_ = pg_.Width;
    // Strips are as wide as the page and RowsPerStrip high, with at least one row.
    ch_ = std::max<int64_t>(1, pg_.RowsPerStrip);
    across_ = 1;
    down_ = (pg_.Height + ch_ - 1) / ch_;
    std::string why;
    if (!LXImageSizeAllowed(cw_, ch_, std::max(1, pg_.Bps * pg_.Spp), &why)) {
      Fail("TIFF strip size refused: " + why);
      return false;
    }
  }
  planes_ = pg_.Planar == 2 ? pg_.Spp : 1;
  sppChunk_ = pg_.Planar == 2 ? 1 : pg_.Spp;
  // Packed bytes per chunk row, rounded up: width 10 with 3 one-bit samples is 30 bits, or 4
  // bytes.
  rowBytes_ = (cw_ * sppChunk_ * pg_.Bps + 7) / 8;
  if (pg_.Photometric == 6) {
    std::string why;
    // JPEG pages (compression 7) skip the coefficient check; every other YCbCr page needs
    // coefficients that TLXTiffYCbCr::Sensible accepts.
    if (pg_.Compression != 7 && !TLXTiffYCbCr::Sensible(pg_.YccCoefficients, &why)) {
      Fail(why);
      return false;
    }
    ycc_ = std::make_unique<TLXTiffYCbCr>(pg_.YccCoefficients, pg_.ReferenceBlackWhite);
  }
  if (pg_.Photometric == 6 && pg_.Compression != 7 && !pg_.OldJpeg && !(pg_.SubH == 1 && pg_.SubV == 1)) {
    // Only 1, 2 and 4 are accepted in each direction, and only for 8-bit data with three samples.
    const auto ok = [](int v) { return v == 1 || v == 2 || v == 4; };
    if (!ok(pg_.SubH) || !ok(pg_.SubV) || pg_.Bps != 8 || pg_.Spp != 3) {
      Fail("TIFF YCbCr subsampling " + std::to_string(pg_.SubH) + "x" + std::to_string(pg_.SubV) +
           " is not supported");
      return false;
    }
    if (pg_.Planar == 2) {
      // Separate planes: luma at full size, each chroma plane subsampled
      // (one sample per SubH x SubV block, rows of blocks rounded up).
      planarYcc_ = true;
    } else {
      // Blocks of SubH x SubV luma samples and their two chroma samples; a
      // "row" of a chunk is then one row of blocks.
      yccH_ = pg_.SubH;
      yccV_ = pg_.SubV;
      // Each block holds SubH * SubV luma bytes, then Cb and Cr. Width 101 at 2x2 gives 51 blocks
      // of 6 bytes, or 306 bytes per block row.
      rowBytes_ = (cw_ + yccH_ - 1) / yccH_ * (yccH_ * yccV_ + 2);
    }
  }
  // Uncompressed pages must fit the stream.
  if (pg_.Compression == 1 && !pg_.OldJpeg) {
    // A single requested tile needs only its own bytes.
    const int64_t chunks = getTile_ >= 0 ? 1 : across_ * down_ * planes_;
    std::string why;
    // Rows of subsampled YCbCr blocks count once per block row.
    const int64_t v = std::max(1, yccV_);
    // units() counts block rows: 10 rows with SubV 2 give 5, and 9 rows also give 5.
    const auto units = [v](int64_t rows) { return (rows + v - 1) / v; };
    // Planar subsampled YCbCr: a chunk's three planes together.
    const int64_t cwC = (cw_ + pg_.SubH - 1) / std::max(1, pg_.SubH);
    // The luma plane plus two subsampled chroma planes: cw 8 with 4 rows at 2x2 gives 32 + 2 * 4 *
    // 2 = 48 bytes.
    const auto planarBytes = [&](int64_t rows) {
      return cw_ * rows + 2 * cwC * ((rows + pg_.SubV - 1) / std::max(1, pg_.SubV));
    };
    // Rows in the last strip: Height 100 with ch_ 32 gives 100 - 96 = 4.
    const int64_t lastRows = pg_.Height - (down_ - 1) * ch_;
    const int64_t perChunk = planarYcc_ ? planarBytes(ch_) : rowBytes_ * units(ch_);
    // For planar YCbCr, perChunk already covers all three planes, so the chunk count is divided by
    // planes_.
    const int64_t n = planarYcc_ && getTile_ < 0 ? chunks / planes_ : chunks;
    // The product saturates at INT64_MAX instead of overflowing.
    const int64_t need = n > 0 && perChunk > INT64_MAX / n ? INT64_MAX : perChunk * n;
    // The last strip may be shorter than the others.
    const int64_t slack = pg_.Tiled()   ? 0
                          : planarYcc_ ? planarBytes(ch_) - planarBytes(lastRows)
                                       : (units(ch_) - units(lastRows)) * rowBytes_ * planes_;
    // need - slack is the least number of bytes the page's data takes; it is compared with the
    // bytes after the base before anything is decoded.
    if (!LXDeclaredDataFits(need - slack, streamSize_ - base_, &why)) {
      Fail("TIFF data refused: " + why);
      return false;
    }
  }
  if (pg_.Offsets.empty()) {
    Fail(pg_.Tiled() ? "TIFF page without tile offsets" : "TIFF page without strip offsets");
    return false;
  }
  for (int v = 0; v < 256; ++v) {
    // Below 8 bits, non-palette values are stretched to 0..255: at 4 bits, max is 15 and value 7
    // gives 7 * 255 / 15 = 119. Palette indices and 8-bit values pass through unchanged.
    const int max = (1 << std::min(pg_.Bps, 8)) - 1;
    greyScale_[v] = uint8_t(pg_.Bps < 8 && pg_.Photometric != 3 && max > 0 ? std::min(255, v * 255 / max) : v);
  }
  // Alpha: the first extra sample after the colour samples.
  if (mask_) {
    // There are 4 colour samples for CMYK, 1 for grey and palette, and 3 otherwise; the sample
    // after them is alpha when Spp leaves room.
    const int colour = pg_.Photometric == 5 ? 4 : (pg_.Grey() || pg_.Photometric == 3) ? 1 : 3;
    alphaIndex_ = pg_.Spp > colour ? colour : -1;
    // Extra-sample type 1 is associated (premultiplied) alpha, which ConvertRow undoes.
    alphaAssociated_ = !pg_.ExtraSamples.empty() && pg_.ExtraSamples[0] == 1;
  }
  // Fax pages invert their stored bits when BlackIsZero; other 1-bit pages invert when
  // WhiteIsZero.
  ccittInvert_ = pg_.Ccitt() ? pg_.Photometric == 1 : pg_.Photometric == 0;
  // The embedded profile, when readers apply it: RGB (and YCbCr, whose
  // conversion gives RGB) rows as B, G, R; CMYK rows from their inks.
  if (p_.HasInputICCProfile() && bmp_.PixelFormat() == lx24RGB && pg_.Bps >= 8) {
    const bool jpeg = pg_.Compression == 7 || pg_.OldJpeg;
    if (pg_.Photometric == 2 || pg_.Photometric == 6) {
      cm_ = LXEmbeddedProfileTransform(p_.InputICCProfile(), TLXICCPixel::BGR8);
    } else if (pg_.Photometric == 5 && !jpeg && pg_.Spp >= 4) {
      cm_ = LXEmbeddedProfileTransform(p_.InputICCProfile(), TLXICCPixel::CMYK8);
      // cmFromCmyk_ is set only when a transform was actually made.
      cmFromCmyk_ = cm_ != nullptr;
    }
  }
  // Several chunks decompress at once on large pages (the LZW hook only
  // when it is the codec's own, known to keep no state between calls).
  const TLXLumirexGlobalSettings& g = LXGlobalSettings();
  // The parameter set's hook takes precedence over the global one, as it does in Expand.
  const void* lzw = p_.TiffLzwDecoder ? p_.TiffLzwDecoder : g.TiffLzwDecoder;
  // These codecs keep no state from one chunk to the next: Deflate (8 and 32946), PackBits, the
  // Zstd and Thunder decoders, and LZW only when the hook is the built-in TiffLzwDecode.
  const bool pure = pg_.Compression == 8 || pg_.Compression == 32946 || pg_.Compression == 32773 ||
                    pg_.Compression == 50000 || pg_.Compression == 32809 ||
                    (pg_.Compression == 5 && lzw == reinterpret_cast<const void*>(&TiffLzwDecode));
  const unsigned cores = std::thread::hardware_concurrency();
  // Work runs ahead only for single-plane data without YCbCr blocks, on whole-page reads of at
  // least two chunks, on a machine with several cores, above the global pixel threshold; at most 4
  // threads are used.
  if (pure && !pg_.OldJpeg && planes_ == 1 && yccH_ == 0 && getTile_ < 0 && across_ * down_ >= 2 && cores > 1 &&
      pg_.Width * pg_.Height >= std::max<int64_t>(1, g.ThreadingMinPixels))
    aheadThreads_ = int(std::min(4u, cores));
  // Old-style JPEG pages also need their tables and lead segments, and a failure there fails
  // Prepare.
  return !pg_.OldJpeg || PrepareOldJpeg();
}

// Planar subsampled YCbCr: the luma plane at full size and two chroma
// planes with one sample per block; each pixel takes its block's chroma.
// Answers the rows of the chunk that all three planes hold.
int64_t TiffDecoder::PlanarYccChunk(size_t index, size_t perPlane, int64_t x0, int64_t y0, int64_t cols, int64_t rows,
                                    int64_t chunkRows, std::vector<std::vector<uint8_t>>& planes) {
  const int h = pg_.SubH, v = pg_.SubV;
  const int64_t cwC = (cw_ + h - 1) / h, rowsC = (chunkRows + v - 1) / v;
  // Decompress sizes its output from rowBytes_, so it is set for each plane in turn; it is always
  // restored before the function returns.
  const int64_t keep = rowBytes_;
  rowBytes_ = cw_;
  // Plane p of chunk idx sits at idx + p * perPlane in the offset list.
  int64_t got = Decompress(index, cw_, chunkRows, planes[0]);
  rowBytes_ = cwC;
  const int64_t gotCb = Decompress(index + perPlane, cwC, rowsC, planes[1]);
  // The Cr plane is skipped once the progress record is aborted, which gives 0 rows.
  const int64_t gotCr = pr_.Aborted() ? 0 : Decompress(index + 2 * perPlane, cwC, rowsC, planes[2]);
  rowBytes_ = keep;
  // Rows usable in all three planes, where each chroma row covers v luma rows: 16 luma rows, 7
  // chroma rows and v = 2 give min(16, 14, chunkRows).
  got = std::min({got, std::min(gotCb, gotCr) * v, chunkRows});
  const int64_t shown = std::min(got, rows);
  tmp_.resize(size_t(cols) * 3);
  for (int64_t y = 0; y < shown; ++y) {
    const uint8_t* lum = planes[0].data() + y * cw_;
    // Chroma rows and columns are the luma ones divided by the subsampling factors.
    const uint8_t* cb = planes[1].data() + (y / v) * cwC;
    const uint8_t* cr = planes[2].data() + (y / v) * cwC;
    for (int64_t x = 0; x < cols; ++x) {
      tmp_[size_t(3 * x)] = lum[x];
      tmp_[size_t(3 * x + 1)] = cb[x / h];
      tmp_[size_t(3 * x + 2)] = cr[x / h];
    }
    uint8_t* dst = bmp_.Scanline(int(y0 + y)) + x0 * 3;
    ycc_->ToBgr(tmp_.data(), dst, cols);
    if (cm_) ApplyProfile(dst, cols);
  }
  return got;
}

void TiffDecoder::ApplyProfile(uint8_t* bgr, int64_t n) {
  // The transform reads from a copy, so it never reads pixels it has already written into bgr.
  cmBuf_.assign(bgr, bgr + n * 3);
  cm_->Apply(cmBuf_.data(), bgr, int(n));
}

bool TiffDecoder::ReadAt(int64_t off, int64_t n, std::vector<uint8_t>& out) {
  out.clear();
  // Offsets of 0 or below, lengths of 0 or below, and ranges past the stream end all fail. The
  // checks subtract instead of adding, so off + n cannot overflow.
  if (off <= 0 || n <= 0 || off >= streamSize_ - base_ || n > streamSize_ - base_ - off) return false;
  out.resize(size_t(n));
  s_.SetPosition(base_ + off);
  // A short read answers false, but out keeps its full size.
  return s_.Read(out.data(), n) == n;
}

bool TiffDecoder::PrepareOldJpeg() {
  TLXOldJpegLayout& l = oldJpeg_;
  const int64_t avail = streamSize_ - base_;
  // The interchange block is read only when its offset lies inside the stream; a length of 0 or
  // less is measured from the JPEG markers at that offset.
  if (pg_.JifOffset > 0 && pg_.JifOffset < avail) {
    int64_t len = pg_.JifLength;
    if (len <= 0) {
      s_.SetPosition(base_ + pg_.JifOffset);
      len = MeasureJpegStream(s_);
    }
    // The length is cut at the stream's end, and an out-of-range block leaves Header empty.
    ReadAt(pg_.JifOffset, std::min(len, avail - pg_.JifOffset), l.Header);
  }
  const auto tables = [&](const std::vector<int64_t>& offsets, bool huffman, std::vector<std::vector<uint8_t>>& out) {
    for (int64_t off : offsets) {
      std::vector<uint8_t> t;
      // Quantisation tables are 64 bytes. Huffman tables start with 16 code counts, and their sum
      // is the number of value bytes that follow; counts summing to 12 read 12 more bytes at off +
      // 16.
      if (!ReadAt(off, huffman ? 16 : 64, t)) return false;
      if (huffman) {
        int sum = 0;
        for (uint8_t c : t) sum += c;
        std::vector<uint8_t> values;
        // A sum above 256 is refused, and a sum of 0 keeps just the counts.
        if (sum > 256 || (sum > 0 && !ReadAt(off + 16, sum, values))) return false;
        t.insert(t.end(), values.begin(), values.end());
      }
      out.push_back(std::move(t));
    }
    return true;
  };
  if (!tables(pg_.QTables, false, l.QTables) || !tables(pg_.DcTables, true, l.DcTables) ||
      !tables(pg_.AcTables, true, l.AcTables)) {
    Fail("TIFF old-style JPEG tables lie outside the file or are malformed");
    return false;
  }
  // YCbCr pages always have three components, with the page's subsampling applied to the first;
  // other pages use Spp components with no subsampling.
  l.Components = pg_.Photometric == 6 ? 3 : pg_.Spp;
  l.SubH = pg_.Photometric == 6 ? pg_.SubH : 1;
  l.SubV = pg_.Photometric == 6 ? pg_.SubV : 1;
  l.RestartInterval = pg_.RestartInterval;
  std::vector<uint8_t> first;
  // FirstLead stays empty when strip 0 cannot be read.
  if (ReadRaw(0, first)) l.FirstLead = OldJpegLeadSegments(first.data(), first.size());
  return true;
}

bool TiffDecoder::ReadRaw(size_t index, std::vector<uint8_t>& raw) {
  raw.clear();
  if (index >= pg_.Offsets.size()) return false;
  const int64_t off = pg_.Offsets[index];
  // Negative offsets and offsets at or past the end answer false; offset 0 is accepted here,
  // though ReadAt refuses it.
  if (off < 0 || off >= streamSize_ - base_) return false;
  const int64_t avail = streamSize_ - base_ - off;
  int64_t n = index < pg_.Counts.size() ? pg_.Counts[index] : -1;
  if (n <= 0 || n > avail) {
    // A missing, zero or oversized byte count: take what the stream holds,
    // up to what an uncompressed chunk would need, or the rest for others.
    n = pg_.Compression == 1 ? std::min(avail, rowBytes_ * ch_) : avail;
    // A count larger than what remains is cut to what remains, whatever the compression.
    if (index < pg_.Counts.size() && pg_.Counts[index] > avail) n = avail;
  }
  raw.resize(size_t(n));
  s_.SetPosition(base_ + off);
  const int64_t got = s_.Read(raw.data(), n);
  // After a short read, raw shrinks to the bytes actually read.
  raw.resize(size_t(std::max<int64_t>(0, got)));
  // Fill order 2 reverses the bits of every stored byte, whatever the sample
  // width (as libtiff and Pillow read it); JPEG data is never reversed.
  if (pg_.FillOrder == 2 && pg_.Compression != 6 && pg_.Compression != 7)
    TiffReverseBits(raw.data(), raw.size());
  return true;
}

int64_t TiffDecoder::Decompress(size_t index, int64_t cw, int64_t rows, std::vector<uint8_t>& out) {
  // The expected size is rowBytes_ times rows; PlanarYccChunk changes rowBytes_ for the chroma
  // planes before calling.
  const int64_t expected = rowBytes_ * rows;
  size_t got = 0;
  if (aheadThreads_ > 1) {
    // A chunk outside the window held starts a new batch at that chunk.
    if (index < ahead_.from || index >= ahead_.to) DecompressAhead(index);
    const size_t k = index - ahead_.from;
    // A chunk whose buffer size differs from the expected size, or whose read failed, gives 0
    // rows.
    if (index < ahead_.from || index >= ahead_.to || ahead_.out[k].size() != size_t(expected)) return 0;
    if (!ahead_.read[k]) return 0;
    // swap hands the buffer over without copying, and the window's slot keeps out's old contents.
    out.swap(ahead_.out[k]);
    got = ahead_.got[k];
  } else {
    std::vector<uint8_t> raw;
    out.resize(size_t(expected));  // only the rows a decoder produced are read
    if (!ReadRaw(index, raw)) return 0;
    switch (pg_.Compression) {
      case 1:
        // Uncompressed data is copied up to the expected size, so a short strip yields fewer whole
        // rows.
        got = std::min(raw.size(), size_t(expected));
        std::memcpy(out.data(), raw.data(), got);
        break;
      case 2: case 3: case 4: {
        TLXCcittOptions o;
        o.Mode = pg_.Compression == 2 ? TLXCcittMode::ModifiedHuffman
                 : pg_.Compression == 4 ? TLXCcittMode::T6
                 : (pg_.T4Options & 1) ? TLXCcittMode::T4TwoD : TLXCcittMode::T4OneD;
        // Fax data returns the decoder's row count directly, so no byte swap or predictor step
        // applies to it.
        return CcittDecode(raw.data(), raw.size(), int(cw), int(rows), out.data(), rowBytes_, o);
      }
      case 5: case 8: case 32946: case 32773: case 50000: case 32809:
        got = Expand(raw, out.data(), size_t(expected));
        break;
      default:
        return 0;
    }
  }
  // Only whole rows count: 1000 bytes with rowBytes_ 300 give 3.
  const int64_t full = rowBytes_ ? int64_t(got) / rowBytes_ : 0;
  // Samples wider than a byte to host order; then the predictor.
  const int bytes = pg_.Bps / 8;
  const bool floatPred = pg_.Predictor == 3 && pg_.SampleFormat == 3 && (bytes == 2 || bytes == 4 || bytes == 8);
  // Big-endian samples of two or more whole bytes are reversed byte by byte; pages using the
  // floating-point predictor skip this step.
  if (!floatPred && !pg_.LittleEndian && pg_.Bps % 8 == 0 && bytes > 1) {
    uint8_t* q = out.data();
    for (size_t i = 0; i + size_t(bytes) <= got; i += size_t(bytes)) std::reverse(q + i, q + i + bytes);
  }
  // Horizontal differencing is undone row by row over whole rows only, for 8, 16, 32 and 64 bits,
  // and never on YCbCr block rows.
  if (pg_.Predictor == 2 && (pg_.Bps == 8 || pg_.Bps == 16 || pg_.Bps == 32 || pg_.Bps == 64) && !yccH_)
    for (int64_t y = 0; y < full; ++y) TiffUndoPredictor(out.data() + y * rowBytes_, pg_.Bps, sppChunk_, cw);
  if (floatPred)
    for (int64_t y = 0; y < full; ++y) TiffUndoFloatPredictor(out.data() + y * rowBytes_, bytes, sppChunk_, cw);
  return full;
}

// Answers the number of bytes produced, or 0 for compressions not listed here and when no LZW hook
// is set.
size_t TiffDecoder::Expand(const std::vector<uint8_t>& raw, uint8_t* out, size_t expected) const {
  switch (pg_.Compression) {
    case 5: {
      auto fn = reinterpret_cast<TLXTiffLzwDecodeFunc>(p_.TiffLzwDecoder ? p_.TiffLzwDecoder
                                                                          : LXGlobalSettings().TiffLzwDecoder);
      return fn ? fn(raw.data(), raw.size(), out, expected) : 0;
    }
    case 8: case 32946: return TiffInflate(raw.data(), raw.size(), out, expected);
    case 32773: return TiffPackBitsDecode(raw.data(), raw.size(), out, expected);
    case 50000: return TiffZstdDecode(raw.data(), raw.size(), out, expected);
    case 32809: return TiffThunderDecode(raw.data(), raw.size(), out, expected, cw_, rowBytes_);
    default: return 0;
  }
}

void TiffDecoder::DecompressAhead(size_t index) {
  // The stream is read in order on this thread; only the decompression,
  // which touches nothing shared, runs on the workers. Each chunk comes out
  // as the one-thread path makes it.
  const size_t total = size_t(across_ * down_);
  size_t to = index, bytes = 0;
  // A batch starts at index and takes at most 256 chunks and about 8 MiB of output, but always at
  // least one chunk. With 3 MiB chunks the first two make 6 MiB, and a third would reach 9, so the
  // batch holds two.
  while (to < total && to - index < 256) {
    const size_t e = size_t(rowBytes_ * std::max<int64_t>(0, ChunkRows(to)));
    if (to > index && bytes + e > (size_t(8) << 20)) break;
    bytes += e;
    ++to;
  }
  const size_t n = to - index;
  ahead_.from = index;
  ahead_.to = to;
  ahead_.out.resize(n);
  ahead_.got.assign(n, 0);
  ahead_.read.assign(n, 0);
  // raw only grows, so its buffers are reused from batch to batch.
  if (ahead_.raw.size() < n) ahead_.raw.resize(n);
  std::vector<std::vector<uint8_t>>& raw = ahead_.raw;
  // All reads happen here, before any thread starts, because the stream is shared.
  for (size_t k = 0; k < n; ++k) {
    ahead_.read[k] = ReadRaw(index + k, raw[k]);
    ahead_.out[k].resize(size_t(rowBytes_ * std::max<int64_t>(0, ChunkRows(index + k))));
  }
  // Workers claim chunk numbers from a shared counter, so each chunk is expanded exactly once, and
  // each worker writes only its own got[k] and out[k].
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < n;)
      if (ahead_.read[k]) ahead_.got[k] = Expand(raw[k], ahead_.out[k].data(), ahead_.out[k].size());
  };
  std::vector<std::thread> helpers;
  // If a thread cannot start, the loop stops; the threads already running and this one share the
  // batch.
  try {
    for (int t = 1; t < aheadThreads_; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads: the ones started and this one share the work.
  }
  work();
  // Joining before returning keeps the local counter and the captured references valid while the
  // workers use them.
  for (std::thread& t : helpers) t.join();
}

// IEEE half precision: exponent 0 gives subnormals m * 2^-24, 31 gives infinity or NaN, and others
// give (m + 1024) * 2^(e - 25). For 0x3C00, e is 15 and m is 0, so the value is 1024 * 2^-10 =
// 1.0.
float HalfToFloat(uint16_t h) {
  const int e = (h >> 10) & 0x1F, m = h & 0x3FF;
  float v = e == 0 ? std::ldexp(float(m), -24) : e == 31 ? (m ? NAN : INFINITY) : std::ldexp(float(m | 0x400), e - 25);
  return (h & 0x8000) ? -v : v;
}

// Turns n packed samples into u8_ every time, and into u16_ for wider samples; float pages also
// fill f_.
void TiffDecoder::Unpack(const uint8_t* src, int64_t n) {
  const int bps = pg_.Bps;
  u8_.resize(size_t(n));
  if (pg_.SampleFormat == 3 && (bps == 16 || bps == 32 || bps == 64)) {
    f_.resize(size_t(n));
    u16_.resize(size_t(n));
    for (int64_t i = 0; i < n; ++i) {
      float v;
      if (bps == 32) {
        std::memcpy(&v, src + i * 4, 4);
      } else if (bps == 64) {
        double d;
        std::memcpy(&d, src + i * 8, 8);
        v = float(d);
      } else {
        uint16_t hv;
        std::memcpy(&hv, src + i * 2, 2);
        v = HalfToFloat(hv);
      }
      f_[size_t(i)] = v;
      // Float samples are read as 0..1, and NaN gives 0; 0.5 becomes 128 in u8_ and 32768 in u16_.
      const float c = std::isnan(v) ? 0.f : std::clamp(v, 0.f, 1.f);
      u8_[size_t(i)] = uint8_t(std::lround(c * 255.f));
      u16_[size_t(i)] = uint16_t(std::lround(c * 65535.f));
    }
    return;
  }
  // Signed samples are taken as their bits, as libtiff's RGBA reader does.
  const bool isSigned = false;
  if (bps == 8) {
    if (isSigned)
      for (int64_t i = 0; i < n; ++i) u8_[size_t(i)] = uint8_t(src[i] ^ 0x80);
    else
      std::memcpy(u8_.data(), src, size_t(n));
    return;
  }
  if (bps < 8) {
    // Sub-byte samples are read most significant bit first through a 16-bit window of two bytes,
    // the second taken as 0 past the row's last byte. At 4 bits from bit 4, (b0 << 8 | b1) >> 8 &
    // 15 gives the low nibble of b0.
    const int mask = (1 << bps) - 1;
    int64_t bit = 0;
    for (int64_t i = 0; i < n; ++i, bit += bps) {
      const int v = (src[bit >> 3] << 8 | ((bit >> 3) + 1 < (n * bps + 7) / 8 ? src[(bit >> 3) + 1] : 0)) >>
                        (16 - bps - (bit & 7)) & mask;
      u8_[size_t(i)] = greyScale_[v];
    }
    return;
  }
  u16_.resize(size_t(n));
  if (bps == 16) {
    std::memcpy(u16_.data(), src, size_t(n) * 2);
    if (isSigned)
      for (auto& v : u16_) v ^= 0x8000;
  } else if (bps == 32) {
    for (int64_t i = 0; i < n; ++i) {
      uint32_t v;
      std::memcpy(&v, src + i * 4, 4);
      // 32-bit samples keep their top 16 bits.
      u16_[size_t(i)] = uint16_t((isSigned ? v ^ 0x80000000u : v) >> 16);
    }
  } else if (bps == 64) {
    for (int64_t i = 0; i < n; ++i) {
      uint64_t v;
      std::memcpy(&v, src + i * 8, 8);
      u16_[size_t(i)] = uint16_t((isSigned ? v ^ (uint64_t(1) << 63) : v) >> 48);
    }
  } else {  // 9 to 15 and 17 to 31 bits, packed most significant first
    int64_t bit = 0;
    for (int64_t i = 0; i < n; ++i, bit += bps) {
      uint64_t v = 0;
      for (int b = 0; b < bps; ++b) {
        const int64_t k = bit + b;
        v = v << 1 | ((src[k >> 3] >> (7 - (k & 7))) & 1);
      }
      // Depths of 9 to 15 bits keep all their bits in u16_, while 17 to 31 bits keep the top 16.
      u16_[size_t(i)] = uint16_t(bps <= 16 ? v : v >> (bps - 16));
    }
  }
  // u8_ keeps the top 8 significant bits: the 12-bit value 4095 shifts right by 4 to give 255.
  const int shift = std::min(bps, 16) - 8;
  for (int64_t i = 0; i < n; ++i) u8_[size_t(i)] = uint8_t(u16_[size_t(i)] >> shift);
}

/// Associated alpha: colour samples divided by max(1/255, alpha/255),
/// rounded and clamped at 255.
void Unpremultiply(uint8_t* bgr, const uint8_t* s, int spp, int a, int64_t n) {
  // Opaque pixels are left alone, and alpha 0 divides by 1. A value of 60 with alpha 128 becomes
  // 60 * 255 / 128, about 119.5, rounded to 120.
  for (int64_t x = 0; x < n; ++x) {
    const int al = s[x * spp + a];
    if (al == 255) continue;
    const double f = 255.0 / std::max(1.0, double(al));
    for (int c = 0; c < 3; ++c) bgr[3 * x + c] = uint8_t(std::min(255.0, std::nearbyint(bgr[3 * x + c] * f)));
  }
}

void TiffDecoder::ConvertRow(const uint8_t* src, int64_t x0, int64_t y, int64_t n) {
  // Rows outside the bitmap and chunks starting past its right edge are dropped, and n is cut at
  // the right edge; a 256-wide tile at x0 768 in a 1000-wide image keeps 232.
  if (y < 0 || y >= bmp_.Height() || x0 >= bmp_.Width()) return;
  n = std::min<int64_t>(n, bmp_.Width() - x0);
  if (n <= 0) return;
  uint8_t* dst = bmp_.Scanline(int(y));
  const TLXPixelFormat fmt = bmp_.PixelFormat();
  if (fmt == lx1g) {
    // Byte-aligned starts copy whole bytes; other starts go pixel by pixel.
    if ((x0 & 7) == 0) {
      const int64_t bytes = (n + 7) / 8;
      uint8_t* d = dst + x0 / 8;
      for (int64_t i = 0; i < bytes; ++i) d[i] = ccittInvert_ ? uint8_t(~src[i]) : src[i];
    } else {
      for (int64_t x = 0; x < n; ++x) {
        bool v = (src[x >> 3] >> (7 - (x & 7))) & 1;
        if (ccittInvert_) v = !v;
        bmp_.SetPixels1(int(x0 + x), int(y), v);
      }
    }
    return;
  }
  // Subsampled YCbCr blocks: each pixel takes its luma and its block's chroma.
  if (yccH_) {
    // per is the block size in bytes; yccLine_ picks the luma row inside the block, and the
    // block's last two bytes are Cb and Cr.
    const int h = yccH_, per = yccH_ * yccV_ + 2;
    tmp_.resize(size_t(n) * 3);
    for (int64_t x = 0; x < n; ++x) {
      const uint8_t* g = src + (x / h) * per;
      tmp_[size_t(3 * x)] = g[yccLine_ * h + int(x % h)];
      tmp_[size_t(3 * x + 1)] = g[per - 2];
      tmp_[size_t(3 * x + 2)] = g[per - 1];
    }
    ycc_->ToBgr(tmp_.data(), dst + x0 * 3, n);
    if (cm_) ApplyProfile(dst + x0 * 3, n);
    return;
  }
  const int spp = pg_.Spp;
  // The common case first: 8-bit RGB without alpha into B, G, R.
  if (fmt == lx24RGB && pg_.Photometric == 2 && pg_.Bps == 8 && pg_.SampleFormat != 3 && spp >= 3 && !mask_) {
    uint8_t* d = dst + x0 * 3;
    for (int64_t x = 0; x < n; ++x, src += spp, d += 3) {
      d[0] = src[2];
      d[1] = src[1];
      d[2] = src[0];
    }
    if (cm_) ApplyProfile(dst + x0 * 3, n);
    return;
  }
  // Every other layout goes through Unpack, which fills u8_ (plus u16_ or f_ where the depth needs
  // them) for all samples of the row.
  Unpack(src, n * spp);
  const uint8_t* s = u8_.data();
  uint8_t* m = mask_ ? mask_->Scanline(int(y)) + x0 : nullptr;
  const int a = alphaIndex_;
  const int ph = pg_.Photometric;
  switch (fmt) {
    case lx8p:
      std::memcpy(dst + x0, s, size_t(n));  // 8-bit indices, one sample
      return;
    case lx8g:
      // WhiteIsZero grey is inverted into the container.
      for (int64_t x = 0; x < n; ++x) dst[x0 + x] = ph == 0 ? uint8_t(255 - s[x]) : s[x];
      return;
    case lx16g: {
      uint16_t* d = reinterpret_cast<uint16_t*>(dst) + x0;
      // Inversion uses the file's maximum, for example 4095 for 12-bit samples, and the mask
      // receives the alpha's high byte.
      const uint16_t max = uint16_t((1u << std::min(pg_.Bps, 16)) - 1);
      for (int64_t x = 0; x < n; ++x) {
        const uint16_t v = u16_[size_t(x * spp)];
        d[x] = ph == 0 ? uint16_t(max - v) : v;
        if (m && a >= 0) m[x] = uint8_t(u16_[size_t(x * spp + a)] >> 8);
      }
      return;
    }
    case lx32f: {
      float* d = reinterpret_cast<float*>(dst) + x0;
      // ChooseFormat picks lx32f only for floating-point samples, which are the only ones Unpack
      // writes to f_.
      for (int64_t x = 0; x < n; ++x) d[x] = f_[size_t(x * spp)];
      return;
    }
    case lxCMYK: {
      uint8_t* d = dst + x0 * 4;
      for (int64_t x = 0; x < n; ++x)
        for (int c = 0; c < 4; ++c) d[x * 4 + c] = uint8_t(255 - s[x * spp + c]);
      if (m && a >= 0)
        for (int64_t x = 0; x < n; ++x) m[x] = s[x * spp + a];
      return;
    }
    case lxRGB48: {
      TRGB48* d = reinterpret_cast<TRGB48*>(dst) + x0;
      for (int64_t x = 0; x < n; ++x) {
        d[x].r = u16_[size_t(x * spp)];
        d[x].g = u16_[size_t(x * spp + 1)];
        d[x].b = u16_[size_t(x * spp + 2)];
      }
      return;
    }
    default: break;
  }
  // lx24RGB
  uint8_t* d = dst + x0 * 3;
  if (pg_.Grey()) {
    for (int64_t x = 0; x < n; ++x) {
      const uint8_t v = ph == 0 ? uint8_t(255 - s[x * spp]) : s[x * spp];
      d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = v;
    }
    if (m && a >= 0 && alphaAssociated_) Unpremultiply(d, s, spp, a, n);
  } else if (ph == 3) {
    const size_t mapN = pg_.ColorMap.size();
    for (int64_t x = 0; x < n; ++x) {
      // Indices wider than 8 bits come from u16_, and indices past the map's end give a
      // value-initialised colour.
      const size_t idx = pg_.Bps <= 8 ? s[x * spp] : u16_[size_t(x * spp)];
      const TRGB c = idx < mapN ? pg_.ColorMap[idx] : TRGB{};
      d[3 * x] = c.b;
      d[3 * x + 1] = c.g;
      d[3 * x + 2] = c.r;
    }
  } else if (ph == 5) {
    tmp_.resize(size_t(n) * 4);
    // With an embedded profile, the ink amounts go straight to the transform. Otherwise they are
    // inverted and converted by LXCmykToRgbRow, with missing channels set to 255.
    if (cmFromCmyk_) {
      for (int64_t x = 0; x < n; ++x)
        for (int c = 0; c < 4; ++c) tmp_[size_t(x * 4 + c)] = s[x * spp + c];
      cm_->Apply(tmp_.data(), d, int(n));
    } else {
      for (int64_t x = 0; x < n; ++x)
        for (int c = 0; c < 4; ++c) tmp_[size_t(x * 4 + c)] = c < spp ? uint8_t(255 - s[x * spp + c]) : 255;
      LXCmykToRgbRow(tmp_.data(), d, 3, int(n));
    }
  } else if (ph == 8) {
    tmp_.resize(size_t(n) * 3);
    for (int64_t x = 0; x < n; ++x)
      for (int c = 0; c < 3; ++c) tmp_[size_t(x * 3 + c)] = c < spp ? s[x * spp + c] : 0;
    LXLabToRgbRow(tmp_.data(), d, 3, int(n));
  } else if (ph == 6) {
    tmp_.resize(size_t(n) * 3);
    for (int64_t x = 0; x < n; ++x)
      for (int c = 0; c < 3; ++c) tmp_[size_t(x * 3 + c)] = c < spp ? s[x * spp + c] : 128;
    ycc_->ToBgr(tmp_.data(), d, n);
    if (cm_) ApplyProfile(d, n);
  } else {  // RGB
    if (spp >= 3) {
      for (int64_t x = 0; x < n; ++x) {
        const uint8_t* q = s + x * spp;
        d[3 * x] = q[2];
        d[3 * x + 1] = q[1];
        d[3 * x + 2] = q[0];
      }
    } else {
      for (int64_t x = 0; x < n; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x * spp];
    }
    if (m && a >= 0 && alphaAssociated_) Unpremultiply(d, s, spp, a, n);
    // The profile is applied only to real three-sample RGB, not to grey stored as RGB.
    if (cm_ && spp >= 3) ApplyProfile(d, n);
  }
  // Every layout that reaches this tail writes its alpha sample to the mask as 8 bits.
  if (m && a >= 0)
    for (int64_t x = 0; x < n; ++x) m[x] = s[x * spp + a];
}

void TiffDecoder::JpegChunk(size_t index, int64_t x0, int64_t y0, int64_t cols, int64_t rows) {
  std::vector<uint8_t> raw;
  if (!ReadRaw(index, raw) || raw.empty()) {
    Fail("TIFF JPEG strip or tile missing");
    return;
  }
  if (pg_.OldJpeg) {
    // A tile's datastream always covers the whole tile.
    const int64_t chunkRows = pg_.Tiled() ? ch_ : rows;
    // A page with a single chunk can use an interchange block holding a whole datastream as it
    // stands; otherwise the frame header is given the chunk's size.
    const bool single = across_ * down_ == 1;
    std::vector<uint8_t> stream;
    // Only chunk 0 is first, so only it may begin with the lead segments kept in FirstLead.
    if (!OldJpegAssemble(oldJpeg_, raw.data(), raw.size(), index == 0, single, cw_, chunkRows, !single, stream)) {
      Fail("TIFF old-style JPEG strip or tile " + std::to_string(index) + " cannot be put together");
      return;
    }
    raw.swap(stream);
  }
  TLXMemoryStream ms(raw.data(), int64_t(raw.size()));
  TLXMemoryStream tables(pg_.JpegTables.data(), int64_t(pg_.JpegTables.size()));
  TLXBitmap& tile = jpegTile_;  // kept from chunk to chunk: same size, no fresh pages
  TIOParams tp;
  bool abort = false;
  TLXProgressRecord jpr = TLXProgressRecord::Silent(abort);
  const TLXPixelFormat fmt = bmp_.PixelFormat();
  // Grey and CMYK containers take the JPEG reader's own format; every other container asks for
  // RGB.
  const bool native = fmt == lx8g || fmt == lxCMYK;
  // Old-style YCbCr data is converted here, with the page's reference
  // black and white (the datastream says nothing of them).
  const bool oldYcc = pg_.OldJpeg && pg_.Photometric == 6 && ycc_ && fmt == lx24RGB;
  // JPEGTables are passed as a separate table stream only for new-style JPEG, because old-style
  // datastreams get their tables during assembly.
  const int got = ReadJpegStream(ms, pg_.JpegTables.empty() || pg_.OldJpeg ? nullptr : &tables, &tile, native, -1,
                                 false, false, true, false, pg_.Photometric == 2 || oldYcc, false, jpr, tp);
  if (tile.IsEmpty()) {
    Fail("TIFF JPEG strip or tile could not be decoded");
    return;
  }
  // RGB pages are decoded without colour conversion: the samples arrive in
  // file order (R, G, B) and are put in container order.
  if (oldYcc && tile.PixelFormat() == lx24RGB && tp.JpegColorSpace == lxjYCbCr) {
    // ToBgr reads from a copy of the row because it writes back into the same scanline.
    std::vector<uint8_t> row(size_t(tile.Width()) * 3);
    for (int y = 0; y < tile.Height(); ++y) {
      std::memcpy(row.data(), tile.Scanline(y), row.size());
      ycc_->ToBgr(row.data(), tile.Scanline(y), tile.Width());
    }
  } else if ((pg_.Photometric == 2 || oldYcc) && tile.PixelFormat() == lx24RGB)
    for (int y = 0; y < tile.Height(); ++y) {
      uint8_t* q = tile.Scanline(y);
      // Swapping bytes 0 and 2 turns R, G, B into B, G, R.
      for (int x = 0; x < tile.Width(); ++x) std::swap(q[3 * x], q[3 * x + 2]);
    }
  // CMYK pages without the Adobe marker hold ink amounts; the container
  // keeps them inverted.
  if (fmt == lxCMYK && tile.PixelFormat() == lxCMYK && !HasAdobeMarker(raw) && !HasAdobeMarker(pg_.JpegTables))
    for (int y = 0; y < tile.Height(); ++y) {
      uint8_t* q = tile.Scanline(y);
      for (int x = 0; x < tile.Width() * 4; ++x) q[x] = uint8_t(255 - q[x]);
    }
  // If the bitmap cannot make the format change, the tile keeps its format, and the next test
  // catches it.
  if (tile.PixelFormat() != fmt) tile.SetPixelFormat(fmt);
  if (tile.PixelFormat() != fmt) {
    Fail("TIFF JPEG strip or tile of an unexpected kind");
    return;
  }
  const int bpp = bmp_.BitCount() / 8;
  // Only what the chunk, the decoded tile and the bitmap all hold is copied; got is the number of
  // rows the JPEG reader delivered.
  const int64_t n = std::min<int64_t>({cols, tile.Width(), bmp_.Width() - x0});
  const int64_t r = std::min<int64_t>({rows, int64_t(got), tile.Height()});
  for (int64_t y = 0; y < r && y0 + y < bmp_.Height(); ++y) {
    uint8_t* row = bmp_.Scanline(int(y0 + y)) + x0 * bpp;
    std::memcpy(row, tile.Scanline(int(y)), size_t(n * bpp));
    if (cm_ && fmt == lx24RGB) ApplyProfile(row, n);
  }
  // Fewer rows than asked for, or an abort inside the JPEG reader, fails the page, though the rows
  // already copied stay.
  if (abort || r < rows) Fail("TIFF JPEG strip or tile is damaged");
}

void TiffDecoder::Run() {
  if (!Prepare()) return;
  // Chunks per plane; plane p of chunk idx is at idx + p * perPlane.
  const size_t perPlane = size_t(across_ * down_);
  std::vector<std::vector<uint8_t>> planeBuf(static_cast<size_t>(planes_));
  std::vector<uint8_t> chunky;
  const int sampleBytes = std::max(1, pg_.Bps / 8);
  const bool jpeg = pg_.Compression == 7 || pg_.OldJpeg;
  // Thunder data (32809) is accepted only at 4 bits with one sample per chunk.
  if (!jpeg && pg_.Compression != 1 && pg_.Compression != 2 && pg_.Compression != 3 && pg_.Compression != 4 &&
      pg_.Compression != 5 && pg_.Compression != 8 && pg_.Compression != 32946 && pg_.Compression != 32773 &&
      pg_.Compression != 50000 && !(pg_.Compression == 32809 && pg_.Bps == 4 && sppChunk_ == 1)) {
    Fail("TIFF compression " + std::to_string(pg_.Compression) + " is not supported");
    return;
  }
  // A requested tile maps to its row and column in the grid: tile 5 with 3 across is row 1, column
  // 2, drawn at the origin.
  const int64_t first = getTile_ >= 0 ? getTile_ / across_ : 0;
  const int64_t last = getTile_ >= 0 ? first + 1 : down_;
  for (int64_t r = first; r < last; ++r) {
    const int64_t c0 = getTile_ >= 0 ? getTile_ % across_ : 0, c1 = getTile_ >= 0 ? c0 + 1 : across_;
    for (int64_t c = c0; c < c1; ++c) {
      const size_t idx = size_t(r * across_ + c);
      const int64_t x0 = getTile_ >= 0 ? 0 : c * cw_, y0 = getTile_ >= 0 ? 0 : r * ch_;
      // rows and cols are cut at the bitmap edge, so partial edge tiles convert only their visible
      // part.
      const int64_t rows = std::min<int64_t>(ch_, bmp_.Height() - y0);
      const int64_t cols = std::min<int64_t>(cw_, bmp_.Width() - x0);
      if (rows <= 0 || cols <= 0) continue;
      if (jpeg) {
        JpegChunk(idx, x0, y0, cols, rows);
        continue;
      }
      // Strips hold only the rows that remain; tiles are always whole.
      const int64_t chunkRows = pg_.Tiled() ? ch_ : rows;
      // A chunk whose data ends early keeps the rows it has; the others stay
      // as the decoder left them (white for fax data, as libtiff fills
      // them) or cleared, and the page is delivered as incomplete.
      const bool fax = pg_.Ccitt() && planes_ == 1;
      int64_t got = 0;
      if (planarYcc_) {
        got = PlanarYccChunk(idx, perPlane, x0, y0, cols, rows, chunkRows, planeBuf);
      } else {
        // Subsampled YCbCr chunks are decompressed as rows of blocks.
        const int v = std::max(1, yccV_);
        // Decompress is asked for block rows: 16 rows with yccV_ 2 give 8.
        const int64_t units = (chunkRows + v - 1) / v;
        got = units;
        for (int pl = 0; pl < planes_; ++pl)
          got = std::min(got, Decompress(idx + size_t(pl) * perPlane, cw_, units, planeBuf[size_t(pl)]));
        // Block rows are turned back into pixel rows, capped at the chunk's rows: 7 block rows
        // with v 2 give 14.
        got = std::min(got * v, chunkRows);
        const uint8_t* base = planeBuf[0].data();
        int64_t stride = rowBytes_;
        if (planes_ > 1 && pg_.Bps % 8 != 0) {
          // Samples that are not whole bytes: interleave bit by bit.
          const int b = pg_.Bps;
          // A chunky row holds planes_ samples of b bits per pixel, rounded up to bytes: 3 planes
          // of 4 bits over 5 pixels make 60 bits, or 8 bytes.
          stride = (cw_ * planes_ * b + 7) / 8;
          // assign zeroes the buffer because the loop below only sets bits and never clears them.
          chunky.assign(size_t(stride * std::max<int64_t>(got, 0)), 0);
          for (int64_t y = 0; y < got; ++y)
            for (int pl = 0; pl < planes_; ++pl) {
              const uint8_t* sp = planeBuf[size_t(pl)].data() + y * rowBytes_;
              uint8_t* dp = chunky.data() + y * stride;
              for (int64_t x = 0; x < cw_; ++x) {
                // Sample x of plane pl moves from bit x * b of its plane row to bit (x * planes_ +
                // pl) * b of the chunky row.
                int64_t from = x * b, to = (x * planes_ + pl) * b;
                for (int k = 0; k < b; ++k, ++from, ++to)
                  if ((sp[from >> 3] >> (7 - (from & 7))) & 1) dp[to >> 3] |= uint8_t(0x80 >> (to & 7));
              }
            }
          base = chunky.data();
        } else if (planes_ > 1) {
          // Whole-byte samples are interleaved with memcpy, sampleBytes apiece.
          stride = cw_ * planes_ * sampleBytes;
          chunky.resize(size_t(stride * std::max<int64_t>(got, 0)));
          for (int64_t y = 0; y < got; ++y)
            for (int pl = 0; pl < planes_; ++pl) {
              const uint8_t* sp = planeBuf[size_t(pl)].data() + y * rowBytes_;
              uint8_t* dp = chunky.data() + y * stride + pl * sampleBytes;
              for (int64_t x = 0; x < cw_; ++x)
                std::memcpy(dp + x * planes_ * sampleBytes, sp + x * sampleBytes, size_t(sampleBytes));
            }
          base = chunky.data();
        }
        // Fax chunks convert all their rows even when the decoder gave fewer, so the filled rows
        // still reach the bitmap.
        const int64_t shown = fax ? rows : std::min(got, rows);
        for (int64_t y = 0; y < shown; ++y) {
          // yccLine_ tells ConvertRow which luma row of the block to use, and y / v selects the
          // block row.
          yccLine_ = int(y % v);
          ConvertRow(base + (y / v) * stride, x0, y0 + y, cols);
        }
      }
      delivered_ += std::max<int64_t>(got, 0);
      if (got < rows) {
        const std::string what = std::string(pg_.Tiled() ? "TIFF tile " : "TIFF strip ") + std::to_string(idx) +
                                 " holds " + std::to_string(std::max<int64_t>(got, 0)) + " of its " +
                                 std::to_string(rows) + " rows; the rest is filled";
        // A short chunk is reported as partial when it gave some rows, is fax data, or earlier
        // chunks delivered rows; otherwise the page fails.
        if (got > 0 || fax || delivered_ > 0) pr_.Partial(what);
        else Fail("TIFF strip or tile " + std::to_string(idx) + " is damaged or truncated");
      }
    }
    // Progress is the percentage of chunk rows done.
    pr_.Report(int((r - first + 1) * 100 / std::max<int64_t>(1, last - first)));
    if (pr_.Aborted()) return;
  }
}

// Puts the stream back at its saved position when the scope ends, whichever path returns.
struct PositionRestore {
  TLXStream& s;
  int64_t pos;
  ~PositionRestore() { s.SetPosition(pos); }
};

}  // namespace

void ReadTiffStream(TLXBitmap* bmp, TLXStream& s, int* pageCount, const TLXTiffReadOptions& opt,
                    std::unique_ptr<TLXMask>* alpha, TLXProgressRecord& pr, TIOParams& p) {
  try {
    // Offsets in the file are relative to base: the stream's current position when the options ask
    // for it, otherwise 0.
    const int64_t base = opt.UsePositionAsBase ? s.Position() : 0;
    TLXTiffHeader h;
    // A preset header skips reading one from the stream.
    if (opt.Preset) {
      h = *opt.Preset;
    } else if (!ReadTiffHeader(s, base, h)) {
      uint8_t sig[8] = {};
      s.SetPosition(base);
      // When the header cannot be read, the first 8 bytes choose the message. An II or MM
      // signature with 42 whose first-directory offset lies at or past the end gets a message
      // naming that offset.
      const bool tiff = s.Read(sig, 8) == 8 && ((sig[0] == 'I' && sig[1] == 'I' && sig[3] == 0 && sig[2] == 42) ||
                                                (sig[0] == 'M' && sig[1] == 'M' && sig[2] == 0 && sig[3] == 42));
      // The offset is assembled in the byte order the signature names.
      const uint32_t first = sig[0] == 'I' ? uint32_t(sig[4]) | uint32_t(sig[5]) << 8 | uint32_t(sig[6]) << 16 |
                                                 uint32_t(sig[7]) << 24
                                           : uint32_t(sig[7]) | uint32_t(sig[6]) << 8 | uint32_t(sig[5]) << 16 |
                                                 uint32_t(sig[4]) << 24;
      if (tiff && int64_t(first) >= s.Size() - base)
        pr.Fail("the TIFF file ends before its first directory (at byte " + std::to_string(first) + " of a " +
                std::to_string(s.Size() - base) + "-byte file)");
      else
        pr.Fail("not a TIFF file, or its first directory offset is invalid");
      return;
    }
    TLXIfdReader ifd;
    // LoadChain answers the page count and loads the requested page; a negative index loads page
    // 0, but the page is then refused below.
    const int count = ifd.LoadChain(s, base, h, h.FirstIfd, std::max(0, p.TiffImageIndex));
    if (pageCount) *pageCount = count;
    p.SetImageCount(count);
    if (!ifd.Loaded() || p.TiffImageIndex < 0) {
      pr.Fail("TIFF page " + std::to_string(p.TiffImageIndex) + " does not exist (the file has " +
              std::to_string(count) + ")");
      return;
    }
    if (ifd.DeclaredEntryCount() > uint64_t(ifd.EntryCount())) {
      // The tags past the end are lost: what the page is cannot be known.
      pr.Fail("the TIFF file ends inside the directory of page " + std::to_string(p.TiffImageIndex) + " (" +
              std::to_string(ifd.EntryCount()) + " of its " + std::to_string(ifd.DeclaredEntryCount()) +
              " entries are there)");
      return;
    }
    if (p.TiffSubIndex >= 0 && ifd.Has(lxtagSubIfds)) {
      // A missing SubIFD entry gives 0, and the main page is then read instead.
      const int64_t off = ifd.Integer(lxtagSubIfds, p.TiffSubIndex, 0);
      if (off > 0) {
        TLXIfdReader sub;
        if (!sub.LoadAt(s, base, h, uint64_t(off))) {
          pr.Fail("TIFF sub-image " + std::to_string(p.TiffSubIndex) + " cannot be read");
          return;
        }
        ifd = std::move(sub);
      }
    }
    TiffPage pg;
    std::string why;
    if (!ReadPage(ifd, s, h, opt.IgnoreAlpha, pg, p, why)) {
      pr.Fail(why);
      return;
    }
    // A single-tile read makes the image one tile in size, edge tiles included.
    const bool oneTile = pg.Tiled() && p.TiffGetTile >= 0;
    if (oneTile) {
      const int64_t across = (pg.Width + pg.TileWidth - 1) / std::max<int64_t>(1, pg.TileWidth);
      const int64_t down = (pg.Height + pg.TileLength - 1) / std::max<int64_t>(1, pg.TileLength);
      if (p.TiffGetTile >= across * down) {
        pr.Fail("TIFF tile " + std::to_string(p.TiffGetTile) + " does not exist");
        return;
      }
      p.Width = int32_t(std::min<int64_t>(pg.TileWidth, INT32_MAX));
      p.Height = int32_t(std::min<int64_t>(pg.TileLength, INT32_MAX));
    }
    const int64_t w = oneTile ? pg.TileWidth : pg.Width, hgt = oneTile ? pg.TileLength : pg.Height;
    const TLXPixelFormat fmt = ChooseFormat(pg, p.IsNativePixelFormat);
    // Bits per pixel of the chosen format, used for the size-limit check.
    const int bpp = fmt == lx1g ? 1 : fmt == lx8p || fmt == lx8g ? 8 : fmt == lx16g ? 16 :
                    fmt == lx32f || fmt == lxCMYK ? 32 : fmt == lxRGB48 ? 48 : 24;
    if (!LXImageSizeAllowed(w, hgt, bpp, &why)) {
      pr.Fail(why);
      return;
    }
    // Thumbnail reads refuse pages more than 400 pixels in either direction.
    if (opt.ThumbnailMode && (w > 400 || hgt > 400)) {
      pr.Fail("TIFF page too large for a thumbnail");
      return;
    }
    // Info-only reads stop here, with the parameters filled but no pixels decoded.
    if (opt.InfoOnly || !bmp) return;
    if (opt.ThumbnailMode) bmp->FreeImage();

    if (pg.Compression == 5 && !p.TiffLzwDecoder && !LXGlobalSettings().TiffLzwDecoder) {
      pr.Fail("no TIFF LZW decoder is installed");
      return;
    }
    if (pg.OldJpeg) {
      // Only process values below 2 at 8 bits are decoded.
      if (pg.JpegProc >= 2 || pg.Bps != 8) {
        pr.Fail("TIFF old-style JPEG page of a kind that is not supported (process " + std::to_string(pg.JpegProc) +
                ", " + std::to_string(pg.Bps) + " bits)");
        return;
      }
      // No strips: the datastream at the interchange-format offset is the page.
      if (pg.Offsets.empty() && pg.JifOffset > 0 && pg.JifOffset < s.Size() - base) {
        // The datastream's length is measured from its markers, and the page becomes a single
        // strip of full height.
        s.SetPosition(base + pg.JifOffset);
        pg.Offsets = {pg.JifOffset};
        pg.Counts = {MeasureJpegStream(s)};
        pg.TileWidth = pg.TileLength = -1;
        pg.RowsPerStrip = pg.Height;
      }
    }
    if (pg.Compression == 7 && !(pg.Spp == 1 || pg.Spp == 3 || (pg.Spp == 4 && pg.Photometric == 5))) {
      pr.Fail("TIFF JPEG pages with " + std::to_string(pg.Spp) + " samples per pixel are not supported");
      return;
    }
    if (!(pg.Photometric >= 0 && pg.Photometric <= 6) && pg.Photometric != 8) {
      pr.Fail("TIFF photometric interpretation " + std::to_string(pg.Photometric) + " is not supported");
      return;
    }
    if (pg.Bps < 1 || pg.Bps > 64 || pg.Spp < 1 || pg.Spp > 32) {
      pr.Fail("TIFF sample layout is not supported");
      return;
    }
    // Alpha mask
    std::unique_ptr<TLXMask> mask;
    if (alpha && !opt.IgnoreAlpha) {
      const bool hasExtra = !pg.ExtraSamples.empty();
      const int e0 = hasExtra ? pg.ExtraSamples[0] : -1;
      const int colour = pg.Photometric == 5 ? 4 : (pg.Grey() || pg.Photometric == 3) ? 1 : 3;
      // A first extra sample declared as unspecified data (0) is no alpha,
      // whatever the sample count; associated (1) and unassociated (2) alpha
      // are alpha at every sample width. Without the tag, grey plus one
      // 8-bit sample and RGB plus one sample are read as alpha, as writers
      // that leave the tag out mean them.
      const bool want = hasExtra ? e0 != 0 && pg.Spp > colour
                                 : (pg.Spp == 2 && pg.Bps == 8) || (pg.Spp == 4 && pg.Photometric == 2);
      // The mask starts fully opaque, so rows that are never delivered stay opaque.
      if (want) {
        mask = std::make_unique<TLXMask>(int(w), int(hgt), 8);
        mask->Fill(255);
      }
    }
    if (!bmp->Allocate(int(w), int(hgt), fmt)) {
      pr.Fail("cannot allocate a TIFF image of " + std::to_string(w) + " x " + std::to_string(hgt));
      return;
    }
    // Palette pages get a 256-entry palette, and entries past the colour map stay
    // value-initialised.
    if (fmt == lx8p) {
      std::vector<TRGB>& pal = bmp->Palette();
      pal.assign(256, TRGB{});
      for (size_t i = 0; i < pg.ColorMap.size() && i < 256; ++i) {
        pal[i].r = pg.ColorMap[i].r;
        pal[i].g = pg.ColorMap[i].g;
        pal[i].b = pg.ColorMap[i].b;
      }
      bmp->SetPaletteUsed(int(std::min<size_t>(256, pg.ColorMap.size())));
    }
    TiffDecoder dec(s, base, pg, p, pr, *bmp, mask.get(), oneTile ? p.TiffGetTile : -1);
    dec.Run();

    // The orientation is applied after decoding: to the bitmap, and to the mask through an 8-bit
    // grey copy. The parameters are then set to orientation 1 and the new size.
    if (p.TiffAdjustOrientation && pg.Orientation > 1 && pg.Orientation <= 8) {
      ApplyExifOrientation(*bmp, pg.Orientation);
      if (mask) {
        TLXBitmap mb(mask->Width(), mask->Height(), lx8g);
        for (int y = 0; y < mask->Height(); ++y)
          std::memcpy(mb.Scanline(y), mask->Scanline(y), size_t(mask->Width()));
        ApplyExifOrientation(mb, pg.Orientation);
        auto m2 = std::make_unique<TLXMask>(mb.Width(), mb.Height(), 8);
        for (int y = 0; y < mb.Height(); ++y) std::memcpy(m2->Scanline(y), mb.Scanline(y), size_t(mb.Width()));
        mask = std::move(m2);
      }
      p.SetTiffOrientation(1);
      p.Width = bmp->Width();
      p.Height = bmp->Height();
    }
    // A profile already applied to the pixels is marked as applied; otherwise a valid profile
    // travels with the bitmap.
    if (dec.ProfileApplied())
      p.InputICCProfile().SetApplied(true);
    else if (p.HasInputICCProfile() && p.InputICCProfile().IsValid())
      bmp->InputProfile.Assign(p.InputICCProfile());
    // The mask is handed to the caller only at the end, after any orientation change.
    if (alpha && mask) *alpha = std::move(mask);
  } catch (const std::bad_alloc&) {
    pr.Fail("out of memory while reading a TIFF image");
  } catch (const std::exception& e) {
    pr.Fail(std::string("TIFF read error: ") + e.what());
  }
}

// Counts pages using the stream's current position as base and answers 0 when no header is found
// there; the guard restores the position on every path.
int TiffPageCount(TLXStream& s) {
  PositionRestore g{s, s.Position()};
  TLXTiffHeader h;
  const int64_t base = s.Position();
  if (!ReadTiffHeader(s, base, h)) return 0;
  TLXIfdReader ifd;
  return ifd.LoadChain(s, base, h, h.FirstIfd, 0);
}

}  // namespace lx
