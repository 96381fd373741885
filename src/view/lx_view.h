// TLXView: the abstract base of the image view controls. It holds the
// background colour, the border, the mouse-enter/leave events and the list of
// container observers, and declares what every view must supply. It is also
// the view side of the core's TLXViewLink, so the input/output and processing
// components reach any view through it.
#pragma once

#include <QAbstractScrollArea>
#include <QEvent>
#include <functional>
#include <map>

#include "core/lx_types.h"
#include "io/view_link.h"

namespace lx {

class TLXBitmap;
class TLXView;

/// A set of enumeration values (every enumeration used here has < 64 values).
template <typename E>
class TLXSet {
 public:
  TLXSet() = default;
  TLXSet(std::initializer_list<E> values) {
    for (E v : values) Include(v);
  }
  bool Has(E v) const { return (bits_ >> unsigned(v)) & 1u; }
  TLXSet& Include(E v) { bits_ |= uint64_t(1) << unsigned(v); return *this; }
  TLXSet& Exclude(E v) { bits_ &= ~(uint64_t(1) << unsigned(v)); return *this; }
  bool Empty() const { return bits_ == 0; }
  uint64_t Bits() const { return bits_; }
  friend bool operator==(const TLXSet&, const TLXSet&) = default;

 private:
  uint64_t bits_ = 0;
};

enum TLXBorderStyle : uint8_t { bsNone, bsSingle };

/// Events a worker posts to a view carry one integer parameter.
class TLXViewEvent : public QEvent {
 public:
  TLXViewEvent(int type, int param) : QEvent(QEvent::Type(type)), Param(param) {}
  int Param;
};

using TLXNotifyEvent = std::function<void(TLXView* sender)>;

class TLXView : public QAbstractScrollArea, public TLXViewLink {
  Q_OBJECT

 public:
  explicit TLXView(QWidget* parent = nullptr);
  ~TLXView() override;

  // --- Published state -----------------------------------------------------
  TColor Background() const override { return background_; }
  /// Stores the background colour (overrides refresh the display).
  virtual void SetBackground(TColor c) { background_ = c; }
  TLXBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TLXBorderStyle s);
  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool v);
  /// Width of the border on each side: 0 without border, 2 (the 3-D edge)
  /// with Ctl3D, else 1.
  int BorderWidth() const;

  TLXNotifyEvent OnMouseEnter, OnMouseLeave, OnShowDialog;

  // --- Operations every view supplies ----------------------------------------
  /// The container shown (nullptr in the base).
  virtual TLXBitmap* ImageContainer() { return nullptr; }
  virtual TLXBitmap* AlphaChannel() = 0;
  virtual bool HasAlphaChannel() = 0;
  /// Drops the alpha plane, first blending the image over Background when merge.
  virtual void RemoveAlphaChannel(bool merge) = 0;
  virtual int BeginPaintBlock() = 0;
  /// Lowers the paint block and runs Update when it reaches zero.
  virtual int EndPaintBlock() = 0;
  virtual int EndPaintBlockQuiet() = 0;
  /// Announces that the pixels changed (nothing in the base).
  virtual void ImageChange() override {}
  /// Calls every container observer with kind 0 (container replaced).
  virtual void NotifyObservers();

  /// Recomputes the display; overrides do the work.
  virtual void Update() {}
  /// Runs Update with the given reason (see the reason codes).
  void Update(int reason) override;

  // --- TLXViewLink -----------------------------------------------------------
  TLXBitmap* CurrentBitmap() override { return ImageContainer(); }
  int RegisterObserver(TObserver observer) override;
  void UnregisterObserver(int handle) override;
  /// True when the view sits in a window (has a parent widget or is shown).
  bool HasParent() const override;
  /// Safe from any thread: the event is handled on the view's thread.
  void PostEvent(int type, int param) override;

  /// Update reasons: 1 alignment, 2 zoom, 3 selection, 4 background /
  /// scroll bars / display settings, 5 processing, 6 loaded, 0 anything else.
  int UpdateReason() const { return updateReason_; }
  void SetUpdateReason(int r) { updateReason_ = r; }
  int ObserverCount() const { return int(observers_.size()); }

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  /// Tells every remaining observer that the view dies (kind 1) and forgets them.
  void NotifyDestroyed();
  void ApplyFrame();

  TColor background_;
  TLXBorderStyle borderStyle_ = bsSingle;
  bool ctl3D_ = false;
  int updateReason_ = 0;

 private:
  std::map<int, TObserver> observers_;
  int nextObserver_ = 1;
  bool notifiedDestroyed_ = false;
};

/// The system colours the view uses, as TColor.
TColor LXSysColorButtonFace();
TColor LXSysColorButtonShadow();
TColor LXSysColorDarkShadow();
/// The 3-D edge size of the platform (both axes).
constexpr int kLXEdgeSize = 2;

}  // namespace lx
