// PNG decoding into TLXBitmap through libpng (PNG format document, second
// edition). The file is untrusted: libpng errors and short reads end the
// decoding with the abort flag and keep the rows decoded so far.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_lib.h"
#include "core/limits.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "image/decode_target.h"
#include "io/params.h"

namespace lx {

namespace {

// Ancillary chunks are untrusted sizes: no single libpng allocation may
// exceed kChunkAllocCap until the row buffers of a checked header are due,
// text is capped per chunk (decompressed) and in count, so that the text of
// a file costs at most kTextChunkMax x kTextChunkCount bytes.
constexpr size_t kChunkAllocCap = size_t(16) << 20;
constexpr size_t kTextChunkMax = size_t(1) << 20;
constexpr int kTextChunkCount = 64;

struct TReadCtx {
  TLXStream* stream = nullptr;
  bool* abort = nullptr;
  size_t allocCap = kChunkAllocCap;
  bool limitHit = false;  ///< a chunk was dropped for exceeding a limit
};

png_voidp CappedMalloc(png_structp png, png_alloc_size_t size) {
  auto* ctx = static_cast<TReadCtx*>(png_get_mem_ptr(png));
  if (ctx && size > ctx->allocCap) {
    ctx->limitHit = true;
    return nullptr;
  }
  return std::malloc(size_t(size));
}

void CappedFree(png_structp, png_voidp p) { std::free(p); }

void ReadCallback(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<TReadCtx*>(png_get_io_ptr(png));
  int64_t n = 0;
  try {
    n = ctx->stream->Read(data, int64_t(length));
  } catch (...) {
    n = 0;
  }
  if (n != int64_t(length)) png_error(png, "short read");  // ends the decoding silently
}

void ErrorCallback(png_structp png, png_const_charp) {
  auto* ctx = static_cast<TReadCtx*>(png_get_error_ptr(png));
  if (ctx && ctx->abort) *ctx->abort = true;
  png_longjmp(png, 1);
}

// Warnings are the chunks libpng dropped; those dropped for a limit make the
// file one this reader refuses (like an oversized text in peers).
void WarningCallback(png_structp png, png_const_charp msg) {
  auto* ctx = static_cast<TReadCtx*>(png_get_error_ptr(png));
  if (!ctx || !msg) return;
  const std::string m(msg);
  if (m.find("limit") != std::string::npos || m.find("chunk cache") != std::string::npos ||
      m.find("memory") != std::string::npos || m.find("too large") != std::string::npos)
    ctx->limitHit = true;
}

// Releases the libpng structures on every path.
struct TPngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~TPngRead() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

int DpiFromPhys(png_uint_32 ppm) { return int(Round(double(ppm) / 100.0 * 2.54)); }

// bKGD at the image's own depth, brought to 8 bits per sample (palette
// images: the indexed colour).
bool ReadBackground(png_structp png, png_infop info, int depth, int colorType, TRGB& out) {
  png_color_16p bg = nullptr;
  if (!png_get_bKGD(png, info, &bg) || !bg) return false;
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal = nullptr;
    int n = 0;
    if (!png_get_PLTE(png, info, &pal, &n) || bg->index >= n) return false;
    out = TRGB{pal[bg->index].blue, pal[bg->index].green, pal[bg->index].red};
    return true;
  }
  auto scale = [depth](unsigned v) -> uint8_t {
    if (depth == 16) return uint8_t(v >> 8);
    const unsigned max = (1u << depth) - 1;
    return uint8_t(std::min<unsigned>(v, max) * 255 / max);
  };
  if (colorType & PNG_COLOR_MASK_COLOR)
    out = TRGB{scale(bg->blue), scale(bg->green), scale(bg->red)};
  else
    out = TRGB{scale(bg->gray), scale(bg->gray), scale(bg->gray)};
  return true;
}

}  // namespace

void ReadPngStream(TLXStream& s, TLXBitmap* bmp, TIOParams& params, bool infoOnly, TLXProgressRecord& pr) {
  bool localAbort = false;
  bool* abort = pr.AbortFlag ? pr.AbortFlag : &localAbort;
  TReadCtx ctx{&s, abort};
  TPngRead r;
  r.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &ctx, ErrorCallback, WarningCallback, &ctx, CappedMalloc,
                                   CappedFree);
  if (!r.png) {
    *abort = true;
    return;
  }
  r.info = png_create_info_struct(r.png);
  if (!r.info) {
    *abort = true;
    return;
  }
  png_structp png = r.png;
  png_infop info = r.info;
  png_set_read_fn(png, &ctx, ReadCallback);
  png_set_chunk_malloc_max(png, kTextChunkMax);
  png_set_chunk_cache_max(png, kTextChunkCount + 1);

  if (!LXPngGuard(png, [&] { png_read_info(png, info); })) {
    pr.Fail(ctx.limitHit ? "PNG chunk larger than this reader allows" : "PNG data is damaged or truncated");
    return;
  }
  if (ctx.limitHit) {
    pr.Fail("PNG text or chunks exceed the limits of this reader");
    return;
  }
  params.PNG_TextKeys.clear();
  params.PNG_TextValues.clear();
  png_textp text = nullptr;
  int nText = 0;
  if (png_get_text(png, info, &text, &nText) > 0 && text) {
    for (int i = 0; i < nText; ++i) {
      params.PNG_TextKeys.emplace_back(text[i].key ? text[i].key : "");
      params.PNG_TextValues.emplace_back(text[i].text ? std::string(text[i].text, text[i].text_length) : "");
    }
  }

  const int width = int(png_get_image_width(png, info)), height = int(png_get_image_height(png, info));
  const int depth = png_get_bit_depth(png, info), colorType = png_get_color_type(png, info);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (!LXCheckImageSize(width, height, depth * png_get_channels(png, info), pr)) return;
  TRGB bg;
  if (ReadBackground(png, info, depth, colorType, bg)) params.PngBackground = bg;

  const bool native = params.IsNativePixelFormat && (depth == 8 || depth == 16) &&
                      (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_PALETTE);
  if (depth > 1) {
    if (native) {
      if (depth == 16) png_set_swap(png);
    } else {
      if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
      if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      if (depth == 16) png_set_strip_16(png);
      if (depth < 8) png_set_packing(png);
      if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
      png_set_bgr(png);
      if (hasTrns) png_set_tRNS_to_alpha(png);
    }
  }
  int passes = 1;
  // Row buffers for the checked width may now be allocated.
  ctx.allocCap = std::max(kChunkAllocCap, size_t(width) * 8 * 2 + (size_t(1) << 16));
  if (!LXPngGuard(png, [&] {
        passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
      })) {
    *abort = true;
    return;
  }

  params.SetImageCount(1);
  params.Width = params.FileWidth = width;
  params.Height = params.FileHeight = height;
  params.BitsPerSample = depth;
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: params.SamplesPerPixel = 1; break;
    case PNG_COLOR_TYPE_RGB: params.SamplesPerPixel = 3; break;
    case PNG_COLOR_TYPE_PALETTE: params.SamplesPerPixel = 1; params.BitsPerSample = 8; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: params.SamplesPerPixel = 2; break;
    default: params.SamplesPerPixel = 4;
  }
  png_uint_32 px = 0, py = 0;
  int unit = 0;
  int dx = 0, dy = 0;
  if (png_get_pHYs(png, info, &px, &py, &unit) && unit == PNG_RESOLUTION_METER) {
    dx = DpiFromPhys(px);
    dy = DpiFromPhys(py);
  }
  params.SetDpiX(dx ? dx : LXGlobalSettings().DefaultDpiX);
  params.SetDpiY(dy ? dy : LXGlobalSettings().DefaultDpiY);
  params.ColorMap.clear();
  params.ColorMapCount = 0;
  png_colorp plte = nullptr;
  int nPlte = 0;
  if (colorType == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &plte, &nPlte) && plte) {
    std::vector<TRGB> map(static_cast<size_t>(nPlte));
    for (int i = 0; i < nPlte; ++i) map[size_t(i)] = TRGB{plte[i].blue, plte[i].green, plte[i].red};
    params.SetColorMap(map.data(), nPlte);
  }
  params.PngInterlaced = interlaced;
  if (infoOnly) return;
  if (!bmp) {
    *abort = true;
    return;
  }

  TLXPixelFormat fmt = lx24RGB;
  if (depth == 1 && colorType != PNG_COLOR_TYPE_PALETTE) fmt = lx1g;
  else if (native && colorType == PNG_COLOR_TYPE_PALETTE) fmt = lx8p;
  else if (native && depth == 8) fmt = lx8g;
  else if (native && depth == 16) fmt = lx16g;
  if (!LXAllocateDecodeTarget(*bmp, width, height, fmt, pr)) return;
  if (fmt == lx8p) {
    std::vector<TRGB>& pal = bmp->Palette();
    pal.assign(256, TRGB{});
    for (int i = 0; i < params.ColorMapCount && i < 256; ++i) pal[size_t(i)] = params.ColorMap[size_t(i)];
  }

  const int channels = png_get_channels(png, info);
  const bool rgba = channels == 4 && fmt == lx24RGB;
  const bool bitPalette = depth == 1 && colorType == PNG_COLOR_TYPE_PALETTE;
  // Rows that need a buffer: whole image when interlaced, so later passes refine earlier ones.
  const size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<uint8_t> buffer;
  TLXBitmap* alpha = nullptr;
  try {
    if (rgba || bitPalette) {
      const size_t rowsHeld = interlaced ? size_t(height) : 1;
      buffer.assign(rowBytes * rowsHeld, 0);
    }
    alpha = rgba ? bmp->AlphaChannel() : nullptr;
  } catch (const std::bad_alloc&) {
    pr.Fail("out of memory: cannot hold an image of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels");
    return;
  }
  TRGB c0{}, c1{};
  if (bitPalette) {
    if (params.ColorMapCount > 0) c0 = params.ColorMap[0];
    if (params.ColorMapCount > 1) c1 = params.ColorMap[1];
  }

  const double step = 100.0 / (double(height) * passes);
  int done = 0;
  for (int pass = 0; pass < passes && !*abort; ++pass) {
    for (int y = 0; y < height && !*abort; ++y) {
      uint8_t* row = bmp->Scanline(y);
      uint8_t* target = row;
      if (rgba || bitPalette) target = buffer.data() + (interlaced ? rowBytes * size_t(y) : 0);
      if (!LXPngGuard(png, [&] { png_read_row(png, target, nullptr); })) {
        *abort = true;
        break;
      }
      if (rgba) {
        uint8_t* a = alpha->Scanline(y);
        for (int x = 0; x < width; ++x) {
          row[3 * x] = target[4 * x];
          row[3 * x + 1] = target[4 * x + 1];
          row[3 * x + 2] = target[4 * x + 2];
          a[x] = target[4 * x + 3];
        }
      } else if (bitPalette) {
        TRGB* p = reinterpret_cast<TRGB*>(row);
        for (int x = 0; x < width; ++x) p[x] = (target[x >> 3] & (0x80 >> (x & 7))) ? c1 : c0;
      }
      ++done;
      pr.Report(int(Round(step * done)));
    }
  }
  if (alpha) alpha->SetFull(false);
  if (!*abort) {
    if (!LXPngGuard(png, [&] { png_read_end(png, nullptr); })) pr.Fail("PNG data is damaged or truncated");
    else if (ctx.limitHit) pr.Fail("PNG text or chunks exceed the limits of this reader");
  }
  if (*abort && pr.Message && pr.Message->empty()) pr.Fail("PNG data is damaged or truncated");
  if (fmt == lx8p && hasTrns) {
    png_bytep trans = nullptr;
    int nTrans = 0;
    png_color_16p tc = nullptr;
    if (png_get_tRNS(png, info, &trans, &nTrans, &tc) && trans) {
      uint8_t table[256];
      for (int i = 0; i < 256; ++i) table[i] = i < nTrans ? trans[i] : 255;
      TLXBitmap* a = bmp->AlphaChannel();
      for (int y = 0; y < height; ++y) {
        const uint8_t* src = bmp->Scanline(y);
        uint8_t* d = a->Scanline(y);
        for (int x = 0; x < width; ++x) d[x] = table[src[x]];
      }
      a->SetFull(false);
    }
  }
}

}  // namespace lx
