/*
 * Loads and saves images for one component, either into a container it owns or into one it borrows
 * from a caller or from an attached view link, whose observer callbacks keep the borrowed pointer
 * current. Each general entry point works out a file type, then sends it either to a row of the
 * static codec table or to a registry read or write function. When the container is borrowed and
 * async mode is on, the call is re-run on a detached worker thread. Every codec load or save goes
 * through LoadFrame or SaveFrame, which call BeginJob, then the codec, then EndJob and
 * DoFinishWork, in that order. The outcome of each operation is left in aborting_, partial_ and
 * the lock-guarded lastError_.
 */
#include "io/lumirex_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "codecs/avi/avi_reader.h"
#include "codecs/bmp/bmp_glue.h"
#include "codecs/gif/gif_glue.h"
#include "codecs/ico/ico_glue.h"
#include "codecs/jpeg/jpeg_glue.h"
#include "codecs/jpeg2000/jp2_glue.h"
#include "codecs/metafile/metafile_glue.h"
#include "codecs/pcx/pcx_glue.h"
#include "codecs/png/png_glue.h"
#include "codecs/pxm/pxm_glue.h"
#include "codecs/tga/tga_glue.h"
#include "codecs/tiff/tiff_glue.h"
#include "core/exception.h"
#include "core/limits.h"
#include "core/safe_file.h"
#include "core/settings.h"
#include "core/stream.h"
#include "core/stream_writer.h"
#include "image/bitmap.h"
#include "image/writable_copy.h"
#include "image/resample.h"
#include "image/storage.h"
#include "io/codec_args.h"
#include "io/detect.h"
#include "io/params.h"
#include "io/registry.h"
#include "io/view_link.h"

namespace lx {

namespace {
/// AdjustDPI refuses resolutions further apart than this: no real pixel
/// aspect goes beyond it, and a file's claim of 1 x 54 million dpi must not
/// turn a small picture into a huge one.
constexpr double kMaxDpiAdjustRatio = 64.0;
}  // namespace

// ---------------------------------------------------------------------------
// The dispatch table: one row per file type with a load or save form. A row
// whose codec is not part of this build has no function: its loads and saves
// fail with Aborting (a save creates no file).

struct TLumirexIO::Codec {
  // Key matched by FindCodec; each file type appears in at most one row.
  int32_t FileType;
  // These flags describe the type, not this build: Load or Save may still be null, so HasLoader
  // and HasSaver check the function pointers as well.
  bool CanLoad, CanSave;  ///< the type has a load (save) form at all
  // False for the AVI, WMV and MPEG rows and for the save-only rows, so LoadFormatFromStream
  // refuses those types.
  bool StreamLoad;        ///< loads from streams too (not only from files)
  TLXCodecLoadFunc Load;
  TLXCodecSaveFunc Save;
  // Four characters written by SaveFrame and checked by LoadFrame; only the TIFF, JPEG and PCX
  // rows have one.
  const char* HeaderTag;  ///< stream header tag, or nullptr
};

// Searches a function-local static table, which is built once on first use. Types without a row,
// such as lxfUnknown or lxfRawBitmap, get nullptr.
const TLumirexIO::Codec* TLumirexIO::FindCodec(int32_t fileType) {
  static const Codec kCodecs[] = {
      {lxfTIFF, true, true, true, TiffLoadGlue, TiffSaveGlue, "TIFF"},
      {lxfGIF, true, true, true, GifLoadGlue, GifSaveGlue, nullptr},
      {lxfJPEG, true, true, true, JpegLoadGlue, JpegSaveGlue, "JFIF"},
      {lxfPCX, true, true, true, PcxLoadGlue, PcxSaveGlue, "PCX2"},
      {lxfBMP, true, true, true, BmpLoadGlue, BmpSaveGlue, nullptr},
      {lxfICO, true, true, true, IcoLoadGlue, IcoSaveGlue, nullptr},
      {lxfCUR, true, false, true, CurLoadGlue, nullptr, nullptr},
      {lxfPNG, true, true, true, PngLoadGlue, PngSaveGlue, nullptr},
      {lxfWMF, true, false, true, MetafileLoadGlue, nullptr, nullptr},
      {lxfEMF, true, false, true, MetafileLoadGlue, nullptr, nullptr},
      {lxfTGA, true, true, true, TgaLoadGlue, TgaSaveGlue, nullptr},
      {lxfPXM, true, true, true, PxmLoadGlue, PxmSaveGlue, nullptr},
      {lxfJP2, true, true, true, Jp2LoadGlue, Jp2SaveGlue, nullptr},
      {lxfJ2K, true, true, true, J2kLoadGlue, J2kSaveGlue, nullptr},
      {lxfAVI, true, false, false, nullptr, nullptr, nullptr},
      {lxfWBMP, true, true, true, nullptr, nullptr, nullptr},
      {lxfPS, false, true, false, nullptr, nullptr, nullptr},
      {lxfPDF, false, true, false, nullptr, nullptr, nullptr},
      {lxfDCX, true, true, true, DcxLoadGlue, DcxSaveGlue, nullptr},
      {lxfRAW, true, false, true, nullptr, nullptr, nullptr},
      {lxfWMV, true, false, false, nullptr, nullptr, nullptr},
      {lxfMPEG, true, false, false, nullptr, nullptr, nullptr},
      {lxfPSD, true, true, true, nullptr, nullptr, nullptr},
      {lxfObjects, true, false, true, nullptr, nullptr, nullptr},
      {lxfLayers, true, true, true, nullptr, nullptr, nullptr},
      {lxfLayersAndObjects, true, false, true, nullptr, nullptr, nullptr},
      {lxfDICOM, true, true, true, nullptr, nullptr, nullptr},
      {lxfHDP, true, true, true, nullptr, nullptr, nullptr},
      {lxfSVG, false, true, false, nullptr, nullptr, nullptr},
      {lxfDDS, true, true, true, nullptr, nullptr, nullptr},
      {lxfHEIF, true, false, true, nullptr, nullptr, nullptr},
      {lxfWIC, true, false, true, nullptr, nullptr, nullptr},
  };
  // Returns the first matching row.
  for (const Codec& c : kCodecs)
    if (c.FileType == fileType) return &c;
  return nullptr;
}

// True only when the row exists, claims a load form, has a function, and LXIsCodecStub does not
// flag that function. For example, lxfWBMP claims a load form but has a null Load, so the answer
// is false.
bool TLumirexIO::HasLoader(int32_t fileType) {
  const Codec* c = FindCodec(fileType);
  return c && c->CanLoad && c->Load && !LXIsCodecStub(c->Load);
}

// Same test as HasLoader on the save side; lxfPS passes CanSave but has a null Save, so it answers
// false.
bool TLumirexIO::HasSaver(int32_t fileType) {
  const Codec* c = FindCodec(fileType);
  return c && c->CanSave && c->Save && !LXIsCodecStub(c->Save);
}

// ---------------------------------------------------------------------------
// Construction and attachment

TLumirexIO::TLumirexIO() {
  // The format registry is set up before any entry point can look a type up.
  LXInitRegistry();
  // The parameters get a getter rather than a pointer, so they always see the current bitmap_,
  // which attaching and view events replace.
  params_ = std::make_unique<TIOParams>(std::function<TLXBitmap*()>([this] { return bitmap_; }));
  // A new component starts with an empty container of its own.
  NewOwnBitmap();
}

// Delegates first, so the registry, the parameters and an own container all exist before the
// caller's container replaces it.
TLumirexIO::TLumirexIO(TLXBitmap* container) : TLumirexIO() { SetAttachedBitmap(container); }

// Workers are waited for first, without an abort request, because they still use bitmap_ and
// view_. The view is unregistered next, and the own container is freed last.
TLumirexIO::~TLumirexIO() {
  WaitThreads(false);
  DetachView();
  FreeOwnBitmap();
}

void TLumirexIO::NewOwnBitmap() {
  bitmap_ = new TLXBitmap();
  ownsBitmap_ = true;
}

// Deletes only an owned container; the pointer is cleared either way so a borrowed one is never
// kept.
void TLumirexIO::FreeOwnBitmap() {
  if (ownsBitmap_) delete bitmap_;
  bitmap_ = nullptr;
  ownsBitmap_ = false;
}

// A handle of -1 means no registration exists, so there is nothing to undo.
void TLumirexIO::DetachView() {
  if (view_ && observerHandle_ >= 0) view_->UnregisterObserver(observerHandle_);
  view_ = nullptr;
  observerHandle_ = -1;
}

// A null view leaves the component with a fresh container of its own. A real view lends its
// current container, and the observer keeps bitmap_ in step with it.
void TLumirexIO::SetAttachedLumirex(TLXViewLink* view) {
  DetachView();
  if (!view) {
    FreeOwnBitmap();
    NewOwnBitmap();
    return;
  }
  FreeOwnBitmap();
  view_ = view;
  bitmap_ = view->CurrentBitmap();
  // The lambda captures this; DetachView undoes the registration, or the view drops it itself when
  // it is destroyed.
  observerHandle_ = view->RegisterObserver([this](TLXViewLink* v, int kind) { ObserveView(v, kind); });
}

// Reacts to two kinds of event; any other kind is ignored.
void TLumirexIO::ObserveView(TLXViewLink* view, int kind) {
  // Events from a view that is no longer attached are ignored.
  if (view != view_) return;
  if (kind == kLXObserverContainerReplaced) {
    // The container was swapped, so the pointer is read again.
    bitmap_ = view_->CurrentBitmap();
  } else if (kind == kLXObserverViewDestroyed) {
    // A worker may still fill the view's container: it is stopped and waited
    // for before the view goes on to free it.
    if (!IsWorkerThread()) WaitThreads(true);
    // The view frees its observer entries itself; the container it lent goes
    // with it, so the component falls back to an empty container of its own.
    view_ = nullptr;
    // The handle is cleared without unregistering, since the view removes its own entries.
    observerHandle_ = -1;
    // The lent container is not freed here; it belongs to the view.
    bitmap_ = nullptr;
    NewOwnBitmap();
  }
}

// Handles the removal of the attached view while the view still exists, so unlike ObserveView it
// unregisters through DetachView.
void TLumirexIO::Notification(TLXViewLink* removed) {
  if (removed && removed == view_) {
    // On a worker thread the wait would count the calling worker itself and never end, so it is
    // skipped there.
    if (!IsWorkerThread()) WaitThreads(true);
    DetachView();
    bitmap_ = nullptr;
    NewOwnBitmap();
  }
}

// A null container is ignored while a view is attached, so the view's container stays in use. A
// non-null one detaches any view. A null one without a view leaves bitmap_ null, so Prepare then
// fails.
void TLumirexIO::SetAttachedBitmap(TLXBitmap* bitmap) {
  if (!bitmap && view_) return;
  FreeOwnBitmap();
  if (bitmap) DetachView();
  bitmap_ = bitmap;
  ownsBitmap_ = false;
}

// With a view attached, the view's background wins over the stored one.
TColor TLumirexIO::Background() const { return view_ ? view_->Background() : background_; }

bool TLumirexIO::NativePixelFormat() const { return params_->IsNativePixelFormat; }
void TLumirexIO::SetNativePixelFormat(bool v) { params_->IsNativePixelFormat = v; }

std::string TLumirexIO::LumirexVersion() const { return LUMIREX_VERSION; }

// Stored, and also pushed to the current container when one exists.
void TLumirexIO::SetBilevelMethod(int v) {
  bilevelMethod_ = v;
  if (bitmap_) bitmap_->SetBilevelMethod(v);
}

// ---------------------------------------------------------------------------
// Frame helpers

TLXBitmap& TLumirexIO::EnsureBitmap() {
  // Reads the view's current container again, then throws ELXException when there is none. Prepare
  // below does the same read but returns false instead of throwing.
  if (view_) bitmap_ = view_->CurrentBitmap();
  if (!bitmap_) throw ELXException("Active layer does not contain bitmap");
  return *bitmap_;
}

bool TLumirexIO::Prepare() {
  if (view_) bitmap_ = view_->CurrentBitmap();
  return bitmap_ != nullptr;
}

// True also raises abortRequest_, which the progress callback passes into the running job. False
// clears only the outcome flag.
void TLumirexIO::SetAborting(bool v) {
  aborting_ = v;
  if (v) abortRequest_ = true;
}

// Guarded by the lock because worker threads write the error text.
std::string TLumirexIO::LastError() const {
  std::lock_guard<std::mutex> g(lock_);
  return lastError_;
}

// Wires a codec's progress record to the job. Both live in the caller's frame, and the lambda
// holds job by reference, so the record must not outlive the job.
void TLumirexIO::FillProgress(TLXProgressRecord& pr, TJob& job) {
  // An abort asked for from outside reaches the codec through its own flag,
  // on its own thread, at its next progress report.
  pr.Progress = [this, &job](void* sender, int percent) {
    DoProgress(sender, percent);
    // Checked at every progress report, so an abort reaches a codec only when it reports.
    if (abortRequest_) job.Aborting = true;
  };
  pr.Sender = this;
  // The codec reads and sets the job's abort flag, message and incomplete text through these
  // pointers.
  pr.AbortFlag = &job.Aborting;
  pr.Message = &job.Message;
  pr.Incomplete = &job.Incomplete;
}

// A call from the caller's thread starts with no abort request. On a worker, a request made after
// RunAsync is kept, so the job begins already aborted with the message "aborted".
void TLumirexIO::BeginJob(TJob& job) {
  if (!IsWorkerThread()) abortRequest_ = false;
  job.Aborting = abortRequest_;
  if (job.Aborting) job.Message = "aborted";
  aborting_ = false;
  partial_ = false;
  std::lock_guard<std::mutex> g(lock_);
  lastError_.clear();
}

// Turns the job into the outcome. Aborted means the job message, or the fallback when the message
// is empty. Not aborted but with Incomplete text means partial_. For example, Incomplete "row 12"
// gives partial_ true, lastError_ "incomplete picture: row 12" and aborting_ false, so a load
// still answers true.
void TLumirexIO::EndJob(TJob& job, const char* fallback) {
  aborting_ = job.Aborting;
  partial_ = !job.Aborting && !job.Incomplete.empty();
  std::lock_guard<std::mutex> g(lock_);
  if (job.Aborting) lastError_ = job.Message.empty() ? std::string(fallback) : job.Message;
  else if (partial_) lastError_ = "incomplete picture: " + job.Incomplete;
  else lastError_.clear();
}

void TLumirexIO::ClearOutcome() {
  aborting_ = false;
  partial_ = false;
  std::lock_guard<std::mutex> g(lock_);
  lastError_.clear();
}

// Records a failure that happened outside any job, such as a missing reader.
void TLumirexIO::FailOp(const std::string& why) {
  aborting_ = true;
  partial_ = false;
  std::lock_guard<std::mutex> g(lock_);
  lastError_ = why;
}

// Any resolution below 2 counts as unset: a file that stored 0 or 1 dpi gets the global default
// instead.
void TLumirexIO::DefaultResolution() {
  const TLXLumirexGlobalSettings& s = LXGlobalSettings();
  if (params_->DpiX() < 2) params_->SetDpiX(s.DefaultDpiX);
  if (params_->DpiY() < 2) params_->SetDpiY(s.DefaultDpiY);
}

// Makes pixels square when the horizontal and vertical resolutions differ. Worked example: x=300,
// y=150, Width 200, Height 100. The height is shorter, so it becomes 100/150*300 = 200, giving 200
// x 200 with DpiY set to 300.
void TLumirexIO::AdjustDPI() {
  if (!Prepare()) return;
  TLXBitmap& bmp = *bitmap_;
  const int x = params_->DpiX(), y = params_->DpiY();
  // Nothing happens when the pixels are already square or any resolution or size is unset.
  if (x == y || x < 1 || y < 1 || bmp.Width() < 1 || bmp.Height() < 1 || params_->Width < 1 || params_->Height < 1)
    return;
  // Square pixels from unequal resolutions: the shorter side is scaled. The
  // resolutions come from the file (up to tens of millions of dpi), so the
  // scale is bounded and the new size is checked against the image-size rule
  // before anything changes; a refusal keeps the loaded image as it is.
  const double ratio = double(std::max(x, y)) / double(std::min(x, y));
  // Each refusal becomes the component's failure outcome and leaves the image untouched.
  auto refuse = [&](const std::string& why) {
    FailOp("cannot adjust the resolution " + std::to_string(x) + " x " + std::to_string(y) + " dpi: " + why);
  };
  // Example: 1 x 54000000 dpi gives a ratio far above 64 and is refused; 72 x 144 gives 2 and goes
  // ahead.
  if (ratio > kMaxDpiAdjustRatio) {
    refuse("the resolutions differ more than " + std::to_string(int(kMaxDpiAdjustRatio)) + " times");
    return;
  }
  int64_t w = params_->Width, h = params_->Height;
  // With equal sides the width is the one scaled.
  const bool scaleHeight = h < w;
  if (scaleHeight) h = int64_t(double(h) / y * x);
  else w = int64_t(double(w) / x * y);
  // Truncation can give 0, for example a 1-pixel side scaled down by a half; the image is then
  // left unchanged with no failure recorded.
  if (w < 1 || h < 1) return;
  if (w > INT32_MAX || h > INT32_MAX) {
    refuse("the adjusted size does not fit a side of an image");
    return;
  }
  // Filtered mode always produces 24-bit RGB; the plain stretch keeps the source pixel format.
  const TLXPixelFormat target = filteredAdjustDPI_ ? lx24RGB : bmp.PixelFormat();
  std::string why;
  // The floor of 1 keeps the size rule meaningful when the bit count reads as 0.
  if (!LXImageSizeAllowed(w, h, filteredAdjustDPI_ ? 24 : std::max(1, bmp.BitCount()), &why)) {
    refuse(why);
    return;
  }
  // The result is built apart from bmp, which is replaced only after every step has succeeded.
  TLXBitmap scaled;
  std::unique_ptr<TLXBitmap> alpha;
  try {
    if (!scaled.Allocate(int(w), int(h), target) || scaled.IsEmpty()) {
      refuse("not enough memory");
      return;
    }
    // Any alpha channel is stretched on its own into 8-bit gray and put back after the main image
    // is replaced.
    if (TLXBitmap* a = bmp.AlphaChannelIfPresent()) {
      alpha = std::make_unique<TLXBitmap>();
      if (!alpha->Allocate(int(w), int(h), lx8g) || alpha->IsEmpty()) {
        refuse("not enough memory");
        return;
      }
      _LXBmpStretchEx(a, alpha.get());
    }
    if (filteredAdjustDPI_) {
      // The default quality filter; an unset default means the fast linear one.
      int f = LXGlobalSettings().DefaultResampleFilter;
      // A filter value out of range, or rfNone, falls back to rfFastLinear.
      if (f <= rfNone || f >= kResampleFilterCount) f = rfFastLinear;
      // A non-RGB source is converted to 24-bit first, because the filtered path resamples only
      // from 24-bit RGB.
      if (bmp.PixelFormat() == lx24RGB) {
        _ResampleEx(&bmp, &scaled, TResampleFilter(f));
      } else {
        TLXBitmap rgb;
        if (!bmp.ConvertTo(rgb, lx24RGB)) {
          refuse("not enough memory");
          return;
        }
        _ResampleEx(&rgb, &scaled, TResampleFilter(f));
      }
    } else {
      // The palette is copied before stretching so indexed pixels keep their colours.
      bmp.CopyPaletteTo(scaled);
      _LXBmpStretchEx(&bmp, &scaled);
    }
  } catch (const std::bad_alloc&) {
    refuse("not enough memory");
    return;
  }
  bmp.Assign(scaled);
  if (alpha) bmp.ReplaceAlphaChannel(std::move(alpha));
  // The scaled axis takes the other axis's resolution, so afterwards DpiX equals DpiY.
  if (scaleHeight) {
    params_->SetDpiY(x);
    params_->Height = int(h);
  } else {
    params_->SetDpiX(y);
    params_->Width = int(w);
  }
}

// From a worker, the view is only sent an event to handle on its own thread. On the caller's
// thread it is updated and told of the change directly.
void TLumirexIO::RefreshAfterLoad() {
  if (!view_) return;
  if (IsWorkerThread()) {
    view_->PostEvent(kLXViewEventUpdate, 0);
  } else {
    view_->Update(kLXUpdateReasonLoaded);
    view_->ImageChange();
  }
}

// On a worker with a parented view the percentage is posted as an event. Otherwise the handler
// runs on the calling thread, which may be a worker.
void TLumirexIO::DoProgress(void* sender, int percent) {
  if (!OnProgress) return;
  if (view_ && view_->HasParent() && IsWorkerThread()) {
    view_->PostEvent(kLXViewEventProgress, percent);
    return;
  }
  OnProgress(this, percent);
}

// Always reports 100 percent before the finish event, which is posted or called by the same rule
// as progress.
void TLumirexIO::DoFinishWork() {
  DoProgress(this, 100);
  if (!OnFinishWork) return;
  if (view_ && view_->HasParent() && IsWorkerThread()) {
    view_->PostEvent(kLXViewEventFinishWork, 0);
    return;
  }
  OnFinishWork(this);
}

// ---------------------------------------------------------------------------
// Workers

bool TLumirexIO::IsWorkerThread() const {
  std::lock_guard<std::mutex> g(lock_);
  return std::find(workers_.begin(), workers_.end(), std::this_thread::get_id()) != workers_.end();
}

// The async lambdas re-enter the same entry points on the worker, and a worker waiting for itself
// would never return.
void TLumirexIO::WaitForRunningJob() {
  if (!IsWorkerThread()) WaitThreads(false);
}

// Async only for a borrowed container with async mode on, and never on a worker, so each
// re-entered call runs synchronously.
bool TLumirexIO::ShouldRunAsync() const { return !ownsBitmap_ && asyncMode_ && !IsWorkerThread(); }

void TLumirexIO::RunAsync(std::function<void()> work) {
  // One job at a time per component: the next starts when the last ended.
  // An abort asked for from now on belongs to this job, even before its
  // worker runs.
  WaitThreads(false);
  abortRequest_ = false;
  aborting_ = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Counted before the thread starts, so a WaitThreads right after this call already sees the
    // job.
    ++pendingWorkers_;
    allFinishedSet_ = false;
  }
  // The body takes the job by value, so the detached thread owns the job's captures, such as
  // copied streams or buffers.
  auto body = [this](std::function<void()> job) {
    {
      std::lock_guard<std::mutex> g(lock_);
      // Registration makes re-entered calls on this thread run synchronously and skip waiting.
      workers_.push_back(std::this_thread::get_id());
    }
    // Nothing may leave a detached thread, since an escaping exception ends the process; each kind
    // becomes a failure outcome.
    try {
      job();
    } catch (const std::bad_alloc&) {
      FailOp("out of memory");
    } catch (const std::exception& e) {
      FailOp(e.what());
    } catch (...) {
      FailOp("the operation failed");
    }
    // The job and its captures are destroyed before the worker counts as finished, so a waiter
    // never sees them still alive.
    job = nullptr;
    std::lock_guard<std::mutex> g(lock_);
    workers_.erase(std::find(workers_.begin(), workers_.end(), std::this_thread::get_id()));
    // The last worker to finish sets the event and wakes every waiter.
    if (--pendingWorkers_ == 0) {
      allFinishedSet_ = true;
      allFinished_.notify_all();
    }
  };
  // Thread creation can throw; the count is then undone and waiters woken before the exception is
  // passed on.
  try {
    std::thread(body, std::move(work)).detach();
  } catch (...) {
    std::lock_guard<std::mutex> g(lock_);
    if (--pendingWorkers_ == 0) {
      allFinishedSet_ = true;
      allFinished_.notify_all();
    }
    throw;
  }
}

// Waits until no job is pending, optionally asking for an abort. allFinishedSet_ works as an
// auto-reset event, and the loop checks the count again after each wake.
void TLumirexIO::WaitThreads(bool abort) {
  std::unique_lock<std::mutex> lk(lock_);
  for (;;) {
    // Set on every pass, so a job that starts between wakes still sees the request.
    if (abort) abortRequest_ = true;
    if (pendingWorkers_ == 0) return;
    allFinished_.wait(lk, [this] { return allFinishedSet_; });
    allFinishedSet_ = false;  // auto-reset
  }
}

// ---------------------------------------------------------------------------
// Load and save frames

namespace {

/// The text of a header tag: at most 5 characters up to the first zero byte.
std::string TagText(const uint8_t* b, size_t n) {
  // strnlen stops at a zero byte. For example, "PCX" followed by a zero gives "PCX", and "TIFF"
  // with n=4 gives "TIFF".
  const size_t len = strnlen(reinterpret_cast<const char*>(b), std::min<size_t>(n, 5));
  return std::string(reinterpret_cast<const char*>(b), len);
}

/// A copy of what is left of s, for a worker that must not depend on the
/// caller's stream; s is left at its end.
std::shared_ptr<TLXStream> OwnedCopy(TLXStream& s) {
  // A short or failed read shrinks the copy to what arrived; the copy is rewound to its start.
  const int64_t n = s.Remaining();
  std::vector<uint8_t> data(static_cast<size_t>(n));
  const int64_t got = n > 0 ? s.Read(data.data(), n) : 0;
  data.resize(size_t(std::max<int64_t>(got, 0)));
  auto m = std::make_shared<TLXMemoryStream>();
  if (!data.empty()) m->Write(data.data(), int64_t(data.size()));
  m->SetPosition(0);
  return m;
}

// Built byte by byte, so the host's byte order and the pointer's alignment do not matter.
int32_t LE32At(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

/// Writes the resolution into the first APP13 resolution resource (1005) of
/// the marker list when it has room for it.
void UpdateJpegResolutionResource(TIOParams& p) {
  // Only the first 0xED marker is searched.
  const int i = p.JpegMarkers.IndexOf(0xED);
  if (i < 0) return;
  std::vector<uint8_t> d = p.JpegMarkers.MarkerData(i);
  static const uint8_t kSig[6] = {'8', 'B', 'I', 'M', 0x03, 0xED};
  auto it = std::search(d.begin(), d.end(), kSig, kSig + 6);
  if (it == d.end()) return;
  // A name follows the signature as a length byte plus that many bytes, padded to an even total.
  // Length 0 takes 2 bytes, length 3 takes 4. A 4-byte big-endian size comes next.
  size_t pos = size_t(it - d.begin()) + 6;
  if (pos >= d.size()) return;
  size_t nameTotal = 1 + d[pos];
  if (nameTotal & 1) ++nameTotal;
  pos += nameTotal;
  if (pos + 4 > d.size()) return;
  const uint32_t size = uint32_t(d[pos]) << 24 | uint32_t(d[pos + 1]) << 16 | uint32_t(d[pos + 2]) << 8 | d[pos + 3];
  pos += 4;
  // The resource must hold at least 16 bytes within the data, or the marker is left as it is.
  if (size < 16 || pos + 16 > d.size()) return;
  auto be32 = [&](size_t at, uint32_t v) {
    d[at] = uint8_t(v >> 24); d[at + 1] = uint8_t(v >> 16); d[at + 2] = uint8_t(v >> 8); d[at + 3] = uint8_t(v);
  };
  auto be16 = [&](size_t at, uint16_t v) { d[at] = uint8_t(v >> 8); d[at + 1] = uint8_t(v); };
  // Each resolution is written as a 16.16 fixed-point value (300 becomes 0x012C0000) followed by
  // two 16-bit fields set to 1.
  be32(pos, uint32_t(p.DpiX()) << 16);
  be16(pos + 4, 1);
  be16(pos + 6, 1);
  be32(pos + 8, uint32_t(p.DpiY()) << 16);
  be16(pos + 12, 1);
  be16(pos + 14, 1);
  // The marker is replaced with data of the same length.
  p.JpegMarkers.SetMarker(i, 0xED, d.data(), int64_t(d.size()));
}

}  // namespace

namespace {
/// True when a file-backed container lost rows to a failed read or write.
bool StorageLostRows(TLXBitmap& bmp) { return bmp.Location() == lxFile && bmp.FileBuffer().Failed(); }
}  // namespace

// Runs one codec load into the current container and returns true unless the outcome is a failure.
bool TLumirexIO::LoadFrame(const Codec& c, TLXStream& s, bool fromFile) {
  TJob job;
  BeginJob(job);
  TLXProgressRecord pr;
  FillProgress(pr, job);
  // Without a container nothing is read, and the outcome is the job's state as BeginJob left it.
  if (!Prepare()) {
    EndJob(job, "");
    DoFinishWork();
    return !aborting_;
  }
  TLXBitmap& bmp = *bitmap_;
  // The info and alpha of the previous picture are cleared so nothing of it survives into the new
  // one.
  params_->ResetInfo(0);
  bmp.RemoveAlphaChannel(false);
  try {
    // Stream header: JPEG stream loads always look for one, PCX and TIFF
    // only when StreamHeaders is set. Files never carry it.
    const int64_t start = s.Position();
    int64_t dataSize = -1;
    const bool wantHeader =
        !fromFile && c.HeaderTag && (c.FileType == lxfJPEG || streamHeaders_);
    if (wantHeader) {
      uint8_t h[kLXStreamHeaderSize] = {};
      const int64_t got = s.Read(h, 4);
      const std::string tag = TagText(h, size_t(got));
      if (c.FileType == lxfJPEG) {
        // The JPEG header is optional: without "JFIF" the stream is rewound and read as raw JPEG,
        // with an unknown size of -1.
        if (tag == "JFIF" && s.ReadExact(h + 4, 8)) dataSize = LE32At(h + 8);
        else s.SetPosition(start);
      } else if (c.FileType == lxfPCX) {
        // A PCX tag must start with "PCX". Exactly "PCX" carries no length and runs to the end of
        // the stream.
        if (got < 4 || tag.rfind("PCX", 0) != 0) pr.Fail("no PCX stream header");
        else if (tag != "PCX") {  // "PCX2" with a length; "PCX" alone runs to the end
          if (s.ReadExact(h + 4, 8)) dataSize = LE32At(h + 8);
          else pr.Fail("truncated PCX stream header");
        }
      } else {
        if (tag == "TIFF" && s.ReadExact(h + 4, 8)) dataSize = LE32At(h + 8);
        else pr.Fail("no TIFF stream header");
      }
    }
    // A header failure skips the codec, and the job stays failed.
    if (!job.Aborting) {
      TLXCodecArgs args;
      args.Stream = &s;
      args.Bitmap = &bmp;
      args.Params = params_.get();
      args.Progress = &pr;
      args.FromFile = fromFile;
      args.DataSize = dataSize;
      args.Background = Background();
      // No error of a codec or its library leaves a load: it fails it.
      try {
        if (c.Load) c.Load(args);
        else pr.Fail("no reader for this file type in this build");
      } catch (const std::bad_alloc&) {
        pr.Fail("out of memory");
      } catch (const std::exception& e) {
        pr.Fail(e.what());
      }
      // A codec may report a new background colour, which is applied after it returns.
      if (args.BackgroundChanged) SetBackground(args.NewBackground);
      // Checked after the codec, so rows lost while writing into file-backed storage fail the
      // load.
      if (StorageLostRows(bmp)) pr.Fail("the image's temporary file could not keep every row (disk full?)");
    }
    // With a known size the stream is left just past this image, whatever the codec consumed. For
    // example, start 100 and size 5000 end at 100 + kLXStreamHeaderSize + 5000, so a following
    // image can be read next.
    if (dataSize >= 0) s.SetPosition(start + kLXStreamHeaderSize + dataSize);
  } catch (...) {
    EndJob(job, "read error");
    DoFinishWork();
    throw;
  }
  EndJob(job, "the data is damaged, truncated or of a kind this reader does not support");
  DefaultResolution();
  // AdjustDPI may record a failure of its own, which turns the return value to false.
  if (autoAdjustDPI_) AdjustDPI();
  // The name is cleared here; the file entry points set it afterwards.
  params_->FileName.clear();
  params_->FileType = c.FileType;
  RefreshAfterLoad();
  DoFinishWork();
  return !aborting_;
}

// Encodes the current container into s. For a named file it commits or discards the safe stream,
// then records the outcome.
void TLumirexIO::SaveFrame(const Codec& c, TLXStream& s, bool fromFile, TLXSafeFileStream* file, bool insert) {
  TJob job;
  BeginJob(job);
  TLXProgressRecord pr;
  FillProgress(pr, job);
  if (!Prepare()) {
    pr.Fail("no image to save");
    EndJob(job, "");
    DoFinishWork();
    return;
  }
  // The JPEG marker list gets the current resolution before encoding.
  if (c.FileType == lxfJPEG) UpdateJpegResolutionResource(*params_);
  // Headers go only into plain stream saves, never into files or insertions.
  const bool header = !fromFile && !insert && streamHeaders_ && c.HeaderTag;
  const int64_t start = s.Position();
  TLXStreamWriter w(s, pr);
  // Zeros hold the header's place until the encoded length is known.
  if (header) {
    const uint8_t zeros[kLXStreamHeaderSize] = {};
    w.Bytes(zeros, kLXStreamHeaderSize);
  }
  TLXCodecArgs args;
  args.Stream = &s;
  args.Bitmap = bitmap_;
  args.Params = params_.get();
  args.Progress = &pr;
  args.FromFile = fromFile;
  args.Insert = insert;
  if (file) args.FileName = file->Target();
  args.Background = Background();
  try {
    // Every caller checks HasSaver first, so Save is set here.
    c.Save(args);
  } catch (...) {
    EndJob(job, "write error");
    throw;
  }
  // Back-patch: the tag, a zero, then the data length. Example: start 0 and end 10000 store 10000
  // minus kLXStreamHeaderSize.
  if (header) {
    const int64_t end = s.Position();
    s.SetPosition(start);
    w.Bytes(c.HeaderTag, 4);
    w.I32LE(0);
    w.I32LE(int32_t(end - start - kLXStreamHeaderSize));
    s.SetPosition(end);
  }
  if (StorageLostRows(*bitmap_)) pr.Fail("the image's temporary file could not give back every row");
  // A named file replaces the old one only when the whole encode succeeded.
  if (file) {
    if (!job.Aborting) file->Commit();
    if (file->WriteFailed()) {
      // The disk's reason is the real one: a writer that read back what it
      // wrote (an insertion) would otherwise report what it found instead.
      job.Message.clear();
      pr.Fail("cannot write \"" + file->Target() + "\": " + file->ErrorText());
    } else if (job.Aborting) {
      file->Discard();
    } else if (!file->Committed()) {
      pr.Fail("cannot write \"" + file->Target() + "\"");
    }
    file->Discard();
  }
  EndJob(job, "the image could not be written");
  DoFinishWork();
}

// ---------------------------------------------------------------------------
// Per-format entry points

bool TLumirexIO::LoadFormatFromStream(int32_t fileType, TLXStream& s) {
  // Refuses types without a stream form, clearing the parameters and firing the finish event.
  WaitForRunningJob();
  const Codec* c = FindCodec(fileType);
  if (!c || !c->StreamLoad || !HasLoader(fileType)) {
    FailOp("no reader for this file type in this build");
    params_->ResetInfo(0);
    params_->FileName.clear();
    params_->FileType = 0;
    DoFinishWork();
    return false;
  }
  if (ShouldRunAsync()) {
    // The worker reads a copy, and the caller's stream is left at its end. The answer true means
    // the load has started, not that it succeeded.
    std::shared_ptr<TLXStream> own = OwnedCopy(s);
    RunAsync([this, fileType, own] { LoadFormatFromStream(fileType, *own); });
    return true;
  }
  return LoadFrame(*c, s, false);
}

bool TLumirexIO::LoadFormatFromFile(int32_t fileType, const std::string& fileName) {
  WaitForRunningJob();
  const Codec* c = FindCodec(fileType);
  if (!c || !HasLoader(fileType)) {
    FailOp("no reader for this file type in this build");
    params_->ResetInfo(0);
    params_->FileName.clear();
    params_->FileType = 0;
    DoFinishWork();
    return false;
  }
  if (ShouldRunAsync()) {
    RunAsync([this, fileType, fileName] { LoadFormatFromFile(fileType, fileName); });
    return true;
  }
  // Set in advance so the outcome reads "cannot open" if opening throws; LoadFrame's BeginJob
  // clears it on success.
  FailOp("cannot open " + fileName);
  TLXFileStream f(fileName, TLXFileStream::OpenRead);
  bool ok = false;
  try {
    ok = LoadFrame(*c, f, true);
  } catch (...) {
    // The name is recorded even when the load throws.
    params_->FileName = fileName;
    throw;
  }
  params_->FileName = fileName;
  return ok;
}

void TLumirexIO::SaveFormatToStream(int32_t fileType, TLXStream& s) {
  WaitForRunningJob();
  const Codec* c = FindCodec(fileType);
  if (!c || !HasSaver(fileType)) {
    FailOp("no writer for this file type in this build");
    return;
  }
  // A save into the caller's stream runs on the caller's thread: the stream
  // is only known to live for the duration of this call.
  SaveFrame(*c, s, false);
}

void TLumirexIO::SaveFormatToFile(int32_t fileType, const std::string& fileName) {
  WaitForRunningJob();
  const Codec* c = FindCodec(fileType);
  if (!c || !HasSaver(fileType)) {
    FailOp("no writer for this file type in this build");  // no writer: no file is created and no event fires
    return;
  }
  if (ShouldRunAsync()) {
    RunAsync([this, fileType, fileName] { SaveFormatToFile(fileType, fileName); });
    return;
  }
  // f is passed both as the stream and as the file to commit.
  TLXSafeFileStream f(fileName);
  SaveFrame(*c, f, true, &f);
  params_->FileName = fileName;
  params_->FileType = fileType;
}

void TLumirexIO::InsertToFileTIFF(const std::string& fileName) {
  WaitForRunningJob();
  const Codec* c = FindCodec(lxfTIFF);
  if (!c || !HasSaver(lxfTIFF)) {
    FailOp("no writer for this file type in this build");
    return;
  }
  if (ShouldRunAsync()) {
    RunAsync([this, fileName] { InsertToFileTIFF(fileName); });
    return;
  }
  // The existing file is copied into the safe stream and saved with insert set, so the TIFF writer
  // adds a page. A missing file gives a fresh file with insert false.
  TLXSafeFileStream f(fileName);
  // The page goes into a copy of the file; the copy replaces it on success.
  bool existing = false;
  {
    std::FILE* in = std::fopen(fileName.c_str(), "rb");
    if (in) {
      existing = true;
      std::vector<uint8_t> buf(1 << 16);
      size_t n;
      bool ok = true;
      while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
        if (f.Write(buf.data(), int64_t(n)) != int64_t(n)) ok = false;
      if (std::ferror(in)) ok = false;
      std::fclose(in);
      if (ok) f.SetPosition(0);  // flushes the copy
      // A write failure is reported with the disk's reason before any read failure.
      if (f.WriteFailed()) {
        FailOp("cannot write \"" + fileName + "\": " + f.ErrorText());
        f.Discard();
        return;
      }
      if (!ok) {
        f.Discard();
        FailOp("cannot read \"" + fileName + "\"");
        return;
      }
    }
  }
  SaveFrame(*c, f, true, &f, existing);
  params_->FileName = fileName;
  params_->FileType = lxfTIFF;
}

void TLumirexIO::InsertToStreamTIFF(TLXStream& s) {
  WaitForRunningJob();
  const Codec* c = FindCodec(lxfTIFF);
  if (!c || !HasSaver(lxfTIFF)) {
    FailOp("no writer for this file type in this build");
    return;
  }
  // An insertion into a stream never gets a stream header.
  SaveFrame(*c, s, false, nullptr, true);
}

// ---------------------------------------------------------------------------
// General loads

bool TLumirexIO::LoadFromFile(const std::string& fileName, int32_t fileType) {
  // Selects a loader by URL scheme, by the given or detected type, then by table or registry, and
  // returns true when the load succeeded or started.
  WaitForRunningJob();
  if (view_) bitmap_ = view_->CurrentBitmap();
  if (!bitmap_) return false;
  if (fileName.empty()) {
    FailOp("no file name");
    DoFinishWork();
    return false;
  }
  std::string lower = fileName.substr(0, 8);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("ftp://", 0) == 0)
    return LoadFromURL(fileName);
  if (fileType == lxfUnknown) fileType = FindFileFormat(fileName, lxffDetect);
  if (fileType == lxfUnknown) {
    FailOp("unknown file format");
    DoFinishWork();
    return false;
  }
  // A layer load does not need a container.
  if (fileType != lxfLayers) EnsureBitmap();
  if (fileType == lxfAVI) return LoadAVIFromFile(fileName);
  if (fileType == lxfSVG) {
    // SVG becomes the first of these two registry types that is present. When neither is, it stays
    // lxfSVG, which has no load form in the table, so the registry path handles it.
    if (FindFormatInfo(8214)) fileType = 8214;
    else if (FindFormatInfo(4118)) fileType = 4118;
  }
  TLXFileFormatInfo* e = FindFormatInfo(fileType);
  const Codec* c = FindCodec(fileType);
  // The table is used only when the registry marks the type as internal and the table row can load
  // it.
  if (e && e->InternalFormat && c && c->CanLoad) {
    const bool ok = LoadFormatFromFile(fileType, fileName);
    // For TIFF and GIF the answer comes from the outcome flag rather than the return value.
    return fileType == lxfTIFF || fileType == lxfGIF ? !aborting_ : ok;
  }
  if (e) return RegistryLoadFile(fileType, fileName);
  FailOp("unknown file format");
  DoFinishWork();
  return false;
}

bool TLumirexIO::RegistryLoadFile(int32_t fileType, const std::string& fileName) {
  WaitForRunningJob();
  TLXFileFormatInfo* e = FindFormatInfo(fileType);
  // Marked as failed in advance, so every early return reads as a failure.
  aborting_ = true;
  params_->ResetInfo(0);
  params_->FileName.clear();
  params_->FileType = 0;
  if (!e || !e->ReadFunction) {
    DoFinishWork();
    return false;
  }
  if (ShouldRunAsync()) {
    RunAsync([this, fileType, fileName] { RegistryLoadFile(fileType, fileName); });
    return true;
  }
  TJob job;
  TLXProgressRecord pr;
  FillProgress(pr, job);
  if (!Prepare()) return false;
  TLXFileStream f(fileName, TLXFileStream::OpenRead);
  // The job starts after opening, so a throwing open leaves aborting_ true from above.
  BeginJob(job);
  // The name and type are set before reading and stay set even when the read fails.
  params_->FileName = fileName;
  params_->FileType = e->FileType;
  try {
    e->ReadFunction(f, *bitmap_, *params_, false, pr);
  } catch (const std::bad_alloc&) {
    pr.Fail("out of memory");
  } catch (...) {
    EndJob(job, "read error");
    throw;
  }
  EndJob(job, "the data is damaged, truncated or of a kind this reader does not support");
  if (autoAdjustDPI_) AdjustDPI();
  RefreshAfterLoad();
  DoFinishWork();
  return !aborting_;
}

// Reads a file's contents from a stream: no stream header, never async.
bool TLumirexIO::LoadFromFileStream(TLXStream& file, const std::string& fileName, int32_t fileType) {
  WaitForRunningJob();
  if (view_) bitmap_ = view_->CurrentBitmap();
  if (!bitmap_) return false;
  if (fileType == lxfUnknown) fileType = FindStreamFormat(file);
  const Codec* c = FindCodec(fileType);
  if (!c || !HasLoader(fileType)) {
    FailOp(fileType == lxfUnknown ? "unknown file format" : "no reader for this file type in this build");
    params_->ResetInfo(0);
    params_->FileName.clear();
    params_->FileType = 0;
    DoFinishWork();
    return false;
  }
  const bool ok = LoadFrame(*c, file, true);
  params_->FileName = fileName;
  return ok;
}

void TLumirexIO::SaveToFileStream(TLXStream& file, const std::string& fileName, int32_t fileType) {
  WaitForRunningJob();
  // A type of 0 or below is taken from the file name's extension.
  const int32_t t = fileType > 0 ? fileType : FileTypeFromExtension(fileName, false);
  EnsureBitmap();
  const Codec* c = FindCodec(t);
  if (!c || !HasSaver(t)) {
    FailOp("no writer for this file type in this build");
    return;
  }
  SaveFrame(*c, file, true);
  params_->FileName = fileName;
  params_->FileType = t;
}

bool TLumirexIO::LoadFromFileAuto(const std::string& fileName) {
  return LoadFromFile(fileName, FindFileFormat(fileName, lxffFallback));
}

bool TLumirexIO::LoadFromFileByExtension(const std::string& fileName, bool checkContents) {
  WaitForRunningJob();
  // Marked as failed in advance for the case where no load is tried.
  aborting_ = true;
  const std::string ext = LXExtractFileExt(fileName);
  const int32_t t = ext == ".avi" ? lxfAVI : VideoFileTypeFromExtension(ext);
  bool result = false;
  int32_t d = lxfUnknown;
  if (t != lxfUnknown) result = LoadFromFile(fileName, t);
  // Content detection is tried only when the extension load failed, and it is skipped when it
  // finds the same type again.
  if (!result && checkContents) {
    d = FindFileFormat(fileName, lxffDetect);
    if (d != t) result = LoadFromFile(fileName, d);
  }
  // The finish event fires here only when no LoadFromFile call ran, since each such call fires its
  // own.
  if (t == lxfUnknown && (!checkContents || d == lxfUnknown)) DoFinishWork();
  return result;
}

bool TLumirexIO::LoadFromFileStrict(const std::string& fileName, int32_t fileType) {
  WaitForRunningJob();
  aborting_ = true;
  // An unknown type returns false without a finish event.
  if (fileType == lxfUnknown) return false;
  return LoadFromFile(fileName, fileType);
}

bool TLumirexIO::LoadFromStream(TLXStream& s, int32_t fileType) {
  WaitForRunningJob();
  if (fileType == lxfUnknown) fileType = FindStreamFormat(s);
  if (fileType != lxfLayers) EnsureBitmap();
  TLXFileFormatInfo* e = FindFormatInfo(fileType);
  if (!e) {
    FailOp("unknown file format");
    return false;
  }
  const Codec* c = FindCodec(fileType);
  // Internal formats go to the table path; registry formats are read below.
  if (e->InternalFormat) {
    if (c && c->CanLoad) return LoadFormatFromStream(fileType, s);
    FailOp("no reader for this file type in this build");  // a type this build cannot load is a failed load
    return false;
  }
  if (ShouldRunAsync()) {
    // The worker reads a copy of the rest of the stream, as in LoadFormatFromStream.
    std::shared_ptr<TLXStream> own = OwnedCopy(s);
    RunAsync([this, fileType, own] { LoadFromStream(*own, fileType); });
    return true;
  }
  params_->ResetInfo(0);
  params_->FileName.clear();
  params_->FileType = 0;
  if (!e->ReadFunction) {
    FailOp("no reader for this file type in this build");
    DoFinishWork();
    return false;
  }
  TJob job;
  BeginJob(job);
  TLXProgressRecord pr;
  FillProgress(pr, job);
  if (!Prepare()) {
    EndJob(job, "");
    DoFinishWork();
    return false;
  }
  params_->FileType = e->FileType;
  try {
    e->ReadFunction(s, *bitmap_, *params_, false, pr);
  } catch (const std::bad_alloc&) {
    pr.Fail("out of memory");
  } catch (...) {
    EndJob(job, "read error");
    throw;
  }
  EndJob(job, "the data is damaged, truncated or of a kind this reader does not support");
  if (autoAdjustDPI_) AdjustDPI();
  RefreshAfterLoad();
  DoFinishWork();
  return !aborting_;
}

void TLumirexIO::LoadFromBuffer(const void* buffer, int64_t length, int32_t fileType) {
  WaitForRunningJob();
  if (!buffer || length <= 0) {
    FailOp("no data");
    return;
  }
  // A re-entered call on the worker runs synchronously on its own copy.
  if (ShouldRunAsync()) {
    // The worker owns a copy: the caller's block may go when this returns.
    auto own = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(buffer),
                                                      static_cast<const uint8_t*>(buffer) + length);
    RunAsync([this, own, fileType] { LoadFromBuffer(own->data(), int64_t(own->size()), fileType); });
    return;
  }
  TLXMemoryStream ms(buffer, length);
  // The result is not returned; callers read it from the outcome flag and LastError.
  LoadFromStream(ms, fileType);
}

// ---------------------------------------------------------------------------
// General saves

void TLumirexIO::SaveToFile(const std::string& fileName, int32_t fileType) {
  WaitForRunningJob();
  // An empty name does nothing and records no outcome.
  if (fileName.empty()) return;
  const int32_t t = fileType > 0 ? fileType : FileTypeFromExtension(fileName, false);
  // PDF, layer and SVG saves do not require a container.
  if (t != lxfPDF && t != lxfLayers && t != lxfSVG) EnsureBitmap();
  const Codec* c = FindCodec(t);
  if (c && c->CanSave) {
    SaveFormatToFile(t, fileName);
    return;
  }
  // A negative type finds the writer by extension; otherwise the given type is looked up.
  TLXFileFormatInfo* e =
      fileType < 0 ? FindFormatInfoByExtension(LXExtractFileExt(fileName)) : FindFormatInfo(fileType);
  if (!e || !e->WriteFunction) {
    FailOp("no writer for this file type in this build");
    return;
  }
  if (ShouldRunAsync()) {
    RunAsync([this, fileName, fileType] { SaveToFile(fileName, fileType); });
    return;
  }
  // Marked as failed in advance, so returning without a job reads as a failure.
  aborting_ = true;
  TJob job;
  TLXProgressRecord pr;
  FillProgress(pr, job);
  if (!Prepare()) {
    DoFinishWork();
    return;
  }
  // A registered writer takes 24-bit or bilevel images: it gets a copy, the
  // caller's image keeps its format.
  std::unique_ptr<TLXBitmap> copy;
  // Returns either the original image or the converted copy held in copy; null means the
  // conversion failed.
  TLXBitmap* work = LXWritable24Or1(*bitmap_, copy);
  if (!work) {
    FailOp("not enough memory to convert the image for saving");
    DoFinishWork();
    return;
  }
  TLXSafeFileStream f(fileName);
  BeginJob(job);
  params_->FileName = fileName;
  params_->FileType = e->FileType;
  e->WriteFunction(f, *work, *params_, pr);
  // The same commit rules as in SaveFrame.
  if (!job.Aborting) f.Commit();
  if (f.WriteFailed()) {
    job.Message.clear();
    pr.Fail("cannot write \"" + fileName + "\": " + f.ErrorText());
  } else if (!job.Aborting && !f.Committed()) {
    pr.Fail("cannot write \"" + fileName + "\"");
  }
  f.Discard();
  EndJob(job, "the image could not be written");
  params_->FileName = fileName;
  params_->FileType = e->FileType;
  DoFinishWork();
}

void TLumirexIO::SaveToStream(TLXStream& s, int32_t fileType) {
  WaitForRunningJob();
  // An unknown type falls back to the last type used, then to JPEG.
  if (fileType == lxfUnknown) fileType = params_->FileType != lxfUnknown ? params_->FileType : lxfJPEG;
  if (fileType != lxfPDF && fileType != lxfLayers && fileType != lxfSVG) EnsureBitmap();
  const Codec* c = FindCodec(fileType);
  if (c && c->CanSave) {
    SaveFormatToStream(fileType, s);
    return;
  }
  TLXFileFormatInfo* e = FindFormatInfo(fileType);
  if (!e || !e->WriteFunction) {
    FailOp("no writer for this file type in this build");
    return;
  }
  TJob job;
  BeginJob(job);
  TLXProgressRecord pr;
  FillProgress(pr, job);
  if (!Prepare()) {
    EndJob(job, "");
    DoFinishWork();
    return;
  }
  std::unique_ptr<TLXBitmap> copy;
  TLXBitmap* work = LXWritable24Or1(*bitmap_, copy);
  if (!work) {
    pr.Fail("not enough memory to convert the image for saving");
    EndJob(job, "");
    DoFinishWork();
    return;
  }
  params_->FileType = e->FileType;
  // A registry writer into a stream has nothing to commit.
  e->WriteFunction(s, *work, *params_, pr);
  EndJob(job, "the image could not be written");
  DoFinishWork();
}

// ---------------------------------------------------------------------------
// Parameters-only reads

bool TLumirexIO::ParamsRead(TLXStream* stream, const std::string& fileName, int32_t fileType) {
  WaitForRunningJob();
  if (fileType == lxfUnknown)
    fileType = stream ? FindStreamFormat(*stream) : FindFileFormat(fileName, lxffFallback);
  if (fileType == lxfUnknown) {
    params_->FileType = 0;
    DoFinishWork();
    return false;
  }
  // AVI parameters from a file take their own path.
  if (fileType == lxfAVI && !stream) return ParamsFromAVI(fileName);
  params_->FileType = fileType;
  params_->ResetInfo(0);
  bool ok = false;
  TJob job;
  BeginJob(job);
  try {
    // Reports nothing and aborts through the job's flag.
    TLXProgressRecord pr = TLXProgressRecord::Silent(job.Aborting);
    pr.Message = &job.Message;
    std::unique_ptr<TLXFileStream> file;
    if (!stream) {
      // A failed open throws out of the constructor with the job already failed. For example, a
      // missing file leaves "cannot open " plus the name as the error.
      job.Aborting = true;
      job.Message = "cannot open " + fileName;
      file = std::make_unique<TLXFileStream>(fileName, TLXFileStream::OpenRead);
      stream = file.get();
      job.Message.clear();
    }
    // The open succeeded, so the failure set in advance is cleared.
    job.Aborting = false;
    // The codecs read parameters without touching pixels; they still get a
    // container to hand sizes to when the component has none.
    TLXBitmap scratch;
    TLXBitmap* bmp = bitmap_ ? bitmap_ : &scratch;
    const Codec* c = FindCodec(fileType);
    if (c && c->CanLoad && c->Load) {
      TLXCodecArgs args;
      args.Stream = stream;
      args.Bitmap = bmp;
      args.Params = params_.get();
      args.Progress = &pr;
      args.ParamsOnly = true;
      args.FromFile = file != nullptr;
      args.Background = Background();
      c->Load(args);
    } else if (TLXFileFormatInfo* e = FindFormatInfo(fileType); e && e->ReadFunction && (!c || !c->CanLoad)) {
      e->ReadFunction(*stream, *bmp, *params_, true, pr);
    } else {
      pr.Fail("no reader for this file type in this build");
    }
    if (job.Aborting) params_->FileType = 0;
    if (!fileName.empty()) params_->FileName = fileName;
    ok = !job.Aborting;
  } catch (const std::bad_alloc&) {
    job.Aborting = true;
    if (job.Message.empty()) job.Message = "out of memory";
    params_->FileType = 0;
  } catch (const std::exception& e) {
    job.Aborting = true;
    if (job.Message.empty()) job.Message = e.what();
    params_->FileType = 0;
  } catch (...) {
    job.Aborting = true;
    params_->FileType = 0;
  }
  // The answer is taken again after EndJob, so a failure caught above counts.
  EndJob(job, "the data is damaged, truncated or of a kind this reader does not support");
  ok = !job.Aborting;
  DoFinishWork();
  return ok;
}

bool TLumirexIO::ParamsFromFile(const std::string& fileName, int32_t fileType) {
  return ParamsRead(nullptr, fileName, fileType);
}

bool TLumirexIO::ParamsFromFileByExtension(const std::string& fileName, bool useExtension) {
  // Without the extension the type is left unknown, so ParamsRead detects it from the file.
  const int32_t t = useExtension ? VideoFileTypeFromExtension(LXExtractFileExt(fileName)) : lxfUnknown;
  return ParamsRead(nullptr, fileName, t);
}

bool TLumirexIO::ParamsFromStream(TLXStream& s, int32_t fileType) { return ParamsRead(&s, std::string(), fileType); }

// An empty or missing buffer fails without a finish event.
bool TLumirexIO::ParamsFromBuffer(const void* buffer, int64_t length, int32_t fileType) {
  if (!buffer || length <= 0) {
    FailOp("no data");
    return false;
  }
  TLXMemoryStream ms(buffer, length);
  return ParamsRead(&ms, std::string(), fileType);
}

}  // namespace lx
