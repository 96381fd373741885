// The view side of the input/output and processing components, seen from the
// core. The Qt view implements this interface; the core never sees Qt.
#pragma once

#include <functional>

#include "core/lx_types.h"

namespace lx {

class TLXBitmap;
class TLXMask;

/// Event numbers a worker thread posts to a view (the view handles them on
/// its own thread): run Update, report progress (param: percent), finished.
enum : int {
  kLXViewEventUpdate = 8024,
  kLXViewEventProgress = 8027,
  kLXViewEventFinishWork = 8028,
};

/// Observer kinds: the view replaced its container (fetch it again), or the
/// view is being destroyed (forget it).
enum : int {
  kLXObserverContainerReplaced = 0,
  kLXObserverViewDestroyed = 1,
};

/// Update reasons the components hand to the view.
enum : int {
  kLXUpdateReasonProcessing = 5,
  kLXUpdateReasonLoaded = 6,
};

class TLXViewLink {
 public:
  using TObserver = std::function<void(TLXViewLink* view, int kind)>;

  virtual ~TLXViewLink() = default;

  /// The container a component should work on now, or nullptr when there is
  /// none. A layered view whose current layer holds no image makes layer 0
  /// current first.
  virtual TLXBitmap* CurrentBitmap() = 0;
  /// The view's background colour.
  virtual TColor Background() const = 0;
  /// Sets the view's background colour (the processing component's
  /// Background reads and writes it).
  virtual void SetBackground(TColor /*c*/) {}
  /// The selection mask of an image view with a selection, else nullptr.
  virtual const TLXMask* ActiveSelectionMask() { return nullptr; }
  /// Whether the view is a single-image view (which can hold a selection).
  virtual bool IsImageView() const { return false; }
  /// Resolution of the view's input/output parameters (300 x 300 without).
  virtual void Resolution(int& dpiX, int& dpiY) { dpiX = dpiY = 300; }

  /// Adds a container observer; answers a handle for UnregisterObserver.
  virtual int RegisterObserver(TObserver observer) = 0;
  virtual void UnregisterObserver(int handle) = 0;

  /// Sets the update reason, runs the view's Update and resets the reason.
  /// User-interface thread only.
  virtual void Update(int reason) = 0;
  /// Fires the view's image-changed handling. User-interface thread only.
  virtual void ImageChange() = 0;

  /// Whether the view sits in a window (then workers post events to it).
  virtual bool HasParent() const = 0;
  /// Posts one of the kLXViewEvent* events to the view; safe from any thread.
  /// For kLXViewEventUpdate the view runs Update and then ImageChange.
  virtual void PostEvent(int type, int param) = 0;
};

}  // namespace lx
