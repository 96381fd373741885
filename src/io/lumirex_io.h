// TLumirexIO: the component through which images are loaded and saved. It
// works on one container (its own, an attached view's, or an outside one)
// and one TIOParams it owns; it picks the codec from the file type, runs it
// with a progress record, keeps the outcome in Aborting, refreshes the view
// and fires the progress and finish events. With AsyncMode, operations on a
// borrowed container run on worker threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/lx_types.h"
#include "core/progress.h"
#include "io/filetypes.h"

namespace lx {

class TLXBitmap;
class TIOParams;
class TLXStream;
class TLXSafeFileStream;
class TLXViewLink;
class TLXAviFile;

/// Options of the format parameters dialog.
enum TIOPreviewsParam : uint8_t { ioppDefaultLockPreview = 1, ioppApplyButton = 2 };
/// Units of measure for dialogs that show physical sizes.
enum TLXDialogsMeasureUnit : uint8_t { lxduInches, lxduCm, lxduSelectableDefInches, lxduSelectableDefCm };

/// Length of the stream header written before JPEG, PCX and TIFF data.
constexpr int kLXStreamHeaderSize = 12;

/// One picture of a multi-image save with its own parameters (page, frame or
/// entry options); without them the component's parameters apply.
struct TLXImageItem {
  TLXBitmap* Bitmap = nullptr;
  TIOParams* Params = nullptr;
};

class TLumirexIO {
 public:
  using TProgressEvent = std::function<void(TLumirexIO* sender, int percent)>;
  using TNotifyEvent = std::function<void(TLumirexIO* sender)>;

  /// A component with its own empty container.
  TLumirexIO();
  /// A component working on an outside container (borrowed, never freed).
  explicit TLumirexIO(TLXBitmap* container);
  virtual ~TLumirexIO();
  TLumirexIO(const TLumirexIO&) = delete;
  TLumirexIO& operator=(const TLumirexIO&) = delete;

  // Attachment
  TLXViewLink* AttachedLumirex() const { return view_; }
  void SetAttachedLumirex(TLXViewLink* view);
  TLXBitmap* AttachedBitmap() const { return ownsBitmap_ ? nullptr : bitmap_; }
  void SetAttachedBitmap(TLXBitmap* bitmap);
  /// The container loads fill and saves read.
  TLXBitmap* Bitmap() const { return bitmap_; }
  /// The attached view is going away: forget it.
  void Notification(TLXViewLink* removed);

  // Properties
  TIOParams& Params() { return *params_; }
  const TIOParams& Params() const { return *params_; }
  TColor Background() const;
  void SetBackground(TColor c) { background_ = c; }
  bool StreamHeaders() const { return streamHeaders_; }
  void SetStreamHeaders(bool v) { streamHeaders_ = v; }
  bool NativePixelFormat() const;
  void SetNativePixelFormat(bool v);
  bool AutoAdjustDPI() const { return autoAdjustDPI_; }
  void SetAutoAdjustDPI(bool v) { autoAdjustDPI_ = v; }
  bool FilteredAdjustDPI() const { return filteredAdjustDPI_; }
  void SetFilteredAdjustDPI(bool v) { filteredAdjustDPI_ = v; }
  bool WicFastLoading() const { return wicFastLoading_; }
  void SetWicFastLoading(bool v) { wicFastLoading_ = v; }
  bool SimplifiedParamsDialogs() const { return simplifiedParamsDialogs_; }
  void SetSimplifiedParamsDialogs(bool v) { simplifiedParamsDialogs_ = v; }
  uint8_t PreviewsParams() const { return previewsParams_; }
  void SetPreviewsParams(uint8_t v) { previewsParams_ = v; }
  TLXDialogsMeasureUnit DialogsMeasureUnit() const { return measureUnit_; }
  void SetDialogsMeasureUnit(TLXDialogsMeasureUnit v) { measureUnit_ = v; }
  std::string LumirexVersion() const;
  bool Aborting() const { return aborting_; }
  /// Setting it while an operation runs (from a progress event or another
  /// thread) asks that operation to stop at its next unit of work.
  void SetAborting(bool v);
  /// The one-line reason of the last failed load, save or parameters read
  /// (empty after a success), or what an incomplete load misses.
  std::string LastError() const;
  /// Whether the last load succeeded with an incomplete picture: the file
  /// ended early (or was damaged part way) and the reader kept what it
  /// decoded, the rest filled. LastError() then says what is missing.
  bool PartialLoad() const { return partial_; }
  bool AsyncMode() const { return asyncMode_; }
  void SetAsyncMode(bool v) { asyncMode_ = v; }
  int BilevelMethod() const { return bilevelMethod_; }
  void SetBilevelMethod(int v);

  // Events (the sender comes first)
  TProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;
  /// Fired first by DoPreviews; setting handled skips the dialog (DoPreviews answers true).
  std::function<void(TLumirexIO* sender, bool& handled)> OnDoPreviews;
  /// Fired by the format parameters dialog before it shows, with the dialog.
  std::function<void(TLumirexIO* sender, void* previewForm)> OnIOPreview;

  /// The format parameters dialog (io/io_previews_link.h) with the page set
  /// (1 all pages, 2 the page of Params().FileType, or lxdp* bits of the
  /// registry). Works on a copy of the image, which stays as it is; answers
  /// whether the user confirmed. Raises "Active layer does not contain
  /// bitmap" without an image; false when no page is left to show.
  bool DoPreviews(uint16_t pages);

  // Loads (answer success: not Aborting)
  bool LoadFromFile(const std::string& fileName, int32_t fileType = lxfUnknown);
  bool LoadFromFileAuto(const std::string& fileName);
  bool LoadFromFileByExtension(const std::string& fileName, bool checkContents);
  bool LoadFromFileStrict(const std::string& fileName, int32_t fileType);
  bool LoadFromStream(TLXStream& s, int32_t fileType = lxfUnknown);
  /// Downloads over HTTP, HTTPS or FTP and loads the data (LoadFromFile hands
  /// such names here).
  virtual bool LoadFromURL(const std::string& url);
  /// Loads a file the caller opened itself (read from the stream's current
  /// position) as LoadFromFile loads fileName: no stream header, FileName
  /// set. For callers that must open exactly the path they checked. Runs on
  /// the calling thread.
  bool LoadFromFileStream(TLXStream& file, const std::string& fileName, int32_t fileType = lxfUnknown);
  /// The block is wrapped, not copied.
  void LoadFromBuffer(const void* buffer, int64_t length, int32_t fileType = lxfUnknown);

  // Video frames (AVI through FFmpeg)
  /// Closes a video still open, sets ImageCount to 0, FileName to the name and
  /// FileType to 0, and opens the file's first video stream; answers its
  /// number of frames, or 0 with Aborting set.
  int64_t OpenAVIFile(const std::string& fileName);
  /// Decodes frame index of the open video into the container; answers
  /// success. An index outside the video leaves the container unchanged and
  /// sets Aborting.
  bool LoadFromAVI(int64_t index);
  void CloseAVIFile();

  // Text export: the image saved as fileType, written as text. Kinds: 0 a
  // constant declaration, 1 a byte list, 2 Base64, 3 a character picture.
  void SaveToText(const std::string& fileName, int32_t fileType, int kind);
  void SaveToTextStream(TLXStream& s, int32_t fileType, int kind);

  // Saves (Aborting tells the outcome)
  void SaveToFile(const std::string& fileName, int32_t fileType = lxfUnknown);
  void SaveToStream(TLXStream& s, int32_t fileType = lxfUnknown);
  /// Saves into a file the caller created itself (for instance a safe file
  /// stream it commits when Aborting stays false) as SaveToFile saves
  /// fileName. Runs on the calling thread.
  void SaveToFileStream(TLXStream& file, const std::string& fileName, int32_t fileType);

  // Metafile import: rasterises a WMF or EMF at width x height (-1: the
  // natural size, or the side that keeps the aspect ratio), capped by the
  // MetafileMaxSize setting, with or without the alpha channel. The file form
  // runs on a worker in AsyncMode and sets FileName; the stream form clears it.
  bool ImportMetafile(const std::string& fileName, int width, int height, bool withAlpha);
  bool ImportMetafile(TLXStream& s, int width, int height, bool withAlpha);

  // Parameters-only reads
  bool ParamsFromFile(const std::string& fileName, int32_t fileType = lxfUnknown);
  bool ParamsFromFileByExtension(const std::string& fileName, bool useExtension);
  bool ParamsFromStream(TLXStream& s, int32_t fileType = lxfUnknown);
  bool ParamsFromBuffer(const void* buffer, int64_t length, int32_t fileType = lxfUnknown);

  // The load and save entry points of one format, with the same frame as
  // when reached through the general operations.
  bool LoadFormatFromFile(int32_t fileType, const std::string& fileName);
  bool LoadFormatFromStream(int32_t fileType, TLXStream& s);
  void SaveFormatToFile(int32_t fileType, const std::string& fileName);
  void SaveFormatToStream(int32_t fileType, TLXStream& s);
  /// Inserts the image as a new page into the TIFF file at the page index
  /// Params().TiffImageIndex (at the end when the file has fewer pages); the
  /// other pages are kept as they are. The file is replaced only when the
  /// whole write succeeded; a file that does not exist yet is created.
  void InsertToFileTIFF(const std::string& fileName);
  /// The same into a TIFF held in a stream from its position; the stream
  /// changes only when the whole write succeeded.
  void InsertToStreamTIFF(TLXStream& s);
  /// Writes several pictures into one file: TIFF pages, DCX pages, icon
  /// entries (each at its own size, 1 to 256 pixels a side) or GIF frames
  /// (an animation), in the order given; fileType lxfUnknown takes the
  /// extension. The file is replaced only when every picture was written.
  /// The pictures are not changed; each item's parameters get what its
  /// writer adjusts. Other file types fail with a reason. Runs on the
  /// calling thread.
  void SaveImagesToFile(const std::string& fileName, const std::vector<TLXImageItem>& images,
                        int32_t fileType = lxfUnknown);
  /// The same into a stream from its position.
  void SaveImagesToStream(TLXStream& s, const std::vector<TLXImageItem>& images, int32_t fileType);
  /// Whether SaveImagesToFile writes this file type.
  static bool CanSaveImages(int32_t fileType);
  /// Whether a codec of this build loads (saves) the file type.
  static bool HasLoader(int32_t fileType);
  static bool HasSaver(int32_t fileType);

  /// Waits until no worker runs; with abort, asks them to stop first.
  void WaitThreads(bool abort = false);
  /// Whether the calling thread is one of this component's workers.
  bool IsWorkerThread() const;

  virtual void DoProgress(void* sender, int percent);
  virtual void DoFinishWork();

 protected:
  /// Throws "Active layer does not contain bitmap" when there is no container.
  TLXBitmap& EnsureBitmap();
  /// Ensures a container; answers whether the operation can go on.
  bool Prepare();
  /// The state of one running operation: its own abort flag (which the
  /// codec reads and writes on the operation's thread) and failure reason.
  struct TJob {
    bool Aborting = false;
    std::string Message;
    std::string Incomplete;  ///< what an incomplete picture misses
  };
  void FillProgress(TLXProgressRecord& pr, TJob& job);
  /// Starts an operation on the calling thread: a worker keeps an abort asked
  /// for before it started, a caller's own operation clears it.
  void BeginJob(TJob& job);
  /// Publishes the outcome of job (Aborting and LastError).
  void EndJob(TJob& job, const char* fallback);
  /// Records a failure of the current operation that no codec reported.
  void FailOp(const std::string& why);
  /// Clears Aborting and LastError at the start of an operation without a job record.
  void ClearOutcome();
  void DefaultResolution();
  void AdjustDPI();
  void RefreshAfterLoad();

 private:
  struct Codec;
  static const Codec* FindCodec(int32_t fileType);
  bool ShouldRunAsync() const;
  /// One operation at a time per component: a new one called from outside
  /// the workers waits until the running one has ended.
  void WaitForRunningJob();
  void RunAsync(std::function<void()> work);
  bool LoadFrame(const Codec& c, TLXStream& s, bool fromFile);
  /// Runs a codec's save; with file set, commits it on success and drops it on failure.
  void SaveFrame(const Codec& c, TLXStream& s, bool fromFile, TLXSafeFileStream* file = nullptr,
                 bool insert = false);
  bool RegistryLoadFile(int32_t fileType, const std::string& fileName);
  bool LoadAVIFromFile(const std::string& fileName);
  bool ParamsFromAVI(const std::string& fileName);
  bool Download(const std::string& url, TLXStream& into);
  bool MetafileFrame(TLXStream& s, int width, int height, bool withAlpha);
  /// Writes the pictures as fileType into s; answers success.
  bool WriteImages(TLXStream& s, const std::vector<TLXImageItem>& images, int32_t fileType, TJob& job);
  bool ParamsRead(TLXStream* s, const std::string& fileName, int32_t fileType);
  void ObserveView(TLXViewLink* view, int kind);
  void DetachView();
  void NewOwnBitmap();
  void FreeOwnBitmap();

  TLXBitmap* bitmap_ = nullptr;
  bool ownsBitmap_ = false;
  TLXViewLink* view_ = nullptr;
  int observerHandle_ = -1;
  std::unique_ptr<TIOParams> params_;
  TColor background_ = 0;
  bool streamHeaders_ = false;
  bool autoAdjustDPI_ = false;
  bool filteredAdjustDPI_ = false;
  bool wicFastLoading_ = false;
  bool simplifiedParamsDialogs_ = true;
  uint8_t previewsParams_ = 0;
  TLXDialogsMeasureUnit measureUnit_ = lxduInches;
  std::atomic<bool> aborting_{false};
  std::atomic<bool> partial_{false};
  std::atomic<bool> abortRequest_{false};
  std::string lastError_;  // under lock_
  bool asyncMode_ = false;
  int bilevelMethod_ = 1;
  std::unique_ptr<TLXAviFile> avi_;

  // Workers: the list of running threads under lock_, and the auto-reset
  // all-finished event.
  mutable std::mutex lock_;
  std::vector<std::thread::id> workers_;
  int pendingWorkers_ = 0;
  std::condition_variable allFinished_;
  bool allFinishedSet_ = false;
};

}  // namespace lx
