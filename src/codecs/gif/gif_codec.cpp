// GIF reader and writer, following the GIF89a format document (logical screen
// descriptor, global and local colour tables, graphic control and comment
// extensions, image descriptors, interlaced rows). The reader parses
// untrusted data: table indices are checked, sub-blocks are walked with
// bounded reads, frame sizes are checked against the data that remains before
// any large buffer is made, and the end of the stream counts as the trailer.
#include "codecs/gif/gif_codec.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codecs/gif/colour_reduction.h"
#include "codecs/gif/gif_lzw.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/safe_file.h"
#include "core/stream.h"
#include "core/stream_writer.h"
#include "image/bitmap.h"
#include "image/decode_target.h"
#include "io/params.h"

namespace lx {

namespace {

/// Next byte of the stream, or -1 at its end.
int Byte(TLXStream& s) {
  uint8_t b;
  // A short read, whether at the end of the stream or on an error, gives -1, which every caller
  // treats as the end of the data.
  return s.Read(&b, 1) == 1 ? b : -1;
}

// Little-endian: p[0] is the low byte, so the bytes 0x34, 0x12 give 0x1234.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

/// Skips data sub-blocks up to and including the terminator (or the end).
void SkipSubBlocks(TLXStream& s) {
  const int64_t size = s.Size();
  for (;;) {
    int len = Byte(s);
    // A zero length is the terminator and -1 is the end of the stream; both stop the walk.
    if (len <= 0) return;
    int64_t to = s.Position() + len;
    // A sub-block that would reach or pass the end leaves the position at the end instead of
    // seeking beyond it.
    if (to >= size) {
      s.SetPosition(size);
      return;
    }
    s.SetPosition(to);
  }
}

/// Reads a colour table of 2^(bits) entries, kept as B,G,R.
bool ReadTable(TLXStream& s, int bits, std::vector<TRGB>& table) {
  // bits comes from a three-bit field plus one, so the table has 2 to 256 entries and 6 to 768
  // bytes are read; on a short read the table is left untouched and false is answered.
  const int n = 1 << bits;
  std::vector<uint8_t> raw(size_t(n) * 3);
  if (!s.ReadExact(raw.data(), int64_t(raw.size()))) return false;
  table.resize(size_t(n));
  for (int i = 0; i < n; ++i) table[size_t(i)] = TRGB{raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]};
  return true;
}

/// The position among the stored rows of image row y of an interlaced frame.
int StoredRowOf(int y, int height) {
  // Passes: rows 0, 8, 16, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
  const int p1 = (height + 7) / 8, p2 = (height + 3) / 8, p3 = (height + 1) / 4;
  // Example with height 10: the stored order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9 with p1 = 2, p2 = 1
  // and p3 = 2, so y = 6 (6 % 4 == 2) gives 2 + 1 + 6 / 4 = 4.
  if (y % 8 == 0) return y / 8;
  if (y % 8 == 4) return p1 + y / 8;
  if (y % 4 == 2) return p1 + p2 + y / 4;
  return p1 + p2 + p3 + y / 2;
}

TRGB Entry(const std::vector<TRGB>& table, int index) {
  // An index past the table, such as a background or transparent index beyond a short table, gives
  // a default colour instead of reading out of range.
  return index >= 0 && index < int(table.size()) ? table[size_t(index)] : TRGB{};
}

}  // namespace

// Reads the header and global table, then walks the blocks. Only frame params.GifImageIndex is
// decoded into target, with its transparency in mask; the others are skipped. Every image
// descriptor is counted up to the trailer or the end of the data, and comment texts from all
// comment extensions are gathered into params.
void ReadGifStream(TLXStream& s, TLXBitmap& target, int& frameCount, TIOParams& params, TLXProgressRecord& progress,
                   bool infoOnly, std::unique_ptr<TLXMask>& mask, bool ignoreTransparency) {
  frameCount = 0;
  mask.reset();
  progress.Report(0);
  uint8_t hd[13];
  // The 13 bytes are the six-byte signature and version, then the logical screen descriptor:
  // width, height, packed flags, background index and aspect ratio.
  if (!s.ReadExact(hd, 13) || std::memcmp(hd, "GIF", 3) != 0) {
    progress.Abort();
    return;
  }
  params.GifVersion.assign(reinterpret_cast<const char*>(hd), 6);
  params.GifScreenWidth = Le16(hd + 6);
  params.GifScreenHeight = Le16(hd + 8);
  params.GifAspectRatio = hd[12];
  params.SetDpiX(LXGlobalSettings().DefaultDpiX);
  params.SetDpiY(LXGlobalSettings().DefaultDpiY);
  params.SamplesPerPixel = 1;
  params.GIF_Comments.clear();
  // The logical screen is what a composed animation allocates.
  if (params.GifScreenWidth > 0 && params.GifScreenHeight > 0 &&
      !LXCheckImageSize(params.GifScreenWidth, params.GifScreenHeight, 32, progress))
    return;

  std::vector<TRGB> global;
  const bool hasGlobal = (hd[10] & 0x80) != 0;
  // The low three bits give the table size as a power of two, so 7 gives 2^8 = 256 entries.
  const int globalBits = (hd[10] & 7) + 1;
  if (hasGlobal) {
    if (!ReadTable(s, globalBits, global)) {
      progress.Abort();
      return;
    }
    params.GifBackground = Entry(global, hd[11]);
  }
  // A header with nothing after it holds no frame.
  if (s.Position() >= s.Size()) {
    progress.Abort();
    return;
  }

  const int wanted = params.GifImageIndex;
  int frame = 0;
  bool found = false;
  // Values of the last graphic control extension read for the wanted frame.
  int ctlPacked = 0, ctlDelay = 0, ctlTransparent = 0;

  // The loop runs on past the wanted frame so that frame ends as the number of image descriptors
  // in the file.
  while (!progress.Aborted()) {
    const int block = Byte(s);
    if (block < 0 || block == 0x3B) break;
    if (block == 0x21) {
      const int label = Byte(s);
      if (label < 0) break;
      // Only control extensions met while frame equals wanted are stored, and a later one
      // overwrites an earlier one. Those of other frames fall to the unknown-extension skip below.
      if (label == 0xF9 && frame == wanted) {
        const int size = Byte(s);
        uint8_t c[255] = {};
        // The block's own size byte decides how much is read into the zeroed 255-byte buffer, so a
        // block shorter than four bytes leaves the missing fields zero; SkipSubBlocks then
        // consumes the terminator.
        if (size < 0 || s.Read(c, size) != size) break;
        ctlPacked = c[0];
        ctlDelay = Le16(c + 1);
        ctlTransparent = c[3];
        SkipSubBlocks(s);
      } else if (label == 0xFE) {
        // Each comment sub-block becomes its own entry, cut at its first NUL byte. Empty texts are
        // dropped, and a short read ends the comment.
        for (;;) {
          const int len = Byte(s);
          if (len <= 0) break;
          std::string text(size_t(len), '\0');
          const int64_t got = s.Read(text.data(), len);
          text.resize(size_t(std::max<int64_t>(got, 0)));
          text.resize(std::strlen(text.c_str()));
          if (!text.empty()) params.GIF_Comments.push_back(text);
          if (got < len) break;
        }
      } else {
        SkipSubBlocks(s);
      }
      continue;
    }
    if (block != 0x2C) continue;  // stray bytes between blocks are ignored

    uint8_t d[9];
    if (!s.ReadExact(d, 9)) break;
    const int left = Le16(d), top = Le16(d + 2), width = Le16(d + 4), height = Le16(d + 6);
    const bool hasLocal = (d[8] & 0x80) != 0, interlaced = (d[8] & 0x40) != 0;
    const int localBits = (d[8] & 7) + 1;
    std::vector<TRGB> local;
    // The local table is read even for frames that are skipped, so that the position lands on the
    // LZW code size byte.
    if (hasLocal && !ReadTable(s, localBits, local)) break;
    if (frame != wanted) {
      // This consumes the LZW minimum code size byte before the image data sub-blocks are skipped.
      if (Byte(s) < 0) break;
      SkipSubBlocks(s);
      ++frame;
      continue;
    }

    found = true;
    progress.Report(30);
    if (progress.Aborted()) break;
    // Sizes come from 16-bit fields, so each is at most 65535. A zero size skips this check, and
    // when pixels are wanted it then fails at the position check below because no decoder runs.
    if (width > 0 && height > 0 && !LXCheckImageSize(width, height, 24, progress)) break;
    const std::vector<TRGB>& table = hasLocal ? local : global;
    const bool transparent = (ctlPacked & 1) != 0;
    // The transparent colour is looked up even when the transparency flag is clear.
    params.GifTransparentColor = Entry(hasLocal ? local : global, ctlTransparent);
    params.GifXPos = left;
    params.GifYPos = top;
    params.Width = params.FileWidth = width;
    params.Height = params.FileHeight = height;
    params.GifDelayTime = ctlDelay;
    params.GifTransparent = transparent;
    params.GifInterlaced = interlaced;
    params.GifDisposal = uint8_t((ctlPacked >> 2) & 7);

    // Palette of the frame: its table, or a grey ramp when the file has none.
    const int bits = hasLocal ? localBits : globalBits;
    // A present table always has exactly 2^bits entries from ReadTable, so the grey ramp fills
    // only a frame with no table at all; bits = 2, for example, gives greys 0, 85, 170 and 255.
    const int count = 1 << bits;
    std::vector<TRGB> pal(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      if (i < int(table.size())) pal[size_t(i)] = table[size_t(i)];
      else { uint8_t v = uint8_t(count > 1 ? i * 255 / (count - 1) : 0); pal[size_t(i)] = TRGB{v, v, v}; }
    }
    // Only a two-entry table of exact black followed by exact white is decoded to a 1-bit image.
    const bool blackWhite = bits == 1 && pal[0] == TRGB{0, 0, 0} && pal[1] == TRGB{255, 255, 255};

    std::vector<uint8_t> indices;
    int64_t decoded = -1;  // pixels the image data held (-1: all of them)
    if (infoOnly) {
      if (Byte(s) < 0) break;
      SkipSubBlocks(s);
    } else {
      // A huge colour frame needs data to match before its buffers are made.
      if (!blackWhite && (width > 65000 || height > 65000) && s.Size() - s.Position() < 2000) {
        progress.Abort();
        break;
      }
      try {
        // The index buffer is width x height bytes, up to 65535 x 65535. A failed allocation is
        // reported through progress instead of escaping as an exception.
        indices.assign(size_t(width) * size_t(height), 0);
      } catch (const std::bad_alloc&) {
        progress.Fail("out of memory: cannot hold an image of " + std::to_string(width) + " x " +
                      std::to_string(height) + " pixels");
        break;
      }
      const int64_t before = s.Position();
      TLXGifLzwDecodeFunc decode = params.GifLzwDecoder ? params.GifLzwDecoder : LXGlobalSettings().GifLzwDecoder;
      // Our own decoder says how far the data reached; a replacement is
      // taken to fill the frame.
      if (decode == GifLzwDecode && width > 0 && height > 0)
        decoded = GifLzwDecodeCount(s, height, width, indices.data(), interlaced);
      else if (decode && width > 0 && height > 0)
        decode(s, height, width, indices.data(), interlaced);
      // A decoder that did not move the position consumed no image data, and the read ends as
      // failed.
      if (s.Position() == before) {
        progress.Abort();
        break;
      }
      progress.Report(70);
    }
    params.BitsPerSample = bits;
    params.SetColorMap(pal.data(), count);

    if (!infoOnly) {
      // Black and white gives 1-bit output; otherwise the palette format is used when the caller
      // asks for native pixels, and 24-bit colour is used when it does not.
      TLXPixelFormat fmt = blackWhite ? lx1g : params.IsNativePixelFormat ? lx8p : lx24RGB;
      if (!LXAllocateDecodeTarget(target, width, height, fmt, progress)) break;
      if (fmt == lx8p) {
        for (int i = 0; i < count; ++i) target.SetPaletteEntry(i, pal[size_t(i)]);
        target.SetPaletteUsed(count);
      }
      // Pixels the data did not reach (a truncated file) are transparent, so
      // that a composed picture shows what lies below them.
      const int64_t total = int64_t(width) * height;
      // Only the built-in decoder reports a count. With a replacement decoder, decoded stays -1
      // and the data counts as complete.
      const bool shortData = decoded >= 0 && decoded < total;
      std::unique_ptr<TLXMask> m;
      bool anyTransparent = false;
      if (!ignoreTransparency && (transparent || shortData)) m = std::make_unique<TLXMask>(width, height, 8);
      for (int y = 0; y < height; ++y) {
        const uint8_t* in = indices.data() + size_t(y) * size_t(width);
        uint8_t* row = target.Scanline(y);
        if (fmt == lx1g) {
          // The row is cleared first because only set bits are written. The low bit of each index
          // picks the pixel, most significant bit first.
          std::memset(row, 0, size_t(target.RowLen()));
          for (int x = 0; x < width; ++x)
            if (in[x] & 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else if (fmt == lx8p) {
          std::memcpy(row, in, size_t(width));
        } else {
          TRGB* p = reinterpret_cast<TRGB*>(row);
          // count is a power of two, so the mask keeps every index inside pal; with count 4, for
          // example, index 6 gives entry 2.
          for (int x = 0; x < width; ++x) p[x] = pal[in[x] & (count - 1)];
        }
        if (m) {
          uint8_t* a = m->Scanline(y);
          for (int x = 0; x < width; ++x) {
            // The raw index is compared with the control extension's transparent index before any
            // masking to the palette size.
            a[x] = transparent && in[x] == ctlTransparent ? 0 : 255;
            anyTransparent |= a[x] == 0;
          }
          if (shortData) {
            // The n-th stored row is image row y: pixels from decoded on are missing.
            const int n = interlaced ? StoredRowOf(y, height) : y;
            const int64_t rowStart = int64_t(n) * width;
            // Example with width 10 and decoded 25: stored row 1 starts at 10 and loses nothing
            // (clamped to 10), row 2 starts at 20 and loses x = 5 to 9, and row 3 or later loses
            // every pixel.
            for (int x = int(std::clamp<int64_t>(decoded - rowStart, 0, width)); x < width; ++x) {
              a[x] = 0;
              anyTransparent = true;
            }
          }
        }
      }
      if (anyTransparent) mask = std::move(m);
      if (shortData)
        progress.Partial("the GIF image data of frame " + std::to_string(frame) + " ends after " +
                         std::to_string(decoded) + " of " + std::to_string(total) +
                         " pixels; the rest is transparent");
    }
    // The control values are cleared after the wanted frame, and frame keeps counting the
    // descriptors that follow.
    ctlPacked = ctlDelay = ctlTransparent = 0;
    ++frame;
  }

  frameCount = frame;
  params.GifImageCount = frame;
  // A wanted frame that the file does not have is a failed read.
  if (!found && !progress.Aborted()) progress.Abort();
  if (!progress.Aborted()) progress.Report(100);
}

// Counts image descriptors by walking the blocks without decoding them, and puts the stream back
// where it started whatever the outcome; a stream that is not a GIF gives 0.
int GifFrameCount(TLXStream& s) {
  const int64_t start = s.Position();
  int frames = 0;
  uint8_t hd[13];
  if (s.ReadExact(hd, 13) && std::memcmp(hd, "GIF", 3) == 0) {
    bool ok = true;
    // A table of 2^bits entries takes 3 << bits bytes, so a field of 7 gives 768. A seek past the
    // end leaves the count at zero.
    if (hd[10] & 0x80) ok = s.Seek(3 << ((hd[10] & 7) + 1), TLXSeekOrigin::Current) <= s.Size();
    while (ok) {
      const int block = Byte(s);
      if (block < 0 || block == 0x3B) break;
      if (block == 0x21) {
        if (Byte(s) < 0) break;
        SkipSubBlocks(s);
      } else if (block == 0x2C) {
        uint8_t d[9];
        if (!s.ReadExact(d, 9)) break;
        if (d[8] & 0x80) s.Seek(3 << ((d[8] & 7) + 1), TLXSeekOrigin::Current);
        // This consumes the LZW code size byte, then the image data sub-blocks are skipped.
        if (Byte(s) < 0) break;
        SkipSubBlocks(s);
        ++frames;
      }
    }
  }
  s.SetPosition(start);
  return frames;
}

// Builds a copy of the file in memory without image frameIndex and its graphic control extension,
// and writes it back only when save is set. Answers the number of image descriptors in the
// original, or -1 when the input is not a GIF or the write fails. A frameIndex that matches no
// frame copies every frame.
int CopyGifWithoutFrame(const std::string& fileName, int frameIndex, bool save) {
  std::vector<uint8_t> in = ReadWholeFile(fileName);
  if (in.size() < 13 || std::memcmp(in.data(), "GIF", 3) != 0) return -1;
  std::vector<uint8_t> out;
  size_t pos = 13;
  // The header and any global table are copied as they stand, clipped to the file length.
  if (in[10] & 0x80) pos += size_t(3) << ((in[10] & 7) + 1);
  pos = std::min(pos, in.size());
  out.assign(in.begin(), in.begin() + long(pos));
  // The copy always declares GIF89a, whatever the input declared.
  std::memcpy(out.data(), "GIF89a", 6);
  // The end of a run of sub-blocks starting at p (past the terminator).
  auto subBlocksEnd = [&](size_t p) {
    while (p < in.size() && in[p] != 0) p += size_t(in[p]) + 1;
    return std::min(p + 1, in.size());
  };
  int frames = 0;
  size_t pendingControl = 0, pendingControlEnd = 0;  // a graphic control extension not yet copied
  while (pos < in.size()) {
    const uint8_t block = in[pos];
    size_t end;
    if (block == 0x3B) break;
    if (block == 0x21 && pos + 1 < in.size()) {
      end = subBlocksEnd(pos + 2);
      if (in[pos + 1] == 0xF9) {
        // Held back until it is known whether its frame stays.
        if (pendingControlEnd) out.insert(out.end(), in.begin() + long(pendingControl), in.begin() + long(pendingControlEnd));
        pendingControl = pos;
        pendingControlEnd = end;
      } else {
        out.insert(out.end(), in.begin() + long(pos), in.begin() + long(end));
      }
    } else if (block == 0x2C) {
      // pos + 10 is just past the separator and the nine descriptor bytes; a local table adds 3 <<
      // bits bytes, and p + 1 skips the LZW code size byte.
      size_t p = pos + 10;
      if (p > in.size()) break;
      if (in[pos + 9] & 0x80) p += size_t(3) << ((in[pos + 9] & 7) + 1);
      end = p + 1 > in.size() ? in.size() : subBlocksEnd(p + 1);
      if (frames != frameIndex) {
        if (pendingControlEnd)
          out.insert(out.end(), in.begin() + long(pendingControl), in.begin() + long(pendingControlEnd));
        out.insert(out.end(), in.begin() + long(pos), in.begin() + long(end));
      }
      // The held control extension belongs to this image, so a removed frame drops it along with
      // the image.
      pendingControlEnd = 0;
      ++frames;
    } else {
      // Any other byte between blocks is skipped one at a time.
      end = pos + 1;
    }
    pos = end;
  }
  // A control extension with no image after it is still kept, and the trailer is appended in every
  // case.
  if (pendingControlEnd) out.insert(out.end(), in.begin() + long(pendingControl), in.begin() + long(pendingControlEnd));
  out.push_back(0x3B);
  if (save) {
    // The copy replaces the file only once it is whole on disk.
    TLXSafeFileStream f(fileName);
    // The file is replaced only when every byte was written and Commit succeeds; otherwise -1 is
    // answered.
    if (f.Write(out.data(), int64_t(out.size())) != int64_t(out.size()) || !f.Commit()) return -1;
  }
  return frames;
}

// Writes a single-frame GIF: the bitmap is reduced to indices, then a global colour table, one
// graphic control extension, the LZW-coded image data and a comment extension are written. With an
// alpha channel, the table entry just past the n colours serves as the transparent index.
void WriteGifStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, TLXProgressRecord& progress) {
  progress.Report(0);
  if (progress.Aborted() || bitmap.IsEmpty()) return;
  const int w = bitmap.Width(), h = bitmap.Height();
  if (w > 65535 || h > 65535) {
    progress.Abort();
    return;
  }
  params.BitsPerSample = std::clamp(params.BitsPerSample, 1, 8);
  const bool hasAlpha = bitmap.HasAlphaChannel();

  // Working image and bits per pixel.
  int b = params.BitsPerSample;
  TLXBitmap converted;
  TLXBitmap* work = &bitmap;
  std::vector<TRGB> pal;
  bool bilevel = false;
  // At one bit per sample, an image of exactly two colours keeps them with the darker first. Any
  // other image is converted to lx1g and written with a black and white table.
  if (b == 1) {
    bilevel = true;
    pal = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    if (bitmap.PixelFormat() != lx1g) {
      TRGB two[2];
      if (TwoColourMap(bitmap, converted, two)) {
        pal = {two[0], two[1]};
      } else {
        converted.Assign(bitmap);
        converted.SetPixelFormat(lx1g);
      }
      work = &converted;
    }
    // A transparent index needs a third palette entry.
    if (hasAlpha) b = 2;
  } else if (bitmap.PixelFormat() != lx8p && bitmap.PixelFormat() != lx24RGB) {
    converted.Assign(bitmap);
    converted.SetPixelFormat(lx24RGB);
    work = &converted;
  }
  int n = 1 << b;
  if (hasAlpha) {
    // Example: b = 8 with alpha gives n = 255 colours, and the transparent colour appended after
    // them fills the 256 entries the header declares. b = 1 with alpha has become b = 2, so n = 3.
    --n;
    params.GifTransparent = true;
  }

  // Indices.
  std::vector<uint8_t> indices(size_t(w) * size_t(h) + 9, 0);
  TLXColourReduction reduction;
  // A palette image whose used entries fit in n keeps its own indices. A larger palette is
  // converted to 24-bit and reduced.
  const bool ownIndices = work->PixelFormat() == lx8p && work->PaletteUsed() <= n;
  TLXBitmap rgb;
  if (!bilevel) {
    if (!ownIndices && work->PixelFormat() == lx8p) {
      rgb.Assign(*work);
      rgb.SetPixelFormat(lx24RGB);
      work = &rgb;
    }
    reduction.Build(*work, n);
    pal = reduction.Palette();
  }
  TLXBitmap* alpha = bitmap.AlphaChannelIfPresent();
  for (int y = 0; y < h; ++y) {
    uint8_t* o = indices.data() + size_t(y) * size_t(w);
    const uint8_t* row = work->Scanline(y);
    if (bilevel) {
      // Pixel x is bit 7 - x % 8 of byte x / 8, most significant bit first.
      for (int x = 0; x < w; ++x) o[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (ownIndices) {
      std::memcpy(o, row, size_t(w));
    } else {
      reduction.MapRow(reinterpret_cast<const TRGB*>(row), w, o);
    }
    if (alpha) {
      const uint8_t* a = alpha->Scanline(y);
      for (int x = 0; x < w; ++x)
        if (a[x] != 255) o[x] = uint8_t(n);
    }
  }
  // pal is padded with default colours or cut to exactly n entries, so the table written matches
  // the size in the header.
  pal.resize(size_t(n));

  progress.Report(30);
  if (progress.Aborted()) return;

  TLXStreamWriter out(s, progress);
  std::string version = params.GifVersion;
  // The version is padded with spaces or cut to the six bytes the signature takes.
  version.resize(6, ' ');
  out.Str(version);
  out.U16LE(uint16_t(w));
  out.U16LE(uint16_t(h));
  // The packed byte holds the global table flag, the colour resolution and the table size, the
  // last two as bits minus one; b = 8 gives 0xF7.
  out.U8(uint8_t(0x80 | (b - 1) << 4 | (b - 1)));
  const int background =
      work->PixelFormat() == lx24RGB ? reduction.Index(params.GifBackground) : NearestIndex(pal, params.GifBackground);
  out.U8(uint8_t(background));
  out.U8(0);
  std::vector<uint8_t> table;
  for (const TRGB& c : pal) table.insert(table.end(), {c.r, c.g, c.b});
  if (hasAlpha) {
    const TRGB& t = params.GifTransparentColor;
    table.insert(table.end(), {t.r, t.g, t.b});
  }
  out.Bytes(table.data(), int64_t(table.size()));

  // Without alpha, the transparent index is the palette entry nearest GifTransparentColor. The
  // GifTransparent flag written next decides whether readers use it.
  const int transparentIndex = hasAlpha ? n : NearestIndex(pal, params.GifTransparentColor);
  const uint8_t control[8] = {0x21, 0xF9, 4, uint8_t((params.GifTransparent ? 1 : 0) | (params.GifDisposal & 7) << 2),
                              uint8_t(params.GifDelayTime), uint8_t(params.GifDelayTime >> 8), uint8_t(transparentIndex), 0};
  out.Bytes(control, 8);
  out.U8(0x2C);
  out.U16LE(uint16_t(params.GifXPos));
  out.U16LE(uint16_t(params.GifYPos));
  out.U16LE(uint16_t(w));
  out.U16LE(uint16_t(h));
  // No local table follows; only the interlace flag can be set.
  out.U8(params.GifInterlaced ? 0x40 : 0);
  if (!out.Ok()) return;

  progress.Report(70);
  if (progress.Aborted()) return;
  TLXGifLzwEncodeFunc encode = params.GifLzwEncoder ? params.GifLzwEncoder : LXGlobalSettings().GifLzwEncoder;
  if (!encode) {
    progress.Abort();
    return;
  }
  const int64_t before = s.Position();
  encode(s, h, w, b, indices.data(), params.GifInterlaced);
  // An encoder that wrote nothing ends the write as failed before the comment and trailer are
  // written.
  if (s.Position() <= before) {
    progress.Abort();
    return;
  }

  // Comments: one sub-block each (at most 255 bytes; empty texts would end the block list).
  out.U8(0x21);
  out.U8(0xFE);
  for (const std::string& c : params.GIF_Comments) {
    const size_t len = std::min<size_t>(c.size(), 255);
    if (len == 0) continue;
    out.U8(uint8_t(len));
    out.Bytes(c.data(), int64_t(len));
  }
  out.U8(0);
  // The comment extension is written even with no comments, as an empty block list, and the
  // trailer follows it.
  out.U8(0x3B);
  if (out.Ok()) progress.Report(100);
}

}  // namespace lx
