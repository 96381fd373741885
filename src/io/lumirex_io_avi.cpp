// The component's video frame import: open an AVI, load frame i, close.
#include <cmath>

#include "codecs/avi/avi_reader.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"

namespace lx {

// Closes any open video first and clears ImageCount, FileName and FileType before opening, so a
// failed open leaves them reset; avi_ is replaced only when Open succeeds, and a failure answers 0
// with the codec's reason or a fallback that names the file.
int64_t TLumirexIO::OpenAVIFile(const std::string& fileName) {
  CloseAVIFile();
  params_->SetImageCount(0);
  params_->FileName = fileName;
  params_->FileType = 0;
  auto avi = std::make_unique<TLXAviFile>();
  std::string why;
  if (!avi->Open(fileName, &why)) {
    FailOp(why.empty() ? "cannot open the video " + fileName : why);
    return 0;
  }
  avi_ = std::move(avi);
  // ImageCount is 32-bit and is capped while the return value keeps the full count: 3,000,000,000
  // frames gives ImageCount 2147483647 but answers 3000000000.
  params_->SetImageCount(int32_t(std::min<int64_t>(avi_->FrameCount(), INT32_MAX)));
  params_->AVI_FrameDelayTime = avi_->FrameDelayMs();
  return avi_->FrameCount();
}

void TLumirexIO::CloseAVIFile() { avi_.reset(); }

// Runs on the calling thread after any running job has ended; each failure path publishes the
// reason through EndJob and fires the finish event before answering false.
bool TLumirexIO::LoadFromAVI(int64_t index) {
  WaitForRunningJob();
  TJob job;
  BeginJob(job);
  TLXProgressRecord pr;
  FillProgress(pr, job);
  // A failed preparation ends like any failed load: abort flag, reason, and
  // the finish event.
  if (!Prepare()) {
    pr.Fail("no image to load into");
    EndJob(job, "");
    DoFinishWork();
    return false;
  }
  if (!avi_ || !avi_->IsOpen()) {
    pr.Fail("no video is open");
    EndJob(job, "");
    DoFinishWork();
    return false;
  }
  // The decoder polls the job's own flag and also the component-wide request, so SetAborting from
  // a progress event or another thread stops the frame read.
  avi_->SetAbortCheck([this, &job] { return job.Aborting || abortRequest_.load(); });
  std::string why;
  if (!avi_->ReadFrame(index, *bitmap_, &why)) {
    pr.Fail(why.empty() ? std::string("cannot read the video frame") : why);
    EndJob(job, "");
    DoFinishWork();
    return false;
  }
  // ReadFrame can succeed while an abort was asked for; the load then still ends as aborted, but
  // the container keeps the decoded frame and the parameters below are still filled.
  if (abortRequest_) pr.Fail("aborted");
  EndJob(job, "");
  params_->SetImageCount(int32_t(std::min<int64_t>(avi_->FrameCount(), INT32_MAX)));
  params_->AVI_FrameDelayTime = avi_->FrameDelayMs();
  // Depths 1, 4 and 8 are reported as one sample of that many bits; any other depth, for example
  // 16 or 32, is reported as 8 bits by 3 samples.
  const int bits = avi_->BitCount();
  if (bits == 1 || bits == 4 || bits == 8) {
    params_->BitsPerSample = bits;
    params_->SamplesPerPixel = 1;
  } else {
    params_->BitsPerSample = 8;
    params_->SamplesPerPixel = 3;
  }
  // The resolution comes from the global defaults and is not read from the video.
  const TLXLumirexGlobalSettings& s = LXGlobalSettings();
  params_->SetDpiX(s.DefaultDpiX);
  params_->SetDpiY(s.DefaultDpiY);
  params_->Width = params_->FileWidth = bitmap_->Width();
  params_->Height = params_->FileHeight = bitmap_->Height();
  params_->SetColorMap(nullptr, 0);
  RefreshAfterLoad();
  return !aborting_;
}

// In AsyncMode it queues itself on a worker and answers true at once, so the real outcome is only
// in Aborting after the worker ends.
bool TLumirexIO::LoadAVIFromFile(const std::string& fileName) {
  WaitForRunningJob();
  if (ShouldRunAsync()) {
    RunAsync([this, fileName] { LoadAVIFromFile(fileName); });
    return true;
  }
  ClearOutcome();
  bool ok = false;
  // A video with zero frames counts as a failure, just like one that cannot be opened.
  if (OpenAVIFile(fileName) > 0 && !aborting_) {
    ok = LoadFromAVI(params_->ImageIndex());
    params_->FileName = fileName;
    // OpenAVIFile set FileType to 0, so the AVI type is restored here, after the frame load.
    params_->FileType = lxfAVI;
  } else {
    aborting_ = true;
  }
  // The video is closed on every path, so avi_ never stays open after a whole-file load.
  CloseAVIFile();
  DoFinishWork();
  return ok && !aborting_;
}

// Reads size and depth from the opened video without decoding a frame, always on the calling
// thread.
bool TLumirexIO::ParamsFromAVI(const std::string& fileName) {
  WaitForRunningJob();
  ClearOutcome();
  params_->ResetInfo(0);
  const bool ok = OpenAVIFile(fileName) > 0 && !aborting_;
  if (ok) {
    params_->Width = params_->FileWidth = avi_->Width();
    params_->Height = params_->FileHeight = avi_->Height();
    const int bits = avi_->BitCount();
    params_->BitsPerSample = bits == 1 || bits == 4 || bits == 8 ? bits : 8;
    params_->SamplesPerPixel = bits == 1 || bits == 4 || bits == 8 ? 1 : 3;
    params_->FileType = lxfAVI;
    DefaultResolution();
  } else {
    aborting_ = true;
    params_->FileType = 0;
  }
  // FileName is set on both paths, while FileType is lxfAVI only on success.
  params_->FileName = fileName;
  CloseAVIFile();
  DoFinishWork();
  return ok;
}

}  // namespace lx
