// The media module: video frames through FFmpeg and downloads through
// libcurl. Those libraries pull in well over a hundred shared objects, so
// they live in a module (liblumirex_media.so) that the core loads on first
// use: a program that never opens a video or an address never pays for
// loading them. The interface below uses only the standard library, so the
// module needs nothing of the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lx::media {

constexpr int kApiVersion = 1;

struct VideoInfo {
  int64_t Frames = 0;  ///< the stream header's length
  int64_t Rate = 0, Scale = 0;  ///< rate / scale frames per second
  int Width = 0, Height = 0;
  int BitCount = 24;  ///< bits per pixel of the stored frames
};

/// One decoded frame: packed B,G,R rows, or for a 1-bit stream packed bit
/// rows of (Width + 7) / 8 bytes with 1 for white.
struct Frame {
  int Width = 0, Height = 0;
  bool Mono = false;
  std::vector<uint8_t> Pixels;
};

class Video {
 public:
  virtual ~Video() = default;
  virtual const VideoInfo& Info() const = 0;
  /// Decodes exactly frame index (not the nearest key frame). aborted is
  /// polled between packets. Answers false with a reason.
  virtual bool ReadFrame(int64_t index, Frame& out, const std::function<bool()>& aborted, std::string* why) = 0;
};

struct DownloadRequest {
  std::string Url;  ///< scheme://host:port/path, without credentials
  std::string User, Password;
  std::string Proxy, ProxyUser, ProxyPassword;
  std::string CAFile;          ///< extra trusted certificates, or empty
  std::string RedirProtocols;  ///< e.g. "https" or "http,https"
  int64_t MaxBytes = 0;        ///< 0: no cap
  int TimeoutSeconds = 60;
  /// Receives each block; answering false stops the transfer.
  std::function<bool(const void* data, size_t size)> OnData;
  /// now and total bytes (total 0 when unknown); answering false aborts.
  std::function<bool(int64_t now, int64_t total)> OnProgress;
};

struct DownloadResult {
  bool Ok = false;
  bool Aborted = false;
  bool TooLarge = false;
  long HttpStatus = 0;
  std::string Error;  ///< libcurl's reason, never containing credentials
};

struct Api {
  int Version = kApiVersion;
  /// Opens the first video stream of an AVI file (the AVI demuxer and the
  /// file protocol only); frames over maxPixels are refused. Null with a
  /// reason on failure; the caller deletes the object.
  Video* (*OpenVideo)(const std::string& fileName, int64_t maxPixels, std::string* why) = nullptr;
  void (*Download)(const DownloadRequest& request, DownloadResult& result) = nullptr;
  /// Where the libraries' own messages go (never to stderr).
  void (*SetLog)(void (*log)(const std::string& line)) = nullptr;
};

/// Loads the video module once and answers its interface (OpenVideo), or
/// null with the reason.
const Api* LoadMediaModule(std::string* why);
/// Loads the download module once and answers its interface (Download).
const Api* LoadNetModule(std::string* why);

}  // namespace lx::media

/// The module's one exported entry point.
extern "C" const lx::media::Api* LumirexMediaApi();
