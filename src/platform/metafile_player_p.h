// Internals of the metafile record player: the device context state, the
// object table and the drawing operations shared by the WMF and EMF record
// interpreters. Coordinates pass logical -> (world) -> page -> raster.
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecs/metafile/metafile_format.h"
#include "codecs/metafile/metafile_module_api.h"
#include "core/progress.h"

namespace lx::mf {

/// A transform that maps finite coordinates to finite ones and can be inverted.
inline bool Finite(const QTransform& t) {
  return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) && std::isfinite(t.m22()) &&
         std::isfinite(t.dx()) && std::isfinite(t.dy()) && std::fabs(t.determinant()) > 1e-12;
}

struct Pen {
  bool Null = false;
  int Style = 0;       ///< low nibble of the pen style
  double Width = 0;    ///< logical units; 0: one device pixel
  QColor Color = Qt::black;
  Qt::PenCapStyle Cap = Qt::RoundCap;
  Qt::PenJoinStyle Join = Qt::RoundJoin;
};

struct Brush {
  enum Kind { Solid, Null, Hatched, Pattern } Kind = Solid;
  QColor Color = Qt::white;
  int Hatch = 0;
  QImage Image;  ///< pattern brushes
  /// A monochrome pattern (Image black for bits 0, white for 1): drawn in the
  /// text colour and the background colour current when it is used.
  bool Mono = false;
};

struct Font {
  double Height = 0;      ///< logical; negative: character height, positive: cell height
  double Width = 0;       ///< logical average character width, 0: natural
  double Escapement = 0;  ///< tenths of a degree, counterclockwise
  int Weight = 400;
  bool Italic = false, Underline = false, StrikeOut = false;
  int Charset = 0;
  QString Face;
};

struct Object {
  enum Kind { Empty, PenObj, BrushObj, FontObj, PaletteObj, RegionObj } Kind = Empty;
  Pen P;
  Brush B;
  Font F;
  std::vector<QRgb> Palette;
  QPainterPath Region;  ///< logical units
};

struct DcState {
  Pen P;
  Brush B;
  Font F;
  std::vector<QRgb> Palette;
  QColor TextColor = Qt::black, BkColor = Qt::white;
  int BkMode = 2;  ///< 1 transparent, 2 opaque
  int PolyFill = 1;  ///< 1 alternate, 2 winding
  int TextAlign = 0;
  int MapMode = 1;
  int Rop2 = 13;
  bool Clockwise = false;
  double MiterLimit = 10;
  QPointF WindowOrg, ViewportOrg;
  QSizeF WindowExt{1, 1}, ViewportExt{1, 1};
  QTransform World;
  QPointF Cur;  ///< current position, logical
  bool HasClip = false;
  QPainterPath Clip;  ///< raster coordinates
};

/// Text drawn by ExtTextOut and its relatives.
struct TextRun {
  QPointF Ref;                ///< logical reference point
  QString Text;
  std::vector<double> Dx;     ///< logical advances, empty: the font's own
  uint32_t Options = 0;       ///< 2 opaque, 4 clipped
  bool HasRect = false;
  QRectF Rect;                ///< logical
};

/// A source bitmap for the blits.
struct Blit {
  QImage Source;  ///< ARGB32 (alpha used only by the alpha blend)
  QRectF Dest;    ///< logical, may be mirrored (negative sizes)
  QRectF Src;     ///< source pixels, top-down
  uint32_t Rop = 0x00CC0020;
  bool HasSource = true;
  bool AlphaBlend = false;
  int ConstantAlpha = 255;
  bool Transparent = false;
  QRgb TransparentColor = 0;
  /// MaskBlt: where the mask's bit is 0 the background operation (bits 24..31
  /// of Rop) applies instead of the foreground one (bits 16..23).
  QImage Mask;
  QPoint MaskOrigin;  ///< the mask pixel under source pixel Src.topLeft()
};

class PlusPlayer;
std::shared_ptr<PlusPlayer> MakePlusPlayer(class Player& p);
bool PlayPlus(PlusPlayer& plus, const uint8_t* data, size_t size);
bool PlusDrew(const PlusPlayer& plus);

class Player {
 public:
  Player(QImage& image, const TLXMetafileInfo& info, const TLXProgressRecord& pr, bool text);
  ~Player();

  /// Plays every record; false with Error() on malformed data or abort.
  bool Run(const uint8_t* data);
  const std::string& Error() const { return error_; }
  /// A file with EMF+ records of which none drew (some writers put only the
  /// EMF+ header in front of GDI drawing).
  bool PlusDrewNothing() const { return plus_ && !PlusDrew(*plus_); }
  /// The EMF+ records were malformed (the GDI records may still be sound).
  bool PlusFailed() const { return plusFailed_; }

 private:
  friend class WmfRecords;
  friend class PlusPlayer;
  friend class EmfRecords;

  bool Fail(const std::string& why);
  bool PlayWmf(const TLXMetafileRecord& r);
  bool PlayEmf(const TLXMetafileRecord& r);

  // Transforms
  QTransform Page() const;
  QTransform Full() const { return dc_.World * Page() * base_; }
  double ScaleX(const QTransform& t) const;
  double ScaleY(const QTransform& t) const;

  // Colours and objects
  QColor ColorRef(uint32_t cr) const;
  bool StoreObject(int index, Object&& o);  ///< EMF: at an index
  bool AddObject(Object&& o);               ///< WMF: in the first free slot
  bool SelectObject(const Object& o);
  void SelectStock(uint32_t index);
  bool DeleteObject(int index);
  QBrush MakeBrush(const Brush& b, const QTransform& full) const;
  QImage PatternImage(const Brush& b) const;  ///< monochrome ones in the current colours
  QPen MakePen(const QTransform& full) const;

  // Drawing
  /// Paints with the current mix mode (SetROP2): draw receives the painter
  /// and the transform from raster coordinates to that painter's device.
  using Painting = std::function<void(QPainter& q, const QTransform& origin)>;
  void Mix(const QRectF& deviceBounds, const Painting& draw);
  void Shape(QPainterPath path, bool fill, bool stroke);
  /// Inverts the colours under a logical region (undrawn pixels become black).
  void InvertRegion(const QPainterPath& logical);
  /// Flood fill from a logical point with the current brush: up to the border
  /// colour, or (surface) over the area of that colour.
  void FloodFill(QPointF logical, QColor color, bool surface);
  /// A triangle whose colours are interpolated between its corners (logical).
  void GradientTriangle(const QPointF p[3], const QColor c[3]);
  /// Source pixels src of image onto the parallelogram whose corners are the
  /// logical points ul, ur and ll (upper left, upper right, lower left).
  void PlgBlt(const QImage& image, const QRectF& src, const QPointF& ul, const QPointF& ur, const QPointF& ll);
  void FillWith(const QPainterPath& logical, const Brush& b);
  void MoveTo(QPointF p);
  void LineTo(QPointF p);
  void Polyline(const QPolygonF& pts, bool fromCurrent);
  void PolyBezier(const QPolygonF& pts, bool fromCurrent);
  QPainterPath ArcPath(const QRectF& box, QPointF start, QPointF end, int kind) const;  ///< 0 arc 1 chord 2 pie
  void Text(const TextRun& t);
  void DoBlit(const Blit& b);
  void SetPixel(QPointF p, QColor c);

  // Clipping
  void ApplyClip();
  void CombineClip(const QPainterPath& raster, int mode);  ///< 1 and 2 or 3 xor 4 diff 5 copy
  void IntersectClipRect(const QRectF& logical);
  void ExcludeClipRect(const QRectF& logical);
  void OffsetClip(QPointF logicalOffset);

  // Paths
  void BeginPath();
  void EndPath() { inPath_ = false; }
  void FillPath(bool fill, bool stroke);
  void SelectClipPath(int mode);

  // States
  void SaveDC();
  bool RestoreDC(int n);

  QImage& image_;
  QPainter p_;
  TLXMetafileInfo info_;
  const TLXProgressRecord& pr_;
  bool text_;
  QTransform base_;
  DcState dc_;
  std::vector<DcState> saved_;
  std::vector<Object> objects_;
  bool inPath_ = false;
  bool havePath_ = false;
  QPainterPath path_;  ///< raster coordinates
  QPointF pathStart_;
  std::string error_;
  /// EMF+ drawing: set for files that carry it; their GDI records are drawn
  /// only while plusGdi_ (after a GetDC record).
  std::shared_ptr<PlusPlayer> plus_;
  bool plusGdi_ = false;
  bool plusFailed_ = false;  ///< an EMF+ record was malformed
};

/// The top-down ARGB32 image of a packed device-independent bitmap (header,
/// colour table and bits), or a null image when it is malformed. Decoded by
/// the program's reader, given by SetHost.
QImage DibToImage(const uint8_t* header, size_t headerSize, const uint8_t* bits, size_t bitsSize, bool keepAlpha,
                  const std::vector<QRgb>* palette, bool paletteIndices);

/// The program's services the player uses; set before playing.
void SetHost(const metafile::Host* host);

}  // namespace lx::mf
