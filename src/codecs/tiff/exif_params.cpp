/*
 * Resets, copies and streams the EXIF group, and reorients a bitmap by EXIF orientation. The
 * X-macro field lists from the header drive each operation, so a field added to a list is reset,
 * copied, saved and loaded without further edits. Because of this, save order and load order match
 * by construction. The thumbnail is deep-copied only on request and is not written or read by the
 * group's stream methods.
 */
#include "codecs/tiff/exif_params.h"

#include <cstring>

#include "core/byte_reader.h"
#include "core/stream_writer.h"
#include "image/bitmap.h"

namespace lx {

TLXExifParams::TLXExifParams() { ResetExifGroup(); }
TLXExifParams::~TLXExifParams() = default;

void TLXExifParams::ResetExifGroup() {
  EXIF_HasEXIFData = false;
  EXIF_XResolution = EXIF_YResolution = 0;
  EXIF_Orientation = 0;
  EXIF_Bitmap.reset();
  EXIF_MakerNote.clear();
  EXIF_MakerNoteHandler.Clear();
// Each macro receives one list entry; every element of an array gets the list default.
#define LX_RESET_NUM(n, d) n = d;
#define LX_RESET_STRING(n) n.clear();
#define LX_RESET_ARRAY(n, c, d) for (double& v : n) v = d;
  LX_EXIF_INT_FIELDS(LX_RESET_NUM)
  LX_EXIF_FLOAT_FIELDS(LX_RESET_NUM)
  LX_EXIF_STRING_FIELDS(LX_RESET_STRING)
  LX_EXIF_ARRAY_FIELDS(LX_RESET_ARRAY)
#undef LX_RESET_NUM
#undef LX_RESET_STRING
#undef LX_RESET_ARRAY
}

void TLXExifParams::CopyExifGroupTo(TLXExifParams& dst, bool withThumbnail) const {
  // Self-copy must return early: the thumbnail reset below would otherwise free the source
  // thumbnail before it could be copied.
  if (&dst == this) return;
  dst.EXIF_HasEXIFData = EXIF_HasEXIFData;
  dst.EXIF_XResolution = EXIF_XResolution;
  dst.EXIF_YResolution = EXIF_YResolution;
  dst.EXIF_Orientation = EXIF_Orientation;
  dst.EXIF_MakerNote = EXIF_MakerNote;
  dst.EXIF_MakerNoteHandler = EXIF_MakerNoteHandler;
#define LX_COPY(n, ...) dst.n = n;
// Array fields are plain double arrays, which cannot be assigned, so they are copied with memcpy.
#define LX_COPY_ARRAY(n, c, d) std::memcpy(dst.n, n, sizeof(n));
  LX_EXIF_INT_FIELDS(LX_COPY)
  LX_EXIF_FLOAT_FIELDS(LX_COPY)
  LX_EXIF_STRING_FIELDS(LX_COPY)
  LX_EXIF_ARRAY_FIELDS(LX_COPY_ARRAY)
#undef LX_COPY
#undef LX_COPY_ARRAY
  dst.EXIF_Bitmap.reset();
  // dst gets its own bitmap through Assign; without withThumbnail, dst ends with no thumbnail.
  if (withThumbnail && EXIF_Bitmap) {
    dst.EXIF_Bitmap = std::make_unique<TLXBitmap>();
    dst.EXIF_Bitmap->Assign(*EXIF_Bitmap);
  }
}

// Group layout in the parameters stream (since version 80): flag,
// resolutions, orientation, then the field lists in declaration order, then
// the maker note. The thumbnail travels in the tag block.
void TLXExifParams::SaveExifGroup(TLXStreamWriter& w) const {
  auto str = [&w](const std::string& s) {
    w.I32LE(int32_t(s.size()));
    w.Str(s);
  };
  w.U8(EXIF_HasEXIFData);
  w.F64LE(EXIF_XResolution);
  w.F64LE(EXIF_YResolution);
  w.I32LE(EXIF_Orientation);
#define LX_SAVE_INT(n, d) w.I32LE(n);
#define LX_SAVE_FLOAT(n, d) w.F64LE(n);
#define LX_SAVE_STRING(n) str(n);
#define LX_SAVE_ARRAY(n, c, d) for (double v : n) w.F64LE(v);
  LX_EXIF_INT_FIELDS(LX_SAVE_INT)
  LX_EXIF_FLOAT_FIELDS(LX_SAVE_FLOAT)
  LX_EXIF_STRING_FIELDS(LX_SAVE_STRING)
  LX_EXIF_ARRAY_FIELDS(LX_SAVE_ARRAY)
#undef LX_SAVE_INT
#undef LX_SAVE_FLOAT
#undef LX_SAVE_STRING
#undef LX_SAVE_ARRAY
  w.I32LE(int32_t(EXIF_MakerNote.size()));
  // The maker note is written as a 32-bit length followed by the raw bytes.
  w.Bytes(EXIF_MakerNote.data(), int64_t(EXIF_MakerNote.size()));
}

void TLXExifParams::LoadExifGroup(TLXStreamReader& r, int version) {
  // Streams before version 80 have no EXIF group, so the fields keep their values.
  if (version < 80) return;
  // Strings are limited by what the stream still holds.
  auto str = [&r](std::string& s) {
    int32_t n = r.I32LE();
    // A bad length fails the reader and clears only this string; the remaining fields are still
    // read.
    if (n < 0 || n > r.Stream().Remaining()) { r.SetFailed(); s.clear(); return; }
    s.assign(size_t(n), '\0');
    r.Bytes(s.data(), n);
  };
  EXIF_HasEXIFData = r.U8() != 0;
  EXIF_XResolution = r.F64LE();
  EXIF_YResolution = r.F64LE();
  EXIF_Orientation = r.I32LE();
#define LX_LOAD_INT(n, d) n = r.I32LE();
#define LX_LOAD_FLOAT(n, d) n = r.F64LE();
#define LX_LOAD_STRING(n) str(n);
#define LX_LOAD_ARRAY(n, c, d) for (double& v : n) v = r.F64LE();
  LX_EXIF_INT_FIELDS(LX_LOAD_INT)
  LX_EXIF_FLOAT_FIELDS(LX_LOAD_FLOAT)
  LX_EXIF_STRING_FIELDS(LX_LOAD_STRING)
  LX_EXIF_ARRAY_FIELDS(LX_LOAD_ARRAY)
#undef LX_LOAD_INT
#undef LX_LOAD_FLOAT
#undef LX_LOAD_STRING
#undef LX_LOAD_ARRAY
  int32_t n = r.I32LE();
  // The maker note uses the same bound: a length past the stream's end fails the reader and leaves
  // the note empty.
  if (n < 0 || n > r.Stream().Remaining()) { r.SetFailed(); EXIF_MakerNote.clear(); return; }
  EXIF_MakerNote.resize(size_t(n));
  r.Bytes(EXIF_MakerNote.data(), n);
}

namespace {

// Pixel size in bytes for byte-aligned formats, 0 for 1-bit rows.
int BytesPerPixel(const TLXBitmap& b) { return b.BitCount() >= 8 ? b.BitCount() / 8 : 0; }

// Builds dst (dw x dh) where destination (x, y) takes source map(x, y).
template <class Map>
void Remap(TLXBitmap& src, TLXBitmap& dst, Map map) {
  // 1-bit pixels are not byte addressable, so bpp 0 copies them one by one through Pixels1 and
  // SetPixels1.
  const int bpp = BytesPerPixel(src);
  for (int y = 0; y < dst.Height(); ++y) {
    uint8_t* d = dst.Scanline(y);
    for (int x = 0; x < dst.Width(); ++x) {
      // map returns the source coordinate for each destination pixel, so every destination pixel
      // is written exactly once.
      auto [sx, sy] = map(x, y);
      if (bpp == 0) {
        dst.SetPixels1(x, y, src.Pixels1(sx, sy));
      } else {
        std::memcpy(d + int64_t(x) * bpp, src.Scanline(sy) + int64_t(sx) * bpp, size_t(bpp));
      }
    }
  }
}

void TransformOne(TLXBitmap& bmp, int o) {
  const int w = bmp.Width(), h = bmp.Height();
  // Orientation 1 and any value outside 2..8 leave the bitmap untouched.
  if (bmp.IsEmpty() || o < 2 || o > 8) return;
  // Orientations 5 to 8 swap the axes. For a 4x3 bitmap with o=6, out is 3x4 and destination (x,y)
  // takes source (y, 2-x).
  const bool swap = o >= 5;
  TLXBitmap out;
  // If the output cannot be allocated, the bitmap is left as it was.
  if (!out.Allocate(swap ? h : w, swap ? w : h, bmp.PixelFormat())) return;
  out.SetIsAlphaChannel(bmp.IsAlphaChannel());
  bmp.CopyPaletteTo(out);
  struct P { int x, y; };
  switch (o) {
    case 2: Remap(bmp, out, [w](int x, int y) { return P{w - 1 - x, y}; }); break;
    case 3: Remap(bmp, out, [w, h](int x, int y) { return P{w - 1 - x, h - 1 - y}; }); break;
    case 4: Remap(bmp, out, [h](int x, int y) { return P{x, h - 1 - y}; }); break;
    case 5: Remap(bmp, out, [](int x, int y) { return P{y, x}; }); break;
    case 6: Remap(bmp, out, [h](int x, int y) { return P{y, h - 1 - x}; }); break;
    case 7: Remap(bmp, out, [w, h](int x, int y) { return P{w - 1 - y, h - 1 - x}; }); break;
    case 8: Remap(bmp, out, [w](int x, int y) { return P{w - 1 - y, x}; }); break;
  }
  // The alpha channel is detached before Assign replaces the pixels, transformed recursively with
  // the same orientation, and reattached, so colour and alpha stay aligned. Full is saved and
  // restored around Assign.
  std::unique_ptr<TLXBitmap> alpha = bmp.DetachAlphaChannel(false);
  const bool full = bmp.Full();
  bmp.Assign(out);
  bmp.SetFull(full);
  if (alpha) {
    TransformOne(*alpha, o);
    bmp.ReplaceAlphaChannel(std::move(alpha));
  }
}

}  // namespace

void ApplyExifOrientation(TLXBitmap& bmp, int orientation) { TransformOne(bmp, orientation); }

}  // namespace lx
