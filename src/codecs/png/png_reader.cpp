// PNG decoding into TLXBitmap through libpng (PNG format document, second
// edition). The file is untrusted: libpng errors and short reads end the
// decoding with the abort flag and keep the rows decoded so far.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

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

// Chunk lengths and compressed sizes are untrusted: no single libpng
// allocation may exceed kChunkAllocCap (libpng's own per-chunk cap) until the
// row buffers of a checked header are due, and all it holds at once stays
// within kMemoryBudget plus those row buffers. At most kChunkCacheMax
// ancillary chunks are kept. Text chunks are read here, not by libpng: each
// may inflate to kTextChunkMax bytes and all of them to kTextBudget; a file
// that asks for more is refused.
constexpr size_t kChunkAllocCap = size_t(8) << 20;
constexpr size_t kMemoryBudget = size_t(64) << 20;
constexpr int kChunkCacheMax = 1000;
constexpr size_t kTextChunkMax = size_t(1) << 20;
constexpr size_t kTextBudget = size_t(64) << 20;

struct TReadCtx {
  TLXStream* stream = nullptr;
  bool* abort = nullptr;
  size_t allocCap = kChunkAllocCap;
  size_t budget = kMemoryBudget;
  size_t live = 0;        ///< bytes libpng holds now
  bool limitHit = false;  ///< a request went over a cap, or a chunk was dropped for one
  bool pastHeader = false;  ///< text from here on (after the image data) is not kept
  size_t textBytes = 0;
  std::vector<std::pair<std::string, std::string>> texts;
};

/// Inflates a zlib stream into out, at most kTextChunkMax bytes. Answers 1 on
/// success, 0 for damaged data, -1 when the text is larger than allowed.
int InflateText(const uint8_t* data, size_t size, std::string& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(std::min<size_t>(size, UINT32_MAX));
  char buf[16384];
  int result = 0;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    const int r = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (out.size() > kTextChunkMax) {
      result = -1;
      break;
    }
    if (r == Z_STREAM_END) {
      result = 1;
      break;
    }
    if (r != Z_OK) break;  // damaged or truncated
  }
  inflateEnd(&z);
  return result;
}

// tEXt, zTXt and iTXt, kept as libpng's text would be (keyword, text).
// Answers 1 (handled), or -1 to end the read when the text goes over a limit.
int TextChunk(png_structp png, png_unknown_chunkp chunk) {
  auto* ctx = static_cast<TReadCtx*>(png_get_user_chunk_ptr(png));
  const std::string type(reinterpret_cast<const char*>(chunk->name), 4);
  if (!ctx || (type != "tEXt" && type != "zTXt" && type != "iTXt")) return 0;
  if (ctx->pastHeader) return 1;
  const uint8_t* d = chunk->data;
  const size_t n = chunk->size;
  const auto* end = d ? static_cast<const uint8_t*>(std::memchr(d, 0, std::min<size_t>(n, 80))) : nullptr;
  if (!end || end == d) return 1;  // no keyword: dropped, as libpng does
  std::string key(reinterpret_cast<const char*>(d), size_t(end - d));
  size_t pos = size_t(end - d) + 1;
  std::string text;
  int ok = 1;
  if (type == "tEXt") {
    text.assign(reinterpret_cast<const char*>(d) + pos, n - pos);
  } else if (type == "zTXt") {
    if (pos >= n || d[pos] != 0) return 1;
    ok = InflateText(d + pos + 1, n - pos - 1, text);
  } else {
    if (pos + 2 > n) return 1;
    const bool compressed = d[pos] != 0;
    pos += 2;
    for (int field = 0; field < 2; ++field) {  // language tag, translated keyword
      const auto* z = static_cast<const uint8_t*>(std::memchr(d + pos, 0, n - pos));
      if (!z) return 1;
      pos = size_t(z - d) + 1;
    }
    if (compressed) ok = InflateText(d + pos, n - pos, text);
    else text.assign(reinterpret_cast<const char*>(d) + pos, n - pos);
  }
  if (ok == 0) return 1;  // damaged text: dropped
  if (ok < 0 || text.size() > kTextChunkMax || ctx->textBytes + text.size() > kTextBudget) {
    ctx->limitHit = true;
    return -1;
  }
  ctx->textBytes += text.size();
  ctx->texts.emplace_back(std::move(key), std::move(text));
  return 1;
}

// Each block carries its size in front, for the budget.
constexpr size_t kBlockHeader = 16;

png_voidp CappedMalloc(png_structp png, png_alloc_size_t size) {
  auto* ctx = static_cast<TReadCtx*>(png_get_mem_ptr(png));
  if (ctx && (size > ctx->allocCap || size > ctx->budget - std::min(ctx->live, ctx->budget))) {
    ctx->limitHit = true;
    return nullptr;
  }
  auto* p = static_cast<uint8_t*>(std::malloc(size_t(size) + kBlockHeader));
  if (!p) return nullptr;
  std::memcpy(p, &size, sizeof size);
  if (ctx) ctx->live += size_t(size);
  return p + kBlockHeader;
}

void CappedFree(png_structp png, png_voidp block) {
  if (!block) return;
  uint8_t* p = static_cast<uint8_t*>(block) - kBlockHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, p, sizeof size);
  auto* ctx = static_cast<TReadCtx*>(png_get_mem_ptr(png));
  if (ctx) ctx->live -= std::min(ctx->live, size_t(size));
  std::free(p);
}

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
  // Nothing here may own memory: png_error below jumps out of this frame.
  for (const char* k : {"chunk cache", "nsufficient memory", "ut of memory", "ut of Memory", "exceeds",
                        "too much memory", "chunk data is too large"})
    if (std::strstr(msg, k)) ctx->limitHit = true;
  // No need to read on: the file is refused.
  if (ctx->limitHit) png_error(png, "limit");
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
  TReadCtx ctx;
  ctx.stream = &s;
  ctx.abort = abort;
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
  png_set_chunk_malloc_max(png, kChunkAllocCap);
  png_set_chunk_cache_max(png, kChunkCacheMax);
  static const png_byte kTextChunks[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0};
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kTextChunks, 3);
  png_set_read_user_chunk_fn(png, &ctx, TextChunk);

  if (!LXPngGuard(png, [&] { png_read_info(png, info); })) {
    pr.Fail(ctx.limitHit ? "PNG chunks or text exceed the limits of this reader" : "PNG data is damaged or truncated");
    return;
  }
  if (ctx.limitHit) {
    pr.Fail("PNG chunks or text exceed the limits of this reader");
    return;
  }
  ctx.pastHeader = true;
  params.PNG_TextKeys.clear();
  params.PNG_TextValues.clear();
  for (auto& [key, value] : ctx.texts) {
    params.PNG_TextKeys.push_back(std::move(key));
    params.PNG_TextValues.push_back(std::move(value));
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
  ctx.allocCap = std::max(kChunkAllocCap, size_t(width) * 8 + (size_t(1) << 16));
  ctx.budget = kMemoryBudget + 4 * ctx.allocCap;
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
  // Where the image data ended or turned bad (pass, row), when it did.
  int badPass = -1, badRow = -1;
  for (int pass = 0; pass < passes && !*abort && badPass < 0; ++pass) {
    for (int y = 0; y < height && !*abort; ++y) {
      uint8_t* row = bmp->Scanline(y);
      uint8_t* target = row;
      if (rgba || bitPalette) target = buffer.data() + (interlaced ? rowBytes * size_t(y) : 0);
      if (!LXPngGuard(png, [&] { png_read_row(png, target, nullptr); })) {
        badPass = pass;
        badRow = y;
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
  if (badPass >= 0) {
    // The rows read so far stay; the others keep the cleared container
    // (black, opaque where there is alpha). Nothing read at all is a failure.
    // (The library's error set the abort flag: the outcome is decided here.)
    *abort = false;
    if (done == 0 || ctx.limitHit) *abort = true;
    else if (interlaced)
      pr.Partial("the PNG image data ends in pass " + std::to_string(badPass + 1) + " of 7 (row " +
                 std::to_string(badRow + 1) + " of " + std::to_string(height) + "); the picture lacks the later passes");
    else
      pr.Partial("the PNG image data ends in row " + std::to_string(badRow + 1) + " of " + std::to_string(height) +
                 "; the rows below are black");
  } else if (!*abort) {
    if (!LXPngGuard(png, [&] { png_read_end(png, nullptr); })) {
      // Every row is there: only chunks after the image data are lost.
      *abort = false;
      if (ctx.limitHit) pr.Fail("PNG chunks or text exceed the limits of this reader");
      else pr.Partial("the PNG file ends after its image data (its last chunks are missing)");
    } else if (ctx.limitHit) {
      pr.Fail("PNG chunks or text exceed the limits of this reader");
    }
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
