// Video frames through FFmpeg for the media module. Only the AVI demuxer and
// the plain file protocol are allowed, so a file is never handed to another
// demuxer or to a network protocol whatever its name or contents.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "media/media_internal.h"

namespace lx::media {

namespace {

void FfmpegLog(void*, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char line[512];
  std::vsnprintf(line, sizeof line, fmt, args);
  size_t n = std::strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
  Log(std::string("FFmpeg: ") + line);
}

std::string AvError(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

class FfmpegVideo : public Video {
 public:
  ~FfmpegVideo() override {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&dec_);
    avformat_close_input(&fmt_);
  }
  const VideoInfo& Info() const override { return info_; }

  bool Open(const std::string& fileName, int64_t maxPixels, std::string* why) {
    maxPixels_ = maxPixels;
    const AVInputFormat* avi = av_find_input_format("avi");
    if (!avi) return Fail(why, "this FFmpeg has no AVI demuxer");
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    av_dict_set(&opts, "format_whitelist", "avi", 0);
    // The "file:" prefix keeps a name with a colon from being read as a protocol.
    const std::string url = "file:" + fileName;
    int err = avformat_open_input(&fmt_, url.c_str(), avi, &opts);
    av_dict_free(&opts);
    if (err < 0) {
      fmt_ = nullptr;
      return Fail(why, "cannot open the video: " + AvError(err));
    }
    // The AVI header says all we need (size, codec, rate, length). Probing
    // further would read packets ahead and consume the palette that the
    // demuxer hands out with the first one, which a palettised stream needs.
    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
      if (fmt_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        stream_ = int(i);
        break;
      }
    if (stream_ < 0) return Fail(why, "the file has no video stream");
    AVStream* st = fmt_->streams[stream_];
    const AVCodecParameters* par = st->codecpar;
    if (!SizeAllowed(par->width, par->height, why)) return false;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return Fail(why, "no decoder for the video's codec");
    dec_ = avcodec_alloc_context3(codec);
    if (!dec_ || avcodec_parameters_to_context(dec_, par) < 0) return Fail(why, "cannot set up the video decoder");
    dec_->thread_count = 1;
    if ((err = avcodec_open2(dec_, codec, nullptr)) < 0) return Fail(why, "cannot open the video decoder: " + AvError(err));
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!pkt_ || !frame_) return Fail(why, "out of memory");
    // AVI keeps the stream's scale/rate as its time base: one tick is one frame.
    info_.Scale = st->time_base.num;
    info_.Rate = st->time_base.den;
    info_.Frames = st->nb_frames > 0 ? st->nb_frames : 0;
    info_.Width = par->width;
    info_.Height = par->height;
    info_.BitCount = par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 24;
    return true;
  }

  bool ReadFrame(int64_t index, Frame& out, const std::function<bool()>& aborted, std::string* why) override {
    if (index < 0 || index >= info_.Frames)
      return Fail(why, "frame " + std::to_string(index) + " is outside the video (" + std::to_string(info_.Frames) +
                           " frames)");
    // Seek to the last key frame at or before the index, then decode forward
    // to the frame itself.
    avcodec_flush_buffers(dec_);
    int err = av_seek_frame(fmt_, stream_, index, AVSEEK_FLAG_BACKWARD);
    if (err < 0) err = av_seek_frame(fmt_, stream_, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    if (err < 0) return Fail(why, "cannot seek in the video: " + AvError(err));
    int64_t last = -1;
    bool draining = false;
    for (;;) {
      if (aborted && aborted()) return Fail(why, "aborted");
      if (!draining) {
        err = av_read_frame(fmt_, pkt_);
        if (err < 0) {
          draining = true;
          avcodec_send_packet(dec_, nullptr);
        } else {
          const bool ours = pkt_->stream_index == stream_;
          if (ours) err = avcodec_send_packet(dec_, pkt_);
          av_packet_unref(pkt_);
          if (!ours) continue;
        }
      }
      for (;;) {
        err = avcodec_receive_frame(dec_, frame_);
        if (err == AVERROR(EAGAIN)) break;
        if (err < 0)
          return Fail(why, last < 0 ? "cannot decode the video's frames" : "frame " + std::to_string(index) + " is missing");
        int64_t n = frame_->best_effort_timestamp;
        if (n == AV_NOPTS_VALUE) n = last + 1;
        last = n;
        if (n >= index) {
          const bool ok = Convert(out, why);
          av_frame_unref(frame_);
          return ok;
        }
        av_frame_unref(frame_);
      }
    }
  }

 private:
  static bool Fail(std::string* why, const std::string& msg) {
    if (why) *why = msg;
    return false;
  }
  bool SizeAllowed(int64_t w, int64_t h, std::string* why) const {
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || (maxPixels_ > 0 && w * h > maxPixels_))
      return Fail(why, "frame size " + std::to_string(w) + " x " + std::to_string(h) + " refused");
    return true;
  }

  bool Convert(Frame& out, std::string* why) {
    const int w = frame_->width, h = frame_->height;
    if (!SizeAllowed(w, h, why)) return false;
    const AVPixelFormat pf = AVPixelFormat(frame_->format);
    Frame f;
    f.Width = w;
    f.Height = h;
    try {
      if (pf == AV_PIX_FMT_MONOBLACK || pf == AV_PIX_FMT_MONOWHITE) {
        f.Mono = true;
        const int bytes = (w + 7) / 8;
        f.Pixels.resize(size_t(bytes) * size_t(h));
        for (int y = 0; y < h; ++y) {
          const uint8_t* src = frame_->data[0] + int64_t(y) * frame_->linesize[0];
          uint8_t* dst = f.Pixels.data() + size_t(y) * bytes;
          for (int i = 0; i < bytes; ++i) dst[i] = pf == AV_PIX_FMT_MONOWHITE ? uint8_t(~src[i]) : src[i];
        }
      } else {
        // The same scaler flags as FFmpeg's own command-line tool, so frames
        // come out byte for byte as it writes them.
        SwsContext* sws = sws_getContext(w, h, pf, w, h, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws) return Fail(why, "unsupported pixel layout in the video");
        f.Pixels.resize(size_t(w) * 3 * size_t(h));
        uint8_t* dst[4] = {f.Pixels.data(), nullptr, nullptr, nullptr};
        int lines[4] = {w * 3, 0, 0, 0};
        sws_scale(sws, frame_->data, frame_->linesize, 0, h, dst, lines);
        sws_freeContext(sws);
      }
    } catch (const std::bad_alloc&) {
      return Fail(why, "out of memory");
    }
    out = std::move(f);
    return true;
  }

  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  int64_t maxPixels_ = 0;
  VideoInfo info_;
};

}  // namespace

void InitVideoLog() { av_log_set_callback(FfmpegLog); }

Video* OpenVideo(const std::string& fileName, int64_t maxPixels, std::string* why) {
  auto v = std::make_unique<FfmpegVideo>();
  if (!v->Open(fileName, maxPixels, why)) return nullptr;
  return v.release();
}

}  // namespace lx::media
