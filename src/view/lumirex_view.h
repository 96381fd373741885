// TLumirexView: the single-image view. It owns the container it shows, keeps
// the display geometry (zoom, scroll position, where the image sits in the
// client area), keeps the scroll bars in step, maps client coordinates to
// bitmap coordinates and back, paints through an off-screen back buffer and
// makes rectangular selections with the mouse.
//
// Change protocol: whoever changes the container's pixels calls Update() and
// then ImageChange(); whoever replaces the container object calls
// NotifyObservers(). Nobody paints directly: Paint() re-renders the back
// buffer only when it is dirty.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "image/bitmap.h"
#include "image/resample.h"
#include "proc/lumirex_proc.h"
#include "view/lx_view.h"

class QPainter;
class QTimer;

namespace lx {

class TLumirexIO;
class TLumirexProc;
class TLumirexView;

enum TLXBackgroundStyle : uint8_t {
  lxbsSolid, lxbsHorizontal, lxbsVertical, lxbsFDiagonal, lxbsBDiagonal, lxbsCross, lxbsDiagCross,
  lxbsChessboard, lxbsDiagonals, lxbsCropped, lxbsCropShadow, lxbsGradient, lxbsSoftShadow, lxbsPhotoLike,
  lxbsBlurredImage,
};
constexpr int kLXBackgroundStyleCount = 15;

enum TLXWallpaperStyle : uint8_t { lxwoNormal, lxwoStretch, lxwoTile };
enum TLXSelectionBase : uint8_t { lxsbClientArea, lxsbBitmap };
enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };

enum TLXDisplayOptionsItems : uint8_t { lxdoDisableAutoFitWhenZoom, lxdoMaintainAROnZoomSelect, lxdoPaintWhenOffScreen };
using TLXDisplayOptions = TLXSet<TLXDisplayOptionsItems>;

enum TLXSelectionOptionsItems : uint8_t {
  lxsoAnimated, lxsoSizeable, lxsoMoveable, lxsoFilled, lxsoCutBorders, lxsoMarkOuter, lxsoCanScroll,
  lxsoSelectTranspLayers, lxsoRightButtonSelectLayers, lxsoRightButtonTerminatePolySelect,
  lxsoDisableOneClickDeselect, lxsoDisableNewSelection, lxsoShowCenter, lxsoAutoTerminatePolySelect,
  lxsoAllowMoveByKeyboard, lxsoCircleSizeable, lxsoPolygonSizeable,
};
using TLXSelectionOptions = TLXSet<TLXSelectionOptionsItems>;

enum TLXMouseInteractItems : uint8_t {
  miZoom, miScroll, miSelect, miSelectPolygon, miSelectCircle, miSelectZoom, miSelectMagicWand, miSelectLasso,
  miMoveLayers, miResizeLayers, miRotateLayers, miMovingScroll, miCropTool, miCreateImageLayers,
  miCreateShapeLayers, miCreateLineLayers, miCreatePolylineLayers, miCreateTextLayers, miSelectChromaKey,
  miBrushTool, miCloneTool, miRotateTool, miClickCreateLineLayers, miClickCreatePolylineLayers,
  miDrawCreatePolylineLayers, miEditLayerPoints, miMeasureLength, miMeasureRect, miMeasureEllipse,
};
using TLXMouseInteract = TLXSet<TLXMouseInteractItems>;

enum TLXMouseWheelParamsAction : uint8_t { lxmwNone, lxmwVScroll, lxmwZoom, lxmwNavigate, lxmwZoomView };
enum TLXMouseWheelParamsVariation : uint8_t { lxmwAbsolute, lxmwPercentage };
enum TLXMouseWheelParamsZoomPosition : uint8_t { lxmwCenter, lxmwMouse };

/// What the mouse wheel does.
struct TLXMouseWheelParams {
  TLXMouseWheelParamsAction Action = lxmwZoom;
  TLXMouseWheelParamsVariation Variation = lxmwPercentage;
  int Value = 8;
  TLXMouseWheelParamsZoomPosition ZoomPosition = lxmwCenter;
  bool InvertDirection = false;
};

/// Per-axis scroll-bar parameters: -1 steps mean the defaults.
struct TLXScrollBarParams {
  int LineStep = -1;
  int PageStep = -1;
  bool Tracking = true;
};

/// Scroll-bar codes (the platform's scroll messages).
enum TLXScrollCode : uint8_t {
  lxscLineUp, lxscLineDown, lxscPageUp, lxscPageDown, lxscThumbPosition, lxscThumbTrack, lxscTop, lxscBottom,
  lxscEndScroll,
};

/// Features outside the single-image view that are stored without behaviour.
enum TLXDisplayGridKind : uint8_t { lxdgNone, lxdgPixel, lxdgGrid };
enum TLXZoneCursorStyle : uint8_t { lxcsDefault };

using TLXViewEvent0 = std::function<void(TLumirexView* sender)>;
using TLXViewChangeEvent = std::function<void(TLumirexView* sender, int change)>;
using TLXViewChangingEvent = std::function<void(TLumirexView* sender, int changeKind, double newValue)>;
using TLXZoomEvent = std::function<void(TLumirexView* sender, double& newZoom)>;
using TLXDrawCanvasEvent = std::function<void(TLumirexView* sender, QPainter& canvas, const QRect& rect)>;
/// The handler sets handled to draw the background itself.
using TLXDrawBackgroundEvent =
    std::function<void(TLumirexView* sender, TLXBitmap& dest, QPainter& canvas, const QRect& rect, bool& handled)>;
using TLXDrawLayerEvent = std::function<void(TLumirexView* sender, TLXBitmap& dest, int layer)>;
using TLXMouseInSelEvent = std::function<void(TLumirexView* sender, bool& inSelection)>;
using TLXSetCursorEvent = std::function<void(TLumirexView* sender, int x, int y, int& cursor)>;
using TLXViewProgressEvent = std::function<void(void* sender, int percent)>;
using TLXViewNotifyEvent = std::function<void(void* sender)>;

/// Sentinel colour argument of SetCheckerPattern: keep the current colour.
constexpr TColor kLXKeepColor = 0x1FFFFFFF;

class TLumirexView : public TLXView {
  Q_OBJECT

 public:
  explicit TLumirexView(QWidget* parent = nullptr);
  ~TLumirexView() override;

  using TLXView::Update;

  // --- Container ---------------------------------------------------------------
  TLXBitmap* ImageContainer() override { return bitmap_; }
  TLXBitmap* AlphaChannel() override;
  bool HasAlphaChannel() override;
  void RemoveAlphaChannel(bool merge) override;
  /// Shows a container the view does not own (nullptr: a fresh own 1 x 1 one).
  void SetExternalContainer(TLXBitmap* bitmap);
  /// Fills the container with Background, drops its alpha, Update + ImageChange.
  void ClearImage();
  /// Copies a view (background, parameters, image) or a container into this view.
  virtual void AssignFrom(TLumirexView* source);
  virtual void AssignFrom(const TLXBitmap* source);
  /// Mirror the container in a platform image (kept in step on every layout).
  virtual bool LegacyBitmap() const { return legacyBitmap_; }
  virtual void SetLegacyBitmap(bool v);
  /// Switches LegacyBitmap on and answers the mirror.
  QImage* LegacyImageBitmap();
  /// No container, or smaller than 2 x 2.
  virtual bool IsEmpty() const;
  /// No container, 1 pixel wide or high, or the control's exact size with the
  /// background colour in its top-left pixel and unchanged since the last clear.
  virtual bool IsBlank();

  // --- Companions ----------------------------------------------------------------
  /// The input/output component attached to this view, created on first call.
  TLumirexIO* IOCompanion();
  /// The processing component attached to this view, created on first call;
  /// it receives the view's OnProgress, OnFinishWork, OnSaveUndo and OnUndoRedo.
  TLumirexProc* ProcCompanion();
  /// Resolution of the input/output companion's parameters (300 x 300 without one).
  void Resolution(int& dpiX, int& dpiY) override;

  // --- Update protocol -------------------------------------------------------------
  void Update() override;
  void ImageChange() override;
  int BeginPaintBlock() override;
  int EndPaintBlock() override;
  int EndPaintBlockQuiet() override;
  void BeginUpdateBlock() { ++updateLockCount_; }
  void EndUpdateBlock();
  int UpdateLockCount() const { return updateLockCount_; }
  int PaintLockCount() const { return paintLockCount_; }

  // --- Geometry ----------------------------------------------------------------------
  double Zoom() const { return zoomX_; }
  virtual void SetZoom(double z);
  double ZoomHorizontal() const { return zoomX_; }
  virtual void SetZoomHorizontal(double z);
  double ZoomVertical() const { return zoomY_; }
  virtual void SetZoomVertical(double z);
  /// Zooms so that the bitmap point under client point (x, y) stays there.
  void ZoomAt(int x, int y, double z, bool centerPoint = false);
  /// Fit zoom for the current client, or 0 for an empty image.
  double GetFitZoom();
  void FitToClient(bool allowEnlarging = true);
  void Fit() { FitToClient(true); }

  int ScrollX() const { return scrollX_; }
  void SetScrollX(int x) { SetScrollPosition(x, scrollY_); }
  int ScrollY() const { return scrollY_; }
  void SetScrollY(int y) { SetScrollPosition(scrollX_, y); }
  void SetScrollPosition(int x, int y);
  void SmoothScrollTo(int x, int y);
  int SmoothScrollDivisor() const { return smoothDivisor_; }
  void SetSmoothScrollDivisor(int d) { smoothDivisor_ = d; }
  bool SmoothScrolling() const { return smoothTimer_ != nullptr; }
  void StopSmoothScroll();
  /// Applies a scroll-bar code to one axis (thumb: the bar's 0..65535 position).
  void DoScrollCode(bool vertical, TLXScrollCode code, int thumb = 0);
  TLXScrollBarParams& HScrollBarParams() { return hsbParams_; }
  TLXScrollBarParams& VScrollBarParams() { return vsbParams_; }
  int MaxScrollX() const { return maxX_; }
  int MaxScrollY() const { return maxY_; }

  int ImageLeft() const { return imageLeft_; }
  int ImageTop() const { return imageTop_; }
  int VisibleWidth() const { return visibleWidth_; }
  int VisibleHeight() const { return visibleHeight_; }
  int ZoomedWidth() const { return zoomedWidth_; }
  int ZoomedHeight() const { return zoomedHeight_; }
  int ImageOriginX() const { return imageOriginX_; }
  int ImageOriginY() const { return imageOriginY_; }
  int ImageWidth() const { return imageWidth_; }
  int ImageHeight() const { return imageHeight_; }
  /// Visible part of the container (bitmap pixels) and its drawn size.
  QRect VisibleSourceRect() const { return QRect(srcLeft_, srcTop_, srcWidth_, srcHeight_); }
  QSize VisibleDestSize() const { return QSize(dstWidth_, dstHeight_); }

  int ClientToBitmapX(int x) const;
  int ClientToBitmapY(int y) const;
  int BitmapToClientX(int x) const;
  int BitmapToClientY(int y) const;

  /// Client extents (see the rule: 50 without a window).
  virtual int ClientWidth() const;
  virtual int ClientHeight() const;

  virtual void ComputeLayout();
  virtual void ComputeSourceRect();
  virtual void BuildCoordinateMaps();

  // --- Published properties ----------------------------------------------------------
  bool AutoFit() const { return autoFit_; }
  void SetAutoFit(bool v) { autoFit_ = v; }
  bool AutoShrink() const { return autoShrink_; }
  void SetAutoShrink(bool v) { autoShrink_ = v; }
  bool AutoStretch() const { return autoStretch_; }
  void SetAutoStretch(bool v) { autoStretch_ = v; }
  bool Center() const { return hAlign_ == 1 && vAlign_ == 1; }
  void SetCenter(bool v);
  /// 0 left/top, 1 centre, 2 right/bottom.
  int HorizontalAlignment() const { return hAlign_; }
  void SetHorizontalAlignment(int a);
  int VerticalAlignment() const { return vAlign_; }
  void SetVerticalAlignment(int a);
  TResampleFilter ZoomFilter() const { return zoomFilter_; }
  void SetZoomFilter(TResampleFilter f);
  /// The filter actually passed to rendering.
  TResampleFilter FilterInUse() const { return filterInUse_; }
  bool DelayZoomFilter() const { return delayZoomFilter_; }
  void SetDelayZoomFilter(bool v) { delayZoomFilter_ = v; }
  TScrollStyle ScrollBars() const { return scrollBars_; }
  virtual void SetScrollBars(TScrollStyle s);
  bool FlatScrollBars() const { return flatScrollBars_; }
  void SetFlatScrollBars(bool v) { flatScrollBars_ = v; }
  void SetBackground(TColor c) override;
  TLXBackgroundStyle BackgroundStyle() const { return backgroundStyle_; }
  void SetBackgroundStyle(TLXBackgroundStyle s);
  const QImage& Wallpaper() const { return wallpaper_; }
  void SetWallpaper(const QImage& img);
  TLXWallpaperStyle WallpaperStyle() const { return wallpaperStyle_; }
  void SetWallpaperStyle(TLXWallpaperStyle s);
  bool EnableAlphaChannel() const { return enableAlpha_; }
  void SetEnableAlphaChannel(bool v);
  TLXMouseInteract MouseInteract() const { return mouseInteract_; }
  virtual void SetMouseInteract(TLXMouseInteract m) { mouseInteract_ = m; }
  TLXSelectionBase SelectionBase() const { return selectionBase_; }
  void SetSelectionBase(TLXSelectionBase b) { selectionBase_ = b; }
  TLXSelectionOptions SelectionOptions() const { return selectionOptions_; }
  void SetSelectionOptions(TLXSelectionOptions o);
  TLXDisplayOptions DisplayOptions() const { return displayOptions_; }
  void SetDisplayOptions(TLXDisplayOptions o) { displayOptions_ = o; }
  bool EnableInteractionHints() const { return enableHints_; }
  void SetEnableInteractionHints(bool v) { enableHints_ = v; }
  TLXMouseWheelParams& MouseWheelParams() { return wheelParams_; }
  int Cursor() const { return cursor_; }
  void SetCursor(int c);
  bool AutoCursors() const { return autoCursors_; }
  void SetAutoCursors(bool v) { autoCursors_ = v; }
  bool DrawVersion() const { return drawVersion_; }
  void SetDrawVersion(bool v);
  static QString LumirexVersion();
  /// Text of the version banner.
  static QString VersionBannerText();
  TLXDisplayGridKind DisplayGridKind() const { return displayGridKind_; }
  void SetDisplayGridKind(TLXDisplayGridKind k);
  int ZoneCursorSize() const { return zoneCursorSize_; }
  void SetZoneCursorSize(int v) { zoneCursorSize_ = v; }
  bool Playing() const { return playing_; }
  void SetPlaying(bool v) { playing_ = v; }
  bool PlayLoop() const { return playLoop_; }
  void SetPlayLoop(bool v) { playLoop_ = v; }

  /// Chessboard parameters; kLXKeepColor keeps a colour; a second colour
  /// given switches the second-colour flag on.
  void SetCheckerPattern(int size, Qt::BrushStyle style, TColor secondColor = kLXKeepColor,
                         TColor background = kLXKeepColor);
  int CheckerSize() const { return checkerSize_; }
  Qt::BrushStyle CheckerStyle() const { return checkerStyle_; }
  bool UseSecondColor() const { return useSecondColor_; }
  TColor SecondColor() const { return secondColor_; }
  void SetSecondColor(TColor c);

  // --- Painting ------------------------------------------------------------------------------
  /// Copies the back buffer to the window, re-rendering it first when dirty.
  virtual void Paint();
  /// Draws background and image into dest at the client size (clip: none when null).
  virtual void RenderView(TLXBitmap& dest, const QRect* clip, bool drawExtras, bool drawBackground);
  /// The back buffer (lx24RGB, client size once painted).
  TLXBitmap& BackBuffer() { return *backBuffer_; }
  bool BackBufferDirty() const { return backBufferDirty_; }
  /// Renders the back buffer now when it is dirty (what a paint does before copying).
  void RefreshBackBuffer();
  /// The window contents as last presented (back buffer plus outline, hint and banner).
  QImage GrabView();

  // --- Selection -----------------------------------------------------------------------------
  /// Rectangle selection in SelectionBase coordinates; op 0 new, 1 add, 2 subtract.
  virtual void SelectRect(int x1, int y1, int x2, int y2, int op = 0);
  void ClearSelection();
  bool Selected() const { return !selPolygon_.empty(); }
  /// Outline of the last rectangle in bitmap coordinates.
  const std::vector<QPoint>& SelectionPolygon() const { return selPolygon_; }
  /// One-bit mask of the image size: which pixels are selected.
  const TLXMask& SelectionMask() const { return selMask_; }
  bool IsPointInSelection(int bx, int by) const;
  /// The selection mask while there is a selection (what the processing component uses).
  const TLXMask* ActiveSelectionMask() override { return Selected() ? &selMask_ : nullptr; }
  bool IsImageView() const override { return true; }
  QColor SelColor1 = Qt::black, SelColor2 = Qt::white;
  int AnimationCounter() const { return animCounter_; }
  bool AnimationTimerActive() const;

  /// Interaction hint (shown while the mouse is pressed by interactions that set one).
  void SetHint(const QString& text, const QString& templ, QPoint pos);
  void ClearHint();
  QString HintText() const { return hintText_; }

  // --- Events -----------------------------------------------------------------------------
  TLXViewEvent0 OnImageChange, OnPaint, OnDrawBackBuffer, OnSelectionChange, OnSelectionChanging,
      OnBeforeSelectionChange, OnFinishSmoothTask;
  TLXViewChangeEvent OnViewChange;
  TLXViewChangingEvent OnViewChanging;
  TLXZoomEvent OnZoomIn, OnZoomOut;
  TLXDrawCanvasEvent OnDrawCanvas;
  TLXDrawBackgroundEvent OnDrawBackground;
  TLXDrawLayerEvent OnDrawLayer;
  TLXMouseInSelEvent OnMouseInSel;
  TLXSetCursorEvent OnSetCursor;
  /// Handed to the companions when they are created; the asynchronous-load
  /// events of the companions arrive here too.
  TLXViewProgressEvent OnProgress;
  TLXViewNotifyEvent OnFinishWork;
  /// Handed to the processing companion when it is created.
  TLXSaveUndoEvent OnSaveUndo;
  TLXOnUndoRedoEvent OnUndoRedo;

  /// Fires OnViewChange (0 scroll, 1 zoom or fit).
  virtual void ViewChange(int kind);
  /// Fires OnViewChanging (0 horizontal scroll, 1 vertical scroll, 2 zoom).
  virtual void ViewChanging(int kind, double newValue);

 protected:
  bool event(QEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

  /// Copies the rectangle of the back buffer to the canvas (re-rendering first when dirty).
  virtual void PresentBackBuffer(QPainter& canvas, const QRect& rect);
  /// Draws the default background of the current style into dest.
  void DrawBackground(TLXBitmap& dest, const QRect* clip);
  /// A zoom or scroll starts: loads the delayed-filter and outline countdowns.
  void StartViewChange();
  void ComputeMaxScroll(int& maxX, int& maxY);
  void SetScrollBarsState();
  void DoZoom(double zx, double zy, bool hAxis, bool vAxis);
  double AutoZoom(bool allowEnlarge, bool allowShrink);
  void FitMargins(int& mx, int& my, bool forAutoZoom);
  void RebuildBlurred();
  void DrawSelectionOutline(QPainter& p);
  void DrawHint(QPainter& p);
  void DrawVersionBanner(QPainter& p);
  void UpdateAnimationTimer();
  void AnimationTick();
  void SmoothScrollTick();
  void SetSelectionRect(int x1, int y1, int x2, int y2, bool fromClient);
  void EndSelection(int op);
  void ResizeSelectionMask();
  QRect ImageScreenRect() const;
  /// Grip of the selection under client point p (0..7 clockwise from top-left), or -1.
  int GripAt(QPoint p) const;
  void DragAutoScroll(QPoint& mouse);
  /// One step of a selection drag to client point pos.
  void DragTo(QPoint pos, Qt::KeyboardModifiers mods);
  void MouseWheelAction(int delta, QPoint pos, Qt::KeyboardModifiers mods);

  // Container
  TLXBitmap* bitmap_ = nullptr;
  std::unique_ptr<TLXBitmap> ownBitmap_;
  bool hasContainer_ = true;
  bool legacyBitmap_ = false;
  QImage legacyImage_;
  bool imageChanged_ = true;

  // Geometry
  double zoomX_ = 100, zoomY_ = 100, scaleX_ = 1, scaleY_ = 1, invScaleX_ = 1, invScaleY_ = 1;
  int scrollX_ = 0, scrollY_ = 0, maxX_ = 0, maxY_ = 0;
  int imageLeft_ = 0, imageTop_ = 0, visibleWidth_ = 0, visibleHeight_ = 0;
  int zoomedWidth_ = 0, zoomedHeight_ = 0;
  int imageOriginX_ = 0, imageOriginY_ = 0, imageWidth_ = 0, imageHeight_ = 0;
  int hAlign_ = 1, vAlign_ = 1;
  int srcLeft_ = 0, srcTop_ = 0, srcWidth_ = 0, srcHeight_ = 0, dstWidth_ = 0, dstHeight_ = 0;
  std::vector<int> mapXfwd_, mapYfwd_, mapXrev_, mapYrev_;
  double mapZoomX_ = -1, mapZoomY_ = -1;
  int mapDstW_ = -1, mapDstH_ = -1, mapImgW_ = -1, mapImgH_ = -1;
  double sbScaleX_ = 1, sbScaleY_ = 1;
  int lastImgW_ = -1, lastImgH_ = -1;
  QSize lastClient_;
  TLXScrollBarParams hsbParams_, vsbParams_;
  TLXMouseWheelParams wheelParams_;

  // Update and painting
  int updateLockCount_ = 0, paintLockCount_ = 0;
  bool insideUpdate_ = false;
  int updateNesting_ = 0;
  std::unique_ptr<TLXBitmap> backBuffer_;
  bool backBufferDirty_ = true, fullRepaint_ = true;
  std::unique_ptr<TLXBitmap> blurred_;
  QImage presented_;  // window contents as last painted
  TResampleFilter filterInUse_ = rfNone;
  int delayCountdown_ = 0, outlineCountdown_ = 0;
  QTimer* animTimer_ = nullptr;
  QTimer* smoothTimer_ = nullptr;
  int smoothTargetX_ = 0, smoothTargetY_ = 0, smoothDivisor_ = 8;

  // Properties
  bool autoFit_ = false, autoShrink_ = false, autoStretch_ = false;
  TResampleFilter zoomFilter_ = rfNone;
  bool delayZoomFilter_ = false;
  TScrollStyle scrollBars_ = ssBoth;
  bool flatScrollBars_ = false;
  TLXBackgroundStyle backgroundStyle_ = lxbsSolid;
  QImage wallpaper_;
  TLXWallpaperStyle wallpaperStyle_ = lxwoNormal;
  bool enableAlpha_ = true;
  TLXMouseInteract mouseInteract_;
  TLXSelectionBase selectionBase_ = lxsbClientArea;
  TLXSelectionOptions selectionOptions_;
  TLXDisplayOptions displayOptions_;
  bool enableHints_ = true;
  int cursor_ = 1785;
  bool autoCursors_ = true;
  bool drawVersion_ = false;
  TLXDisplayGridKind displayGridKind_ = lxdgNone;
  int zoneCursorSize_ = 50;
  bool playing_ = false, playLoop_ = true;
  int checkerSize_ = 16;
  Qt::BrushStyle checkerStyle_ = Qt::SolidPattern;
  bool useSecondColor_ = false;
  TColor secondColor_;

  // Selection
  std::vector<QPoint> selPolygon_;
  TLXMask selMask_;
  int animCounter_ = 0;
  bool mouseDown_ = false, selecting_ = false, mouseMoved_ = false;
  QPoint pressPoint_, lastMouse_;
  Qt::KeyboardModifiers lastMods_;
  QTimer* dragTimer_ = nullptr;
  int pressScrollX_ = 0, pressScrollY_ = 0;
  int selOp_ = 0;
  bool selComposite_ = false;  // built by adding or subtracting rectangles
  int dragMode_ = 0;           // -1 refused, 1 new rectangle, 2 resize by a grip, 3 move
  int dragGrip_ = -1;
  std::vector<QPoint> dragStartPolygon_;
  QString hintText_, hintTemplate_;
  QPoint hintPos_;

  // Companions
  TLumirexIO* io_ = nullptr;
  TLumirexProc* proc_ = nullptr;
};

}  // namespace lx
