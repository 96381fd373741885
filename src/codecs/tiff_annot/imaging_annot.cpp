// The Wang annotation layout (TIFF tag 32932), read and written.
//
// Layout (little-endian 32-bit integers): a 4-byte header, a flag (non-zero:
// 32-bit layout), then records of type, size and data. Type 5 starts a mark
// with its 164-byte attribute record; types 2 and 6 hold a named block of the
// default context or of the current mark: a header of `size` bytes (8-byte
// name, 32-bit data size, and in the 16-bit layout four more bytes) followed
// by that many data bytes. Other records are skipped by their size.
//
// The input is untrusted: every size is checked against what remains before
// anything is taken or allocated.
#include "codecs/tiff_annot/imaging_annot.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/byte_reader.h"
#include "core/exception.h"
#include "core/rounding.h"
#include "image/bitmap.h"
#include "proc/clipboard_link.h"

namespace lx {

namespace {

// Record type codes; a type-2 block of the default context is read past and dropped, while a
// type-6 block goes to the mark the last type-5 record opened.
constexpr int32_t kRecordDefaultBlock = 2;
constexpr int32_t kRecordMark = 5;
constexpr int32_t kRecordMarkBlock = 6;
// The scale text font heights are kept at: LXAnnotFontHeightAtScale rescales to it, and the writer
// stores it as the scale of each OiAnText block, so a reload leaves the height as saved.
constexpr uint32_t kKeptScale = 7500;
// Size of a default placement record: six 32-bit values (24 bytes), zero-padded to 56.
constexpr size_t kPlacementSize = 56;
constexpr int kScreenDpi = 96;

// The name field is at most 8 bytes and need not be zero-terminated; callers pass a header of at
// least 12 bytes, so all 8 are readable.
std::string BlockName(const uint8_t* p) {
  size_t n = 0;
  while (n < 8 && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Stops at the first zero or at n, whichever comes first, so an unterminated field is never read
// past n.
std::string ZeroTerminated(const uint8_t* p, size_t n) {
  size_t z = 0;
  while (z < n && p[z]) ++z;
  return std::string(reinterpret_cast<const char*>(p), z);
}

// Assembles the value byte by byte, so the result does not depend on host byte order; the caller
// must guarantee four readable bytes.
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/// Byte sink of the writer.
class TBlockWriter {
 public:
  std::vector<uint8_t> Out;
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) Out.push_back(uint8_t(v >> (8 * i)));
  }
  void Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    Out.insert(Out.end(), b, b + n);
  }
  /// A named block record: type, size 12, name, data size, data.
  void Block(int32_t type, const char* name, const void* data, size_t n) {
    U32(uint32_t(type));
    // The header size is always 12 (name and data size), the 32-bit layout the writer announces
    // with its flag of 1.
    U32(12);
    uint8_t nm[8] = {};
    // Longer names are cut to 8 bytes and shorter ones are zero-padded by nm's initializer;
    // "OiAnoDat" fills all 8 with no terminator, which BlockName accepts.
    std::memcpy(nm, name, std::min<size_t>(8, std::strlen(name)));
    Bytes(nm, 8);
    U32(uint32_t(n));
    Bytes(data, n);
  }
  void Block(int32_t type, const char* name, const std::string& text) {
    Block(type, name, text.c_str(), text.size() + 1);  // with its terminating zero
  }
};

}  // namespace

int32_t LXAnnotFontHeightAtScale(int32_t height, uint32_t scale) {
  // Example: height -24 at scale 15000 gives -24 * 7500 / 15000 = -12. Out-of-range results are
  // clamped before the conversion, which would otherwise be undefined for a double beyond int32.
  if (scale == 0) scale = kKeptScale;
  const double v = double(height) * kKeptScale / double(scale);
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(Round(v));
}

// --- TLXImagingObject ----------------------------------------------------------------

TLXImagingObject::TLXImagingObject() = default;
TLXImagingObject::~TLXImagingObject() = default;

// Delegates to the assignment so both copies deep-copy the same way; the members are
// default-constructed first.
TLXImagingObject::TLXImagingObject(const TLXImagingObject& src) { *this = src; }

TLXImagingObject& TLXImagingObject::operator=(const TLXImagingObject& src) {
  if (this == &src) return *this;
  Attributes = src.Attributes;
  Points = src.Points;
  Text = src.Text;
  ImagePlacement = src.ImagePlacement;
  FileName = src.FileName;
  // The picture is copied into a new bitmap, so two marks never share one.
  if (src.Image) {
    auto copy = std::make_unique<TLXBitmap>();
    copy->Assign(*src.Image);
    Image = std::move(copy);
  } else {
    Image.reset();
  }
  return *this;
}

// Offsets 4, 8, 12 and 16 hold left, top, right and bottom, the order Bounds reads them in.
void TLXImagingObject::SetBounds(TRect r) {
  Set32(4, r.Left);
  Set32(8, r.Top);
  Set32(12, r.Right);
  Set32(16, r.Bottom);
}

std::string TLXImagingObject::FontName() const { return ZeroTerminated(Attributes.data() + 72, 32); }

void TLXImagingObject::SetFontName(const std::string& name) {
  // The whole 32-byte field is cleared first so no tail of a longer earlier name survives; at most
  // 31 bytes are copied, leaving a terminating zero (a 40-character name keeps its first 31).
  std::memset(Attributes.data() + 72, 0, 32);
  std::memcpy(Attributes.data() + 72, name.data(), std::min<size_t>(31, name.size()));
}

// --- TLXImagingAnnot -----------------------------------------------------------------

TLXImagingAnnot::TLXImagingAnnot() = default;
TLXImagingAnnot::~TLXImagingAnnot() = default;

namespace {

/// Applies a named block to the mark it belongs to. Answers false (with a
/// reason) on a block whose inner counts lie; soft faults (a picture that
/// cannot be decoded) are reported through *soft and parsing goes on.
bool ApplyMarkBlock(TLXImagingObject& m, const std::string& name, const uint8_t* data, size_t n, std::string& why,
                    std::string& soft) {
  // What OiAnoDat holds depends on the mark's type, which is known because a block only reaches a
  // mark after its attribute record.
  if (name == "OiAnoDat") {
    if (m.IsLineMark()) {
      if (n < 8) {
        why = "a line mark's point block is shorter than its header";
        return false;
      }
      // The count is read from offset 4 of the 8-byte header; the first four bytes are not used.
      const uint32_t count = Le32(data + 4);
      // Multiplied in 64 bits so a huge count cannot wrap; n - 8 cannot underflow after the check
      // above. A 24-byte block allows at most 2 points.
      if (uint64_t(count) * 8 > n - 8) {
        why = "a line mark declares " + std::to_string(count) + " points in a block of " + std::to_string(n) + " bytes";
        return false;
      }
      m.Points.resize(count);
      for (uint32_t i = 0; i < count; ++i)
        m.Points[i] = TLXAnnotPoint{int32_t(Le32(data + 8 + 8 * size_t(i))), int32_t(Le32(data + 12 + 8 * size_t(i)))};
    } else if (m.IsImageMark()) {
      // Kept whole, whatever its length, and written back unchanged by SaveImagingAnnotations.
      m.ImagePlacement.assign(data, data + n);
    }
  } else if (name == "OiFilNam") {
    m.FileName = ZeroTerminated(data, n);
  } else if (name == "OiDIB") {
    if (m.MarkType() == lxmImageEmbedded) {
      m.Image = LXDecodeClipboardBmp(data, n);
      // Only the first soft fault is kept; parsing goes on without the picture.
      if (!m.Image && soft.empty()) soft = "an embedded picture cannot be decoded";
    }
  } else if (name == "OiAnText") {
    // The 16-byte header is checked for every mark type, even those that ignore the text.
    if (n < 16) {
      why = "a text block is shorter than its header";
      return false;
    }
    if (m.IsTextMark()) {
      const uint32_t scale = Le32(data + 8);
      const uint32_t length = Le32(data + 12);
      // The length is capped at the bytes present, and the text also ends at its first zero.
      m.Text = ZeroTerminated(data + 16, std::min<size_t>(length, n - 16));
      m.SetFontHeight(LXAnnotFontHeightAtScale(m.FontHeight(), scale));
    }
  }
  // "OiGroup", "OiIndex" and unknown names: nothing kept.
  return true;
}

}  // namespace

bool TLXImagingAnnot::LoadImagingAnnotations(const uint8_t* data, size_t size, std::string* why) {
  // List and flag are reset even when the parse then fails.
  objects_.clear();
  userChanged_ = false;
  std::string fault, soft;
  try {
    TLXByteReader r(data, size);
    if (size < 8) {
      fault = "an annotation block shorter than its 8-byte header";
    } else {
      r.Skip(4);
      const bool layout32 = r.U32LE() != 0;
      // Smallest named-block header: 8-byte name and 4-byte size, plus 4 more bytes in the 16-bit
      // layout.
      const uint32_t minHeader = layout32 ? 12 : 16;
      std::unique_ptr<TLXImagingObject> mark;
      auto finish = [&] {
        // A mark whose type is below 1 is dropped, so a zero-filled mark added through AddObject
        // does not survive a save and reload.
        if (mark && mark->MarkType() >= 1) objects_.push_back(std::move(mark));
        mark.reset();
      };
      while (r.Remaining() > 0) {
        if (r.Remaining() < 8) {
          fault = "a record header is cut short";
          break;
        }
        const int32_t type = r.I32LE();
        const uint32_t recSize = r.U32LE();
        if (recSize > r.Remaining()) {
          fault = "a record of " + std::to_string(recSize) + " bytes runs past the end of the block";
          break;
        }
        if (type == kRecordDefaultBlock || type == kRecordMarkBlock) {
          if (recSize < minHeader) {
            fault = "a named block header of " + std::to_string(recSize) + " bytes";
            break;
          }
          // The whole header is taken so the extra bytes of the 16-bit layout are skipped; the
          // data size is always at offset 8.
          const uint8_t* head = r.Take(recSize);
          const uint32_t dataSize = Le32(head + 8);
          // The data follows the header outside recSize, so it is checked against what remains
          // separately.
          if (dataSize > r.Remaining()) {
            fault = "a named block of " + std::to_string(dataSize) + " bytes runs past the end of the block";
            break;
          }
          const uint8_t* body = r.Take(dataSize);
          // Type-2 blocks and blocks read before any mark are consumed and ignored.
          if (type == kRecordMarkBlock && mark &&
              !ApplyMarkBlock(*mark, BlockName(head), body, dataSize, fault, soft))
            break;
        } else if (type == kRecordMark) {
          if (recSize < TLXImagingObject::kAttributesSize) {
            fault = "a mark attribute record of " + std::to_string(recSize) + " bytes";
            break;
          }
          finish();
          mark = std::make_unique<TLXImagingObject>();
          r.Bytes(mark->Attributes.data(), TLXImagingObject::kAttributesSize);
          // Attribute records longer than 164 bytes have the excess skipped; only 164 are kept.
          r.Skip(recSize - TLXImagingObject::kAttributesSize);
        } else {
          r.Skip(recSize);
        }
      }
      // A mark cut by a fault is incomplete: only a clean end keeps it.
      if (fault.empty()) finish();
    }
  } catch (const std::bad_alloc&) {
    // Memory can run out in resizing Points or building strings from declared sizes; earlier
    // complete marks stay in the list.
    fault = "out of memory reading the annotations";
  }
  // A hard fault outranks a soft one; a soft fault alone still makes the answer false though every
  // mark was kept.
  if (fault.empty()) fault = soft;
  if (why) *why = fault;
  return fault.empty();
}

std::vector<uint8_t> TLXImagingAnnot::SaveImagingAnnotations() const {
  if (objects_.empty()) return {};
  TBlockWriter w;
  w.U32(0);
  // Header 0 and layout flag 1 (32-bit), matching the 12-byte headers TBlockWriter::Block writes.
  w.U32(1);
  w.Block(kRecordDefaultBlock, "OiGroup", std::string("0"));
  w.Block(kRecordDefaultBlock, "OiIndex", std::string("1"));
  for (size_t i = 0; i < objects_.size(); ++i) {
    const TLXImagingObject& m = *objects_[i];
    w.U32(uint32_t(kRecordMark));
    // Always 164, even if the mark was read from a longer record.
    w.U32(uint32_t(TLXImagingObject::kAttributesSize));
    w.Bytes(m.Attributes.data(), m.Attributes.size());
    if (m.IsImageMark()) {
      if (!m.ImagePlacement.empty()) {
        w.Block(kRecordMarkBlock, "OiAnoDat", m.ImagePlacement.data(), m.ImagePlacement.size());
      } else {
        TBlockWriter d;
        // Default placement: 1, 1000, then four resolutions of 96.
        for (uint32_t v : {1u, 1000u, uint32_t(kScreenDpi), uint32_t(kScreenDpi), uint32_t(kScreenDpi),
                           uint32_t(kScreenDpi)})
          d.U32(v);
        d.Out.resize(kPlacementSize, 0);
        w.Block(kRecordMarkBlock, "OiAnoDat", d.Out.data(), d.Out.size());
      }
      if (!m.FileName.empty()) w.Block(kRecordMarkBlock, "OiFilNam", m.FileName);
      if (m.MarkType() == lxmImageEmbedded && m.Image && !m.Image->IsEmpty()) {
        std::vector<uint8_t> bmp = LXEncodeClipboardBmp(*m.Image, 0, 0, 0, 0, kScreenDpi, kScreenDpi);
        // The first 14 bytes of the encoding are left out of OiDIB; an encoding of 14 bytes or
        // fewer writes no block.
        if (bmp.size() > 14 && bmp.size() - 14 <= UINT32_MAX)
          w.Block(kRecordMarkBlock, "OiDIB", bmp.data() + 14, bmp.size() - 14);
      }
    } else if (m.IsLineMark()) {
      TBlockWriter d;
      // The count goes into both header words; the reader takes it from offset 4.
      d.U32(uint32_t(m.Points.size()));
      d.U32(uint32_t(m.Points.size()));
      for (const TLXAnnotPoint& p : m.Points) {
        d.U32(uint32_t(p.X));
        d.U32(uint32_t(p.Y));
      }
      w.Block(kRecordMarkBlock, "OiAnoDat", d.Out.data(), d.Out.size());
    } else if (m.IsTextMark()) {
      TBlockWriter d;
      // Header read back as scale at offset 8 and length at 12; the length excludes the
      // terminating zero that follows the text.
      for (uint32_t v : {0u, 1000u, kKeptScale, uint32_t(m.Text.size())}) d.U32(v);
      d.Bytes(m.Text.c_str(), m.Text.size() + 1);
      w.Block(kRecordMarkBlock, "OiAnText", d.Out.data(), d.Out.size());
    }
    // Each mark ends with its group and its position in the list; the reader keeps neither.
    w.Block(kRecordMarkBlock, "OiGroup", std::string("0"));
    w.Block(kRecordMarkBlock, "OiIndex", std::to_string(i));
  }
  return std::move(w.Out);
}

void TLXImagingAnnot::Assign(const TLXImagingAnnot& src) {
  if (this == &src) return;
  // The copy is built completely before the list is replaced, so a failing allocation leaves this
  // list as it was.
  std::vector<std::unique_ptr<TLXImagingObject>> copy;
  copy.reserve(src.objects_.size());
  for (const auto& o : src.objects_) copy.push_back(std::make_unique<TLXImagingObject>(*o));
  objects_ = std::move(copy);
  userChanged_ = true;
}

TLXImagingObject& TLXImagingAnnot::AddObject(std::unique_ptr<TLXImagingObject> object) {
  // A null argument becomes a new mark with zeroed attributes, that is type 0.
  if (!object) object = std::make_unique<TLXImagingObject>();
  objects_.push_back(std::move(object));
  userChanged_ = true;
  return *objects_.back();
}

void TLXImagingAnnot::DeleteObject(int index) {
  // An out-of-range index is ignored and leaves UserChanged as it was.
  if (index < 0 || size_t(index) >= objects_.size()) return;
  objects_.erase(objects_.begin() + index);
  userChanged_ = true;
}

void TLXImagingAnnot::Clear() {
  // Clearing an empty list is not a change and does not set the flag.
  if (!objects_.empty()) userChanged_ = true;
  objects_.clear();
}

void TLXImagingAnnot::CopyToVect(TLXViewLink*) { throw ELXException("Target not a TLumirexVect"); }

}  // namespace lx
