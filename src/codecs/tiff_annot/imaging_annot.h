// Imaging annotations: the marks (lines, boxes, texts, notes, embedded
// pictures) a TIFF page carries in tag 32932, in the Wang annotation layout.
//
// The parser reads untrusted bytes: every record, block and count is checked
// against the data before it is used; unknown records and block names are
// skipped by their size; a fault ends the parse with a reason, keeping the
// marks completed before it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXBitmap;
class TLXViewLink;

/// Mark types of the layout.
enum TLXImagingMarkType : int32_t {
  lxmImageEmbedded = 1,
  lxmImageReference = 2,
  lxmStraightLine = 3,
  lxmFreehandLine = 4,
  lxmHollowRectangle = 5,
  lxmFilledRectangle = 6,
  lxmTypedText = 7,
  lxmTextFromFile = 8,
  lxmTextStamp = 9,
  lxmAttachANote = 10,
};

/// A point of a line mark, relative to the top-left corner of the mark's bounds.
struct TLXAnnotPoint {
  int32_t X = 0, Y = 0;
  friend bool operator==(const TLXAnnotPoint&, const TLXAnnotPoint&) = default;
};

/// One mark: its 164-byte attribute record (kept byte for byte, so fields this
/// system does not use survive a rewrite) with typed access to the fields it
/// uses, and the data of its kind.
class TLXImagingObject {
 public:
  static constexpr size_t kAttributesSize = 164;

  TLXImagingObject();
  ~TLXImagingObject();
  /// Deep copies (the embedded image included).
  TLXImagingObject(const TLXImagingObject& src);
  TLXImagingObject& operator=(const TLXImagingObject& src);

  /// The attribute record as stored (little-endian fields).
  std::array<uint8_t, kAttributesSize> Attributes{};

  int32_t MarkType() const { return Get32(0); }
  void SetMarkType(int32_t v) { Set32(0, v); }
  /// Bounding rectangle in image pixels.
  TRect Bounds() const { return TRect{Get32(4), Get32(8), Get32(12), Get32(16)}; }
  void SetBounds(TRect r);
  /// First colour: the line, box and text colour, and a note's paper.
  TColor Color1() const { return GetColor(20); }
  void SetColor1(TColor c) { SetColor(20, c); }
  /// Second colour: the text colour of a note.
  TColor Color2() const { return GetColor(24); }
  void SetColor2(TColor c) { SetColor(24, c); }
  bool Highlighting() const { return Get32(28) != 0; }
  void SetHighlighting(bool v) { Set32(28, v ? 1 : 0); }
  bool Transparent() const { return Get32(32) != 0; }
  void SetTransparent(bool v) { Set32(32, v ? 1 : 0); }
  /// Line width in pixels.
  int32_t LineSize() const { return Get32(36); }
  void SetLineSize(int32_t v) { Set32(36, v); }
  /// Font height (of the platform font record; negative: character height).
  int32_t FontHeight() const { return Get32(44); }
  void SetFontHeight(int32_t v) { Set32(44, v); }
  int32_t FontWeight() const { return Get32(60); }
  void SetFontWeight(int32_t v) { Set32(60, v); }
  bool FontItalic() const { return Attributes[64] != 0; }
  bool FontUnderline() const { return Attributes[65] != 0; }
  /// Face name: up to 31 single-byte characters.
  std::string FontName() const;
  void SetFontName(const std::string& name);
  /// The colour the text of a text mark is drawn in (a note's second colour).
  TColor TextColor() const { return MarkType() == lxmAttachANote ? Color2() : Color1(); }

  /// Line marks (3, 4): the points, relative to the bounds' top-left corner.
  std::vector<TLXAnnotPoint> Points;
  /// Text marks (7 to 10): the text as stored (UTF-8 or the platform's
  /// single-byte set, see AnnotationTextUtf8).
  std::string Text;
  /// Image marks (1): the embedded picture, or none.
  std::unique_ptr<TLXBitmap> Image;
  /// Image marks (1, 2, 12): the 56-byte placement record read with the mark
  /// (rotation, scale, resolutions); empty: a default one is written.
  std::vector<uint8_t> ImagePlacement;
  /// Image reference marks (2): the file name, as stored. Never opened.
  std::string FileName;

  bool IsLineMark() const { return MarkType() == lxmStraightLine || MarkType() == lxmFreehandLine; }
  bool IsTextMark() const { return MarkType() >= lxmTypedText && MarkType() <= lxmAttachANote; }
  bool IsImageMark() const { return MarkType() == lxmImageEmbedded || MarkType() == lxmImageReference || MarkType() == 12; }

 private:
  int32_t Get32(size_t at) const {
    return int32_t(uint32_t(Attributes[at]) | uint32_t(Attributes[at + 1]) << 8 | uint32_t(Attributes[at + 2]) << 16 |
                   uint32_t(Attributes[at + 3]) << 24);
  }
  void Set32(size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) Attributes[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
  }
  /// RGBQUAD (blue, green, red, reserved) to a platform colour and back.
  TColor GetColor(size_t at) const {
    return TColor(Attributes[at + 2]) | TColor(Attributes[at + 1]) << 8 | TColor(Attributes[at]) << 16;
  }
  void SetColor(size_t at, TColor c) {
    Attributes[at] = uint8_t(c >> 16);
    Attributes[at + 1] = uint8_t(c >> 8);
    Attributes[at + 2] = uint8_t(c);
    Attributes[at + 3] = 0;
  }
};

/// The imaging annotations of an image: an owned list of marks.
class TLXImagingAnnot {
 public:
  TLXImagingAnnot();
  ~TLXImagingAnnot();
  TLXImagingAnnot(const TLXImagingAnnot&) = delete;
  TLXImagingAnnot& operator=(const TLXImagingAnnot&) = delete;

  /// Parses a tag-32932 value into the list (replacing it) and clears
  /// UserChanged. Answers false with a reason in *why when the data is not a
  /// sound annotation block; the marks completed before the fault are kept.
  bool LoadImagingAnnotations(const uint8_t* data, size_t size, std::string* why = nullptr);
  /// The list in the 32-bit layout; empty when the list is empty.
  std::vector<uint8_t> SaveImagingAnnotations() const;
  /// Deep copy of src's marks; sets UserChanged.
  void Assign(const TLXImagingAnnot& src);

  int ObjectCount() const { return int(objects_.size()); }
  TLXImagingObject& Objects(int index) { return *objects_.at(size_t(index)); }
  const TLXImagingObject& Objects(int index) const { return *objects_.at(size_t(index)); }
  /// Appends a mark (owned from now on); sets UserChanged.
  TLXImagingObject& AddObject(std::unique_ptr<TLXImagingObject> object);
  void DeleteObject(int index);
  void Clear();

  /// Set by every change made through this interface; cleared by loading.
  /// Whoever edits a mark in place sets it, so that writers store the marks
  /// instead of the block read with the image.
  bool UserChanged() const { return userChanged_; }
  void SetUserChanged(bool v) { userChanged_ = v; }

  /// Transfers the marks to a vector-object component. No such component
  /// exists in this system: raises ELXException "Target not a TLumirexVect"
  /// whatever the target (nullptr: the one attached to the owning input/output
  /// component, of which there is none); the list is unchanged.
  void CopyToVect(TLXViewLink* target = nullptr);

  /// Draws the marks into bitmap, converting it to lx24RGB first when it has
  /// another format (marks are in colour). Lines and freehand lines, hollow
  /// and filled rectangles (highlighted ones at half opacity), texts and notes
  /// in their font height and colours, embedded pictures scaled into their
  /// bounds. Text is drawn by the painter the widget layer installs
  /// (AnnotationTextPainter); image references are not opened. antialias is
  /// handed to the text painter. Answers false, with a reason in *why, when
  /// something could not be drawn (the rest is drawn).
  bool DrawToBitmap(TLXBitmap& bitmap, bool antialias = true, std::string* why = nullptr) const;

 private:
  std::vector<std::unique_ptr<TLXImagingObject>> objects_;
  bool userChanged_ = false;
};

/// Font height of a text mark created at the given scale, rescaled to the
/// scale of 7500 the marks are kept at (a scale of 0 counts as 7500).
int32_t LXAnnotFontHeightAtScale(int32_t height, uint32_t scale);

}  // namespace lx
