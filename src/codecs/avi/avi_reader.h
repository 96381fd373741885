// Frames of AVI files through FFmpeg: the first video stream's frame count,
// rate and scale, and frame i decoded exactly (not the nearest key frame) to
// B,G,R. Only the AVI demuxer and the plain file protocol are allowed, so a
// file is never handed to another demuxer or to a network protocol whatever
// its name or contents. The files are untrusted: frame sizes go through the
// image size limit before anything is decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lx {

class TLXBitmap;

class TLXAviFile {
 public:
  TLXAviFile();
  ~TLXAviFile();
  TLXAviFile(const TLXAviFile&) = delete;
  TLXAviFile& operator=(const TLXAviFile&) = delete;

  /// Opens fileName and its first video stream; answers false with a reason.
  bool Open(const std::string& fileName, std::string* why);
  void Close();
  bool IsOpen() const;

  /// Number of frames of the video stream (the stream header's length).
  int64_t FrameCount() const;
  /// The stream's rate and scale: rate / scale frames per second.
  int64_t Rate() const;
  int64_t Scale() const;
  /// Display time of one frame in milliseconds, 1000 / (rate / scale); 0 when unknown.
  double FrameDelayMs() const;
  int Width() const;
  int Height() const;
  /// Bits per pixel of the stored frames (24 when the stream does not say).
  int BitCount() const;

  /// Decodes frame index into out (lx24RGB, or lx1g for a 1-bit stream).
  /// Answers false with a reason when the index is outside the stream or the
  /// frame cannot be decoded; out is then unchanged.
  bool ReadFrame(int64_t index, TLXBitmap& out, std::string* why);

  /// Polled between packets; answering true stops a decode.
  void SetAbortCheck(std::function<bool()> check) { aborted_ = std::move(check); }

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
  std::function<bool()> aborted_;
};

/// Whether the first bytes of a file say AVI ("RIFF" size "AVI ").
bool LXLooksLikeAvi(const std::string& fileName);

}  // namespace lx
