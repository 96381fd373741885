// The model of the format parameters dialog: the working values a page edits,
// how they are loaded from and written to TIOParams, the colour and
// compression lists, and the preview build (encode, decode or reduce, count
// bytes). No widgets here, so that tests set values and read results
// directly; the preview build runs on a worker thread of the dialog.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/lx_types.h"
#include "core/settings.h"

namespace lx {

class TLXBitmap;
class TIOParams;

/// The dialog's pages, in tab order.
enum TLXIOPage : int { iopJPEG, iopTIFF, iopGIF, iopBMP, iopPCX, iopPNG, iopTGA, iopJ2000, kLXIOPageCount };

/// Tab caption, page-set bit and FileType written on OK of a page.
const char* LXIOPageCaption(TLXIOPage p);
uint16_t LXIOPageBit(TLXIOPage p);
int32_t LXIOPageFileType(TLXIOPage p);
/// The page whose bit is among the dialog pages of a file type; -1 for none.
int LXIOPageOfFileType(int32_t fileType);

/// Every parameter a page edits (the dialog's own copy).
struct TLXIOWorkingValues {
  // JPEG
  int JpegQuality = 80;
  uint8_t JpegColorSpace = 2, JpegDctMethod = 0;
  bool JpegOptimalHuffman = false, JpegProgressive = false;
  int JpegSmoothing = 0;
  // JPEG 2000
  double J2000Rate = 0.07;
  uint8_t J2000ColorSpace = 1;
  // TIFF
  uint8_t TiffCompression = 0, TiffPhotometric = 2;
  int TiffImageIndex = 0, TiffPageNumber = -1, TiffPageCount = -1;
  double TiffXPos = 0, TiffYPos = 0;  ///< inches
  std::string TiffDocumentName, TiffImageDescription, TiffPageName;
  TLXTiffLzwHook TiffLzwDecoder = nullptr, TiffLzwEncoder = nullptr;
  /// Samples and bits of the TIFF and JPEG 2000 pages.
  int SamplesPerPixel = 3, BitsPerSample = 8;
  // GIF
  int GifImageIndex = 0, GifXPos = 0, GifYPos = 0, GifDelayTime = 0, GifBits = 8;
  bool GifTransparent = false, GifInterlaced = false;
  TRGB GifTransparentColor{}, GifBackground{};
  // BMP and PCX: compression and the colours entry
  uint8_t BmpCompression = 0;
  int BmpColors = 3;
  bool PcxCompression = true;
  int PcxColors = 3;
  // PNG
  int PngColors = 2;
  bool PngInterlaced = false;
  TRGB PngBackground{};
  uint8_t PngFilter = 0;
  int PngCompression = 5;
  // TGA
  int TgaColors = 2;
  TRGB TgaKeyColor{};
  bool TgaCompressed = true;
  std::string TgaJobName, TgaDescription;
};

/// Loads the working values from the parameters (values without an entry
/// leave the previous working value, as the lists allow).
void LXLoadWorkingValues(const TIOParams& p, TLXIOWorkingValues& w);
/// OK and Apply: writes the working values of a page and its FileType.
void LXWriteWorkingValues(TLXIOPage page, const TLXIOWorkingValues& w, TIOParams& p);
/// The options the preview's encoder gets for a page.
void LXSetEncoderParams(TLXIOPage page, const TLXIOWorkingValues& w, TIOParams& p);
/// The file type the preview encodes a page as (JPEG 2000: the code stream).
int32_t LXIOPageEncodeType(TLXIOPage page);

// --- Colour lists -----------------------------------------------------------------
/// Entries of the colour lists.
const std::vector<std::string>& LXTiffColorsFull();     ///< "B/W", "16", "256", "65,536", "16M"
const std::vector<std::string>& LXTiffColorsReduced();  ///< "2", "16", "256", "16M"
const std::vector<std::string>& LXBmpColors();          ///< "B/W", "16", "256", "16M", "16M (32bit)"
const std::vector<std::string>& LXPcxColors();          ///< "B/W", "16", "256", "16M"
const std::vector<std::string>& LXPngTgaColors();       ///< "B/W", "256", "16M"
const std::vector<std::string>& LXGifColors();          ///< "B/W", "4" ... "256"
/// Samples and bits of an entry of each list (false for an entry out of range).
bool LXTiffColorsFullBits(int entry, int& samples, int& bits);
bool LXTiffColorsReducedBits(int entry, int& samples, int& bits);
bool LXBmpColorsBits(int entry, int& samples, int& bits);
bool LXPcxColorsBits(int entry, int& samples, int& bits);
bool LXPngTgaColorsBits(int entry, int& samples, int& bits);

// --- TIFF compression list -------------------------------------------------------------
/// Whether the "LZW" entry is offered (the process-wide LZW encoder is installed).
bool LXTiffLzwAvailable();
/// The entries (caption, TiffCompression value) with or without "LZW".
std::vector<std::pair<std::string, int>> LXTiffCompressionEntries(bool lzw);
/// The entry of a value: values without one select "Uncompressed"; without
/// "LZW", 5 selects "Packbits".
int LXTiffCompressionEntry(int value, bool lzw);

/// "30,000 bytes" below 102400 bytes, else "100 KB" (count div 1024), with
/// the given thousands separator.
std::string LXSizeText(int64_t bytes, char thousandsSeparator = ',');

// --- Preview -------------------------------------------------------------------------------
struct TLXIOPreviewResult {
  bool Ok = false;
  /// Why the encode failed (shown in the dialog; the parameters stay as they were).
  std::string Error;
  /// Bytes of the encoded file.
  int64_t EncodedSize = 0;
  /// The image as it will look once written (lx24RGB, lx1g or lx8p).
  std::unique_ptr<TLXBitmap> Image;
  /// The result's colour map (empty for more than 256 colours).
  std::vector<TRGB> ColorMap;
  /// Result minus original, amplified (lx24RGB).
  std::unique_ptr<TLXBitmap> Difference;
  bool Cancelled = false;
};

/// A working copy of the user's image for the previews: lx24RGB (lx1g kept),
/// alpha dropped; the source is not changed. nullptr when memory runs out.
std::unique_ptr<TLXBitmap> LXPreviewSourceCopy(TLXBitmap& src);

/// Builds the preview of a page from base (a preview source copy, read only):
/// encodes with the working values (JPEG and JPEG 2000 into memory and back,
/// the others into a stream that only counts bytes), then reduces the colours
/// as the options allow. params (may be null): the parameters the file will
/// be written with, before the page's options are applied (so the size
/// counted is the size of that file). cancel (may be null) stops the build early; progress
/// (may be empty) gets 0..100.
TLXIOPreviewResult LXBuildIOPreview(const TLXBitmap& base, TLXIOPage page, const TLXIOWorkingValues& w,
                                    int bilevelMode, const TIOParams* params = nullptr,
                                    const std::atomic<bool>* cancel = nullptr,
                                    const std::function<void(int)>& progress = nullptr, bool withDifference = true);

/// The encoded size of base with the working values of a page; -1 on failure
/// (error set) or cancel.
int64_t LXEncodedSize(const TLXBitmap& base, TLXIOPage page, const TLXIOWorkingValues& w, int bilevelMode,
                      const TIOParams* params = nullptr, std::string* error = nullptr,
                      const std::atomic<bool>* cancel = nullptr);

/// Result of a target size search.
struct TLXTargetSizeResult {
  bool Ok = false;
  std::string Error;
  /// JPEG quality (1..100) or JPEG 2000 rate found.
  int Quality = 0;
  double Rate = 0;
  int64_t Size = 0;
  int Encodes = 0;
  /// Size within 5% of the target.
  bool WithinTolerance = false;
};

/// Finds the JPEG quality (or the JPEG 2000 rate) whose encoded size comes
/// closest to targetBytes by bisection over real encodes (at most 8). The
/// answer is the closest size reached; WithinTolerance tells whether it lies
/// within 5% of the target.
TLXTargetSizeResult LXFindTargetSize(const TLXBitmap& base, TLXIOPage page, const TLXIOWorkingValues& w,
                                     int64_t targetBytes, const TIOParams* params = nullptr,
                                     const std::atomic<bool>* cancel = nullptr);

/// |result - original| of every channel times amplify, clamped (lx24RGB).
std::unique_ptr<TLXBitmap> LXDifferenceImage(const TLXBitmap& original, const TLXBitmap& result, int amplify = 8);

}  // namespace lx
