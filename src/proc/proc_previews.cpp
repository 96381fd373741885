// DoPreviews of the processing component: the effects preview dialog on a
// copy of the working area, the result written back with undo on OK. The
// dialog itself lives in the widget layer and is reached through the link
// it installs (proc/previews.h).
#include <algorithm>
#include <memory>

#include "core/exception.h"
#include "image/bitmap.h"
#include "proc/lumirex_proc.h"
#include "proc/previews.h"

namespace lx {

TIPDialogParams& TLumirexProc::DialogParams() {
  if (!dialogParams_) dialogParams_ = std::make_shared<TIPDialogParams>();
  return *dialogParams_;
}

bool TLumirexProc::DoPreviews(uint32_t pages, bool resizable, int width, int height, int left, int top) {
  CheckImage({}, true);
  // The result is written back as 24-bit colour: an image in another format
  // that may not be converted is refused before anything is shown or kept.
  if (AttachedBitmap()->PixelFormat() != lx24RGB && !autoConvertFormat_) return false;
  TLXPreviewsLink* link = LXPreviewsLink();
  if (!link) throw ELXException("The preview dialog is not available");
  TLXBitmap& img = *AttachedBitmap();
  if (img.Width() < 2 && img.Height() < 2) return false;
  int x1, y1, x2, y2;
  const TLXMask* mask = nullptr;
  bool limited = false;
  GetWorkingArea(x1, y1, x2, y2, mask, limited);
  if (x2 <= x1 || y2 <= y1) return false;

  // The working copy, made 24-bit colour for the dialog.
  std::unique_ptr<TLXBitmap> copy;
  try {
    copy = std::make_unique<TLXBitmap>(img, TRect{x1, y1, x2 - 1, y2 - 1});
    if (copy->IsEmpty() || !copy->EnsurePixelFormat({lx24RGB}, true))
      throw ELXException("Not enough memory for the preview");
  } catch (const std::bad_alloc&) {
    throw ELXException("Not enough memory for the preview");
  }

  TIPDialogParams& params = DialogParams();
  TLXPreviewsRequest req;
  req.Pages = pages;
  req.Resizable = resizable;
  req.Width = width > 0 ? width : params.DialogWidth;
  req.Height = height > 0 ? height : params.DialogHeight;
  req.Left = left;
  req.Top = top;
  req.Image = copy.get();
  req.Params = &params;
  req.Strings = &DialogStrings();
  req.LockPreview = previewsParams_.Has(prppDefaultLockPreview);
  const bool ok = link->Execute(*this, req);
  if (req.FinalWidth > 0) params.DialogWidth = req.FinalWidth;
  if (req.FinalHeight > 0) params.DialogHeight = req.FinalHeight;
  if (ok) {
    previewsParams_.Bits = uint8_t((previewsParams_.Bits & ~1u) | (req.LockPreview ? 1u : 0u));
    const bool saved = autoUndo_ && SaveUndoCaptioned(req.Caption, lxuImage, 0, false);
    if (!CheckImage({lx24RGB}, true) || AttachedBitmap()->PixelFormat() != lx24RGB) {
      if (saved) DeleteUndo(0);
      DoFinishWork();
      return false;
    }
    if (saved) ClearRedo();
    TLXBitmap& dst = *AttachedBitmap();
    const bool whole = !limited || (mask && mask->IsEmpty()) ||
                       (x1 == 0 && y1 == 0 && x2 >= dst.Width() && y2 >= dst.Height());
    if (whole) {
      dst.Assign(*copy);
      if (dst.IsEmpty()) throw ELXException("Not enough memory for the result (Undo restores the image)");
      if (TLXBitmap* a = dst.AlphaChannelIfPresent()) a->UpdateFull();
    } else {
      LXCopyThroughMask(*copy, dst, x1, y1, mask, copy->HasAlphaChannel());
    }
    Update();
  }
  DoFinishWork();
  return ok;
}

}  // namespace lx
