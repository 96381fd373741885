// The preview loader: everything that touches the selected file runs here,
// on one worker thread, so that a large picture, a long animation or a
// hostile file never holds up the file dialog.
#include "dialogs/open_preview_loader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <new>

#include "codecs/gif/gif_glue.h"
#include "core/progress.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "image/resample.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"

namespace lx {

namespace {

/// The process-wide video extensions: files shown as frames by their name.
constexpr const char* kVideoExtensions[] = {".mpg", ".mpeg", ".wmv", ".avi"};

// Each text starts with a space so it can be appended after the format name.
std::string CompressionText(const TIOParams& p) {
  switch (p.FileType) {
    case lxfTIFF: {
      static const char* const kNames[] = {" Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D",
                                           " Group 4 Fax",  " LZW",     " Old JPEG",    " JPEG",
                                           " PackBits",     " Deflate", " Deflate",     ""};
      // Codes of 11 and above map to the final empty entry.
      return kNames[std::min<int>(p.TiffCompression, 11)];
    }
    case lxfBMP: return p.BmpCompression == 1 ? " RLE" : " Uncompressed";
    case lxfPCX: case lxfDCX: return p.PcxCompression ? " RLE" : " Uncompressed";
    case lxfTGA: return p.TgaCompressed ? " RLE" : " Uncompressed";
    default: return "";
  }
}

void FillInfo(const TIOParams& p, TLXPreviewInfo& info) {
  info.FileType = p.FileType;
  // A scaled JPEG load reports the scaled size; the file's own is kept apart.
  const bool scaled = p.FileType == lxfJPEG && p.FileWidth > 0 && p.FileHeight > 0;
  info.Width = scaled ? p.FileWidth : p.Width;
  info.Height = scaled ? p.FileHeight : p.Height;
  info.BitsPerSample = p.BitsPerSample;
  info.SamplesPerPixel = p.SamplesPerPixel;
  info.Compression = CompressionText(p);
}

/// A copy of the picture that fits into w x h (the picture itself when it is
/// already small enough); 24 bits per pixel when it had to be scaled.
std::shared_ptr<TLXBitmap> FitCopy(const TLXBitmap& src, int w, int h, bool* scaled) {
  auto out = std::make_shared<TLXBitmap>();
  out->Assign(src);
  if (scaled) *scaled = false;
  // A w or h below 1 means no limit, which is how a full-size request passes 0, 0.
  if (w < 1 || h < 1 || (src.Width() <= w && src.Height() <= h)) return out;
  // For 800x600 into 200x200, f = 0.25 gives 200x150; the max with 1 keeps a very thin picture at
  // least one pixel across.
  const double f = std::min(double(w) / src.Width(), double(h) / src.Height());
  const int nw = std::max(1, int(src.Width() * f)), nh = std::max(1, int(src.Height() * f));
  if (out->PixelFormat() != lx24RGB) out->SetPixelFormat(lx24RGB);
  out->Resample(nw, nh, rfFastLinear);
  if (scaled) *scaled = true;
  return out;
}

TLXPreviewLoadEvent Event(TLXPreviewLoadEvent::TKind kind) {
  TLXPreviewLoadEvent e;
  e.Kind = kind;
  return e;
}

}  // namespace

/// Publishes the component to Cancel while it lives (declared after it, so it
/// is withdrawn before the component goes).
class TLXPreviewLoader::TRunning {
 public:
  // Registers io so that Request, Cancel and the destructor can abort it from another thread.
  TRunning(TLXPreviewLoader& loader, TLumirexIO& io) : loader_(loader) { loader_.SetRunning(&io); }
  ~TRunning() { loader_.SetRunning(nullptr); }
  TRunning(const TRunning&) = delete;
  TRunning& operator=(const TRunning&) = delete;

 private:
  TLXPreviewLoader& loader_;
};

TLXPreviewLoader::TLXPreviewLoader(TPostFunc post) : post_(std::move(post)) {
  // Run starts here, in the constructor, and post_ is then called on this worker thread, not on
  // the caller's.
  thread_ = std::thread([this] { Run(); });
}

TLXPreviewLoader::~TLXPreviewLoader() {
  {
    // Under the lock, the generation is invalidated, the pending job dropped and any running load
    // aborted, so the worker leaves its wait or its load and join can return.
    std::lock_guard<std::mutex> g(lock_);
    quit_ = true;
    ++generation_;
    pending_.reset();
    if (running_) running_->SetAborting(true);
  }
  wake_.notify_all();
  thread_.join();
}

int TLXPreviewLoader::Request(const TLXPreviewRequest& r) {
  int gen;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Each request gets a new generation, which makes every earlier job stale; a pending job that
    // has not started is replaced, and cancelled_ counts the work superseded.
    gen = ++generation_;
    if (busy_ || pending_) ++cancelled_;
    pending_.emplace(r, gen);
    if (running_) running_->SetAborting(true);
  }
  wake_.notify_all();
  return gen;
}

void TLXPreviewLoader::Cancel() {
  std::lock_guard<std::mutex> g(lock_);
  // Like Request without a new job: the current work goes stale, is aborted and counted.
  ++generation_;
  if (busy_ || pending_) ++cancelled_;
  pending_.reset();
  if (running_) running_->SetAborting(true);
}

bool TLXPreviewLoader::Idle() const {
  std::lock_guard<std::mutex> g(lock_);
  return !busy_ && !pending_;
}

bool TLXPreviewLoader::ShowsAsFrames(int32_t fileType, int imageCount, const std::string& fileName) {
  switch (fileType) {
    // Videos always play as frames, the multi-image formats only with more than one image, and any
    // other type only when its extension is a video extension.
    case lxfAVI: case lxfWMV: case lxfMPEG: return true;
    case lxfGIF: case lxfTIFF: case lxfDICOM: case lxfDCX: case lxfICO: case lxfCUR: return imageCount > 1;
    default: break;
  }
  const std::string ext = LXExtractFileExt(fileName);
  return std::any_of(std::begin(kVideoExtensions), std::end(kVideoExtensions),
                     [&](const char* v) { return ext == v; });
}

void TLXPreviewLoader::SetRunning(TLumirexIO* io) {
  std::lock_guard<std::mutex> g(lock_);
  running_ = io;
}

void TLXPreviewLoader::Post(TLXPreviewLoadEvent&& e, int gen, const TLXPreviewRequest& r) {
  // Events of a superseded generation are dropped here, so the receiver never sees them.
  if (Stale(gen)) return;
  e.Generation = gen;
  e.Purpose = r.Purpose;
  post_(std::move(e));
}

void TLXPreviewLoader::Run() {
  for (;;) {
    std::pair<TLXPreviewRequest, int> job;
    {
      std::unique_lock<std::mutex> g(lock_);
      // busy_ is cleared before waiting, so Idle reports true between jobs; the job is moved out
      // and pending_ reset under the lock, so a later Request queues the next job instead of
      // replacing this one.
      busy_ = false;
      wake_.wait(g, [this] { return quit_ || pending_.has_value(); });
      if (quit_) return;
      job = std::move(*pending_);
      pending_.reset();
      busy_ = true;
    }
    std::string reason;
    // Exceptions become a Failed event; Finished is posted after either outcome, carrying the
    // reason LoadFrames returns, or nothing.
    try {
      reason = Load(job.first, job.second);
    } catch (const std::bad_alloc&) {
      TLXPreviewLoadEvent e;
      e.Kind = TLXPreviewLoadEvent::Failed;
      e.Reason = "out of memory";
      Post(std::move(e), job.second, job.first);
    } catch (const std::exception& ex) {
      TLXPreviewLoadEvent e;
      e.Kind = TLXPreviewLoadEvent::Failed;
      e.Reason = ex.what();
      Post(std::move(e), job.second, job.first);
    }
    TLXPreviewLoadEvent done;
    done.Kind = TLXPreviewLoadEvent::Finished;
    done.Reason = reason;
    Post(std::move(done), job.second, job.first);
  }
}

std::string TLXPreviewLoader::Load(const TLXPreviewRequest& r, int gen) {
  std::error_code ec;
  const std::filesystem::path path(r.FileName);
  // An empty name, a folder or a missing file reports NotImage; the error_code overloads return
  // errors instead of throwing.
  if (r.FileName.empty() || !std::filesystem::is_regular_file(path, ec)) {
    Post(Event(TLXPreviewLoadEvent::NotImage), gen, r);
    return {};
  }
  TLXPreviewInfo info;
  info.FileSize = int64_t(std::filesystem::file_size(path, ec));
  // On error, file_size returns static_cast<uintmax_t>(-1), which is replaced by 0.
  if (ec) info.FileSize = 0;
  // The type comes from the contents; videos are also known by their name.
  info.FileType = FindFileFormat(r.FileName, lxffFallback);
  if (info.FileType == lxfUnknown) info.FileType = VideoFileTypeFromExtension(LXExtractFileExt(r.FileName));
  // AVI counts as readable even without a registered loader; WMV and MPEG need one.
  const bool readable = info.FileType == lxfAVI || (info.FileType != lxfUnknown && TLumirexIO::HasLoader(info.FileType));
  if (!readable || Stale(gen)) {
    Post(Event(TLXPreviewLoadEvent::NotImage), gen, r);
    return {};
  }
  // At least 1, so a file whose count cannot be read still has one image.
  info.ImageCount = std::max(FileImageCount(r.FileName), 1);
  if (Stale(gen)) return {};

  TLumirexIO io;
  // The parameter probe can take long, so TRunning makes it abortable like the loads.
  TRunning running(*this, io);
  if (Stale(gen)) return {};
  io.ParamsFromFile(r.FileName, info.FileType);
  // An aborted probe means either a newer request or a failed read; the Stale check tells which.
  if (io.Aborting()) {
    if (Stale(gen)) return {};
    TLXPreviewLoadEvent e;
    e.Kind = TLXPreviewLoadEvent::Failed;
    e.File = info;
    e.Reason = io.LastError().empty() ? "the file is damaged or of an unsupported kind" : io.LastError();
    Post(std::move(e), gen, r);
    return {};
  }
  const int32_t detected = info.FileType;
  FillInfo(io.Params(), info);
  // FillInfo overwrites FileType from the parameters; the type found from the contents is restored
  // for ShowsAsFrames and the loads.
  info.FileType = detected;

  TLXPreviewLoadEvent e;
  e.Kind = TLXPreviewLoadEvent::Info;
  e.File = info;
  // Frames are shown only when the request wants all frames and is not a full-size load.
  e.Frames = r.ShowAllFrames && !r.FullSize && ShowsAsFrames(info.FileType, info.ImageCount, r.FileName);
  const bool frames = e.Frames;
  Post(std::move(e), gen, r);
  if (Stale(gen)) return {};
  if (frames) return LoadFrames(r, gen, info);
  LoadPicture(r, gen, info);
  return {};
}

void TLXPreviewLoader::LoadPicture(const TLXPreviewRequest& r, int gen, const TLXPreviewInfo& info) {
  TLumirexIO io;
  io.SetAutoAdjustDPI(r.AutoAdjustDPI);
  io.SetFilteredAdjustDPI(r.FilteredAdjustDPI);
  int lastPercent = -1;
  io.OnProgress = [&](TLumirexIO* sender, int percent) {
    if (Stale(gen)) sender->SetAborting(true);
    // The stale check comes first, so aborting is not held back by the throttle; -1/10 is 0, so 5
    // is skipped, 12 is posted, 18 skipped and 20 posted.
    if (percent / 10 == lastPercent / 10) return;
    lastPercent = percent;
    TLXPreviewLoadEvent p;
    p.Kind = TLXPreviewLoadEvent::Progress;
    p.Percent = percent;
    Post(std::move(p), gen, r);
  };
  TRunning running(*this, io);
  if (Stale(gen)) return;
  TIOParams& p = io.Params();
  if (!r.FullSize) {
    // The JPEG reader scales by its DCT (or takes the embedded thumbnail).
    p.PreviewLoadOptions(r.Width, r.Height, true);
    p.JpegGetExifThumbnail = r.GetExifThumbnail;
  }
  bool ok;
  if (info.FileType == lxfAVI) {
    // A negative FrameIndex reads AVI frame 0.
    ok = io.OpenAVIFile(r.FileName) > 0 && io.LoadFromAVI(std::max(r.FrameIndex, 0));
  } else {
    // The index is clamped to the file's images: frame 7 of a 3-image file loads image 2.
    p.SetImageIndex(std::clamp(r.FrameIndex, 0, std::max(info.ImageCount - 1, 0)));
    ok = io.LoadFromFile(r.FileName, info.FileType);
  }
  // A load that went stale posts nothing more, not even a failure.
  if (Stale(gen)) return;
  TLXPreviewLoadEvent e;
  if (!ok || io.Bitmap()->IsEmpty()) {
    e.Kind = TLXPreviewLoadEvent::Failed;
    e.File = info;
    e.Reason = io.LastError().empty() ? "the picture data is damaged" : io.LastError();
    Post(std::move(e), gen, r);
    return;
  }
  bool scaled = false;
  // Other formats are reduced here, to twice the box so that zooming in a
  // little still looks sharp.
  e.Bitmap = r.FullSize ? FitCopy(*io.Bitmap(), 0, 0, nullptr)
                        : FitCopy(*io.Bitmap(), 2 * r.Width, 2 * r.Height, &scaled);
  e.Kind = TLXPreviewLoadEvent::Picture;
  e.File = info;
  // Compared with the info size, which for a scaled JPEG load is the file's own size, so a
  // DCT-scaled picture counts as reduced.
  e.Reduced = e.Bitmap->Width() < info.Width || e.Bitmap->Height() < info.Height;
  Post(std::move(e), gen, r);
}

std::string TLXPreviewLoader::LoadFrames(const TLXPreviewRequest& r, int gen, const TLXPreviewInfo& info) {
  // 40 images with MaxFrames 10 gives 10; a MaxFrames of 0 still asks for 1.
  const int wanted = std::min(info.ImageCount, std::max(r.MaxFrames, 1));
  int delivered = 0;
  std::string reason;
  auto deliver = [&](int index, const TLXBitmap& frame, const TIOParams& p, int delay) {
    TLXPreviewLoadEvent e;
    e.Kind = TLXPreviewLoadEvent::Frame;
    e.Index = index;
    e.File = info;
    e.File.Width = frame.Width();
    e.File.Height = frame.Height();
    e.File.BitsPerSample = p.BitsPerSample;
    e.File.SamplesPerPixel = p.SamplesPerPixel;
    e.File.Compression = CompressionText(p);
    e.Delay = delay;
    // Frames fit the box itself, not twice its size, and each carries its own size and sample
    // layout.
    e.Bitmap = FitCopy(frame, r.Width, r.Height, nullptr);
    // Only the width is compared.
    e.Reduced = e.Bitmap->Width() < frame.Width();
    Post(std::move(e), gen, r);
    ++delivered;
  };

  if (info.FileType == lxfGIF) {
    // One walk through the file: frame i is composed over frame i-1 instead
    // of being replayed from the first frame.
    bool abortFlag = false;
    std::string message;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abortFlag);
    pr.Message = &message;
    pr.Progress = [&](void*, int) {
      // Staleness only sets abortFlag, the flag the progress record was built from.
      if (Stale(gen)) abortFlag = true;
    };
    TIOParams params;
    params.FileType = lxfGIF;
    try {
      TLXFileStream f(r.FileName, TLXFileStream::OpenRead);
      GifComposeFrames(
          f, params, wanted,
          [&](int index, TLXBitmap& composed, const TIOParams& p) {
            // Returning false stops the walk after this frame or before it.
            if (Stale(gen)) return false;
            const bool gifDelay = p.GifDelayTime > 0;
            // GIF delays are in hundredths of a second: 5 becomes 50 ms, and no delay gives 100
            // ms.
            deliver(index, composed, p, gifDelay ? p.GifDelayTime * 10 : 100);
            return !Stale(gen);
          },
          pr);
    } catch (const std::bad_alloc&) {
      message = "out of memory";
    } catch (const std::exception& ex) {
      message = ex.what();
    }
    // Fewer frames than wanted gets a reason, the reader's own message first.
    if (delivered < wanted) reason = message.empty() ? "a frame of the file is damaged" : message;
  } else {
    TLumirexIO io;
    TRunning running(*this, io);
    io.OnProgress = [&](TLumirexIO* sender, int) {
      // Here progress is used only to abort stale work.
      if (Stale(gen)) sender->SetAborting(true);
    };
    const bool video = info.FileType == lxfAVI || info.FileType == lxfWMV || info.FileType == lxfMPEG;
    // A failed open sets the reason, so the loop below does not run.
    if (video && io.OpenAVIFile(r.FileName) <= 0) reason = io.LastError();
    // The loop stops at the first bad frame; the frames already delivered stay.
    for (int i = 0; i < wanted && reason.empty() && !Stale(gen); ++i) {
      bool ok;
      if (video) {
        ok = io.LoadFromAVI(i);
      } else {
        io.Params().SetImageIndex(i);
        ok = io.LoadFromFile(r.FileName, info.FileType);
      }
      if (Stale(gen)) break;
      if (!ok || io.Bitmap()->IsEmpty()) {
        reason = io.LastError().empty() ? "frame " + std::to_string(i + 1) + " is damaged" : io.LastError();
        break;
      }
      // Video frames last at least 10 ms; the frames of other multi-image files 500 ms each.
      deliver(i, *io.Bitmap(), io.Params(), video ? std::max(io.Params().FrameDelay(), 10) : 500);
    }
    if (video) io.CloseAVIFile();
  }
  if (Stale(gen)) return {};
  // With no frame delivered, a Failed event takes the place of the reason on Finished.
  if (delivered == 0) {
    TLXPreviewLoadEvent e;
    e.Kind = TLXPreviewLoadEvent::Failed;
    e.File = info;
    e.Reason = reason.empty() ? "no frame could be read" : reason;
    Post(std::move(e), gen, r);
    return {};
  }
  // The frames read so far stay shown; the end says why there are no more.
  return reason;
}

}  // namespace lx
