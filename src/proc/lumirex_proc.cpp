// TLumirexProc: attachment, the operation frame, undo and redo.
#include "proc/lumirex_proc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>

#include "core/exception.h"
#include "core/log.h"
#include "core/settings.h"
#include "image/platform_bitmap.h"
#include "io/params.h"
#include "io/view_link.h"

namespace lx {

namespace {

constexpr const char* kNoBitmap = "Active layer does not contain bitmap";

// Counts the pixel rows and, when present, the alpha rows; an empty container counts 0. Example: a
// container with a row length of 300 and 50 rows plus an alpha plane with a row length of 100
// counts 15000 + 5000 = 20000 bytes.
int64_t BytesOf(const TLXBitmap& b) {
  if (b.IsEmpty()) return 0;
  int64_t n = b.RowLen() * b.Height();
  if (const TLXBitmap* a = b.AlphaChannelIfPresent()) n += a->RowLen() * a->Height();
  return n;
}

// A container whose pixels are in memory it owns (not lent, not a file, not computed).
bool PlainMemory(const TLXBitmap& b) {
  // Only such containers may lend or receive rows directly: CopyInPlace, MakeRoom's recycling and
  // the exchange in UndoRedo all test this.
  return !b.IsEmpty() && b.Location() == lxMemory && !b.IsVirtual() && !b.IsExternalStorage();
}

// Copies src into dst when dst already has the same geometry in plain memory:
// no allocation (the rows of an entry the limit drops are used again).
bool CopyInPlace(TLXBitmap& src, TLXBitmap& dst) {
  // Any difference in size, format, row length or storage refuses the copy, and the caller then
  // allocates a fresh one.
  if (!PlainMemory(dst) || dst.Width() != src.Width() || dst.Height() != src.Height() ||
      dst.PixelFormat() != src.PixelFormat() || dst.RowLen() != src.RowLen() || src.IsVirtual())
    return false;
  TLXBitmap* sa = src.AlphaChannelIfPresent();
  TLXBitmap* da = dst.AlphaChannelIfPresent();
  // A source alpha plane needs a destination plane of the same row length and height in plain
  // memory; a destination plane without a source plane is removed further down instead.
  if (sa && !(da && da->RowLen() == sa->RowLen() && da->Height() == sa->Height() && PlainMemory(*da))) return false;
  const size_t n = size_t(src.RowLen());
  // The source's access mode is switched to 1 only while its rows are read and is then put back,
  // so the caller's setting survives.
  const uint8_t mode = src.AccessMode();
  src.SetAccessMode(1);
  for (int y = 0; y < src.Height(); ++y) std::memcpy(dst.Scanline(y), src.Scanline(y), n);
  src.SetAccessMode(mode);
  if (sa) {
    const uint8_t am = sa->AccessMode();
    sa->SetAccessMode(1);
    for (int y = 0; y < sa->Height(); ++y) std::memcpy(da->Scanline(y), sa->Scanline(y), size_t(sa->RowLen()));
    sa->SetAccessMode(am);
    da->SetFull(sa->Full());
  } else if (da) {
    dst.RemoveAlphaChannel(false);
  }
  // The descriptive state is copied after the rows, so the recycled copy carries the same palette,
  // flags, display settings, profile and params as the working image.
  src.CopyPaletteTo(dst);
  dst.SetFull(src.Full());
  dst.SetBilevelMethod(src.BilevelMethod());
  dst.DisplayRangeMin = src.DisplayRangeMin;
  dst.DisplayRangeMax = src.DisplayRangeMax;
  std::copy(src.ChannelOffsets, src.ChannelOffsets + 4, dst.ChannelOffsets);
  dst.DisplayFlag = src.DisplayFlag;
  dst.Contrast = src.Contrast;
  dst.InputProfile.Assign(src.InputProfile);
  if (src.Params() && dst.Params()) dst.Params()->Assign(*src.Params());
  return true;
}

// Exchanges the images of the working container and a saved copy without
// copying pixels; the working container keeps its identity, its change hook
// and its storage rule.
void SwapImages(TLXBitmap& work, TLXBitmap& saved) {
  // The hook and both minimum file sizes are captured first and written back after the moves, so
  // each container keeps its own whatever MoveStorageTo carries.
  auto onChanged = work.OnChanged;
  const int64_t workMin = work.MinFileSize(), savedMin = saved.MinFileSize();
  const double dmin = work.DisplayRangeMin, dmax = work.DisplayRangeMax;
  int32_t offs[4];
  std::copy(work.ChannelOffsets, work.ChannelOffsets + 4, offs);
  const uint8_t flag = work.DisplayFlag;
  const int32_t contrast = work.Contrast;
  // A three-way rotation through tmp: work's storage to tmp, saved's to work, tmp's to saved.
  TLXBitmap tmp;
  work.MoveStorageTo(tmp);
  saved.MoveStorageTo(work);
  tmp.MoveStorageTo(saved);
  work.OnChanged = onChanged;
  saved.OnChanged = nullptr;
  work.SetMinFileSize(workMin);
  saved.SetMinFileSize(savedMin);
  // The display settings travel with the image: work takes saved's, and saved takes the values
  // captured from work before the moves.
  work.DisplayRangeMin = saved.DisplayRangeMin;
  work.DisplayRangeMax = saved.DisplayRangeMax;
  std::copy(saved.ChannelOffsets, saved.ChannelOffsets + 4, work.ChannelOffsets);
  work.DisplayFlag = saved.DisplayFlag;
  work.Contrast = saved.Contrast;
  saved.DisplayRangeMin = dmin;
  saved.DisplayRangeMax = dmax;
  std::copy(offs, offs + 4, saved.ChannelOffsets);
  saved.DisplayFlag = flag;
  saved.Contrast = contrast;
  // Params are exchanged through a temporary only when both containers have them; otherwise each
  // keeps its own.
  if (work.Params() && saved.Params()) {
    TIOParams t;
    t.Assign(*work.Params());
    work.Params()->Assign(*saved.Params());
    saved.Params()->Assign(t);
  }
}

// The configured folder wins, then a non-empty TMPDIR, then /tmp.
std::string TempFolder() {
  const std::string& t = LXGlobalSettings().TempDirectory;
  if (!t.empty()) return t;
  if (const char* e = std::getenv("TMPDIR"); e && *e) return e;
  return "/tmp";
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and attachment

TLumirexProc::TLumirexProc(bool hasOwner) : autoUndo_(hasOwner) { NewOwnBitmap(); }

// The delegated constructor has already made an own container; a null container leaves it in
// place, since SetAttachedBitmap makes a new own one.
TLumirexProc::TLumirexProc(TLXBitmap* container, bool hasOwner) : TLumirexProc(hasOwner) {
  SetAttachedBitmap(container);
}

TLumirexProc::~TLumirexProc() {
  // The observer's callback captures this, so it is unregistered before anything else is torn
  // down.
  DetachView();
  undo_.Clear();
  redo_.Clear();
  FreeOwnBitmap();
}

void TLumirexProc::NewOwnBitmap() {
  // A previous own container is deleted; a borrowed one is only forgotten.
  FreeOwnBitmap();
  bitmap_ = new TLXBitmap();
  ownsBitmap_ = true;
}

void TLumirexProc::FreeOwnBitmap() {
  // Only an owned container is deleted; for a borrowed one the pointer is simply dropped and the
  // owner keeps it.
  if (ownsBitmap_) delete bitmap_;
  bitmap_ = nullptr;
  ownsBitmap_ = false;
}

void TLumirexProc::DetachView() {
  if (view_ && observerHandle_ >= 0) view_->UnregisterObserver(observerHandle_);
  view_ = nullptr;
  observerHandle_ = -1;
}

// Attaching the view already attached does nothing; a null view drops any attachment and returns
// to an own empty container; otherwise the view's current container is borrowed.
void TLumirexProc::SetAttachedLumirex(TLXViewLink* view) {
  if (view && view == view_) return;
  DetachView();
  control_ = nullptr;
  if (!view) {
    NewOwnBitmap();
    return;
  }
  FreeOwnBitmap();
  view_ = view;
  bitmap_ = view->CurrentBitmap();
  // The handle is kept so DetachView can unregister this callback.
  observerHandle_ = view->RegisterObserver([this](TLXViewLink* v, int kind) { ObserveView(v, kind); });
}

// Notices from other views are ignored; a replaced container is borrowed afresh, and a destroyed
// view is forgotten without unregistering.
void TLumirexProc::ObserveView(TLXViewLink* view, int kind) {
  if (view != view_) return;
  if (kind == kLXObserverContainerReplaced) {
    bitmap_ = view_->CurrentBitmap();
  } else if (kind == kLXObserverViewDestroyed) {
    // The view drops its observer entries itself, and its container goes with it.
    view_ = nullptr;
    observerHandle_ = -1;
    bitmap_ = nullptr;
    NewOwnBitmap();
  }
}

// The control's picture is copied into a new own container, not borrowed; Update writes results
// back into the control.
void TLumirexProc::SetAttachedTImage(TLXImageControlLink* control) {
  DetachView();
  control_ = control;
  NewOwnBitmap();
  if (control_) {
    if (TLXPlatformBitmap* pb = control_->PictureBitmap()) bitmap_->AssignTBitmap(*pb);
  }
}

void TLumirexProc::SetAttachedBitmap(TLXBitmap* bitmap) {
  // A null container while a view or control is attached is ignored, so that attachment stays.
  if (!bitmap && (view_ || control_)) return;
  DetachView();
  control_ = nullptr;
  if (!bitmap) {
    NewOwnBitmap();
    return;
  }
  FreeOwnBitmap();
  bitmap_ = bitmap;
  // Borrowed: the caller keeps ownership and must keep it alive while attached.
  ownsBitmap_ = false;
}

// Only the removal of the attached view matters; it falls back to an own empty container.
void TLumirexProc::Notification(TLXViewLink* removed) {
  if (removed && removed == view_) {
    DetachView();
    bitmap_ = nullptr;
    NewOwnBitmap();
  }
}

void TLumirexProc::Notification(TLXImageControlLink* removed) {
  if (removed && removed == control_) control_ = nullptr;
}

// The view may have replaced its container since the last call, so the pointer is refreshed before
// each use.
TLXBitmap* TLumirexProc::RefreshBitmap() {
  if (view_) bitmap_ = view_->CurrentBitmap();
  return bitmap_;
}

TColor TLumirexProc::Background() const { return view_ ? view_->Background() : background_; }

void TLumirexProc::SetBackground(TColor c) {
  background_ = c;
  if (view_) view_->SetBackground(c);
}

void TLumirexProc::SetUndoLimit(int n) {
  // A negative limit counts as 0; index 0 is the oldest entry, so with limit 3 and five entries
  // the two oldest are dropped from each store.
  undoLimit_ = std::max(n, 0);
  while (undo_.Count() > undoLimit_) undo_.Delete(0);
  while (redo_.Count() > undoLimit_) redo_.Delete(0);
}

std::string TLumirexProc::LumirexVersion() const { return LUMIREX_VERSION; }

void TLumirexProc::SetDirectSelection(int left, int top, int width, int height) {
  // The rectangle counts only with a positive width and height, and GetWorkingArea uses it only
  // when no view is attached.
  directSel_ = width > 0 && height > 0;
  dsLeft_ = left;
  dsTop_ = top;
  dsWidth_ = width;
  dsHeight_ = height;
}

int64_t TLumirexProc::UndoMemoryBudget() const {
  // The object's own budget wins when not negative, then the global setting; otherwise a quarter
  // of physical memory capped at 2 GiB, e.g. 16 GiB gives 2 GiB and 4 GiB gives 1 GiB, or 512 MiB
  // when physical memory is unknown.
  int64_t b = undoMemBudget_ >= 0 ? undoMemBudget_ : LXGlobalSettings().UndoMemoryBudget;
  if (b >= 0) return b;
  const int64_t phys = LXPhysicalMemory();
  const int64_t cap = int64_t(2) << 30;
  return phys > 0 ? std::min(phys / 4, cap) : int64_t(512) << 20;
}

int64_t TLumirexProc::UndoDiskBudget() const {
  int64_t b = undoDiskBudget_ >= 0 ? undoDiskBudget_ : LXGlobalSettings().UndoDiskBudget;
  if (b >= 0) return b;
  // Half of what the temporary folder would have free without our copies.
  std::error_code ec;
  const auto sp = std::filesystem::space(TempFolder(), ec);
  // When the folder's space cannot be read the budget is 0, so no copy goes to disk.
  if (ec) return 0;
  const int64_t used = undo_.DiskBytes() + redo_.DiskBytes();
  // Example: 10 GiB available with 2 GiB already in undo files gives (10 + 2) / 2 = 6 GiB.
  return (int64_t(sp.available) + used) / 2;
}

// ---------------------------------------------------------------------------
// Operation frame

bool TLumirexProc::HasImage() const { return bitmap_ && !bitmap_->IsEmpty(); }

bool TLumirexProc::CheckImage(TLXPixelFormatSet allowed, bool raise) {
  RefreshBitmap();
  if (control_ && bitmap_) {
    // An attached control's picture is copied in again, so a change made to the control since is
    // seen.
    if (TLXPlatformBitmap* pb = control_->PictureBitmap()) bitmap_->AssignTBitmap(*pb);
  }
  if (!HasImage()) {
    if (raise) throw ELXException(kNoBitmap);
    return false;
  }
  // An empty set allows every format; otherwise conversion is tried only when automatic conversion
  // is on.
  if (allowed.Empty() || allowed.Has(bitmap_->PixelFormat())) return true;
  if (!autoConvertFormat_) return false;
  try {
    // The conversion's answer alone is not trusted: the resulting format must be in the set, and
    // lack of memory answers false.
    return bitmap_->EnsurePixelFormat(allowed, true) && allowed.Has(bitmap_->PixelFormat());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

const TLXMask* TLumirexProc::ViewSelection() const {
  if (!view_ || !view_->IsImageView()) return nullptr;
  return view_->ActiveSelectionMask();
}

// The rectangle is half-open (x2 and y2 exclusive) and defaults to the whole image; limited tells
// whether a selection applied, even an empty one.
void TLumirexProc::GetWorkingArea(int& x1, int& y1, int& x2, int& y2, const TLXMask*& mask, bool& limited) {
  RefreshBitmap();
  const int w = bitmap_ ? bitmap_->Width() : 0, h = bitmap_ ? bitmap_->Height() : 0;
  x1 = y1 = 0;
  x2 = w;
  y2 = h;
  mask = nullptr;
  limited = false;
  if (view_) {
    if (const TLXMask* m = ViewSelection()) {
      mask = m;
      limited = true;
      if (!m->IsEmpty()) {
        x1 = std::clamp(m->X1(), 0, w);
        y1 = std::clamp(m->Y1(), 0, h);
        // The mask's corners are inclusive, hence the + 1. Example: X1 10, X2 19 on a width of 15
        // gives x1 10 and x2 clamp(20, 10, 15) = 15.
        x2 = std::clamp(m->X2() + 1, x1, w);
        y2 = std::clamp(m->Y2() + 1, y1, h);
      }
    }
  } else if (directSel_) {
    x1 = std::clamp(dsLeft_, 0, w);
    y1 = std::clamp(dsTop_, 0, h);
    // The sum is taken in 64 bits so a large width cannot overflow. Example: left -5, width 20 on
    // a width of 100 gives x1 0 and x2 15.
    x2 = std::clamp(int(std::min<int64_t>(int64_t(dsLeft_) + dsWidth_, w)), x1, w);
    y2 = std::clamp(int(std::min<int64_t>(int64_t(dsTop_) + dsHeight_, h)), y1, h);
    limited = true;
  }
}

void TLumirexProc::Update() {
  if (!bitmap_) return;
  if (control_) {
    // The alpha channel is dropped before writing into the control's picture.
    bitmap_->RemoveAlphaChannel(false);
    if (TLXPlatformBitmap* pb = control_->PictureBitmap()) {
      // The control shows its own bitmap: write the result back into it.
      TLXBitmap back;
      // back wraps the control's picture, so assigning into it writes the result there.
      if (back.EncapsulateTBitmap(pb)) back.Assign(*bitmap_);
    }
  }
  bitmap_->Changed();
  if (view_) {
    view_->Update(kLXUpdateReasonProcessing);
    view_->ImageChange();
  } else if (control_) {
    control_->PictureModified();
  }
}

void TLumirexProc::DoProgress(int percent) {
  if (OnProgress) OnProgress(this, percent);
}

void TLumirexProc::DoFinishWork() {
  DoProgress(100);
  if (OnFinishWork) OnFinishWork(this);
}

bool TLumirexProc::BeginOperation(const std::string& caption, TLXPixelFormatSet allowed, bool selectionAware,
                                  TLXProcWork& w) {
  // The work record is reset first, so a refusal leaves no stale target or temporary behind.
  w = TLXProcWork();
  RefreshBitmap();
  // No image is an error thrown, not a refusal.
  if (!HasImage()) throw ELXException(kNoBitmap);
  // A refused operation leaves the stores as they were: a format that is not
  // allowed and may not be converted is refused before the undo copy, and
  // the redo store is cleared only once the operation runs.
  if (!allowed.Empty() && !allowed.Has(bitmap_->PixelFormat()) && !autoConvertFormat_) return false;
  // Redo is not cleared inside the save, so a refusal below leaves the redo store intact.
  const bool saved = autoUndo_ && SaveUndoCaptioned(caption, lxuImage, 0, false);
  if (!CheckImage(allowed, true)) {
    // Index 0 counts from the newest entry, so this removes the copy just saved.
    if (saved) DeleteUndo(0);
    return false;
  }
  if (saved) redo_.Clear();
  int x1, y1, x2, y2;
  const TLXMask* mask;
  bool limited;
  GetWorkingArea(x1, y1, x2, y2, mask, limited);
  w.Sender = this;
  w.Progress = [this](void*, int percent) { DoProgress(percent); };
  w.Limited = limited;
  w.Target = bitmap_;
  // An operation that ignores selections always works on the whole image.
  if (!selectionAware) {
    w.X2 = bitmap_->Width();
    w.Y2 = bitmap_->Height();
    return true;
  }
  if (mask && !mask->IsEmpty()) {
    // A selection lying wholly outside the image refuses the operation.
    if (x2 <= x1 || y2 <= y1) return false;
    try {
      // The temporary holds the selection's bounding box; TRect takes inclusive corners, hence x2
      // - 1 and y2 - 1.
      w.Temp = std::make_unique<TLXBitmap>(*bitmap_, TRect{x1, y1, x2 - 1, y2 - 1});
    } catch (const std::bad_alloc&) {
      w.Temp.reset();
    }
    if (!w.Temp || w.Temp->IsEmpty()) {
      w.Temp.reset();
      return false;
    }
    // The operation then works on the temporary in its own coordinates, starting at 0, and
    // EndOperation copies it back at (MaskX, MaskY).
    w.Target = w.Temp.get();
    w.Mask = mask;
    w.MaskX = x1;
    w.MaskY = y1;
    w.X2 = w.Temp->Width();
    w.Y2 = w.Temp->Height();
    return true;
  }
  // Without a mask (a direct selection or an empty mask) the operation works on the image itself
  // within the rectangle.
  w.X1 = x1;
  w.Y1 = y1;
  w.X2 = x2;
  w.Y2 = y2;
  return true;
}

// Must follow a BeginOperation that answered true; it merges any temporary, then notifies and
// reports 100 percent.
void TLumirexProc::EndOperation(TLXProcWork& w) {
  if (w.Temp && bitmap_) {
    TLXBitmap& t = *w.Temp;
    // The operation may have changed the temporary's format; it is set back because
    // LXCopyThroughMask copies nothing between different formats.
    if (t.PixelFormat() != bitmap_->PixelFormat()) t.SetPixelFormat(bitmap_->PixelFormat());
    // Alpha is merged only when the operation left the temporary's alpha not full, i.e. some pixel
    // is transparent.
    const bool alpha = t.HasAlphaChannel() && !t.AlphaChannelIfPresent()->Full();
    LXCopyThroughMask(t, *bitmap_, w.MaskX, w.MaskY, w.Mask, alpha);
    if (alpha) bitmap_->AlphaChannel()->SetFull(false);
    w.Temp.reset();
  }
  w.Target = nullptr;
  Update();
  DoFinishWork();
}

void LXCopyThroughMask(TLXBitmap& src, TLXBitmap& dst, int dx, int dy, const TLXMask* mask, bool copyAlpha,
                       int maskX, int maskY) {
  // Places src at (dx, dy) in dst; mask coordinates are relative to (maskX, maskY). Empty images
  // or different formats copy nothing.
  if (src.IsEmpty() || dst.IsEmpty() || src.PixelFormat() != dst.PixelFormat()) return;
  // The loops cover only the overlap. Example: dx -3, a source width of 10 and a destination width
  // of 5 give x from 0 to 5, read from sx 3 to 7.
  const int x0 = std::max(0, dx), y0 = std::max(0, dy);
  const int x1 = std::min<int64_t>(dst.Width(), int64_t(dx) + src.Width());
  const int y1 = std::min<int64_t>(dst.Height(), int64_t(dy) + src.Height());
  if (x0 >= x1 || y0 >= y1) return;
  const TLXPixelFormat f = dst.PixelFormat();
  const int bits = dst.BitCount();
  // Only byte-per-channel formats are blended; any other format takes a pixel whole when the mask
  // is at least 128, else keeps it.
  const bool blendable = f == lx8g || f == lx24RGB || f == lx32RGB || f == lxCMYK;
  const int bpp = bits / 8;
  std::vector<uint8_t> row(size_t(src.RowLen()));
  for (int y = y0; y < y1; ++y) {
    const int sy = y - dy;
    std::copy_n(src.Scanline(sy), row.size(), row.data());
    uint8_t* d = dst.Scanline(y);
    const uint8_t* s = row.data();
    for (int x = x0; x < x1; ++x) {
      const int sx = x - dx;
      int m = 255;
      if (mask) {
        const int mx = x - maskX, my = y - maskY;
        // Points outside the mask count as 0 and are skipped.
        m = (mx >= 0 && my >= 0 && mx < mask->Width() && my < mask->Height()) ? mask->GetPixel(mx, my) : 0;
      }
      if (m == 0) continue;
      // One bit per pixel, most significant bit first; the mask only thresholds at 128. Example: x
      // 10 is bit 0x20 of byte 1.
      if (bits == 1) {
        const bool on = (s[sx >> 3] & (0x80 >> (sx & 7))) != 0;
        if (m < 128) continue;
        if (on) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
        else d[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
      } else if (m == 255 || !blendable) {
        if (m < 128) continue;
        std::copy_n(s + int64_t(sx) * bpp, bpp, d + int64_t(x) * bpp);
      } else {
        for (int c = 0; c < bpp; ++c) {
          uint8_t& o = d[int64_t(x) * bpp + c];
          // Rounded weighted mean. Example: source 200, destination 100, mask 128 gives (25600 +
          // 12700 + 127) / 255 = 150.
          o = uint8_t((s[int64_t(sx) * bpp + c] * m + o * (255 - m) + 127) / 255);
        }
      }
    }
  }
  // A palette destination without a palette takes the source's, so the copied indexes mean
  // something.
  if (dst.PixelFormat() == lx8p && src.PixelFormat() == lx8p && dst.Palette().empty()) src.CopyPaletteTo(dst);
  if (copyAlpha && src.HasAlphaChannel()) {
    TLXBitmap* sa = src.AlphaChannelIfPresent();
    TLXBitmap* da = dst.AlphaChannel();
    // The alpha plane goes through the same mask and offsets; copyAlpha false stops the recursion
    // there.
    if (da && !da->IsEmpty()) LXCopyThroughMask(*sa, *da, dx, dy, mask, false, maskX, maskY);
  }
  dst.SetFull(false);
}

// ---------------------------------------------------------------------------
// Undo and redo

TLXUndoObject TLumirexProc::SnapshotState(TLXUndoSource source, TLXUndoObject* recycle) {
  // Only image sources are copied; any other source, or no image, answers an empty object.
  TLXUndoObject obj;
  if (source != lxuImage || !HasImage()) return obj;
  // A dropped entry of the same shape takes the copy in its own rows, with no allocation.
  if (recycle && recycle->Bitmap && CopyInPlace(*bitmap_, *recycle->Bitmap)) {
    obj.Bitmap = std::move(recycle->Bitmap);
    return obj;
  }
  if (recycle) recycle->Bitmap.reset();  // not of the same shape: free it before allocating
  const int64_t bytes = BytesOf(*bitmap_);
  const int64_t small = LXGlobalSettings().UndoMinFileSize;
  // The preferred place is the undo location; small copies stay in memory
  // (a temporary file each would cost a descriptor for a few bytes).
  bool toDisk = undoLocation_ == lxFile && bytes > small;
  const int64_t memBudget = UndoMemoryBudget(), diskBudget = UndoDiskBudget();
  if (toDisk && bytes > diskBudget) toDisk = false;
  if (!toDisk && bytes > memBudget) {
    if (undoLocation_ == lxFile && bytes <= diskBudget) toDisk = true;
    else {
      LXDebugLog("TLumirexProc: undo copy of " + std::to_string(bytes) + " bytes exceeds the undo budgets");
      return obj;
    }
  }
  try {
    auto copy = std::make_unique<TLXBitmap>();
    // The minimum file size is 0 for a file copy and the largest value for a memory copy, matching
    // the location chosen.
    copy->SetMinFileSize(toDisk ? 0 : std::numeric_limits<int64_t>::max());
    copy->SetLocation(toDisk ? lxFile : lxMemory);
    if (bitmap_->ParamsEnabled()) copy->SetParamsEnabled(true);
    copy->Assign(*bitmap_);
    // An incomplete copy is discarded, and an empty object answers the failure.
    if (copy->Width() != bitmap_->Width() || copy->Height() != bitmap_->Height() || copy->IsEmpty()) return obj;
    obj.Bitmap = std::move(copy);
  } catch (const std::bad_alloc&) {
    obj.Bitmap.reset();
  }
  return obj;
}

// Drops the oldest undo entries, then the oldest redo entries, until both totals plus the
// requested bytes fit their budgets; the first dropped plain-memory image is handed to recycle.
// Answers false when both stores are empty and it still does not fit.
bool TLumirexProc::MakeRoom(int64_t memBytes, int64_t diskBytes, TLXUndoObject* recycle) {
  const int64_t memBudget = UndoMemoryBudget();
  const int64_t diskBudget = UndoDiskBudget();
  auto fits = [&]() {
    return undo_.MemoryBytes() + redo_.MemoryBytes() + memBytes <= memBudget &&
           undo_.DiskBytes() + redo_.DiskBytes() + diskBytes <= diskBudget;
  };
  while (!fits()) {
    TLXUndoStore& store = undo_.Count() > 0 ? undo_ : redo_;
    if (store.Count() == 0) return false;
    TLXUndoObject o = store.Delete(0, false);
    if (recycle && !recycle->Bitmap && o.Bitmap && PlainMemory(*o.Bitmap)) *recycle = std::move(o);
  }
  return true;
}

bool TLumirexProc::StoreEntry(TLXUndoStore& store, TLXUndoObject obj, const TLXUndoStoreInfo& info) {
  if (obj.Empty()) return false;
  while (store.Count() > 0 && store.Count() >= undoLimit_) store.Delete(0);
  store.Append(std::move(obj), info);
  return true;
}

bool TLumirexProc::SaveUndoCaptioned(const std::string& caption, TLXUndoSource source, int index, bool clearRedo) {
  // A limit of 0 disables saving; images smaller than 2 x 2 are not saved either.
  if (undoLimit_ <= 0) return false;
  // Only image copies exist here; the other sources belong to systems this
  // build has not (selection, vector objects, layers).
  if (source != lxuImage) return false;
  if (!CheckImage({}, false)) return false;
  if (bitmap_->Width() < 2 || bitmap_->Height() < 2) return false;
  const int64_t size = BytesOf(*bitmap_);
  const bool toMemory = undoLocation_ != lxFile || size <= LXGlobalSettings().UndoMinFileSize;
  // A copy that cannot fit its budget even with every entry dropped is not
  // made, and nothing is dropped or cleared for it.
  if (size > UndoMemoryBudget() && (toMemory || size > UndoDiskBudget())) return false;
  if (clearRedo) redo_.Clear();
  // Room first, so that the copy does not coexist with the entries it
  // replaces; an entry dropped here lends its memory to the new copy when it
  // has the same shape.
  TLXUndoObject recycle;
  // Same rule as StoreEntry, done before copying so a dropped entry's rows can take the new copy.
  while (undo_.Count() > 0 && undo_.Count() >= undoLimit_) {
    TLXUndoObject o = undo_.Delete(0, false);
    if (!recycle.Bitmap && o.Bitmap && PlainMemory(*o.Bitmap)) recycle = std::move(o);
  }
  const int64_t bytes = BytesOf(*bitmap_);
  const bool small = undoLocation_ != lxFile || bytes <= LXGlobalSettings().UndoMinFileSize;
  // The recycled copy counts against the memory budget as the new one.
  const int64_t reused = recycle.Bitmap ? recycle.MemoryBytes() : 0;
  // When the disk budget cannot be met, room is made in memory instead, where SnapshotState may
  // then place the copy.
  if (!MakeRoom(small ? std::max<int64_t>(0, bytes - reused) : 0, small ? 0 : bytes, &recycle))
    MakeRoom(bytes, 0, &recycle);
  // Memory copies only reuse memory: a copy bound for a file allocates its own.
  TLXUndoObject obj = SnapshotState(source, small ? &recycle : nullptr);
  // A recycled entry the copy did not use is freed here.
  recycle = TLXUndoObject();
  if (obj.Empty()) return false;
  TLXUndoStoreInfo info;
  info.Caption = caption;
  info.Source = source;
  info.Index = index;
  info.Tag = undoTag_;
  StoreEntry(undo_, std::move(obj), info);
  // Trims again, since the copy may have gone to the other place than the one room was made for.
  MakeRoom(0, 0);
  if (OnSaveUndo) OnSaveUndo(this, source);
  return true;
}

bool TLumirexProc::Undo(int position, bool remove) { return UndoRedo(true, position, remove); }
bool TLumirexProc::Redo(int position, bool remove) { return UndoRedo(false, position, remove); }

void TLumirexProc::Restore(TLXUndoObject& obj, const TLXUndoStoreInfo& info) {
  // Only image entries are restored, by assignment into the working container.
  if (info.Source != lxuImage || !obj.Bitmap || !bitmap_) return;
  bitmap_->Assign(*obj.Bitmap);
  Update();
}

// Position counts from the newest entry (0). Example: five entries, position 2 gives target 2; the
// current state goes to the other store with entry 4's description, entry 4's state with entry
// 3's, entry 3's with entry 2's, and entry 2 is restored.
bool TLumirexProc::UndoRedo(bool isUndo, int position, bool remove) {
  if (undoLimit_ <= 0) return false;
  if (!CheckImage({}, false)) return false;
  TLXUndoStore& from = isUndo ? undo_ : redo_;
  TLXUndoStore& to = isUndo ? redo_ : undo_;
  const int n = from.Count();
  if (position < 0 || position >= n) return false;
  const int target = n - 1 - position;
  // The current state goes to the other store under the newest entry's
  // description. When the restored entry is dropped and both images are in
  // plain memory the two are exchanged without copying; otherwise the
  // current state is copied first, and a copy that fails refuses the
  // operation rather than lose that state.
  TLXUndoObject* targetObj = from.Object(target);
  const bool swap = remove && from.Source(target) == lxuImage && targetObj->Bitmap && PlainMemory(*bitmap_) &&
                    PlainMemory(*targetObj->Bitmap);
  TLXUndoObject current;
  if (!swap) {
    // The current state is copied before anything moves, so a failed copy refuses with both stores
    // unchanged.
    current = SnapshotState(from.Source(n - 1));
    if (current.Empty()) return false;
  }
  const int slot = to.Count();
  // In the exchange case an empty object holds the slot until the swapped image is moved in.
  to.Append(std::move(current), from.Info(n - 1));
  // Each newer entry's saved state becomes the "after" state of the entry
  // below it: entry k's description travels with the state of entry k + 1.
  for (int k = n - 2; k >= target; --k) {
    TLXUndoObject moved = from.Delete(k + 1, false);
    to.Append(std::move(moved), from.Info(k));
  }
  const TLXUndoStoreInfo info = from.Info(target);
  bool handled = false;
  // The handler may take over the restore by setting handled.
  if (OnUndoRedo) OnUndoRedo(this, isUndo, info.Source, from.Object(target), info.Index, handled);
  if (!handled && swap) {
    SwapImages(*bitmap_, *from.Object(target)->Bitmap);
    // After the exchange the target entry holds the former working image, which moves into the
    // waiting slot.
    to.Object(slot)->Bitmap = std::move(from.Object(target)->Bitmap);
    Update();
  } else if (!handled) {
    try {
      Restore(*from.Object(target), info);
    } catch (const std::bad_alloc&) {
      LXDebugLog("TLumirexProc: not enough memory to restore an undo entry");
    }
  } else if (swap) {
    // Handled outside: the image stays; keep a copy of it for the other direction.
    TLXUndoObject copy = SnapshotState(info.Source);
    // Without a copy the slot would stay empty, so it is removed.
    if (copy.Empty()) to.Delete(slot);
    else *to.Object(slot) = std::move(copy);
  }
  // Without remove the restored entry stays where it was.
  if (remove) {
    from.Delete(target);
    if (handled && view_) view_->ImageChange();
  }
  while (to.Count() > undoLimit_) to.Delete(0);
  MakeRoom(0, 0);
  return true;
}

void TLumirexProc::ClearUndo() { undo_.Clear(); }
void TLumirexProc::ClearRedo() { redo_.Clear(); }

// The accessors below count p from the newest entry.
std::string TLumirexProc::UndoCaptions(int p) const { return undo_.Caption(undo_.Count() - 1 - p); }
std::string TLumirexProc::RedoCaptions(int p) const { return redo_.Caption(redo_.Count() - 1 - p); }
TLXUndoSource TLumirexProc::UndoSource(int p) const { return undo_.Source(undo_.Count() - 1 - p); }
TLXUndoSource TLumirexProc::RedoSource(int p) const { return redo_.Source(redo_.Count() - 1 - p); }
int TLumirexProc::UndoTags(int p) const { return undo_.Tag(undo_.Count() - 1 - p); }
int TLumirexProc::RedoTags(int p) const { return redo_.Tag(redo_.Count() - 1 - p); }

void TLumirexProc::DeleteUndo(int p) {
  // Negative positions are ignored; 0 removes the newest entry.
  if (p >= 0) undo_.Delete(undo_.Count() - 1 - p);
}

}  // namespace lx
