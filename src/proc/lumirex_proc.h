// TLumirexProc: the component through which an application edits an image.
//
// It works on one container, the working image: the attached view's
// container (borrowed), an outside container attached directly (borrowed),
// a copy of an attached image control's picture, or an empty one of its own.
// It owns the machinery every editing operation shares: the pixel-format
// check, the working area (whole image, the view's selection mask, or the
// direct selection), undo copies before a change, telling the view that the
// image changed, progress and the end of work. The clipboard operations are
// here too; they reach the desktop clipboard through the link the widget
// layer installs (see proc/clipboard_link.h).
//
// Wrapping an operation. An operation is a plain function over (container,
// rectangle, parameters, progress) that knows nothing of views; the
// component method that offers it is a few lines around the frame:
//
//   void TLumirexProc::Negative() {
//     TLXProcWork w;
//     // Undo entry (when AutoUndo), CheckImage with the allowed formats,
//     // the working area; a selection mask gives a temporary copy of its
//     // bounding box as the target.
//     if (!BeginOperation("Negative", {lx24RGB}, /*selectionAware*/ true, w)) return;
//     LXNegative(*w.Target, w.X1, w.Y1, w.X2, w.Y2, w.Progress);  // the plain function
//     EndOperation(w);  // copy back through the mask, Update, DoFinishWork
//   }
//
// An operation that replaces the whole image (flip, rotate, resize) passes
// selectionAware = false and works on w.Target (the working image itself)
// over its whole size. BeginOperation raises "Active layer does not contain
// bitmap" when there is no image and answers false when the format cannot
// be made one of the allowed set; then the operation does nothing.
// The test ProcFrame.WrappedOperation shows a complete example.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/lx_types.h"
#include "core/progress.h"
#include "image/bitmap.h"
#include "image/resample.h"
#include "proc/filters.h"
#include "proc/undo_store.h"

namespace lx {

class TLXViewLink;
class TLXPlatformBitmap;
class TLumirexProc;
class TLXFtImage;
struct TIPDialogParams;

/// The platform image control stand-in: a control that shows a platform
/// bitmap. The widget layer implements it for its picture controls.
class TLXImageControlLink {
 public:
  virtual ~TLXImageControlLink() = default;
  /// The control's picture bitmap (nullptr when it shows none).
  virtual TLXPlatformBitmap* PictureBitmap() = 0;
  /// The picture changed.
  virtual void PictureModified() = 0;
};

/// Options of the effects preview dialog (bit numbers).
enum TPRPreviewsParamsItems : uint8_t {
  prppDefaultLockPreview, prppShowResetButton, prppHardReset, prppResetSelectedTab,
};
/// A set of TPRPreviewsParamsItems.
struct TPRPreviewsParams {
  uint8_t Bits = 0;
  TPRPreviewsParams() = default;
  TPRPreviewsParams(std::initializer_list<TPRPreviewsParamsItems> l) {
    for (auto v : l) Bits |= uint8_t(1u << v);
  }
  bool Has(TPRPreviewsParamsItems v) const { return (Bits >> v) & 1u; }
  friend bool operator==(const TPRPreviewsParams&, const TPRPreviewsParams&) = default;
};

/// The font description the preview dialog uses when PreviewFontEnabled.
struct TLXFontDesc {
  std::string Family;
  int PointSize = 0;  ///< 0: the platform default
  bool Bold = false, Italic = false;
};

/// Working area of an operation (see BeginOperation).
struct TLXProcWork {
  /// The container the operation runs on: the working image, or a temporary
  /// copy of the selection mask's bounding box (then X1, Y1 are 0).
  TLXBitmap* Target = nullptr;
  /// Rectangle of Target to process; X2, Y2 exclusive.
  int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  /// Progress routine for the operation (reaches OnProgress).
  TLXProgressFunc Progress;
  void* Sender = nullptr;
  // Frame state
  std::unique_ptr<TLXBitmap> Temp;
  const TLXMask* Mask = nullptr;
  int MaskX = 0, MaskY = 0;  ///< where Temp lies in the working image
  bool Limited = false;
};

using TLXProcProgressEvent = std::function<void(TLumirexProc* sender, int percent)>;
using TLXProcNotifyEvent = std::function<void(TLumirexProc* sender)>;
using TLXSaveUndoEvent = std::function<void(TLumirexProc* sender, TLXUndoSource source)>;
using TLXOnUndoRedoEvent = std::function<void(TLumirexProc* sender, bool isUndo, TLXUndoSource source,
                                              TLXUndoObject* undoObj, int index, bool& handled)>;
using TLXPreviewEvent = std::function<void(TLumirexProc* sender, void* previewForm)>;

class TLumirexProc {
 public:
  /// hasOwner: the component is placed on a form (AutoUndo then starts true).
  explicit TLumirexProc(bool hasOwner = true);
  /// A component working directly on an outside container (borrowed).
  explicit TLumirexProc(TLXBitmap* container, bool hasOwner = true);
  virtual ~TLumirexProc();
  TLumirexProc(const TLumirexProc&) = delete;
  TLumirexProc& operator=(const TLumirexProc&) = delete;

  // --- Published properties, in their order ---------------------------------------
  TLXViewLink* AttachedLumirex() const { return view_; }
  void SetAttachedLumirex(TLXViewLink* view);
  bool AutoUndo() const { return autoUndo_; }
  void SetAutoUndo(bool v) { autoUndo_ = v; }
  /// The attached view's Background when a view is attached.
  TColor Background() const;
  void SetBackground(TColor c);
  TLXProcProgressEvent OnProgress;
  TPRPreviewsParams PreviewsParams() const { return previewsParams_; }
  void SetPreviewsParams(TPRPreviewsParams p) { previewsParams_ = p; }
  const TLXFontDesc& PreviewFont() const { return previewFont_; }
  void SetPreviewFont(const TLXFontDesc& f) { previewFont_ = f; }
  bool PreviewFontEnabled() const { return previewFontEnabled_; }
  void SetPreviewFontEnabled(bool v) { previewFontEnabled_ = v; }
  TLXImageControlLink* AttachedTImage() const { return control_; }
  void SetAttachedTImage(TLXImageControlLink* control);
  TLXPreviewEvent OnPreview;
  int UndoLimit() const { return undoLimit_; }
  /// Sets the limit (negative counts as 0) and drops the oldest entries beyond it.
  void SetUndoLimit(int n);
  TLXProcNotifyEvent OnFinishWork;
  bool AutoConvertFormat() const { return autoConvertFormat_; }
  void SetAutoConvertFormat(bool v) { autoConvertFormat_ = v; }
  TLXSaveUndoEvent OnSaveUndo;
  std::string LumirexVersion() const;
  void SetLumirexVersion(const std::string&) {}

  /// Called before an entry is restored; setting handled skips the built-in restore.
  TLXOnUndoRedoEvent OnUndoRedo;

  // --- Attachment -------------------------------------------------------------------
  /// The working image (never nullptr).
  TLXBitmap* AttachedBitmap() const { return bitmap_; }
  /// Works directly on an outside container; nullptr with a view or control
  /// attached changes nothing.
  void SetAttachedBitmap(TLXBitmap* bitmap);
  /// The attached view or image control is being destroyed: forget it.
  void Notification(TLXViewLink* removed);
  void Notification(TLXImageControlLink* removed);

  // --- Other state ----------------------------------------------------------------------
  TLXLocation UndoLocation() const { return undoLocation_; }
  void SetUndoLocation(TLXLocation l) { undoLocation_ = l; }
  int UndoTag() const { return undoTag_; }
  void SetUndoTag(int t) { undoTag_ = t; }
  /// Working rectangle when no view is attached (width, height <= 0: none).
  void SetDirectSelection(int left, int top, int width, int height);
  void ClearDirectSelection() { directSel_ = false; }
  bool HasDirectSelection() const { return directSel_; }
  const std::string& FilterDirectory() const { return filterDirectory_; }
  void SetFilterDirectory(const std::string& d) { filterDirectory_ = d; }
  std::vector<std::string>& DialogStrings() { return dialogStrings_; }

  // --- Budgets of the undo copies -------------------------------------------------------
  /// Largest total of undo and redo copies kept in memory, and in temporary
  /// files; -1 takes the global settings' UndoMemoryBudget / UndoDiskBudget.
  /// Beyond a budget the oldest entries are dropped.
  int64_t UndoMemoryBudget() const;
  void SetUndoMemoryBudget(int64_t bytes) { undoMemBudget_ = bytes; }
  int64_t UndoDiskBudget() const;
  void SetUndoDiskBudget(int64_t bytes) { undoDiskBudget_ = bytes; }

  // --- Operation frame --------------------------------------------------------------------
  /// With raise, "Active layer does not contain bitmap" when there is no
  /// image. Copies an attached control's picture into the working image,
  /// then (with AutoConvertFormat) converts the working image to one of the
  /// allowed formats (empty set: all). Answers false when the format is not
  /// allowed and cannot be made so.
  bool CheckImage(TLXPixelFormatSet allowed = {}, bool raise = true);
  /// The working area: the whole image (x2, y2 exclusive) and no mask by
  /// default; the attached view's selection mask and its bounding box; or
  /// the direct selection clipped to the image. limited tells whether a
  /// selection limits the area.
  void GetWorkingArea(int& x1, int& y1, int& x2, int& y2, const TLXMask*& mask, bool& limited);
  /// Tells the view (or control) that the image changed.
  void Update();
  /// OnProgress with 100, then OnFinishWork.
  void DoFinishWork();
  /// Progress through OnProgress.
  void DoProgress(int percent);

  /// Starts an operation: undo entry with caption (when AutoUndo and the
  /// caption is not empty), CheckImage(allowed, raise), the working area and
  /// the target (see TLXProcWork). Answers false when the operation must not run.
  bool BeginOperation(const std::string& caption, TLXPixelFormatSet allowed, bool selectionAware, TLXProcWork& w);
  /// Ends it: copies a temporary back through the mask (alpha too when it is
  /// not full), Update, DoFinishWork.
  void EndOperation(TLXProcWork& w);

  // --- Undo and redo -----------------------------------------------------------------------
  void SaveUndo(TLXUndoSource source = lxuImage) { SaveUndoCaptioned("", source); }
  /// Saves the current state; answers whether an entry was stored.
  bool SaveUndoCaptioned(const std::string& caption, TLXUndoSource source = lxuImage, int index = 0,
                         bool clearRedo = true);
  /// Restores the entry at position (0 = newest); the newer states go to the
  /// redo store. Answers whether something was restored.
  bool Undo(int position = 0, bool remove = true);
  bool Redo(int position = 0, bool remove = true);
  void ClearUndo();
  void ClearRedo();
  int UndoCount() const { return undo_.Count(); }
  int RedoCount() const { return redo_.Count(); }
  bool CanUndo() const { return UndoCount() > 0; }
  bool CanRedo() const { return RedoCount() > 0; }
  /// Entry descriptions by position counted from the newest (0).
  std::string UndoCaptions(int position) const;
  std::string RedoCaptions(int position) const;
  TLXUndoSource UndoSource(int position) const;
  TLXUndoSource RedoSource(int position) const;
  int UndoTags(int position) const;
  int RedoTags(int position) const;
  /// Removes one undo entry.
  void DeleteUndo(int position = 0);
  TLXUndoStore& UndoStore() { return undo_; }
  TLXUndoStore& RedoStore() { return redo_; }

  // --- Filters and effects (proc/effects_proc.cpp) ---------------------------------------
  // Each runs the plain operation of proc/filters.h, morph.h, distort.h,
  // geometry.h or fft.h in the frame: undo entry (when AutoUndo), format
  // check, working area (the filters honour the selection; the geometric
  // operations take the whole image), Update and DoFinishWork. A refused
  // parameter or a failure raises ELXException with the reason and leaves
  // the image and the undo store as they were.
  void ApplyUserFilter(const TFilterMatrix& m);
  void BumpMap(int lightLeft, int lightTop, int lightWidth, int lightHeight, uint32_t lightColour, int quantity);
  void Lens(int centreX, int centreY, int width, int height, double refraction);
  void Wave(int amplitude, int waveLength, int phase, bool reflective);
  void MorphFilter(int kind, int windowSize);
  void Sharpen(double amount, int window);
  /// direction 0 horizontal, 1 vertical.
  void Flip(int direction);
  /// background -1 takes Background; positive angles turn counter-clockwise.
  void Rotate(int antialias, int64_t background, double angle);
  void ResizeImage(int newWidth, int newHeight, bool keepAspect, TResampleFilter filter);
  void SoftShadow(int dx, int dy, int intensity, TColor colour, bool enlarge, double radius);
  /// Inclusive corners, in this order.
  void Crop(int x1, int y1, int y2, int x2);
  /// Margins filled with Background; alpha below 255 creates the alpha channel.
  void ExtendCanvas(int left, int top, int alpha, int bottom, int right);
  /// The spectrum picture of ft (N x N) replaces the image.
  void DrawSpectrum(const TLXFtImage& ft);
  /// The inverse transform of ft replaces the image (source size, lx24RGB, alpha kept).
  void FourierInverse(const TLXFtImage& ft);

  // --- Effects preview dialog (proc/proc_previews.cpp) -------------------------------------
  /// Opens the preview dialog (through the link the widget layer installs,
  /// proc/previews.h) on a copy of the working area with the pages of the
  /// set (TPreviewEffects); on OK the result replaces the area, with an undo
  /// entry captioned with the applied effects when AutoUndo. Answers whether
  /// the user confirmed. Raises "Active layer does not contain bitmap"
  /// without an image, and ELXException when no dialog is installed.
  bool DoPreviews(uint32_t pages = 1, bool resizable = true, int width = -1, int height = -1, int left = -1,
                  int top = -1);
  /// The values of the dialog's pages, kept between openings.
  TIPDialogParams& DialogParams();

  // --- Clipboard (desktop clipboard through the installed link) ---------------------------
  /// Copies the whole image, or the selection of the attached view. Answers
  /// whether something was placed.
  bool CopyToClipboard(bool includeRaw = true);
  /// Copies, then clears the copied area (undo entry first when AutoUndo).
  bool CutToClipboard(bool includeRaw = true);
  /// source 0 automatic, 1 whole image, 2 into the selection, 3 as layers
  /// (no layer system here: answers false). Answers whether something was pasted.
  bool PasteFromClipboard(int source = 0, bool mergeAlpha = true, bool keepAspect = true, bool allowEnlarge = true);
  /// kind 2: a selection is needed; kind 3 with flag false: layer data.
  bool CanPaste(int kind = 0, bool flag = false);

  // --- Paste building blocks (also used by the clipboard, and tests) -----------------------
  /// Replaces the working image with img (undo entry first when AutoUndo).
  void PasteWholeImage(TLXBitmap& img);
  /// Pastes img into the working area's selection with the rules of
  /// PasteFromClipboard source 2. Answers false without a selection or image.
  bool PasteIntoSelection(TLXBitmap& img, bool mergeAlpha, bool keepAspect, bool allowEnlarge);

  // --- Colour adjustments (proc/adjust_proc.cpp) -------------------------------------------
  /// Gamma correction of the working area's channels (bit 0 red, 1 green,
  /// 2 blue); lx24RGB and lxRGB48. Raises ELXException for gamma <= 0.
  void GammaAdjust(int channels, double gamma);
  /// Local automatic enhancement of the working area (lx24RGB).
  void AutoEnhanceLocal(int window, double slope, int radius, double range);
  /// Local tone mapping of the working area (lx24RGB).
  void ToneMap(double saturation, double gamma);

 protected:
  /// The current state as an undo object (empty when it cannot be copied);
  /// a recycled object of the same shape is filled instead of allocating.
  TLXUndoObject SnapshotState(TLXUndoSource source, TLXUndoObject* recycle = nullptr);
  /// Appends to a store honouring UndoLimit and the budgets.
  bool StoreEntry(TLXUndoStore& store, TLXUndoObject obj, const TLXUndoStoreInfo& info);
  /// Drops the oldest entries until bytes more fit the budgets (false when
  /// they cannot); the first dropped memory copy goes to recycle when given.
  bool MakeRoom(int64_t memBytes, int64_t diskBytes, TLXUndoObject* recycle = nullptr);
  bool UndoRedo(bool isUndo, int position, bool remove);
  void Restore(TLXUndoObject& obj, const TLXUndoStoreInfo& info);
  bool HasImage() const;
  /// The view's selection mask, when the view has a non-empty selection.
  const TLXMask* ViewSelection() const;

 private:
  void ObserveView(TLXViewLink* view, int kind);
  void DetachView();
  void NewOwnBitmap();
  void FreeOwnBitmap();
  TLXBitmap* RefreshBitmap();

  TLXBitmap* bitmap_ = nullptr;
  bool ownsBitmap_ = false;
  TLXViewLink* view_ = nullptr;
  int observerHandle_ = -1;
  TLXImageControlLink* control_ = nullptr;
  bool autoUndo_ = true;
  TColor background_ = 0;
  TPRPreviewsParams previewsParams_{prppShowResetButton, prppHardReset};
  TLXFontDesc previewFont_;
  bool previewFontEnabled_ = false;
  int undoLimit_ = 1;
  bool autoConvertFormat_ = true;
  TLXUndoStore undo_, redo_;
  TLXLocation undoLocation_ = lxFile;
  int undoTag_ = 0;
  bool directSel_ = false;
  int dsLeft_ = 0, dsTop_ = 0, dsWidth_ = 0, dsHeight_ = 0;
  std::string filterDirectory_;
  std::vector<std::string> dialogStrings_;
  std::shared_ptr<TIPDialogParams> dialogParams_;
  int64_t undoMemBudget_ = -1, undoDiskBudget_ = -1;
};

/// Copies src onto dst at (dx, dy) through mask (nullptr: every pixel; the
/// sample of dst pixel (x, y) is mask (x - maskX, y - maskY), outside it
/// unselected): a selected sample copies the pixel, a partial sample of an
/// 8-bit mask blends byte-per-channel formats. The formats must match. With
/// copyAlpha, src's alpha goes through the same mask into dst's.
void LXCopyThroughMask(TLXBitmap& src, TLXBitmap& dst, int dx, int dy, const TLXMask* mask, bool copyAlpha,
                       int maskX = 0, int maskY = 0);

}  // namespace lx
