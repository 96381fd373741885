/*
 * Wraps a video handle from the media module: Open checks the RIFF/AVI signature, loads the
 * module, opens the video under the global pixel limit and checks its size before storing it, so a
 * non-null d_ means an open video. The info accessors answer 0 while closed, and ReadFrame decodes
 * one frame, polling the abort check, into a new bitmap.
 */
#include "codecs/avi/avi_reader.h"

#include <cstdio>
#include <cstring>

#include "core/limits.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "media/media_api.h"

namespace lx {

struct TLXAviFile::Impl {
  std::unique_ptr<media::Video> video;
};

TLXAviFile::TLXAviFile() = default;
TLXAviFile::~TLXAviFile() = default;

bool TLXAviFile::IsOpen() const { return d_ != nullptr; }
void TLXAviFile::Close() { d_.reset(); }
int64_t TLXAviFile::FrameCount() const { return d_ ? d_->video->Info().Frames : 0; }
int64_t TLXAviFile::Rate() const { return d_ ? d_->video->Info().Rate : 0; }
int64_t TLXAviFile::Scale() const { return d_ ? d_->video->Info().Scale : 0; }
// Example: rate 30000 and scale 1001 give 29.97 frames per second, so about 33.37 ms; a zero rate
// or scale answers 0 instead of dividing by zero.
double TLXAviFile::FrameDelayMs() const {
  const int64_t rate = Rate(), scale = Scale();
  return rate > 0 && scale > 0 ? 1000.0 / (double(rate) / double(scale)) : 0.0;
}
int TLXAviFile::Width() const { return d_ ? d_->video->Info().Width : 0; }
int TLXAviFile::Height() const { return d_ ? d_->video->Info().Height : 0; }
int TLXAviFile::BitCount() const { return d_ ? d_->video->Info().BitCount : 0; }

bool LXLooksLikeAvi(const std::string& fileName) {
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) return false;
  unsigned char h[12] = {};
  // A file shorter than 12 bytes fails the read and counts as not AVI; bytes 4 to 7, the RIFF
  // size, are not checked.
  const bool ok = std::fread(h, 1, 12, f) == 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0;
  std::fclose(f);
  return ok;
}

bool TLXAviFile::Open(const std::string& fileName, std::string* why) {
  // Closing first means a failed open leaves the object closed rather than holding the previous
  // video.
  Close();
  auto fail = [&](const std::string& msg) {
    if (why) *why = msg;
    return false;
  };
  // Only a file whose contents say AVI reaches the video library.
  if (!LXLooksLikeAvi(fileName)) return fail("not an AVI file");
  const media::Api* api = media::LoadMediaModule(why);
  if (!api) return false;
  std::string reason;
  std::unique_ptr<media::Video> v(api->OpenVideo(fileName, LXGlobalSettings().MaxImagePixels, &reason));
  if (!v) return fail(reason);
  if (!LXImageSizeAllowed(v->Info().Width, v->Info().Height, 24, &reason)) return fail(reason);
  d_ = std::make_unique<Impl>();
  d_->video = std::move(v);
  return true;
}

bool TLXAviFile::ReadFrame(int64_t index, TLXBitmap& out, std::string* why) {
  if (!d_) {
    if (why) *why = "no video is open";
    return false;
  }
  media::Frame f;
  if (!d_->video->ReadFrame(index, f, aborted_, why)) return false;
  if (!LXImageSizeAllowed(f.Width, f.Height, f.Mono ? 1 : 24, why)) return false;
  // Decoding into tmp leaves out unchanged on every failure below.
  TLXBitmap tmp;
  if (!tmp.Allocate(f.Width, f.Height, f.Mono ? lx1g : lx24RGB)) {
    if (why) *why = "out of memory";
    return false;
  }
  // Rows are read as tightly packed: a mono width of 10 gives (10+7)/8 = 2 bytes, a colour width
  // of 10 gives 30.
  const size_t rowBytes = f.Mono ? size_t(f.Width + 7) / 8 : size_t(f.Width) * 3;
  for (int y = 0; y < f.Height; ++y) std::memcpy(tmp.Scanline(y), f.Pixels.data() + rowBytes * size_t(y), rowBytes);
  out.Assign(tmp);
  return true;
}

}  // namespace lx
