// Writer of Windows icon files: a directory of up to 16 images scaled from
// one container, each a bitmap of 1, 4, 8, 24 or 32 bits with its AND mask,
// or a PNG stream for 256-pixel images.

#include <algorithm>
#include <cstring>

#include "codecs/ico/ico_codec.h"
#include "codecs/png/png_codec.h"
#include "core/quantizer.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "core/stream.h"
#include "core/stream_writer.h"
#include "image/bitmap.h"
#include "image/resample.h"
#include "io/params.h"

namespace lx {

namespace {

/// The stored bit count for a requested one (0: from the parameters).
int LayoutBits(int requested, const TIOParams& p) {
  // Case 0 example: 8 bits x 3 samples gives 24, and 16 bits gives 8. An explicit request for 2 or
  // 16 bits falls to the default and is stored as 24.
  switch (requested) {
    case 0: {
      const int b = p.BitsPerSample * p.SamplesPerPixel;
      return b == 24 || b == 32 || b == 1 || b == 4 ? b : 8;
    }
    case 1: case 4: case 8: case 32: return requested;
    default: return 24;
  }
}

// One record per image written. The directory is filled from these records after all image data is
// out; offset is an absolute stream position.
struct TWritten {
  int width = 0, height = 0, bits = 0;
  bool png = false;
  int64_t offset = 0, size = 0;
};

// With no alpha channel every pixel counts as fully opaque.
uint8_t AlphaAt(TLXBitmap* alpha, int x, int y) { return alpha ? alpha->Scanline(y)[x] : 255; }

/// Writes one image (header, palette, colour rows, AND mask) of copy.
void WriteDibImage(TLXStreamWriter& w, TLXBitmap& copy, int bits, const TIOParams& p) {
  const int W = copy.Width(), H = copy.Height();
  TLXBitmap* alpha = copy.AlphaChannelIfPresent();
  // Rows are padded to 4 bytes. With W = 20 at 4 bits, (80 + 31) / 32 = 3 words, so 12 bytes; the
  // mask row is (20 + 31) / 32 = 1 word, so 4 bytes.
  const int64_t rowLen = ((int64_t(W) * bits + 31) / 32) * 4;
  const int64_t maskRowLen = ((int64_t(W) + 31) / 32) * 4;

  // Pixel format the layout needs: 1 bit from a bilevel copy, the others from RGB.
  if (bits == 1 && copy.PixelFormat() != lx1g) copy.SetPixelFormat(lx1g);
  if (bits != 1 && copy.PixelFormat() != lx24RGB) copy.SetPixelFormat(lx24RGB);
  alpha = copy.AlphaChannelIfPresent();

  w.U32LE(40);
  w.I32LE(W);
  // The height counts the colour rows plus the mask rows, which is why the reader halves it.
  w.I32LE(2 * H);
  w.U16LE(1);
  w.U16LE(uint16_t(bits));
  w.U32LE(0);
  // The image size is given only for paletted layouts. For 32x32 at 8 bits: (32 + 4) x 32 = 1152.
  w.U32LE(bits <= 8 ? uint32_t((rowLen + maskRowLen) * H) : 0);
  // DPI to pixels per metre: 96 / 2.54 x 100 = 3779.5, which rounds to 3780.
  w.I32LE(int32_t(Round(p.DpiX() / 2.54 * 100)));
  w.I32LE(int32_t(Round(p.DpiY() / 2.54 * 100)));
  w.U32LE(0);
  w.U32LE(0);

  std::vector<uint8_t> row(static_cast<size_t>(rowLen), 0);
  if (bits == 24) {
    // Rows go out bottom-up. The padding past W x 3 bytes is never overwritten and stays 0.
    for (int y = H - 1; y >= 0 && w.Ok(); --y) {
      std::memcpy(row.data(), copy.Scanline(y), size_t(W) * 3);
      w.Bytes(row.data(), rowLen);
    }
  } else if (bits == 32) {
    for (int y = H - 1; y >= 0 && w.Ok(); --y) {
      const TRGB* src = reinterpret_cast<const TRGB*>(copy.Scanline(y));
      for (int x = 0; x < W; ++x) {
        // Stored as BGRA, with alpha taken from the alpha channel or 255.
        row[4 * x] = src[x].b;
        row[4 * x + 1] = src[x].g;
        row[4 * x + 2] = src[x].r;
        row[4 * x + 3] = AlphaAt(alpha, x, y);
      }
      w.Bytes(row.data(), rowLen);
    }
  } else if (bits == 1) {
    // Two BGR-plus-reserved entries: black first, then white.
    const uint8_t pal[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    w.Bytes(pal, 8);
    const size_t bytes = (size_t(W) + 7) / 8;
    for (int y = H - 1; y >= 0 && w.Ok(); --y) {
      std::fill(row.begin(), row.end(), 0);
      std::memcpy(row.data(), copy.Scanline(y), bytes);
      // Clears the bits past the width in the last byte. W = 10 gives 0xFF00 >> 2, whose low byte
      // 0xC0 keeps only the first two pixels.
      if (W & 7) row[bytes - 1] &= uint8_t(0xFF00 >> (W & 7));
      w.Bytes(row.data(), rowLen);
    }
  } else {
    // Entry 0 is black and stands for every pixel that is not fully opaque;
    // the quantiser's colours follow it.
    const int entries = 1 << bits;
    // Asks for one colour fewer than the palette holds, so that index 0 stays free for non-opaque
    // pixels.
    TLXQuantizer q(copy, entries - 1);
    std::vector<uint8_t> pal(size_t(entries) * 4, 0);
    for (int i = 0; i < q.ColorCount() && i + 1 < entries; ++i) {
      const TRGB c = q.Palette()[size_t(i)];
      pal[size_t(i + 1) * 4] = c.b;
      pal[size_t(i + 1) * 4 + 1] = c.g;
      pal[size_t(i + 1) * 4 + 2] = c.r;
    }
    w.Bytes(pal.data(), int64_t(pal.size()));
    std::vector<uint8_t> idx(static_cast<size_t>(W));
    for (int y = H - 1; y >= 0 && w.Ok(); --y) {
      q.MapRow(reinterpret_cast<const TRGB*>(copy.Scanline(y)), idx.data(), W);
      std::fill(row.begin(), row.end(), 0);
      for (int x = 0; x < W; ++x) {
        // Quantiser index i becomes i + 1, capped at entries - 1. Any alpha below 255 maps to 0,
        // the black entry.
        const uint8_t v = AlphaAt(alpha, x, y) < 255 ? 0 : uint8_t(std::min(idx[size_t(x)] + 1, entries - 1));
        // In the 4-bit case, two pixels share a byte: even x in the high nibble, odd x in the low
        // one.
        if (bits == 8) row[size_t(x)] = v;
        else row[size_t(x) >> 1] |= (x & 1) ? v : uint8_t(v << 4);
      }
      w.Bytes(row.data(), rowLen);
    }
  }

  // AND mask: set where the image is not fully opaque.
  std::vector<uint8_t> mrow(static_cast<size_t>(maskRowLen));
  // Mask rows go bottom-up like the colour rows. Without an alpha channel every bit stays 0, so
  // every pixel is opaque.
  for (int y = H - 1; y >= 0 && w.Ok(); --y) {
    std::fill(mrow.begin(), mrow.end(), 0);
    if (alpha)
      for (int x = 0; x < W; ++x)
        if (AlphaAt(alpha, x, y) != 255) mrow[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
    w.Bytes(mrow.data(), maskRowLen);
  }
}

/// Writes one image as a PNG stream (RGBA for 32 bits, else RGB).
void WritePngImage(TLXStream& s, TLXBitmap& copy, int bits, TLXProgressRecord& pr) {
  // Alpha reaches the PNG only for 32-bit entries; a 24-bit PNG entry is written without it.
  if (copy.PixelFormat() != lx24RGB) copy.SetPixelFormat(lx24RGB);
  TIOParams pp;
  pp.BitsPerSample = 8;
  pp.SamplesPerPixel = 3;
  std::unique_ptr<TLXMask> mask;
  if (TLXBitmap* a = copy.AlphaChannelIfPresent(); a && bits == 32) {
    mask = std::make_unique<TLXMask>(copy.Width(), copy.Height(), 8);
    for (int y = 0; y < copy.Height(); ++y) std::memcpy(mask->Scanline(y), a->Scanline(y), size_t(copy.Width()));
  }
  WritePngStream(s, copy, pp, mask.get(), pr);
}

}  // namespace

namespace {

/// Writes count entries: entry i from sources[i] (or sources[0] for all when
/// one source is given), scaled to sizes[i].
void WriteIconEntries(TLXStream& s, TLXBitmap* const* sources, int sourceCount, TIOParams& params, int count,
                      const int32_t* bitCounts, const TLXIcoSize* sizes, TLXProgressRecord& pr) {
  try {
    bool empty = sourceCount < 1;
    for (int i = 0; i < sourceCount; ++i) empty = empty || !sources[i] || sources[i]->IsEmpty();
    // Several sources must pair one-to-one with the entries. A null or empty source rejects the
    // whole set.
    if (count < 1 || count > TLXIcoParams::kMaxIcoImages || empty || (sourceCount > 1 && sourceCount != count)) {
      pr.Fail("icon: nothing to write");
      return;
    }
    TLXBitmap& bmp = *sources[0];
    for (int i = 0; i < count; ++i)
      if (sizes[i].Width < 1 || sizes[i].Width > 256 || sizes[i].Height < 1 || sizes[i].Height > 256) {
        pr.Fail("icon: image sizes must lie between 1 and 256 pixels, not " + std::to_string(sizes[i].Width) +
                " x " + std::to_string(sizes[i].Height));
        return;
      }
    TLXStreamWriter w(s, pr);
    // Directory offsets are written relative to this position.
    const int64_t start = s.Position();
    w.U16LE(0);
    w.U16LE(1);
    w.U16LE(uint16_t(count));
    const int64_t dir = s.Position();
    // The directory stays zeroed until every image is written, since sizes and offsets are known
    // only afterwards.
    const std::vector<uint8_t> blank(size_t(count) * 16, 0);
    w.Bytes(blank.data(), int64_t(blank.size()));
    // This changes the caller's parameters: with a non-RGB source, a requested bit count of 0
    // becomes 1 in LayoutBits.
    if (bmp.PixelFormat() != lx24RGB) {
      params.BitsPerSample = 1;
      params.SamplesPerPixel = 1;
    }
    int filter = LXGlobalSettings().DefaultResampleFilter;
    // An out-of-range setting falls back to rfFastLinear.
    if (filter <= rfNone || filter >= kResampleFilterCount) filter = rfFastLinear;

    std::vector<TWritten> done;
    for (int i = 0; i < count; ++i) {
      if (pr.Aborted()) return;
      pr.Report(i * 100 / count);
      TWritten img;
      img.width = sizes[i].Width;
      img.height = sizes[i].Height;
      img.bits = LayoutBits(bitCounts[i], params);
      // Only images with a 256-pixel side at 24 or 32 bits become PNG. A 256 x 256 entry at 8 bits
      // stays a bitmap.
      img.png = (img.width == 256 || img.height == 256) && img.bits >= 24;
      TLXBitmap copy;
      copy.Assign(sourceCount > 1 ? *sources[i] : bmp);
      if (copy.PixelFormat() != lx24RGB && copy.PixelFormat() != lx1g) copy.SetPixelFormat(lx24RGB);
      if (copy.Width() != img.width || copy.Height() != img.height)
        copy.Resample(img.width, img.height, copy.PixelFormat() == lx1g ? rfNone : TResampleFilter(filter));
      // Checked after resampling, because a failed scale would leave the copy at its old size.
      if (copy.Width() != img.width || copy.Height() != img.height) {
        pr.Fail("icon: cannot scale the image");
        return;
      }
      img.offset = s.Position();
      if (img.png) WritePngImage(s, copy, img.bits, pr);
      else WriteDibImage(w, copy, img.bits, params);
      // The entry size is the number of bytes the stream advanced, whichever writer was used.
      img.size = s.Position() - img.offset;
      done.push_back(img);
    }
    // An abort leaves the directory zeroed after the header.
    if (pr.Aborted()) return;
    const int64_t end = s.Position();
    s.SetPosition(dir);
    for (const TWritten& img : done) {
      // 256 & 0xFF = 0, the stored form of 256 that the reader maps back.
      w.U8(uint8_t(img.width & 0xFF));
      w.U8(uint8_t(img.height & 0xFF));
      if (img.bits > 8) {
        w.U8(0);
        w.U8(0);
        w.U16LE(1);
        w.U16LE(uint16_t(img.bits));
      } else {
        // 2^bits capped at 255, so 8 bits store 255 (which the cursor reader treats as 256).
        // Planes and bit count are 0, so the reader takes the bits from the bitmap header.
        w.U8(uint8_t(std::min(1 << img.bits, 255)));
        w.U8(0);
        w.U16LE(0);
        w.U16LE(0);
      }
      w.U32LE(uint32_t(img.size));
      w.U32LE(uint32_t(img.offset - start));
    }
    // Puts the position back at the end of the data so later writes append.
    s.SetPosition(end);
    pr.Report(100);
  } catch (const std::bad_alloc&) {
    pr.Fail("icon: out of memory");
  } catch (const std::exception& ex) {
    pr.Fail(std::string("icon: ") + ex.what());
  }
}

}  // namespace

void WriteIcon(TLXStream& s, TLXBitmap& bmp, TIOParams& params, int count, const int32_t* bitCounts,
               const TLXIcoSize* sizes, TLXProgressRecord& pr) {
  TLXBitmap* one = &bmp;
  // A single source means every entry is scaled from bmp.
  WriteIconEntries(s, &one, 1, params, count, bitCounts, sizes, pr);
}

void WriteIconImages(TLXStream& s, const std::vector<TLXBitmap*>& images, TIOParams& params,
                     const std::vector<int32_t>& bitCounts, TLXProgressRecord& pr) {
  const int count = int(images.size());
  // Each image needs its own bit count, so both vectors must have the same length.
  if (count < 1 || count > TLXIcoParams::kMaxIcoImages || bitCounts.size() != images.size()) {
    pr.Fail("icon: an icon holds 1 to " + std::to_string(TLXIcoParams::kMaxIcoImages) + " images, not " +
            std::to_string(count));
    return;
  }
  std::vector<TLXIcoSize> sizes(images.size());
  for (size_t i = 0; i < images.size(); ++i)
    if (images[i]) sizes[i] = TLXIcoSize{images[i]->Width(), images[i]->Height()};
  WriteIconEntries(s, images.data(), count, params, count, bitCounts.data(), sizes.data(), pr);
}

}  // namespace lx
