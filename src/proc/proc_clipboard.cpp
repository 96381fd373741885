// The clipboard side of the processing component: the clipboard link, the
// clipboard encodings and their decoders, copy, cut and paste.
//
// Clipboard data come from other processes: the decoders below check every
// header field against the block size and the image size limit before
// anything is allocated, and decode into a fresh container, so that bad
// data never touch the working image.
#include "proc/clipboard_link.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/byte_reader.h"
#include "core/exception.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/rounding.h"
#include "core/stream.h"
#include "image/render_canvas.h"
#include "image/resample.h"
#include "io/filetypes.h"
#include "io/params.h"
#include "io/view_link.h"
#include "proc/lumirex_proc.h"

namespace lx {

// ---------------------------------------------------------------------------
// The link

namespace {
TLXClipboardLink* gClipboard = nullptr;
}

void LXSetClipboardLink(TLXClipboardLink* link) { gClipboard = link; }
TLXClipboardLink* LXClipboardLink() { return gClipboard; }

// Looks up the exact MIME key and copies its bytes into out; on a miss it answers false and leaves
// out as it was.
bool TLXMemoryClipboard::GetData(const std::string& mime, std::vector<uint8_t>& out) {
  auto it = items_.find(mime);
  if (it == items_.end()) return false;
  out = it->second;
  return true;
}

// A locked clipboard refuses the whole set and keeps its previous items. Otherwise every earlier
// item is dropped, and when two items share a MIME type the later one wins, because the map entry
// is overwritten.
bool TLXMemoryClipboard::SetData(std::vector<TItem> items) {
  if (Locked) return false;
  items_.clear();
  for (TItem& i : items) items_[i.Mime] = std::move(i.Data);
  return true;
}

// ---------------------------------------------------------------------------
// Encodings

std::vector<uint8_t> LXEncodeClipboardBmp(TLXBitmap& src, int x1, int y1, int x2, int y2, int dpiX, int dpiY) {
  // Builds a BMP file in memory: a 14-byte file header followed by the DIB block. The size assumes
  // a 40-byte info header. For example, a 100 x 10 image at 24 bits has 300-byte rows, so size =
  // 40 + 0 + 3000 = 3040, the file is 3054 bytes and the pixels start at 54. An empty vector means
  // failure, and callers test for that.
  std::vector<uint8_t> out;
  try {
    std::unique_ptr<TLXDibBlock> dib = _CopyBitmaptoDIBEx(&src, x1, y1, dpiY, dpiX, y2, x2);
    if (!dib) return out;
    const int64_t size = 40 + int64_t(dib->ColorTableSize()) + dib->RowBytes() * std::abs(dib->Height());
    // Refuses a DIB whose computed size exceeds the bytes it actually holds, or a file too large
    // for the 32-bit size field.
    if (size > int64_t(dib->Bytes.size()) || size + 14 > int64_t(UINT32_MAX)) return out;
    out.resize(size_t(14 + size));
    uint8_t* h = out.data();
    // Writes v little-endian, as every BMP header field is stored.
    auto put32 = [](uint8_t* p, uint32_t v) {
      for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    };
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, uint32_t(14 + size));
    put32(h + 6, 0);
    // The pixel offset: file header, info header, then the colour table.
    put32(h + 10, uint32_t(14 + 40 + dib->ColorTableSize()));
    std::memcpy(h + 14, dib->Bytes.data(), size_t(size));
  } catch (const std::bad_alloc&) {
    out.clear();
  }
  return out;
}

// Returns an empty vector when memory runs out, so the caller can simply leave this format out.
std::vector<uint8_t> LXEncodeClipboardRaw(TLXBitmap& src) {
  try {
    TLXMemoryStream ms;
    src.SaveRawToStream(ms, true);
    return ms.Bytes();
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// A 48-bit image is stored with 16 bits per sample so its precision survives. Other formats take
// their PNG settings from the pixel format.
std::vector<uint8_t> LXEncodeClipboardPng(TLXBitmap& src) {
  try {
    TLXMemoryStream ms;
    TIOParams params;
    params.SetFromPixelFormat(src.PixelFormat());
    if (src.PixelFormat() == lxRGB48) params.BitsPerSample = 16;
    params.PngCompression = 1;  // the clipboard favours speed
    if (!src.SaveToStream(ms, lxfPNG, &params)) return {};
    return ms.Bytes();
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// ---------------------------------------------------------------------------
// Decoders

std::unique_ptr<TLXBitmap> LXDecodeClipboardRaw(const uint8_t* data, size_t size) {
  // Parses the raw header once before any allocation. The header is 12 magic bytes, a version, a
  // count n of 3-byte entries that are skipped, width, height, a format byte whose high bit is
  // ignored, 42 skipped bytes, then the row alignment.
  static const char kMagic[12] = {'T', 'L', 'X', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};
  TLXByteReader r(data, size);
  char magic[12];
  if (!r.Bytes(magic, 12) || std::memcmp(magic, kMagic, 12) != 0) return nullptr;
  const int32_t version = r.I32LE();
  const int32_t n = r.I32LE();
  // Limits n to 65536 and requires its 3 * n bytes to be present, so the skip cannot run past the
  // block.
  if (!r.Ok() || version < 0 || n < 0 || n > 65536 || size_t(n) * 3 > r.Remaining()) return nullptr;
  r.Skip(size_t(n) * 3);
  const int32_t w = r.I32LE(), h = r.I32LE();
  const uint8_t fmt = r.U8() & 0x7F;
  r.Skip(1 + 4 + 8 + 8 + 16 + 1 + 4);
  const int32_t align = r.I32LE();
  if (!r.Ok() || fmt == lxNone || fmt >= kPixelFormatCount) return nullptr;
  // Only the alignments 8, 16, 32, 64 and 128 are accepted.
  if (align != 8 && align != 16 && align != 32 && align != 64 && align != 128) return nullptr;
  const int bits = LXBitCountOf(TLXPixelFormat(fmt));
  if (!LXImageSizeAllowed(w, h, bits)) return nullptr;
  const int64_t rows = LXRowLen(w, bits, align) * h;
  // The pixel rows plus one byte must fit. That extra byte is the alpha flag read next, so the
  // index below stays inside data.
  if (!LXDeclaredDataFits(rows + 1, int64_t(r.Remaining()))) return nullptr;
  // The alpha block, when announced, must be all there too.
  if (data[r.Pos() + size_t(rows)] == 1 && !LXDeclaredDataFits(rows + 1 + LXRowLen(w, 8) * h, int64_t(r.Remaining())))
    return nullptr;
  // The real load runs on a fresh bitmap. Its result must still match the header's width and
  // height, or it is rejected.
  try {
    auto img = std::make_unique<TLXBitmap>();
    if (!img->LoadRawFromBuffer(data, int64_t(size)) || img->IsEmpty()) return nullptr;
    if (img->Width() != w || img->Height() != h) return nullptr;
    return img;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Reads only the signature and the first chunk, which must be a 13-byte IHDR, to bound the image
// size before the full PNG decode.
std::unique_ptr<TLXBitmap> LXDecodeClipboardPng(const uint8_t* data, size_t size) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  TLXByteReader r(data, size);
  uint8_t sig[8];
  if (!r.Bytes(sig, 8) || std::memcmp(sig, kSig, 8) != 0) return nullptr;
  const uint32_t len = r.U32BE();
  char type[4];
  // A short read here leaves type unset, but r.Ok() is tested before type is compared.
  r.Bytes(type, 4);
  const uint32_t w = r.U32BE(), h = r.U32BE();
  const int depth = r.U8(), colorType = r.U8();
  if (!r.Ok() || len != 13 || std::memcmp(type, "IHDR", 4) != 0) return nullptr;
  // Channel count by colour type: 2 gives 3, 4 gives 2, 6 gives 4, and every other type 1. For
  // example, depth 16 with type 6 is checked as 16 * 4 + 8 = 72 bits per pixel, while depth 8 with
  // type 2 gives 32.
  const int channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
  // Decoded as 8 or 16 bits per channel, with an alpha plane.
  if (w > INT32_MAX || h > INT32_MAX || !LXImageSizeAllowed(w, h, std::max(32, depth * channels + 8)))
    return nullptr;
  try {
    auto img = std::make_unique<TLXBitmap>();
    TLXMemoryStream ms(data, int64_t(size));
    if (!img->LoadFromStream(ms, lxfPNG) || img->IsEmpty()) return nullptr;
    return img;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Accepts either a whole BMP file, starting with "BM", or a bare DIB block, which gets a file
// header prepended. Reads past the end after the 16-byte minimum are caught by r.Ok().
std::unique_ptr<TLXBitmap> LXDecodeClipboardBmp(const uint8_t* data, size_t size) {
  if (!data || size < 16) return nullptr;
  const bool file = data[0] == 'B' && data[1] == 'M';
  const size_t infoAt = file ? 14 : 0;
  TLXByteReader r(data, size);
  r.Seek(infoAt);
  const uint32_t infoSize = r.U32LE();
  int64_t w, h;
  int bits;
  uint32_t compression = 0, colours = 0;
  // A 12-byte core header stores width and height as unsigned 16-bit values. Headers of 40 to 124
  // bytes use signed 32-bit values plus compression and colour count.
  if (infoSize == 12) {
    w = r.U16LE();
    h = r.U16LE();
    r.Skip(2);
    bits = r.U16LE();
  } else if (infoSize >= 40 && infoSize <= 124) {
    w = r.I32LE();
    h = r.I32LE();
    r.Skip(2);
    bits = r.U16LE();
    compression = r.U32LE();
    r.Skip(12);
    colours = r.U32LE();
  } else {
    return nullptr;
  }
  // A negative height marks top-down rows, so only its absolute value is checked against the size
  // limit.
  if (!r.Ok() || w <= 0 || h == 0 || h == INT32_MIN) return nullptr;
  if (!LXImageSizeAllowed(w, std::abs(h), 32)) return nullptr;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
  std::vector<uint8_t> bytes;
  const uint8_t* p = data;
  size_t n = size;
  if (!file) {
    // A bare DIB block: supply the file header, whose pixel offset follows
    // from the info header, the bit-field masks and the colour table.
    const int64_t entrySize = infoSize == 12 ? 3 : 4;
    // Palette images use the stated colour count, or 2^bits when it is 0. For example, an 8-bit
    // image with count 0 has 256 entries of 4 bytes, so offBits = 14 + 40 + 0 + 1024 = 1078.
    int64_t entries = bits <= 8 ? (colours ? int64_t(colours) : int64_t(1) << bits) : int64_t(colours);
    if (entries > 256 && bits <= 8) return nullptr;
    if (bits > 8 && entries > 65536) return nullptr;
    // With a 40-byte header, compression 3 adds three 4-byte bit masks (12 bytes) and compression
    // 6 adds four (16 bytes).
    const int64_t masks = infoSize == 40 && (compression == 3 || compression == 6) ? (compression == 6 ? 16 : 12) : 0;
    const int64_t offBits = 14 + int64_t(infoSize) + masks + entries * entrySize;
    // The computed pixel offset may not point past the end of the assembled file.
    if (offBits > int64_t(size) + 14) return nullptr;
    try {
      // resize zero-fills, so the reserved header bytes 6 to 9 are zero.
      bytes.resize(size + 14);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    uint8_t* f = bytes.data();
    f[0] = 'B';
    f[1] = 'M';
    for (int i = 0; i < 4; ++i) f[2 + i] = uint8_t(uint64_t(size + 14) >> (8 * i));
    for (int i = 0; i < 4; ++i) f[10 + i] = uint8_t(uint64_t(offBits) >> (8 * i));
    std::memcpy(f + 14, data, size);
    p = bytes.data();
    n = bytes.size();
  }
  try {
    auto img = std::make_unique<TLXBitmap>();
    TLXMemoryStream ms(p, int64_t(n));
    if (!img->LoadFromStream(ms, lxfBMP) || img->IsEmpty()) return nullptr;
    return img;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Copy and cut

namespace {

// The first image the clipboard offers in the order given that decodes.
std::unique_ptr<TLXBitmap> ReadClipboardImage(TLXClipboardLink& cb, bool withPng) {
  // The same buffer is reused for each format; GetData overwrites it. A format that is present but
  // fails to decode falls through to the next one: raw, then PNG, then BMP.
  std::vector<uint8_t> data;
  if (cb.HasFormat(kLXMimeRaw) && cb.GetData(kLXMimeRaw, data)) {
    if (auto img = LXDecodeClipboardRaw(data.data(), data.size())) return img;
  }
  if (withPng && cb.HasFormat(kLXMimePng) && cb.GetData(kLXMimePng, data)) {
    if (auto img = LXDecodeClipboardPng(data.data(), data.size())) return img;
  }
  if (cb.HasFormat(kLXMimeBmp) && cb.GetData(kLXMimeBmp, data)) {
    if (auto img = LXDecodeClipboardBmp(data.data(), data.size())) return img;
  }
  return nullptr;
}

// Tests presence only, not whether the data decode, so a paste can still fail after this answers
// true.
bool HasImageFormat(TLXClipboardLink& cb) {
  return cb.HasFormat(kLXMimeRaw) || cb.HasFormat(kLXMimePng) || cb.HasFormat(kLXMimeBmp);
}

}  // namespace

// Offers the image, or the selection's bounding box, as raw (optional), PNG and BMP. The BMP is
// required: without it nothing is put on the clipboard. Images smaller than 2 x 2 are refused.
bool TLumirexProc::CopyToClipboard(bool includeRaw) {
  TLXClipboardLink* cb = LXClipboardLink();
  if (!cb || !CheckImage({}, false)) return false;
  TLXBitmap& img = *bitmap_;
  if (img.Width() < 2 || img.Height() < 2) return false;
  const bool selection = ViewSelection() != nullptr;
  int x1 = 0, y1 = 0, x2 = img.Width(), y2 = img.Height();
  const TLXMask* mask = nullptr;
  bool limited = false;
  if (selection) {
    GetWorkingArea(x1, y1, x2, y2, mask, limited);
    // Copying a selection needs a limited working area with a non-empty mask and a non-empty
    // rectangle.
    if (!limited || !mask || mask->IsEmpty() || x2 <= x1 || y2 <= y1) return false;
  }
  int dpiX = 300, dpiY = 300;
  // Without a view, the BMP is stamped at 300 x 300 dpi.
  if (view_) view_->Resolution(dpiX, dpiY);
  std::vector<TLXClipboardLink::TItem> items;
  try {
    // The selection: a copy of its bounding box whose unselected pixels are
    // Background and transparent.
    std::unique_ptr<TLXBitmap> part;
    if (selection) {
      // TRect takes inclusive corners, hence x2 - 1 and y2 - 1.
      part = std::make_unique<TLXBitmap>(img, TRect{x1, y1, x2 - 1, y2 - 1});
      if (part->IsEmpty()) return false;
      const uint32_t bg = PackRGB(ColorToRGB(Background()));
      TLXBitmap* alpha = nullptr;
      for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x) {
          // Mask coordinates are image coordinates. Pixels outside the mask's bounds count as
          // unselected.
          if (x < mask->Width() && y < mask->Height() && mask->GetPixel(x, y)) continue;
          // The alpha channel is created only at the first unselected pixel, so a fully selected
          // rectangle gets none.
          if (!alpha) alpha = part->AlphaChannel();
          part->SetPixelRGB(x - x1, y - y1, bg);
          alpha->Pixels8(x - x1, y - y1) = 0;
        }
      if (alpha) alpha->SetFull(false);
    }
    TLXBitmap& src = part ? *part : img;
    std::vector<uint8_t> bmp = LXEncodeClipboardBmp(src, 0, 0, 0, 0, dpiX, dpiY);
    if (bmp.empty()) return false;
    if (includeRaw) {
      std::vector<uint8_t> raw = LXEncodeClipboardRaw(src);
      if (!raw.empty()) items.push_back({kLXMimeRaw, std::move(raw)});
    }
    std::vector<uint8_t> png = LXEncodeClipboardPng(src);
    if (!png.empty()) items.push_back({kLXMimePng, std::move(png)});
    items.push_back({kLXMimeBmp, std::move(bmp)});
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Still false when the clipboard refuses the data, for instance while it is locked.
  return cb->SetData(std::move(items));
}

// The undo entry is saved before the copy because the image is changed afterwards. Comparing
// undo_.Count() with before also covers the case where autoUndo_ is off and no entry was added.
bool TLumirexProc::CutToClipboard(bool includeRaw) {
  if (!LXClipboardLink() || !CheckImage({}, false)) return false;
  const TLXMask* selMask = ViewSelection();
  const int before = undo_.Count();
  if (autoUndo_) SaveUndoCaptioned(selMask ? "Cut Selection" : "Cut");
  if (!CopyToClipboard(includeRaw)) {
    // Nothing was cut: the entry saved for it would undo nothing.
    if (undo_.Count() > before) undo_.Delete(undo_.Count() - 1);
    return false;
  }
  TLXBitmap& img = *bitmap_;
  const uint32_t bg = PackRGB(ColorToRGB(Background()));
  // Without a selection, the whole image becomes Background and loses its alpha channel. With one,
  // only masked pixels in the working area are cleared and made transparent, or every pixel in the
  // area when there is no mask.
  if (!selMask) {
    img.Fill(double(Background()));
    img.RemoveAlphaChannel(false);
  } else {
    int x1, y1, x2, y2;
    const TLXMask* mask;
    bool limited;
    GetWorkingArea(x1, y1, x2, y2, mask, limited);
    TLXBitmap* alpha = img.AlphaChannelIfPresent();
    for (int y = y1; y < y2; ++y)
      for (int x = x1; x < x2; ++x) {
        if (mask && !(x < mask->Width() && y < mask->Height() && mask->GetPixel(x, y))) continue;
        img.SetPixelRGB(x, y, bg);
        if (alpha) alpha->Pixels8(x, y) = 0;
      }
    if (alpha) alpha->SetFull(false);
  }
  Update();
  return true;
}

// ---------------------------------------------------------------------------
// Paste

bool TLumirexProc::CanPaste(int kind, bool flag) {
  TLXClipboardLink* cb = LXClipboardLink();
  if (!cb) return false;
  if (kind == 2 && !ViewSelection()) return false;
  if (kind == 3 && !(view_ && view_->IsImageView())) return false;
  if (kind == 3 && !flag) return cb->HasFormat(kLXMimeLayer);
  return HasImageFormat(*cb);
}

bool TLumirexProc::PasteFromClipboard(int source, bool mergeAlpha, bool keepAspect, bool allowEnlarge) {
  TLXClipboardLink* cb = LXClipboardLink();
  if (!cb) return false;
  RefreshBitmap();
  if (!bitmap_) throw ELXException("Active layer does not contain bitmap");
  // Source 0 chooses automatically: a layer when the layer format and an image view are both
  // there, otherwise the selection when there is one and an image format is present, otherwise the
  // whole image.
  if (source == 0) {
    if (cb->HasFormat(kLXMimeLayer) && view_ && view_->IsImageView()) source = 3;
    else if (ViewSelection() && HasImageFormat(*cb)) source = 2;
    else source = 1;
  }
  if (source == 3) return false;  // layers: no layer system in this build
  if (source == 2) {
    // The selection must be there before the clipboard is read.
    CheckImage({}, true);
    if (!ViewSelection() && !directSel_) return false;
  }
  // Any other source value still reads and decodes the clipboard, then answers false.
  std::unique_ptr<TLXBitmap> img = ReadClipboardImage(*cb, true);
  if (!img) return false;
  if (source == 1) {
    PasteWholeImage(*img);
    return true;
  }
  if (source == 2) return PasteIntoSelection(*img, mergeAlpha, keepAspect, allowEnlarge);
  return false;
}

// The undo entry is saved only when there is something to paste. Assign then replaces the whole
// bitmap.
void TLumirexProc::PasteWholeImage(TLXBitmap& img) {
  RefreshBitmap();
  if (!bitmap_ || img.IsEmpty()) return;
  if (autoUndo_) SaveUndoCaptioned("Paste");
  bitmap_->Assign(img);
  Update();
}

// Scales the clipboard image to the selection's bounding box and copies it through the selection
// mask, placed at the box's top-left corner.
bool TLumirexProc::PasteIntoSelection(TLXBitmap& img, bool mergeAlpha, bool keepAspect, bool allowEnlarge) {
  if (img.IsEmpty()) return false;
  CheckImage({}, true);
  int x1, y1, x2, y2;
  const TLXMask* mask;
  bool limited;
  GetWorkingArea(x1, y1, x2, y2, mask, limited);
  if (!limited || x2 <= x1 || y2 <= y1) return false;
  const int sw = x2 - x1, sh = y2 - y1;
  int rw = sw, rh = sh;
  // For example, a 400 x 100 image into a 200 x 100 selection gives ratioW 2 against ratioH 1, so
  // it fits by width: c = 0.5, giving 200 x 50. A 50 x 20 image gives c = 4 by width, but without
  // allowEnlarge c becomes 1 and it stays 50 x 20. Without keepAspect the image is stretched to
  // the full selection size.
  if (keepAspect) {
    // Fit the pasted image against its limiting side (equal ratios: the height).
    const double ratioW = double(img.Width()) / sw, ratioH = double(img.Height()) / sh;
    const bool byWidth = ratioW > ratioH;
    double c = byWidth ? double(sw) / img.Width() : double(sh) / img.Height();
    const bool smaller = byWidth ? img.Width() < sw : img.Height() < sh;
    if (smaller && !allowEnlarge) c = 1;
    rw = int(std::max<int64_t>(1, Round(img.Width() * c)));
    rh = int(std::max<int64_t>(1, Round(img.Height() * c)));
  }
  if (!LXImageSizeAllowed(rw, rh, 32)) return false;
  try {
    TLXBitmap scaled;
    if (!scaled.Allocate(rw, rh, img.PixelFormat())) return false;
    img.CopyPaletteTo(scaled);
    _LXBmpStretchEx(&img, &scaled);
    // The alpha plane is stretched separately to the same size and reattached to the scaled copy.
    if (TLXBitmap* a = img.AlphaChannelIfPresent()) {
      auto sa = std::make_unique<TLXBitmap>();
      if (!sa->Allocate(rw, rh, lx8g)) return false;
      _LXBmpStretchEx(a, sa.get());
      sa->UpdateFull();
      scaled.ReplaceAlphaChannel(std::move(sa));
    }
    // The undo entry is saved only after the scaled copy exists, so the earlier refusals leave no
    // entry.
    if (autoUndo_) SaveUndoCaptioned("Paste");
    TLXBitmap& dst = *bitmap_;
    // Pixels of another palette cannot be written into a palette image.
    if (dst.PixelFormat() == lx8p && !(scaled.PixelFormat() == lx8p && scaled.Palette() == dst.Palette()))
      dst.SetPixelFormat(lx24RGB);
    // The alpha plane is set aside while the scaled copy is converted to the target's format, then
    // put back.
    if (scaled.PixelFormat() != dst.PixelFormat()) {
      std::unique_ptr<TLXBitmap> alpha = scaled.DetachAlphaChannel(false);
      scaled.SetPixelFormat(dst.PixelFormat());
      if (alpha) scaled.ReplaceAlphaChannel(std::move(alpha));
    }
    // The mask of the pasted rectangle: the selection, times the pasted
    // alpha when it is merged.
    TLXMask local(rw, rh, 8);
    TLXBitmap* sa = scaled.AlphaChannelIfPresent();
    const bool merge = mergeAlpha && sa && !sa->Full();
    for (int y = 0; y < rh; ++y)
      for (int x = 0; x < rw; ++x) {
        const int ix = x1 + x, iy = y1 + y;
        // Each pixel's weight is the selection value (0 outside the mask's bounds), multiplied by
        // the pasted alpha when merging. For example, mask 128 with alpha 128 gives 128 * 128 /
        // 255 = 64.
        int m = 255;
        if (mask) m = (ix < mask->Width() && iy < mask->Height()) ? mask->GetPixel(ix, iy) : 0;
        if (merge) m = m * sa->Pixels8(x, y) / 255;
        if (m) local.SetPixel(x, y, uint8_t(m));
      }
    // When the alpha is not merged, a partial alpha of the pasted image is copied into the target
    // instead.
    const bool copyAlpha = !mergeAlpha && sa && !sa->Full();
    LXCopyThroughMask(scaled, dst, x1, y1, &local, copyAlpha, x1, y1);
  } catch (const std::bad_alloc&) {
    LXDebugLog("TLumirexProc.PasteIntoSelection: out of memory");
    return false;
  }
  Update();
  return true;
}

}  // namespace lx
