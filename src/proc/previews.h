// The model of the effects preview dialog, without any user interface: the
// page set, the values of every page kept between openings, the operation
// each page applies (to a display-size preview or to the full image), the
// size rule for pages that change the image size, and the dialog's filter
// files. The dialog (dialogs/previews_dialog.h) shows and edits these values;
// tests and scripts can apply a page with the same code the dialog runs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"
#include "core/progress.h"
#include "proc/filters.h"

namespace lx {

class TLXBitmap;
class TLumirexProc;

/// Bits of a page set (TPreviewEffects); bit 0 shows every page.
enum TPreviewEffect : int {
  pgAll, pgContrast, pgHSV, pgHSL, pgRGB, pgUserFilter, pgEqualization, pgBumpMap, pgLens, pgWave, pgMorph,
  pgRotate, pgFFT, pgGamma, pgSharpen, pgResize, pgSoftShadow, pgAutoEnhance, pgCrop, pgColorCurve,
};
/// A set of TPreviewEffect as a 32-bit value (bit n: member n).
using TPreviewEffects = uint32_t;
constexpr TPreviewEffects LXPreviewBit(TPreviewEffect e) { return TPreviewEffects(1) << e; }
/// The two sets the demo opens: its effects and its colour adjustments.
inline constexpr TPreviewEffects kLXDemoEffectPages = 0x000107A0;
inline constexpr TPreviewEffects kLXDemoAdjustPages = 0x000A305E;

/// Page indexes: the order of the pages in the dialog and of the per-page state.
enum TLXPreviewPage : int {
  ppContrast, ppHSL, ppRGB, ppUserFilter, ppHSV, ppEqualization, ppColorCurve, ppBumpMap, ppLens, ppWave, ppMorph,
  ppRotate, ppFFT, ppGamma, ppSharpen, ppResize, ppSoftShadow, ppAutoEnhance, ppCrop,
};
inline constexpr int kLXPreviewPageCount = 19;

/// The caption of a page's tab (English).
const char* LXPreviewPageCaption(int page);
/// The page-set member that shows a page.
TPreviewEffect LXPreviewPageEffect(int page);
/// Whether the page set shows the page.
bool LXPreviewPageShown(TPreviewEffects set, int page);

/// Soft shadow positions.
enum TLXShadowPosition : int { lxspNone = -1, lxspTopLeft, lxspTopRight, lxspBottomLeft, lxspBottomRight, lxspGlow };

/// A control point of a colour curve (0..255 both).
struct TLXCurvePoint {
  int X = 0, Y = 0;
  friend bool operator==(const TLXCurvePoint&, const TLXCurvePoint&) = default;
};
/// The 256-entry table of the natural cubic spline through the points
/// (sorted by X; values truncated and limited to 0..255; flat beyond the
/// first and last point). Fewer than two points give the identity.
void LXCurveTable(const std::vector<TLXCurvePoint>& points, uint8_t table[256]);

/// A rectangle of the spectrum (inclusive corners; -1: none).
struct TLXSpectrumRect {
  int Left = -1, Top = -1, Right = -1, Bottom = -1;
  friend bool operator==(const TLXSpectrumRect&, const TLXSpectrumRect&) = default;
};

/// The values of every page, kept between openings of the dialog (one object
/// per processing component). The defaults are those Reset restores.
struct TIPDialogParams {
  int DialogWidth = -1, DialogHeight = -1;
  // Contrast
  int Contrast = 0, Brightness = 0;
  // HSV, HSL, RGB
  int HsvHue = 0, HsvSaturation = 0, HsvValue = 0;
  int HslHue = 0, HslSaturation = 0, HslLightness = 0;
  int RgbRed = 0, RgbGreen = 0, RgbBlue = 0;
  // User filter
  TFilterMatrix UserFilter = DefaultFilter();
  // Equalization (packed colours red * 65536 + green * 256 + blue)
  uint32_t ThresholdLow = 0x000000, ThresholdHigh = 0xFFFFFF;
  uint32_t EqualizationLow = 0x000000, EqualizationHigh = 0xFFFFFF;
  bool Equalize = false;
  bool HistRed = false, HistGreen = false, HistBlue = false, HistGray = true;
  int HistScale = 0;  ///< 0 linear, 1 linear clipped, 2 logarithmic
  // Bump map (light colour packed as above)
  int BumpLeft = 0, BumpTop = 0, BumpWidth = 150, BumpHeight = 150;
  bool BumpPlaceAtImage = true;
  uint32_t BumpColour = 0xFFFFFF;
  int BumpQuantity = 0;
  // Lens
  int LensLeft = 0, LensTop = 0, LensWidth = 150, LensHeight = 150;
  bool LensPlaceAtImage = true;
  double LensRefraction = 1.7;
  // Wave
  int WaveAmplitude = 10, WaveLength = 10, WavePhase = 0;
  bool WaveReflective = false;
  // Morph filters
  int MorphKind = 0, MorphWindow = 1;
  // Rotate
  double RotateAngle = 0;
  bool FlipHorizontal = false, FlipVertical = false;
  // Gamma
  double Gamma = 1.0;
  bool GammaRed = true, GammaGreen = true, GammaBlue = true;
  // Sharpen
  int SharpenAmount = 1, SharpenWindow = 4;
  // FFT: the selection in the spectrum of side FftSelectionSide (-1: none)
  bool FftGray = true;
  TLXSpectrumRect FftSelection;
  int FftSelectionSide = -1;
  // Resize
  bool ResizeKeepAspect = true;
  int ResizeWidthPercent = 50, ResizeHeightPercent = 50;
  // Soft shadow (colour red in the low byte)
  int ShadowRadius = 3, ShadowOffset = 3;
  int ShadowPosition = lxspNone;
  TColor ShadowColour = 0;
  // Auto-Enhance
  int EnhanceSlope = 20, EnhanceRange = 25, EnhanceQuality = 5;
  double ToneGamma = 0, ToneSaturation = 0;
  // Cropping (margins counted inwards; colour red in the low byte, shared with the rotation background)
  int CropLeft = 0, CropTop = 0, CropRight = 0, CropBottom = 0;
  TColor CropColour = 0;
  // Colour curve: shown channel (0 all, 1 red, 2 green, 3 blue) and the points of each
  int CurveChannel = 0;
  std::array<std::vector<TLXCurvePoint>, 4> CurvePoints = DefaultCurves();

  /// Back to the defaults.
  void Reset() { *this = TIPDialogParams(); }
  /// Copies one page's values from another object.
  void CopyPage(int page, const TIPDialogParams& from);
  static TFilterMatrix DefaultFilter();
  static std::array<std::vector<TLXCurvePoint>, 4> DefaultCurves();
  friend bool operator==(const TIPDialogParams&, const TIPDialogParams&) = default;
};

/// Where and how a page is applied.
struct TLXPreviewContext {
  bool Preview = false;  ///< preview mode (display-size copy) or final mode (the full image)
  /// Preview mode: the preview shows the source rectangle starting at
  /// (OriginX, OriginY) of the full image scaled by Scale; image coordinates
  /// of the bump map and the lens are mapped to it, wave sizes and crop
  /// margins scaled.
  double Scale = 1.0;
  int OriginX = 0, OriginY = 0;
  /// Width and height of the full image (the place-at-the-image rule, Resize percentages).
  int SourceWidth = 0, SourceHeight = 0;
  /// Channel means of the full image (centres of the contrast).
  double MeanRed = 128, MeanGreen = 128, MeanBlue = 128;
  /// Whether the view shows the alpha channel (the soft shadow works only then).
  bool AlphaShown = true;
  /// Antialias of a final rotation (the preview uses 1).
  int RotateAntialias = 2;
  /// Resampling filters of the preview and of the final resize.
  int PreviewFilter = 9, FinalFilter = 9;
  /// Progress and abort (a set abort flag ends the operation early).
  const TLXProgressRecord* Progress = nullptr;
};

/// The effect description of a page with these values (the applied-effects list).
std::string LXPreviewDescription(int page, const TIPDialogParams& p, bool preview);

/// Whether the page's result on an image of width x height is one the size
/// rule can hold (Resize and Cropping; the other pages keep or bound the
/// size). Answers false with the reason otherwise; nothing is allocated.
bool LXPreviewResultAllowed(int page, const TIPDialogParams& p, int width, int height, std::string* why);
/// The size of the Resize page's result for a width x height image.
void LXPreviewResizeTarget(const TIPDialogParams& p, int width, int height, int64_t& newWidth, int64_t& newHeight);

/// Applies the page's operation with the values p to target (lx24RGB).
/// Answers false, with the reason in *why, when the operation refuses (the
/// size rule, a failed allocation, an abort); target may then be partly done
/// only when aborted.
bool LXApplyPreviewPage(TLXBitmap& target, int page, const TIPDialogParams& p, const TLXPreviewContext& ctx,
                        std::string* why = nullptr);

/// The dialog's filter files: the bytes 1, 3, 3 (version, matrix width and
/// height) and the ten little-endian 32-bit integers of the matrix (43
/// bytes). Loading a file with another header or size leaves out unchanged
/// and answers false with the reason; saving goes through a safe file stream.
bool LXLoadPreviewFilter(const std::string& path, TFilterMatrix& out, std::string* why = nullptr);
bool LXSavePreviewFilter(const std::string& path, const TFilterMatrix& m, std::string* why = nullptr);

/// What DoPreviews hands to the dialog and gets back.
struct TLXPreviewsRequest {
  TPreviewEffects Pages = 0;
  bool Resizable = true;
  int Width = -1, Height = -1, Left = -1, Top = -1;
  /// The working copy (lx24RGB); on OK the result.
  TLXBitmap* Image = nullptr;
  TIPDialogParams* Params = nullptr;
  std::vector<std::string>* Strings = nullptr;
  /// Out: the caption of the applied effects (the undo caption), and the
  /// final state of Lock preview and the dialog's size.
  std::string Caption;
  bool LockPreview = false;
  int FinalWidth = -1, FinalHeight = -1;
};

/// The dialog as seen from the core: the widget layer installs it at start-up.
class TLXPreviewsLink {
 public:
  virtual ~TLXPreviewsLink() = default;
  /// Shows the dialog modally for proc; answers true on OK with req.Image
  /// holding the result.
  virtual bool Execute(TLumirexProc& proc, TLXPreviewsRequest& req) = 0;
};
/// Installs the link (nullptr: none; DoPreviews then raises). The caller keeps it alive.
void LXSetPreviewsLink(TLXPreviewsLink* link);
TLXPreviewsLink* LXPreviewsLink();

}  // namespace lx
