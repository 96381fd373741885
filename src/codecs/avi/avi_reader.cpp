#include "codecs/avi/avi_reader.h"

#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "core/limits.h"
#include "core/log.h"
#include "image/bitmap.h"

namespace lx {

namespace {

// FFmpeg's own messages go to our debug log, never to stderr.
void LogCallback(void*, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char line[512];
  std::vsnprintf(line, sizeof line, fmt, args);
  size_t n = std::strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
  LXDebugLog(std::string("FFmpeg: ") + line);
}

void InitOnce() {
  static const bool done = [] {
    av_log_set_callback(LogCallback);
    return true;
  }();
  (void)done;
}

std::string AvError(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

}  // namespace

struct TLXAviFile::Impl {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int64_t frames = 0, rate = 0, scale = 0;
  int bitCount = 24;

  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }
};

TLXAviFile::TLXAviFile() = default;
TLXAviFile::~TLXAviFile() = default;

bool TLXAviFile::IsOpen() const { return d_ != nullptr; }
void TLXAviFile::Close() { d_.reset(); }
int64_t TLXAviFile::FrameCount() const { return d_ ? d_->frames : 0; }
int64_t TLXAviFile::Rate() const { return d_ ? d_->rate : 0; }
int64_t TLXAviFile::Scale() const { return d_ ? d_->scale : 0; }
double TLXAviFile::FrameDelayMs() const {
  return d_ && d_->rate > 0 && d_->scale > 0 ? 1000.0 / (double(d_->rate) / double(d_->scale)) : 0.0;
}
int TLXAviFile::Width() const { return d_ ? d_->dec->width : 0; }
int TLXAviFile::Height() const { return d_ ? d_->dec->height : 0; }
int TLXAviFile::BitCount() const { return d_ ? d_->bitCount : 0; }

bool LXLooksLikeAvi(const std::string& fileName) {
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) return false;
  unsigned char h[12] = {};
  const bool ok = std::fread(h, 1, 12, f) == 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0;
  std::fclose(f);
  return ok;
}

bool TLXAviFile::Open(const std::string& fileName, std::string* why) {
  InitOnce();
  Close();
  auto fail = [&](const std::string& msg) {
    if (why) *why = msg;
    Close();
    return false;
  };
  if (!LXLooksLikeAvi(fileName)) return fail("not an AVI file");
  auto d = std::make_unique<Impl>();
  const AVInputFormat* avi = av_find_input_format("avi");
  if (!avi) return fail("this build of FFmpeg has no AVI demuxer");
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av_dict_set(&opts, "format_whitelist", "avi", 0);
  // The "file:" prefix keeps a name with a colon from being read as a protocol.
  const std::string url = "file:" + fileName;
  int err = avformat_open_input(&d->fmt, url.c_str(), avi, &opts);
  av_dict_free(&opts);
  if (err < 0) {
    d->fmt = nullptr;
    return fail("cannot open the video: " + AvError(err));
  }
  // The AVI header says all we need (size, codec, rate, length). Probing
  // further would read packets ahead and consume the palette that the
  // demuxer hands out with the first one, which a palettised stream needs.
  for (unsigned i = 0; i < d->fmt->nb_streams; ++i)
    if (d->fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      d->stream = int(i);
      break;
    }
  if (d->stream < 0) return fail("the file has no video stream");
  AVStream* st = d->fmt->streams[d->stream];
  const AVCodecParameters* par = st->codecpar;
  std::string sizeWhy;
  if (!LXImageSizeAllowed(par->width, par->height, 24, &sizeWhy)) return fail(sizeWhy);
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return fail("no decoder for the video's codec");
  d->dec = avcodec_alloc_context3(codec);
  if (!d->dec || avcodec_parameters_to_context(d->dec, par) < 0) return fail("cannot set up the video decoder");
  d->dec->thread_count = 1;
  if ((err = avcodec_open2(d->dec, codec, nullptr)) < 0) return fail("cannot open the video decoder: " + AvError(err));
  d->pkt = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (!d->pkt || !d->frame) return fail("out of memory");
  // AVI keeps dwScale/dwRate as the stream's time base: one tick is one frame.
  d->scale = st->time_base.num;
  d->rate = st->time_base.den;
  d->frames = st->nb_frames > 0 ? st->nb_frames : 0;
  d->bitCount = par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 24;
  d_ = std::move(d);
  return true;
}

namespace {

bool IsMono(AVPixelFormat f) { return f == AV_PIX_FMT_MONOBLACK || f == AV_PIX_FMT_MONOWHITE; }

bool FrameToBitmap(const AVFrame* f, TLXBitmap& out, std::string* why) {
  const int w = f->width, h = f->height;
  if (!LXImageSizeAllowed(w, h, 24, why)) return false;
  const AVPixelFormat pf = AVPixelFormat(f->format);
  TLXBitmap tmp;
  if (IsMono(pf)) {
    if (!tmp.Allocate(w, h, lx1g)) {
      if (why) *why = "out of memory";
      return false;
    }
    const int bytes = (w + 7) / 8;
    for (int y = 0; y < h; ++y) {
      const uint8_t* src = f->data[0] + int64_t(y) * f->linesize[0];
      uint8_t* dst = tmp.Scanline(y);
      for (int i = 0; i < bytes; ++i) dst[i] = pf == AV_PIX_FMT_MONOWHITE ? uint8_t(~src[i]) : src[i];
    }
  } else {
    if (!tmp.Allocate(w, h, lx24RGB)) {
      if (why) *why = "out of memory";
      return false;
    }
    // The same scaler flags as FFmpeg's own command-line tool, so frames
    // come out byte for byte as it writes them.
    SwsContext* sws = sws_getContext(w, h, pf, w, h, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws) {
      if (why) *why = "unsupported pixel layout in the video";
      return false;
    }
    // One conversion into a packed buffer, then rows into the container
    // (its rows may live in segments or a file).
    const int stride = w * 3;
    std::vector<uint8_t> buf;
    try {
      buf.resize(size_t(stride) * size_t(h));
    } catch (const std::bad_alloc&) {
      sws_freeContext(sws);
      if (why) *why = "out of memory";
      return false;
    }
    uint8_t* dstData[4] = {buf.data(), nullptr, nullptr, nullptr};
    int dstLines[4] = {stride, 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, h, dstData, dstLines);
    sws_freeContext(sws);
    for (int y = 0; y < h; ++y) std::memcpy(tmp.Scanline(y), buf.data() + size_t(y) * stride, size_t(stride));
  }
  out.Assign(tmp);
  return true;
}

}  // namespace

bool TLXAviFile::ReadFrame(int64_t index, TLXBitmap& out, std::string* why) {
  if (!d_) {
    if (why) *why = "no video is open";
    return false;
  }
  if (index < 0 || index >= d_->frames) {
    if (why) *why = "frame " + std::to_string(index) + " is outside the video (" + std::to_string(d_->frames) + " frames)";
    return false;
  }
  Impl& d = *d_;
  // Seek to the last key frame at or before the index, then decode forward to
  // the frame itself: the one asked for, not the nearest key frame.
  avcodec_flush_buffers(d.dec);
  int err = av_seek_frame(d.fmt, d.stream, index, AVSEEK_FLAG_BACKWARD);
  if (err < 0) err = av_seek_frame(d.fmt, d.stream, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
  if (err < 0) {
    if (why) *why = "cannot seek in the video: " + AvError(err);
    return false;
  }
  int64_t last = -1;  // frame number of the last decoded frame
  bool draining = false;
  for (;;) {
    if (aborted_ && aborted_()) {
      if (why) *why = "aborted";
      return false;
    }
    if (!draining) {
      err = av_read_frame(d.fmt, d.pkt);
      if (err < 0) {
        draining = true;
        avcodec_send_packet(d.dec, nullptr);
      } else {
        if (d.pkt->stream_index != d.stream) {
          av_packet_unref(d.pkt);
          continue;
        }
        err = avcodec_send_packet(d.dec, d.pkt);
        av_packet_unref(d.pkt);
        if (err < 0 && err != AVERROR(EAGAIN)) continue;  // a broken packet: try the next one
      }
    }
    for (;;) {
      err = avcodec_receive_frame(d.dec, d.frame);
      if (err == AVERROR(EAGAIN)) break;
      if (err < 0) {
        if (why) *why = last < 0 ? "cannot decode the video's frames" : "frame " + std::to_string(index) + " is missing";
        return false;
      }
      int64_t n = d.frame->best_effort_timestamp;
      if (n == AV_NOPTS_VALUE) n = last + 1;
      last = n;
      if (n >= index) {
        const bool ok = FrameToBitmap(d.frame, out, why);
        av_frame_unref(d.frame);
        return ok;
      }
      av_frame_unref(d.frame);
    }
  }
}

}  // namespace lx
