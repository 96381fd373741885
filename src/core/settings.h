// Process-wide settings, created on first use. Each field's default is the
// one the component using it documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lx {

class TLXStream;

/// GIF LZW hooks: decode from the minimum-code-size byte into a width x height
/// index buffer; encode an index buffer (see the GIF codec).
using TLXGifLzwDecodeFunc = void (*)(TLXStream& s, int height, int width, uint8_t* indices, bool interlaced);
using TLXGifLzwEncodeFunc = void (*)(TLXStream& s, int height, int width, int bitsPerPixel, const uint8_t* indices,
                                     bool interlaced);
/// TIFF LZW hooks are opaque to the core; the TIFF codec defines what they point at.
using TLXTiffLzwHook = void*;

/// Metafile record player, installed by the widget layer: draws the WMF or EMF
/// held in data (size bytes) with its frame scaled to the whole width x height
/// raster of premultiplied B, G, R, A pixels (rows of stride bytes, all zero
/// on entry); pixels it leaves at alpha 0 were not drawn. It stops when
/// *abortFlag becomes true, reports progress through progress (may be empty
/// of a routine) and answers false with a one-line reason in *why when the
/// data is malformed, keeping what it drew.
struct TLXProgressRecord;
using TLXMetafilePlayFunc = bool (*)(const uint8_t* data, size_t size, uint8_t* pixels, int width, int height,
                                     int64_t stride, const TLXProgressRecord& progress, std::string* why);

/// Text painter of annotation marks, installed by the widget layer: draws
/// run.Text into the width x height raster of B, G, R pixels (rows of stride
/// bytes) inside the run's box, which may reach past the raster. Answers
/// false when it cannot draw.
struct TLXAnnotTextRun;
using TLXAnnotTextPaintFunc = bool (*)(uint8_t* pixels, int width, int height, int64_t stride,
                                       const TLXAnnotTextRun& run);

/// Colour-row converter kinds.
enum class TLXColorSpace : uint8_t { BGR, RGB, CMYK, CMYKInverted, CIELab, YCbCr, Gray8, RGB48, BGRA, RGBA };
/// Converts count pixels from one colour space to another; profile pointers may be null.
using TLXConvertColorRowFunc = void (*)(const void* src, TLXColorSpace srcSpace, void* dst, TLXColorSpace dstSpace,
                                        int count, const void* srcProfile, const void* dstProfile);

struct TLXLumirexGlobalSettings {
  // Image container
  int GreyWeightRed = 21, GreyWeightGreen = 71, GreyWeightBlue = 8;
  int64_t MinFileSize = -1;  ///< -1: derive from physical memory
  bool AllowSegmented = true;
  bool AllowFileFallback = true;
  std::string TempDirectory;
  bool UseColorManagement = true;
  std::string CMYKProfileFile;  ///< an ICC CMYK profile used by the CMYK rule when set
  // Resolution
  int DefaultDpiX = 300, DefaultDpiY = 300;
  // Resampling (values of TResampleFilter)
  int DefaultResampleFilter = 9;  ///< rfFastLinear (TResampleFilter, image/resample.h)
  int PreviewResampleFilter = 9;  ///< rfFastLinear
  int MaxResampleThreads = 4;
  int64_t ThreadingMinPixels = 65536;
  int ProcessorCoreCount = 0;  ///< 0: ask the system once
  // Quantizer
  int QuantizerMethod = -1;
  int QuantizerQuality = -1;
  // Undo copies of the processing component: copies up to UndoMinFileSize
  // bytes stay in memory whatever the undo location; beyond the budgets
  // (bytes in memory, bytes in temporary files; -1: a quarter of physical
  // memory up to 2 GiB, and half the temporary folder's free space) the
  // oldest entries are dropped.
  int64_t UndoMinFileSize = int64_t(4) << 20;
  int64_t UndoMemoryBudget = -1;
  int64_t UndoDiskBudget = -1;
  // Input/output
  bool DefaultAdjustOrientation = false;
  bool ApplyEmbeddedProfiles = false;
  int AdobeRgbInteropMode = 2;
  int AnnotationTiffTag = 40101;
  /// EXIF maker notes: 0 not read; 1 parsed, dropped when parsing fails; 2
  /// parsed, kept unchanged when parsing fails; 3 parsed, always written unchanged.
  int MakerNoteMode = 1;
  /// Texts of imaging annotations are UTF-8 (else the single-byte Latin-1 set).
  bool AnnotationTextUtf8 = true;
  /// Largest image a reader or an operation may allocate, in pixels (0: no
  /// limit). 256 Mi pixels is 16384 x 16384, about 768 MB at 24 bits.
  int64_t MaxImagePixels = int64_t(256) << 20;
  /// Neither side of a rasterised metafile exceeds this many pixels.
  int64_t MetafileMaxSize = 8000;
  std::string WicExtensions;
  // Downloads
  std::string ProxyAddress;   ///< when set, downloads go through this proxy
  std::string ProxyUserName;  ///< given to the proxy
  std::string ProxyPassword;  ///< given to the proxy; never logged or shown
  int64_t DownloadMaxBytes = int64_t(512) << 20;  ///< larger downloads are refused
  int DownloadTimeoutSeconds = 60;  ///< connect timeout, and the longest stall allowed
  std::string DownloadCAFile;       ///< extra trusted certificates (PEM); empty: the system's
  // Codec hooks, installed at start-up
  TLXGifLzwDecodeFunc GifLzwDecoder = nullptr;
  TLXGifLzwEncodeFunc GifLzwEncoder = nullptr;
  TLXTiffLzwHook TiffLzwDecoder = nullptr;
  TLXTiffLzwHook TiffLzwEncoder = nullptr;
  TLXConvertColorRowFunc ConvertColorRow = nullptr;
  TLXMetafilePlayFunc MetafilePlayer = nullptr;
  TLXAnnotTextPaintFunc AnnotationTextPainter = nullptr;
  // Diagnostics and language
  std::string DebugLogFile;
  int Language = 1;
};

/// The process-wide settings object.
TLXLumirexGlobalSettings& LXGlobalSettings();

/// Grey of a colour by GreyWeights: (wr R + wg G + wb B) div 100. The weights
/// are the caller's: the sum is taken in 64 bits (code that indexes a table
/// by grey checks them first, see core/checked_settings.h).
inline int GreyOf(int r, int g, int b) {
  const TLXLumirexGlobalSettings& s = LXGlobalSettings();
  return int((int64_t(s.GreyWeightRed) * r + int64_t(s.GreyWeightGreen) * g + int64_t(s.GreyWeightBlue) * b) / 100);
}

/// Number of processor cores (ProcessorCoreCount, found once).
int LXProcessorCoreCount();

/// Threads for a pass over the rows of an image of that many pixels: 1 below
/// ThreadingMinPixels, else min(MaxResampleThreads, processor cores).
int LXRowPassThreads(int64_t pixels);

/// Total physical memory in bytes, or 0 when it cannot be found.
int64_t LXPhysicalMemory();

}  // namespace lx
