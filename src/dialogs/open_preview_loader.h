// The background loader of the open-picture dialog's preview: one worker
// thread that reads the selected file's parameters, loads the picture at the
// preview's size (or at full size when asked), or walks the frames of a
// multi-frame file for thumbnails, and posts what it finds as events. A new
// request cancels the running one; events of a cancelled request are never
// posted after the request that replaced it has started.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lx {

class TLXBitmap;
class TLumirexIO;

/// Most frames decoded for the thumbnails of one file.
constexpr int kLXMaxPreviewFrames = 64;

/// What the preview shows of a file or of one of its frames.
struct TLXPreviewInfo {
  int32_t FileType = 0;
  int Width = 0, Height = 0;
  int BitsPerSample = 0, SamplesPerPixel = 0;
  int ImageCount = 1;
  int64_t FileSize = 0;
  /// The compression of the formats that have several (" LZW", " Huffman" …).
  std::string Compression;
};

/// Why a request was made: its answer is used differently.
enum TLXPreviewPurpose : uint8_t { lxppPreview, lxppZoom, lxppLargePreview };

struct TLXPreviewRequest {
  std::string FileName;
  /// The box the preview is shown in (pixels); the picture is loaded for it.
  int Width = 0, Height = 0;
  bool ShowAllFrames = true;
  bool GetExifThumbnail = false;
  bool AutoAdjustDPI = false, FilteredAdjustDPI = false;
  /// Load the picture (frame FrameIndex of a frames file) at full size.
  bool FullSize = false;
  int FrameIndex = 0;
  int MaxFrames = kLXMaxPreviewFrames;
  TLXPreviewPurpose Purpose = lxppPreview;
};

struct TLXPreviewLoadEvent {
  enum TKind : uint8_t {
    NotImage,  ///< missing, a folder, or a type this build does not read
    Info,      ///< the file's parameters (File); Frames tells how it is shown
    Picture,   ///< the single picture (Bitmap), Reduced when below full size
    Frame,     ///< frame Index (Bitmap at preview size, File for the frame, Delay)
    Progress,  ///< Percent of the running load
    Failed,    ///< the file cannot be read: Reason
    Finished,  ///< the request is done (Reason set when the frames stopped early)
  };
  TKind Kind = Finished;
  int Generation = 0;
  TLXPreviewPurpose Purpose = lxppPreview;
  TLXPreviewInfo File;
  bool Frames = false;
  std::shared_ptr<TLXBitmap> Bitmap;
  bool Reduced = false;
  int Index = 0;
  int Delay = 0;
  int Percent = 0;
  std::string Reason;
};

class TLXPreviewLoader {
 public:
  /// post is called on the worker thread; it hands the event on to the user
  /// interface thread.
  using TPostFunc = std::function<void(TLXPreviewLoadEvent&& e)>;
  explicit TLXPreviewLoader(TPostFunc post);
  /// Cancels the running request and waits for the worker.
  ~TLXPreviewLoader();
  TLXPreviewLoader(const TLXPreviewLoader&) = delete;
  TLXPreviewLoader& operator=(const TLXPreviewLoader&) = delete;

  /// Queues a request, cancelling the running and the queued one; answers
  /// its generation (the number its events carry).
  int Request(const TLXPreviewRequest& r);
  /// Cancels the running and the queued request.
  void Cancel();
  /// The generation of the newest request: events of other ones are stale.
  int Generation() const { return generation_.load(); }
  /// Whether nothing runs and nothing waits.
  bool Idle() const;
  /// Requests stopped before their end because a newer one came.
  int CancelledLoads() const { return cancelled_.load(); }

  /// Whether a file is shown as frames (the rule of the dialog).
  static bool ShowsAsFrames(int32_t fileType, int imageCount, const std::string& fileName);

 private:
  void Run();
  class TRunning;
  /// Each answers why a frames walk stopped early (empty otherwise).
  std::string Load(const TLXPreviewRequest& r, int gen);
  void LoadPicture(const TLXPreviewRequest& r, int gen, const TLXPreviewInfo& info);
  std::string LoadFrames(const TLXPreviewRequest& r, int gen, const TLXPreviewInfo& info);
  bool Stale(int gen) const { return gen != generation_.load(); }
  void Post(TLXPreviewLoadEvent&& e, int gen, const TLXPreviewRequest& r);
  /// The component runs on the worker; the user interface thread may abort it.
  void SetRunning(TLumirexIO* io);

  TPostFunc post_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::optional<std::pair<TLXPreviewRequest, int>> pending_;
  bool busy_ = false;
  bool quit_ = false;
  TLumirexIO* running_ = nullptr;
  std::atomic<int> generation_{0};
  std::atomic<int> cancelled_{0};
  std::thread thread_;
};

}  // namespace lx
