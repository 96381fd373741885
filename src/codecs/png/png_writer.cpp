// PNG encoding of a TLXBitmap through libpng: grey, palette (with a
// transparent index 0), RGB and RGBA output chosen from the parameters.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_lib.h"
#include "core/exception.h"
#include "core/quantizer.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

namespace {

// Message of every ELXException this writer throws, whether libpng could not be set up or a later
// libpng call failed.
const char kCreateError[] = "Error on creating PNG";

// State that libpng's write callback reaches through png_get_io_ptr: the destination stream, and
// the abort flag that a short write sets.
struct TWriteCtx {
  TLXStream* stream = nullptr;
  bool* abort = nullptr;
};

// libpng hands each block of encoded bytes here. A short write, or any exception from the stream,
// only sets the abort flag, so libpng carries on and the row loop stops at its next check.
void WriteCallback(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<TWriteCtx*>(png_get_io_ptr(png));
  int64_t n = 0;
  try {
    n = ctx->stream->Write(data, int64_t(length));
  } catch (...) {
    n = 0;
  }
  if (n != int64_t(length)) *ctx->abort = true;
}

// Bytes go straight to the stream, so libpng's flush request has nothing to do.
void FlushCallback(png_structp) {}

// Leaves libpng by png_longjmp instead of returning, as libpng requires of an error handler. Each
// libpng call below runs inside LXPngGuard, and a false result from it becomes ELXException.
void ErrorCallback(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped.
void WarningCallback(png_structp, png_const_charp) {}

// Owns the libpng write and info structures, so they are destroyed on every exit of
// WritePngStream, including the throws that follow their creation.
struct TPngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~TPngWrite() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

// Index of the palette entry nearest to c (squared RGB distance), from index from on.
int Nearest(const std::vector<TRGB>& pal, TRGB c, int from) {
  // Only a strictly smaller distance replaces best, so ties keep the lower index; when from is
  // past the end, from itself comes back.
  int best = from;
  int64_t bestD = INT64_MAX;
  for (int i = from; i < int(pal.size()); ++i) {
    const int dr = pal[size_t(i)].r - c.r, dg = pal[size_t(i)].g - c.g, db = pal[size_t(i)].b - c.b;
    const int64_t d = int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

// True when every pixel has equal red, green and blue. Rows are read as TRGB, so the caller must
// pass a 24-bit RGB image.
bool IsGreyImage(TLXBitmap& img) {
  for (int y = 0; y < img.Height(); ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(img.Scanline(y));
    for (int x = 0; x < img.Width(); ++x)
      if (p[x].r != p[x].g || p[x].g != p[x].b) return false;
  }
  return true;
}

// Only the overlap of mask and image is scanned. Mask pixels outside the image are ignored, and
// image pixels beyond the mask count as opaque, as in MaskAt.
bool MaskHasTransparency(const TLXMask* mask, int w, int h) {
  if (!mask) return false;
  const int mw = std::min(w, mask->Width()), mh = std::min(h, mask->Height());
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x)
      if (mask->GetPixel(x, y) != 255) return true;
  return false;
}

// Mask value for a pixel, 255 (opaque) when there is no mask or the pixel lies beyond it.
uint8_t MaskAt(const TLXMask* mask, int x, int y) {
  if (!mask || x >= mask->Width() || y >= mask->Height()) return 255;
  return mask->GetPixel(x, y);
}

// A copy of bmp converted to format.
std::unique_ptr<TLXBitmap> ConvertedCopy(TLXBitmap& bmp, TLXPixelFormat format) {
  // The alpha channel is dropped before the conversion, so the copy carries colour only.
  auto c = std::make_unique<TLXBitmap>();
  c->Assign(bmp);
  c->RemoveAlphaChannel();
  c->SetPixelFormat(format);
  return c;
}

// The 1-bit working image: bmp itself when lx1g; the two-colour map (the
// colour of higher grey weight is 1) when bmp has exactly two colours; else a
// converted copy.
std::unique_ptr<TLXBitmap> OneBitImage(TLXBitmap& bmp) {
  // Counting colours needs TRGB rows, so any other format is first copied to 24-bit RGB.
  std::unique_ptr<TLXBitmap> rgb = bmp.PixelFormat() == lx24RGB ? nullptr : ConvertedCopy(bmp, lx24RGB);
  TLXBitmap& src = rgb ? *rgb : bmp;
  TRGB colours[2];
  int n = 0;
  // The scan stops as soon as a third colour turns up: n becomes 3 and both loops end. Example:
  // black, white and one red pixel end with n == 3 and fall back to a plain conversion, as does a
  // single-colour image with n == 1.
  for (int y = 0; y < src.Height() && n <= 2; ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(src.Scanline(y));
    for (int x = 0; x < src.Width(); ++x) {
      if ((n > 0 && p[x] == colours[0]) || (n > 1 && p[x] == colours[1])) continue;
      if (n == 2) {
        n = 3;
        break;
      }
      colours[n++] = p[x];
    }
  }
  if (n != 2) return ConvertedCopy(bmp, lx1g);
  // The colour with the higher GreyOf weight becomes white (bit set); on equal weight colours[1]
  // wins. Example: dark blue and yellow map yellow to 1 and dark blue to 0.
  const TRGB white = GreyOf(colours[0].r, colours[0].g, colours[0].b) > GreyOf(colours[1].r, colours[1].g, colours[1].b)
                         ? colours[0]
                         : colours[1];
  auto out = std::make_unique<TLXBitmap>();
  // If allocation fails, the empty bitmap is returned unfilled.
  if (!out->Allocate(src.Width(), src.Height(), lx1g)) return out;
  for (int y = 0; y < src.Height(); ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(src.Scanline(y));
    uint8_t* d = out->Scanline(y);
    // Rows are cleared first because only white bits are ORed in. Bits are packed most significant
    // first, so x = 9 sets 0x40 in byte 1.
    std::memset(d, 0, size_t(out->RowLen()));
    for (int x = 0; x < src.Width(); ++x)
      if (p[x] == white) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return out;
}

// Output layouts, each mapped below to one PNG colour type and bit depth.
enum class TOut { Grey1, Grey8, Grey16, Palette, RGB, RGBA };

}  // namespace

void WritePngStream(TLXStream& s, TLXBitmap& bmp, TIOParams& params, const TLXMask* mask, TLXProgressRecord& pr) {
  // Without a caller's abort flag, a local flag takes the short-write signal, so the row loop can
  // still stop.
  bool localAbort = false;
  bool* abort = pr.AbortFlag ? pr.AbortFlag : &localAbort;
  TWriteCtx ctx{&s, abort};
  TPngWrite wr;
  wr.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, ErrorCallback, WarningCallback);
  if (!wr.png) throw ELXException(kCreateError);
  wr.info = png_create_info_struct(wr.png);
  if (!wr.info) throw ELXException(kCreateError);
  png_structp png = wr.png;
  png_infop info = wr.info;
  png_set_write_fn(png, &ctx, WriteCallback, FlushCallback);

  // An empty bitmap writes nothing at all, not even the PNG signature, and is reported only
  // through the abort flag.
  if (bmp.IsEmpty()) {
    *abort = true;
    return;
  }
  // Parameter normalisation.
  if (params.BitsPerSample > 8) params.BitsPerSample = 16;
  if (params.SamplesPerPixel == 1 && params.BitsPerSample != 1 && params.BitsPerSample != 8 &&
      params.BitsPerSample != 16)
    params.BitsPerSample = 8;

  const int w = bmp.Width(), h = bmp.Height();
  // Transparency affects the layout only when some mask pixel inside the image differs from 255.
  const bool transparency = MaskHasTransparency(mask, w, h);
  std::unique_ptr<TLXBitmap> owned;
  TLXBitmap* work = &bmp;
  TOut out;
  int depth = 8;
  std::vector<TRGB> plte;
  std::unique_ptr<TLXQuantizer> quant;
  bool paletteTransparent = false;

  // One sample per pixel gives 1-bit grey, 16-bit grey, or an 8-bit grey or palette layout; more
  // samples give RGB or RGBA.
  if (params.SamplesPerPixel == 1) {
    if (params.BitsPerSample == 1) {
      if (bmp.PixelFormat() != lx1g) {
        owned = OneBitImage(bmp);
        work = owned.get();
      }
      out = TOut::Grey1;
      depth = 1;
    } else if (bmp.PixelFormat() == lx16g && params.BitsPerSample == 16 && !transparency) {
      out = TOut::Grey16;
      depth = 16;
    } else {
      // Palette or grey output at 8 bits.
      if (bmp.PixelFormat() != lx8p && bmp.PixelFormat() != lx8g && bmp.PixelFormat() != lx24RGB) {
        owned = ConvertedCopy(bmp, lx24RGB);
        work = owned.get();
      }
      const TLXPixelFormat f = work->PixelFormat();
      // PNG grey without alpha cannot mark single pixels transparent. A mask therefore forces a
      // palette whose index 0 is reserved for transparent pixels and painted in the background
      // colour.
      if (transparency) {
        out = TOut::Palette;
        paletteTransparent = true;
        plte.assign(256, TRGB{});
        plte[0] = params.PngBackground;
        if (f == lx8p) {
          // Source entry 0 keeps no slot of its own; opaque pixels that use it are moved to
          // nearestToZero below.
          for (int i = 1; i < 256 && i < work->PaletteLength(); ++i) plte[size_t(i)] = work->GetPaletteEntry(i);
        } else if (f == lx8g) {
          // Grey level 0 would land on the reserved index 0, so opaque black pixels are written as
          // index 1 (grey 1).
          for (int i = 1; i < 256; ++i) plte[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
        } else {
          // Quantizer indices are shifted up by one in the row loop. Its palette therefore fills
          // slots 1 onward, and the table is cut to its size plus the reserved slot.
          quant = std::make_unique<TLXQuantizer>(*work, 255);
          const auto& qp = quant->Palette();
          for (size_t i = 0; i < qp.size(); ++i) plte[i + 1] = qp[i];
          plte.resize(qp.size() + 1);
        }
      } else if (f == lx8g) {
        out = TOut::Grey8;
      } else if (f == lx8p) {
        out = TOut::Palette;
        plte.assign(256, TRGB{});
        for (int i = 0; i < 256 && i < work->PaletteLength(); ++i) plte[size_t(i)] = work->GetPaletteEntry(i);
      } else {
        // An RGB source without transparency is quantized. When the quantizer and a full scan both
        // find only grey, the red channel is written as 8-bit grey instead of a palette.
        quant = std::make_unique<TLXQuantizer>(*work, 256);
        if (quant->IsGrey() && IsGreyImage(*work)) {
          out = TOut::Grey8;  // grey values written as they are
        } else {
          out = TOut::Palette;
          plte = quant->Palette();
        }
      }
    }
  } else {
    if (bmp.PixelFormat() != lx24RGB) {
      owned = ConvertedCopy(bmp, lx24RGB);
      work = owned.get();
    }
    out = transparency ? TOut::RGBA : TOut::RGB;
  }

  int colorType = PNG_COLOR_TYPE_RGB;
  switch (out) {
    case TOut::Grey1: case TOut::Grey8: case TOut::Grey16: colorType = PNG_COLOR_TYPE_GRAY; break;
    case TOut::Palette: colorType = PNG_COLOR_TYPE_PALETTE; break;
    case TOut::RGB: colorType = PNG_COLOR_TYPE_RGB; break;
    case TOut::RGBA: colorType = PNG_COLOR_TYPE_RGB_ALPHA; break;
  }
  // libpng is offered either one filter or all of them; any other value gives no filtering.
  int filters = PNG_FILTER_NONE;
  switch (params.PngFilter) {
    case lxpfSub: filters = PNG_FILTER_SUB; break;
    case lxpfPaeth: filters = PNG_FILTER_PAETH; break;
    case lxpfUp: filters = PNG_FILTER_UP; break;
    case lxpfAverage: filters = PNG_FILTER_AVG; break;
    case lxpfAll: filters = PNG_ALL_FILTERS; break;
    default: filters = PNG_FILTER_NONE;
  }
  // bKGD at the output's depth: the nearest palette index, 8-bit samples
  // as they are, 16-bit samples times 257, 1-bit grey by brightness.
  png_color_16 bkgd{};
  // Example: a background of grey weight 200 gives gray 200 at 8 bits and 200 * 257 = 51400 at 16
  // bits. At 1 bit, any grey of 128 or more is white.
  const TRGB bgc = params.PngBackground;
  if (out == TOut::Palette) {
    // The search starts at 0, so the nearest entry may be the reserved transparent index.
    bkgd.index = png_byte(Nearest(plte, bgc, 0));
  } else if (out == TOut::Grey1) {
    bkgd.gray = GreyOf(bgc.r, bgc.g, bgc.b) >= 128 ? 1 : 0;
  } else if (out == TOut::Grey8) {
    bkgd.gray = png_uint_16(GreyOf(bgc.r, bgc.g, bgc.b));
  } else if (out == TOut::Grey16) {
    bkgd.gray = png_uint_16(GreyOf(bgc.r, bgc.g, bgc.b) * 257);
  } else {
    bkgd.red = bgc.r;
    bkgd.green = bgc.g;
    bkgd.blue = bgc.b;
  }
  // Text chunks (copies owned by the vectors for the duration of the write).
  const size_t nText = std::min(params.PNG_TextKeys.size(), params.PNG_TextValues.size());
  // Only complete key/value pairs are written; surplus keys or values are ignored.
  std::vector<std::string> keys(params.PNG_TextKeys.begin(), params.PNG_TextKeys.begin() + long(nText));
  std::vector<std::string> values(params.PNG_TextValues.begin(), params.PNG_TextValues.begin() + long(nText));
  std::vector<png_text> texts(nText);
  for (size_t i = 0; i < nText; ++i) {
    // PNG keywords must be 1 to 79 bytes long, so longer keys are cut and empty ones become a
    // single space.
    if (keys[i].size() > 79) keys[i].resize(79);
    if (keys[i].empty()) keys[i] = " ";
    texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
    // png_text holds raw pointers into keys and values, so those strings must stay untouched until
    // png_write_info below has run.
    texts[i].key = keys[i].data();
    texts[i].text = values[i].data();
    texts[i].text_length = values[i].size();
  }
  std::vector<png_color> pngPal(plte.size());
  for (size_t i = 0; i < plte.size(); ++i) pngPal[i] = png_color{plte[i].r, plte[i].g, plte[i].b};
  // A one-entry tRNS with alpha 0 makes palette index 0 fully transparent and leaves every other
  // index opaque.
  png_byte trns0 = 0;
  // Clamped to zlib's level range 0 to 9.
  const int level = std::clamp(int(params.PngCompression), 0, 9);
  // pHYs counts pixels per metre: 72 dpi gives 72 * 100 / 2.54 = 2834.6, rounded to 2835. Negative
  // values clamp to 0, and a 0 on either axis drops the chunk.
  const png_uint_32 ppmX = png_uint_32(std::max<int64_t>(0, Round(params.DpiX() * 100.0 / 2.54)));
  const png_uint_32 ppmY = png_uint_32(std::max<int64_t>(0, Round(params.DpiY() * 100.0 / 2.54)));
  int passes = 1;

  // Every header chunk must be set before png_write_info emits them. The transforms set after it,
  // BGR order and interlace handling, apply to the rows.
  bool ok = LXPngGuard(png, [&] {
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), depth, colorType,
                 params.PngInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, pngPal.data(), int(pngPal.size()));
    if (paletteTransparent) png_set_tRNS(png, info, &trns0, 1, nullptr);
    if (ppmX > 0 && ppmY > 0) png_set_pHYs(png, info, ppmX, ppmY, PNG_RESOLUTION_METER);  // 0: no resolution
    png_set_filter(png, 0, filters);
    png_set_bKGD(png, info, &bkgd);
    png_set_compression_level(png, level);
    if (nText) png_set_text(png, info, texts.data(), int(nText));
    png_write_info(png, info);
    // Working rows hold blue first, so libpng is told to swap them into the RGB order that PNG
    // stores.
    if (out == TOut::RGB || out == TOut::RGBA) png_set_bgr(png);
    // With Adam7, libpng asks for every row once per pass, seven passes in all; without
    // interlacing it answers 1.
    passes = png_set_interlace_handling(png);
  });
  if (!ok) throw ELXException(kCreateError);

  const TLXPixelFormat wf = work->PixelFormat();
  int nearestToZero = 0;
  // Index 0 now means transparent, so opaque pixels that use source index 0 are written with the
  // nearest entry from 1 on.
  if (paletteTransparent && wf == lx8p) nearestToZero = Nearest(plte, work->GetPaletteEntry(0), 1);
  // Scratch row wide enough for the widest conversion, RGBA at four bytes per pixel. Layouts that
  // need no conversion pass the bitmap's own row instead.
  std::vector<uint8_t> buf(size_t(w) * 4 + 8);
  // Progress spans all passes: with h = 100 and 7 passes, each row adds 1/7 and the total reaches
  // 100 after 700 rows.
  const double step = 100.0 / (double(h) * passes);
  int done = 0;
  // The abort flag, set by a short write or by the caller, stops the loop before the next row;
  // png_write_end is then skipped.
  for (int pass = 0; pass < passes && !*abort; ++pass) {
    for (int y = 0; y < h && !*abort; ++y) {
      uint8_t* row = work->Scanline(y);
      png_bytep rp = buf.data();
      switch (out) {
        case TOut::Grey1:
        case TOut::RGB:
          rp = row;
          break;
        case TOut::Grey16: {
          // PNG stores 16-bit samples big-endian, so each value is split high byte first.
          const uint16_t* v = reinterpret_cast<const uint16_t*>(row);
          for (int x = 0; x < w; ++x) {
            buf[size_t(2 * x)] = uint8_t(v[x] >> 8);
            buf[size_t(2 * x + 1)] = uint8_t(v[x]);
          }
          break;
        }
        case TOut::Grey8:
          if (wf == lx8g) {
            rp = row;
          } else {
            // A 24-bit source reaches Grey8 only when every pixel is grey, so red alone carries
            // the value.
            const TRGB* p = reinterpret_cast<const TRGB*>(row);
            for (int x = 0; x < w; ++x) buf[size_t(x)] = p[x].r;
          }
          break;
        case TOut::RGBA: {
          const TRGB* p = reinterpret_cast<const TRGB*>(row);
          for (int x = 0; x < w; ++x) {
            // RGBA rows are built as B, G, R, A to match the png_set_bgr swap, with alpha taken
            // straight from the mask.
            buf[size_t(4 * x)] = p[x].b;
            buf[size_t(4 * x + 1)] = p[x].g;
            buf[size_t(4 * x + 2)] = p[x].r;
            buf[size_t(4 * x + 3)] = MaskAt(mask, x, y);
          }
          break;
        }
        case TOut::Palette:
          if (!paletteTransparent) {
            if (wf == lx8p) {
              rp = row;
            } else {
              quant->MapRow(reinterpret_cast<const TRGB*>(row), buf.data(), w);
            }
          } else if (wf == lx8p) {
            // Any mask value below 255 makes the pixel fully transparent (index 0); partial alpha
            // is not kept.
            for (int x = 0; x < w; ++x)
              buf[size_t(x)] = MaskAt(mask, x, y) != 255 ? 0 : row[x] == 0 ? uint8_t(nearestToZero) : row[x];
          } else if (wf == lx8g) {
            for (int x = 0; x < w; ++x) buf[size_t(x)] = MaskAt(mask, x, y) != 255 ? 0 : row[x] == 0 ? 1 : row[x];
          } else {
            quant->MapRow(reinterpret_cast<const TRGB*>(row), buf.data(), w);
            // After mapping, every quantizer index moves up by one to clear the reserved index 0.
            for (int x = 0; x < w; ++x) buf[size_t(x)] = MaskAt(mask, x, y) != 255 ? 0 : uint8_t(buf[size_t(x)] + 1);
          }
          break;
      }
      if (!LXPngGuard(png, [&] { png_write_row(png, rp); })) throw ELXException(kCreateError);
      ++done;
      pr.Report(int(Round(step * done)));
    }
  }
  // On abort the end chunk is never written.
  if (!*abort) {
    if (!LXPngGuard(png, [&] { png_write_end(png, info); })) throw ELXException(kCreateError);
  }
}

}  // namespace lx
