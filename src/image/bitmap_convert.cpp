// Pixel-format conversion of TLXBitmap: a table of direct row converters
// between the eleven formats, with a generic path through lx24RGB for the
// pairs that have no direct rule.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "image/writable_copy.h"
#include "core/color_row.h"
#include "core/quantizer.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "image/platform_bitmap.h"
#include "image/row_convert.h"

namespace lx {

namespace {

// Settings shared by every row function of one conversion: MakeCtx fills it once from the global
// grey weights, the source's width and palette and the target's display range. The row functions
// only read it; ConvertFrom alone switches stretch on, for the paths that apply the display range.
struct ConvCtx {
  int width = 0;
  const TRGB* pal = nullptr;  // source palette (256 entries) for lx8p
  // Grey weights in hundredths, since Grey divides the weighted sum by 100; MakeCtx replaces these
  // defaults with the global settings.
  int wr = 21, wg = 71, wb = 8;
  bool fastGrey = false;  // weights small enough for the multiply-shift division
  bool stretch = false;   // display-range stretch on grey to lx24RGB
  // Display range of the target bitmap. Equal values mean no range; then stretch is never switched
  // on, which also keeps Stretch from dividing by zero.
  double dmin = 0, dmax = 0;
  // Rounded lower and upper ends of the display range, ordered even when dmin exceeds dmax; both
  // stay 0 when there is no range.
  int64_t lo = 0, hi = 0;
};

using RowFn = void (*)(const ConvCtx&, const uint8_t*, uint8_t*);

/// The weights are the caller's: the sum is 64-bit (GreyOf's rule; the
/// result is stored in a byte).
inline int Grey(const ConvCtx& c, int r, int g, int b) {
  // The 64-bit products keep large or negative weights from overflowing int, and the quotient is
  // truncated toward zero. Example with weights 21, 71, 8 and pure red 255, 0, 0: 21 * 255 = 5355,
  // and 5355 / 100 = 53.
  return int((int64_t(c.wr) * r + int64_t(c.wg) * g + int64_t(c.wb) * b) / 100);
}
// The value is first clamped to the ordered range, then mapped linearly so that dmin gives 0 and
// dmax gives 255; with dmin above dmax the ramp runs the other way. Example with dmin 100 and dmax
// 300: v 250 gives 150 / 200 * 255 = 191.25, rounded to 191; v 50 clamps to 100 and gives 0.
inline uint8_t Stretch(const ConvCtx& c, int64_t v) {
  v = std::clamp(v, c.lo, c.hi);
  return ClampByte(Round((double(v) - c.dmin) / (c.dmax - c.dmin) * 255.0));
}
// Float samples are taken as 0 to 1, and values outside that saturate through ClampByte and
// ClampWord. Example: 0.2 gives 51 as a byte and 13107 as a word.
inline uint8_t FloatByte(float v) { return ClampByte(Round(double(v) * 255.0)); }
inline uint16_t FloatWord(float v) { return ClampWord(Round(double(v) * 65535.0)); }
// Bilevel rows pack eight pixels per byte, most significant bit first: x 10 is bit 5 (7 - 2) of
// byte 1.
inline int Bit(const uint8_t* s, int x) { return (s[x >> 3] >> (7 - (x & 7))) & 1; }
// These view a row as 16-bit words or floats in the machine's byte order, for the lx16g, lxRGB48
// and lx32f layouts.
inline uint16_t* W(uint8_t* p) { return reinterpret_cast<uint16_t*>(p); }
inline const uint16_t* W(const uint8_t* p) { return reinterpret_cast<const uint16_t*>(p); }
inline float* F(uint8_t* p) { return reinterpret_cast<float*>(p); }
inline const float* F(const uint8_t* p) { return reinterpret_cast<const float*>(p); }

// lx24RGB to lx8g: the hot path, kept as a plain integer loop the compiler
// vectorises (with a wider variant chosen at load time where the processor has it).
// ThreadSanitizer instruments the clones' resolver, which runs before its
// runtime is up: that build keeps the one default version.
#if defined(__SANITIZE_THREAD__)
#define LX_GREY_CLONES
#else
#define LX_GREY_CLONES __attribute__((target_clones("avx2", "default")))
#endif
// Source bytes are B, G, R, so blue takes wb and red takes wr. With fastGrey, the division by 100
// becomes a multiply by 5243 and a shift by 19. That gives the same quotient as the slow path for
// every sum below 43699, the bound MakeCtx checks, and such a sum times 5243 still fits in 32
// bits. Example: 5355 * 5243 >> 19 = 53, the same as 5355 / 100. Other weights go through Grey,
// which copes with negative or large values.
__attribute__((optimize("O3"))) LX_GREY_CLONES void Rgb24ToGrey(const ConvCtx& c, const uint8_t* s, uint8_t* d) {
  const int n = c.width;
  const uint32_t wr = uint32_t(c.wr), wg = uint32_t(c.wg), wb = uint32_t(c.wb);
  if (c.fastGrey) {
    for (int x = 0; x < n; ++x) {
      uint32_t v = wb * s[3 * x] + wg * s[3 * x + 1] + wr * s[3 * x + 2];
      d[x] = uint8_t((v * 5243u) >> 19);
    }
  } else {
    for (int x = 0; x < n; ++x) d[x] = uint8_t(Grey(c, s[3 * x + 2], s[3 * x + 1], s[3 * x]));
  }
}

// B, G, R to R, G, B.
void SwapRedBluePlain(const uint8_t* __restrict s, uint8_t* __restrict d, int n) {
  // Source and destination must be different buffers, as __restrict promises. Each of the n
  // three-byte pixels keeps its middle byte.
  for (int x = 0; x < n; ++x) {
    d[3 * x] = s[3 * x + 2];
    d[3 * x + 1] = s[3 * x + 1];
    d[3 * x + 2] = s[3 * x];
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Five pixels per byte shuffle. Each 16-byte load and store stays inside
// both rows (a sixth pixel follows); the sixteenth byte stored is a copy that
// the next step or the plain tail overwrites.
__attribute__((target("ssse3"))) void SwapRedBlueShuffle(const uint8_t* s, uint8_t* d, int n) {
  // The mask swaps the first and third byte of each of the five three-byte pixels in a 16-byte
  // block; byte 15, the first byte of the sixth pixel, passes through unchanged.
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  int x = 0;
  // A step needs a sixth pixel, so that the 16 bytes read and written from 3 * x stay within the
  // row's 3 * n bytes (3 * x + 16 <= 3 * x + 18). Example n 11: steps run at x 0 and 5, then the
  // plain loop does pixel 10. With n 5 there is no step at all.
  for (; x + 6 <= n; x += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x), _mm_shuffle_epi8(v, order));
  }
  SwapRedBluePlain(s + 3 * x, d + 3 * x, n - x);
}
#endif

void SwapRedBlue(const uint8_t* s, uint8_t* d, int n) {
#if defined(__x86_64__) || defined(__i386__)
  // The processor is queried once, on the first call, and the answer is kept for every later call.
  static const bool shuffle = __builtin_cpu_supports("ssse3");
  if (shuffle) return SwapRedBlueShuffle(s, d, n);
#endif
  SwapRedBluePlain(s, d, n);
}

// Any direct source to B, G, R; nullptr when the source has no direct rule.
RowFn ToRgb24(TLXPixelFormat from) {
  switch (from) {
    case lx1g:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) {
        for (int x = 0; x < c.width; ++x) std::memset(d + 3 * x, Bit(s, x) ? 255 : 0, 3);
      };
    case lx8p:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) {
        for (int x = 0; x < c.width; ++x) std::memcpy(d + 3 * x, &c.pal[s[x]], 3);
      };
    case lx8g:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) {
        // The grey value is repeated into all three channels; with stretch, the display range
        // first maps it to 0..255.
        for (int x = 0; x < c.width; ++x) std::memset(d + 3 * x, c.stretch ? Stretch(c, s[x]) : s[x], 3);
      };
    case lx16g:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) {
        // Without stretch only the high byte survives, so 0x1234 becomes 0x12. With stretch the
        // full 16-bit value is clamped and mapped: range 1000 to 2000 and v 1200 give 200 / 1000 *
        // 255 = 51.
        for (int x = 0; x < c.width; ++x) std::memset(d + 3 * x, c.stretch ? Stretch(c, W(s)[x]) : W(s)[x] >> 8, 3);
      };
    case lx24RGB:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { std::memcpy(d, s, size_t(c.width) * 3); };
    case lx32f:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) {
        for (int x = 0; x < c.width; ++x) std::memset(d + 3 * x, FloatByte(F(s)[x]), 3);
      };
    case lxCMYK:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { LXCmykToRgbRow(s, d, 3, c.width); };
    case lxRGB48:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) {
        for (int x = 0; x < c.width; ++x) {
          // lxRGB48 keeps its words in R, G, B order, so the first word goes to the third byte;
          // each word keeps only its high byte.
          d[3 * x] = uint8_t(W(s)[3 * x + 2] >> 8);
          d[3 * x + 1] = uint8_t(W(s)[3 * x + 1] >> 8);
          d[3 * x + 2] = uint8_t(W(s)[3 * x] >> 8);
        }
      };
    case lxCIELab:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { LXLabToRgbRow(s, d, 3, c.width); };
    case lx32RGB:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) {
        // The fourth byte of each lx32RGB pixel is dropped.
        for (int x = 0; x < c.width; ++x) std::memcpy(d + 3 * x, s + 4 * x, 3);
      };
    default: return nullptr;
  }
}

// B, G, R to every target except lx1g and lx8p.
RowFn FromRgb24(TLXPixelFormat to) {
  // Each returned function reads width pixels of B, G, R from s. There is no rule for lx1g or lx8p
  // targets, which ConvertFrom handles itself.
  switch (to) {
    case lx8g: return Rgb24ToGrey;
    case lx16g:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) {
        for (int x = 0; x < c.width; ++x)
          W(d)[x] = uint16_t((s[3 * x + 2] * 54484 + s[3 * x + 1] * 183241 + s[3 * x] * 19275) / 1000);
      };
    case lx24RGB:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { std::memcpy(d, s, size_t(c.width) * 3); };
    case lx32f:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) {
        for (int x = 0; x < c.width; ++x)
          F(d)[x] = float((0.2126 * s[3 * x + 2] + 0.7152 * s[3 * x + 1] + 0.0722 * s[3 * x]) / 255.0);
      };
    case lxCMYK:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { LXRgbToCmykRow(s, 3, d, c.width); };
    case lxRGB48:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) {
        for (int x = 0; x < c.width; ++x) {
          // Multiplying by 257 repeats the byte in both halves of the word: 255 gives 65535, and
          // 0x12 gives 0x1212.
          W(d)[3 * x] = uint16_t(s[3 * x + 2] * 257);
          W(d)[3 * x + 1] = uint16_t(s[3 * x + 1] * 257);
          W(d)[3 * x + 2] = uint16_t(s[3 * x] * 257);
        }
      };
    case lxCIELab:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { LXRgbToLabRow(s, 3, d, c.width); };
    case lx32RGB:
      return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) {
        for (int x = 0; x < c.width; ++x) {
          std::memcpy(d + 4 * x, s + 3 * x, 3);
          d[4 * x + 3] = 255;
        }
      };
    default: return nullptr;
  }
}

// The direct cells of the table other than lx1g and lx8p targets; nullptr: via lx24RGB.
RowFn Direct(TLXPixelFormat from, TLXPixelFormat to) {
  if (to == lx24RGB) {
    if (from == lxCMYK || from == lxCIELab || from == lx32RGB || from <= lx32f || from == lxRGB48) return ToRgb24(from);
    return nullptr;
  }
  if (from == lx24RGB) return FromRgb24(to);
  switch (from) {
    case lx1g:
      switch (to) {
        case lx8g: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) d[x] = Bit(s, x) ? 255 : 0; };
        case lx16g: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) W(d)[x] = Bit(s, x) ? 65535 : 0; };
        case lx32f: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) F(d)[x] = Bit(s, x) ? 1.0f : 0.0f; };
        case lxRGB48: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) std::fill_n(W(d) + 3 * x, 3, uint16_t(Bit(s, x) ? 65535 : 0)); };
        case lx32RGB: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) { std::memset(d + 4 * x, Bit(s, x) ? 255 : 0, 3); d[4 * x + 3] = 255; } };
        default: return nullptr;
      }
    case lx8p:
      switch (to) {
        // Palette colours go through Grey with the ConvCtx weights, while the lx16g and lx32f
        // rules below use fixed weights.
        case lx8g: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) { const TRGB& p = c.pal[s[x]]; d[x] = uint8_t(Grey(c, p.r, p.g, p.b)); } };
        case lx16g: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) { const TRGB& p = c.pal[s[x]]; W(d)[x] = uint16_t((p.r * 54484 + p.g * 183241 + p.b * 19275) / 1000); } };
        case lx32f: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) { const TRGB& p = c.pal[s[x]]; F(d)[x] = float((0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b) / 255.0); } };
        case lxRGB48: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) { const TRGB& p = c.pal[s[x]]; W(d)[3 * x] = uint16_t(p.r * 257); W(d)[3 * x + 1] = uint16_t(p.g * 257); W(d)[3 * x + 2] = uint16_t(p.b * 257); } };
        case lx32RGB: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) { std::memcpy(d + 4 * x, &c.pal[s[x]], 3); d[4 * x + 3] = 255; } };
        default: return nullptr;
      }
    case lx8g:
      switch (to) {
        case lx16g: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) W(d)[x] = uint16_t(s[x] * 257); };
        case lx32f: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) F(d)[x] = float(s[x] / 255.0); };
        case lxRGB48: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) std::fill_n(W(d) + 3 * x, 3, uint16_t(s[x] * 257)); };
        case lx32RGB: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) { std::memset(d + 4 * x, s[x], 3); d[4 * x + 3] = 255; } };
        default: return nullptr;
      }
    case lx16g:
      switch (to) {
        // No display range applies here: the high byte is kept, so 0x80FF gives 0x80.
        case lx8g: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) d[x] = uint8_t(W(s)[x] >> 8); };
        case lx32f: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) F(d)[x] = float(W(s)[x] / 65535.0); };
        case lxRGB48: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) std::fill_n(W(d) + 3 * x, 3, W(s)[x]); };
        case lx32RGB: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) { std::memset(d + 4 * x, W(s)[x] >> 8, 3); d[4 * x + 3] = 255; } };
        default: return nullptr;
      }
    case lx32f:
      switch (to) {
        case lx8g: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) d[x] = FloatByte(F(s)[x]); };
        case lx16g: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) W(d)[x] = FloatWord(F(s)[x]); };
        case lxRGB48: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) std::fill_n(W(d) + 3 * x, 3, FloatWord(F(s)[x])); };
        case lx32RGB: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) { std::memset(d + 4 * x, FloatByte(F(s)[x]), 3); d[4 * x + 3] = 255; } };
        default: return nullptr;
      }
    case lxCMYK:
      if (to == lx32RGB)
        return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) {
          // The colour routine writes B, G, R with a four-byte stride, and the loop then sets each
          // fourth byte to 255.
          LXCmykToRgbRow(s, d, 4, c.width);
          for (int x = 0; x < c.width; ++x) d[4 * x + 3] = 255;
        };
      return nullptr;
    case lxRGB48:
      switch (to) {
        // Each word is cut to its high byte before Grey; the words are R, G, B, matching Grey's
        // argument order.
        case lx8g: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) d[x] = uint8_t(Grey(c, W(s)[3 * x] >> 8, W(s)[3 * x + 1] >> 8, W(s)[3 * x + 2] >> 8)); };
        // These fixed weights sum to 1000, which keeps white at 65535, and 65535 * 1000 fits in
        // int.
        case lx16g: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) W(d)[x] = uint16_t((W(s)[3 * x] * 212 + W(s)[3 * x + 1] * 713 + W(s)[3 * x + 2] * 75) / 1000); };
        case lx32f: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) F(d)[x] = float((0.2126 * W(s)[3 * x] + 0.7152 * W(s)[3 * x + 1] + 0.0722 * W(s)[3 * x + 2]) / 256.0 / 255.0); };
        case lx32RGB: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) { d[4 * x] = uint8_t(W(s)[3 * x + 2] >> 8); d[4 * x + 1] = uint8_t(W(s)[3 * x + 1] >> 8); d[4 * x + 2] = uint8_t(W(s)[3 * x] >> 8); d[4 * x + 3] = 255; } };
        default: return nullptr;
      }
    case lxCIELab:
      if (to == lx32RGB)
        return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) {
          LXLabToRgbRow(s, d, 4, c.width);
          for (int x = 0; x < c.width; ++x) d[4 * x + 3] = 255;
        };
      return nullptr;
    default: return nullptr;
  }
}

// Grey byte of every pixel for the bilevel conversion; nullptr: via lx24RGB.
RowFn GreyRow(TLXPixelFormat from) {
  switch (from) {
    case lx8p: case lxRGB48: case lx24RGB: return Direct(from, lx8g);
    case lx8g: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { std::memcpy(d, s, size_t(c.width)); };
    case lx16g: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) d[x] = uint8_t(W(s)[x] >> 8); };
    case lx32f: return [](const ConvCtx& c, const uint8_t* s, uint8_t* d) { for (int x = 0; x < c.width; ++x) d[x] = FloatByte(F(s)[x]); };
    default: return nullptr;
  }
}

// Ordered-dither thresholds, read as kBayer[x & 7][y & 7] and compared with the grey byte divided
// by 4, so the same 8 by 8 tile of thresholds repeats across the image.
const uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

// Builds the context for converting src into owner. Width and palette come from src, the display
// range from owner (the target of ConvertFrom), and the weights from the global settings.
ConvCtx MakeCtx(TLXBitmap& src, const TLXBitmap& owner) {
  ConvCtx c;
  const TLXLumirexGlobalSettings& s = LXGlobalSettings();
  c.width = src.Width();
  c.wr = s.GreyWeightRed;
  c.wg = s.GreyWeightGreen;
  c.wb = s.GreyWeightBlue;
  // The multiply-shift in Rgb24ToGrey is exact only for weighted sums below 43699, so fastGrey
  // needs non-negative weights whose total times 255 stays under that bound. Example: the defaults
  // total 100, and 25500 < 43699; weights totalling 172 give 43860 and take the slow path.
  c.fastGrey = c.wr >= 0 && c.wg >= 0 && c.wb >= 0 && (int64_t(c.wr) + c.wg + c.wb) * 255 < 43699;
  // A palette shorter than 256 entries is not used directly; ConvertFrom then points c.pal at a
  // padded copy, so any index byte stays in range.
  c.pal = src.Palette().size() >= 256 ? src.Palette().data() : nullptr;
  c.dmin = owner.DisplayRangeMin;
  c.dmax = owner.DisplayRangeMax;
  if (c.dmin != c.dmax) {
    c.lo = Round(std::min(c.dmin, c.dmax));
    c.hi = Round(std::max(c.dmin, c.dmax));
  }
  return c;
}

}  // namespace

void LXSwapRedBlueRow(const uint8_t* src, uint8_t* dst, int count) { SwapRedBlue(src, dst, count); }

// This uses the same weights and fastGrey rule as MakeCtx, without palette or display range. The
// two must agree, so that this row matches ConvertFrom's lx24RGB to lx8g output.
void LXRgb24ToGreyRow(const uint8_t* bgr, uint8_t* grey, int count) {
  ConvCtx c;
  const TLXLumirexGlobalSettings& s = LXGlobalSettings();
  c.width = count;
  c.wr = s.GreyWeightRed;
  c.wg = s.GreyWeightGreen;
  c.wb = s.GreyWeightBlue;
  c.fastGrey = c.wr >= 0 && c.wg >= 0 && c.wb >= 0 && (int64_t(c.wr) + c.wg + c.wb) * 255 < 43699;
  Rgb24ToGrey(c, bgr, grey);
}

// Fills this container's rows (already allocated in the target format, same
// size as src) from src by the conversion table.
void TLXBitmap::ConvertFrom(TLXBitmap& src) {
  const TLXPixelFormat from = src.PixelFormat(), to = pixelFormat_;
  // Only the rows both bitmaps have are converted; a width mismatch or an empty side leaves the
  // target untouched.
  const int w = width_, h = std::min(height_, src.Height());
  if (w != src.Width() || IsEmpty() || src.IsEmpty()) return;
  std::vector<TRGB> palCopy;
  ConvCtx c = MakeCtx(src, *this);
  // The palette is padded with zeroed entries to 256. palCopy must live until the last row is
  // converted, because c.pal points into it.
  if (from == lx8p && !c.pal) {
    palCopy = src.Palette();
    palCopy.resize(256);
    c.pal = palCopy.data();
  }
  // Only 8- and 16-bit grey sources take the display-range stretch, and only on paths that produce
  // B, G, R.
  const bool grey = from == lx8g || from == lx16g;
  // The access modes of both bitmaps are switched for the conversion and restored at the end. The
  // quantizer path restores the target's mode earlier, before the quantizer writes to it.
  uint8_t sm = src.AccessMode(), dm = accessMode_;
  src.SetAccessModeInternal(1);
  SetAccessModeInternal(2);
  // Scratch space for one B, G, R row and one grey row, each with 16 spare bytes.
  std::vector<uint8_t> rgb(size_t(w) * 3 + 16), g(size_t(w) + 16);

  // With the same format on both sides, rows and palette are copied unchanged.
  if (from == to) {
    CopyRowsFrom(src);
    src.CopyPaletteTo(*this);
  } else if (to == lx1g) {
    if (from == lx1g) {
      CopyRowsFrom(src);
    } else {
      RowFn greyRow = GreyRow(from);
      RowFn toRgb = ToRgb24(from);
      // Fills g with row y's grey bytes: directly when a grey rule exists, otherwise through a B,
      // G, R row.
      auto greyOf = [&](int y) {
        const uint8_t* s = src.Scanline(y);
        if (greyRow) {
          greyRow(c, s, g.data());
        } else {
          toRgb(c, s, rgb.data());
          Rgb24ToGrey(c, rgb.data(), g.data());
        }
      };
      int threshold = 0;
      // A non-zero bilevelMethod_ thresholds every pixel at one grey, taken from the image's mean
      // colour; that costs a first pass over all rows. c.stretch is off here, so grey sources
      // count with their raw values. Example: half black and half white gives channel means of
      // 127, and a threshold of 127 with the default weights.
      if (bilevelMethod_ != 0) {
        // Threshold: the grey of the image's mean colour.
        uint64_t sr = 0, sg = 0, sb = 0;
        for (int y = 0; y < h; ++y) {
          toRgb(c, src.Scanline(y), rgb.data());
          for (int x = 0; x < w; ++x) sb += rgb[3 * x], sg += rgb[3 * x + 1], sr += rgb[3 * x + 2];
        }
        // n is never 0, since both bitmaps were checked to be non-empty.
        uint64_t n = uint64_t(w) * uint64_t(h);
        threshold = Grey(c, int(sr / n), int(sg / n), int(sb / n));
      }
      for (int y = 0; y < h; ++y) {
        greyOf(y);
        uint8_t* d = Scanline(y);
        // The whole row, padding included, starts black; only white pixels set their bit.
        std::memset(d, 0, size_t(rowLen_));
        for (int x = 0; x < w; ++x) {
          // Method 0 dithers: a pixel is white when its threshold is below a quarter of its grey.
          // Example: grey 128 gives 32, so cells holding 0 to 31 turn white. Otherwise, white
          // means a grey at or above the mean threshold.
          bool white = bilevelMethod_ == 0 ? kBayer[x & 7][y & 7] < g[x] / 4 : g[x] >= threshold;
          if (white) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
      }
    }
  } else if (to == lx8p) {
    // Grey and bilevel sources need no quantising. A fixed palette maps each index to its own grey
    // (or 0 to black and 1 to white for lx1g), and each pixel's grey byte or bit becomes its
    // index.
    if (from == lx1g || grey || from == lx32f) {
      palette_.assign(256, TRGB{});
      if (from == lx1g) palette_[1] = TRGB{255, 255, 255};
      else
        for (int i = 0; i < 256; ++i) palette_[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
      RowFn row = from == lx1g ? nullptr : GreyRow(from);
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = src.Scanline(y);
        uint8_t* d = Scanline(y);
        if (row) row(c, s, d);
        else
          for (int x = 0; x < w; ++x) d[x] = uint8_t(Bit(s, x));
      }
      PushPalette();
    } else {
      // Colour sources are first brought to lx24RGB in a temporary, by a nested ConvertFrom that
      // cannot reach this branch again. TLXQuantizer then picks up to paletteUsed_ colours,
      // clamped to 1..256, and maps every pixel.
      TLXBitmap* rgbSrc = &src;
      TLXBitmap tmp;
      if (from != lx24RGB) {
        tmp.minFileSize_ = minFileSize_;
        tmp.Allocate(w, h, lx24RGB);
        tmp.ConvertFrom(src);
        rgbSrc = &tmp;
      }
      SetAccessModeInternal(dm);
      TLXQuantizer q(*rgbSrc, std::clamp(paletteUsed_, 1, 256));
      q.MapImage(*rgbSrc, *this);
    }
  } else if (RowFn fn = Direct(from, to)) {
    // Here the stretch applies only from grey to lx24RGB. Once the bytes span the range, the
    // target's display range is reset to 0 and 0.
    bool stretchUsed = grey && to == lx24RGB && c.dmin != c.dmax;
    c.stretch = stretchUsed;
    for (int y = 0; y < h; ++y) fn(c, src.Scanline(y), Scanline(y));
    if (stretchUsed) DisplayRangeMin = DisplayRangeMax = 0;
  } else {
    // Via lx24RGB, row by row.
    RowFn a = ToRgb24(from), b = FromRgb24(to);
    // On this path the intermediate row is always B, G, R, so any grey source with a range is
    // stretched, for example lx16g to lxCMYK. If either half has no rule, the target rows are left
    // as they were.
    bool stretchUsed = grey && c.dmin != c.dmax;
    c.stretch = stretchUsed;
    if (a && b)
      for (int y = 0; y < h; ++y) {
        a(c, src.Scanline(y), rgb.data());
        b(c, rgb.data(), Scanline(y));
      }
    if (stretchUsed) DisplayRangeMin = DisplayRangeMax = 0;
  }
  src.SetAccessModeInternal(sm);
  SetAccessModeInternal(dm);
}

void TLXBitmap::SetPixelFormat(TLXPixelFormat format) {
  // The high bit of the format value is masked off; values at or past kPixelFormatCount are
  // ignored.
  format = TLXPixelFormat(format & 0x7F);
  if (format == pixelFormat_ || format >= kPixelFormatCount) return;
  // A virtual image only records the new format and layout and replaces its one-row buffer with
  // rowLen_ plus 16 zero bytes; no pixels are converted.
  if (IsVirtual()) {
    pixelFormat_ = format;
    bitCount_ = LXBitCountOf(format);
    channelCount_ = LXChannelCountOf(format);
    rowLen_ = LXRowLen(width_, bitCount_, rowAlign_);
    virtualRow_.assign(size_t(std::max<int64_t>(rowLen_, 0)) + 16, 0);
    return;
  }
  // A platform bitmap holds only lx1g, lx8p, lx8g, lx24RGB and lx32RGB. lx16g is taken as lx8g,
  // and any other target leaves the image unchanged. The pixels go out to memory copy a before
  // BuildPlatform lays out new storage. They are converted into b, whose bilevelMethod_ and
  // paletteUsed_ steer the lx1g and lx8p branches, and are then copied back.
  if (location_ == lxTBitmap) {
    TLXPixelFormat target = format == lx16g ? lx8g : format;
    if (target != lx1g && target != lx8p && target != lx8g && target != lx24RGB && target != lx32RGB) return;
    if (IsEmpty()) {
      pixelFormat_ = target;
      return;
    }
    // Convert through memory copies, then lay the platform bitmap out anew.
    TLXBitmap a, b;
    a.location_ = b.location_ = lxMemory;
    a.minFileSize_ = b.minFileSize_ = minFileSize_;
    a.Allocate(width_, height_, pixelFormat_);
    a.CopyRowsFrom(*this);
    CopyPaletteTo(a);
    b.bilevelMethod_ = bilevelMethod_;
    b.paletteUsed_ = paletteUsed_;
    if (!b.Allocate(width_, height_, target)) return;
    b.ConvertFrom(a);
    pixelFormat_ = target;
    if (!BuildPlatform()) return;
    CopyRowsFrom(b);
    b.CopyPaletteTo(*this);
    full_ = false;
    Changed();
    return;
  }
  // The memory path moves the old storage into tmp, builds new storage of the same size and row
  // alignment, and converts from tmp. The alpha channel and input profile then move back from tmp.
  TLXBitmap tmp;
  MoveStorageRaw(tmp);
  width_ = tmp.width_;
  height_ = tmp.height_;
  pixelFormat_ = format;
  rowAlign_ = tmp.rowAlign_;
  if (!BuildStorage()) {
    // Keep the old image when the new one cannot be stored.
    tmp.MoveStorageRaw(*this);
    return;
  }
  needsAllocation_ = false;
  // A tmp in lxNone holds no pixels to convert from.
  if (tmp.pixelFormat_ != lxNone) ConvertFrom(tmp);
  alpha_ = std::move(tmp.alpha_);
  isAlphaChannel_ = tmp.isAlphaChannel_;
  InputProfile.Assign(tmp.InputProfile);
  Changed();
}

// Refuses itself as target, an empty or virtual source, and a platform-bitmap target. ConvertFrom
// reads the bilevel method, palette size and display range from the target, so these are copied
// over before it runs.
bool TLXBitmap::ConvertTo(TLXBitmap& dst, TLXPixelFormat format) {
  if (&dst == this || IsEmpty() || IsVirtual()) return false;
  if (!dst.Allocate(width_, height_, format) || dst.location_ == lxTBitmap) return false;
  dst.bilevelMethod_ = bilevelMethod_;
  dst.paletteUsed_ = paletteUsed_;
  dst.DisplayRangeMin = DisplayRangeMin;
  dst.DisplayRangeMax = DisplayRangeMax;
  dst.ConvertFrom(*this);
  dst.Changed();
  return true;
}

// An empty set accepts any format. Otherwise, when convert is set, the current format's row of
// prefs is tried in order, and the first allowed format is set. Failing that, formats from lx32RGB
// down to lxNone are tried.
bool TLXBitmap::EnsurePixelFormat(TLXPixelFormatSet allowed, bool convert) {
  if (allowed.Empty() || allowed.Has(pixelFormat_)) return true;
  if (!convert) return false;
  // prefs is indexed by the format's value; each row lists fallback targets, most preferred first.
  static const std::vector<TLXPixelFormat> prefs[kPixelFormatCount] = {
      {},
      {lx8g, lx16g, lx32f, lx24RGB},
      {lx24RGB, lxCMYK, lxRGB48, lxCIELab},
      {lx16g, lx32f, lx24RGB, lxCMYK, lxRGB48},
      {lx32f, lx8g, lxRGB48, lx24RGB, lxCMYK},
      {lxCMYK, lxCIELab, lxRGB48, lx8p, lx16g, lx8g},
      {lx16g, lx8g, lx24RGB, lxRGB48, lxCIELab},
      {lx24RGB, lxRGB48, lxCIELab, lx8g},
      {lx24RGB, lxCMYK, lxCIELab, lx16g},
      {lx24RGB, lxCMYK, lxRGB48, lx8g},
      {lx24RGB, lxCMYK, lxRGB48, lx8g}};
  int cur = pixelFormat_ & 0x7F;
  if (cur < kPixelFormatCount)
    for (TLXPixelFormat f : prefs[cur])
      if (allowed.Has(f)) {
        SetPixelFormat(f);
        return true;
      }
  for (int f = lx32RGB; f >= lxNone; --f)
    if (allowed.Has(TLXPixelFormat(f))) {
      SetPixelFormat(TLXPixelFormat(f));
      return true;
    }
  return true;
}

// lx8p checks every palette entry, used or not. The RGB formats read pixels until the first one
// whose channels differ. All other formats answer true without reading pixels.
bool TLXBitmap::IsGrayScale() {
  switch (pixelFormat_) {
    case lx8p:
      for (const TRGB& p : palette_)
        if (p.r != p.g || p.g != p.b) return false;
      return true;
    case lx24RGB:
    case lx32RGB:
    case lxRGB48: {
      uint8_t sm = accessMode_;
      SetAccessModeInternal(1);
      bool grey = true;
      for (int y = 0; y < height_ && grey; ++y) {
        const uint8_t* r = Scanline(y);
        for (int x = 0; x < width_ && grey; ++x) {
          if (pixelFormat_ == lxRGB48) {
            const uint16_t* p = W(r) + 3 * x;
            grey = p[0] == p[1] && p[1] == p[2];
          } else {
            // For 24- and 32-bit pixels the first three bytes are compared; a fourth byte is
            // ignored.
            const uint8_t* p = r + int64_t(x) * (pixelFormat_ == lx24RGB ? 3 : 4);
            grey = p[0] == p[1] && p[1] == p[2];
          }
        }
      }
      SetAccessModeInternal(sm);
      return grey;
    }
    default: return true;
  }
}

// Answers src itself when it is empty or already lx24RGB or lx1g. Otherwise holder receives a
// 24-bit copy, owned by the caller through holder, and the answer points to it. nullptr means no
// copy could be made, std::bad_alloc included.
TLXBitmap* LXWritable24Or1(TLXBitmap& src, std::unique_ptr<TLXBitmap>& holder) {
  if (src.IsEmpty() || src.PixelFormat() == lx24RGB || src.PixelFormat() == lx1g) return &src;
  try {
    holder = std::make_unique<TLXBitmap>();
    if (!src.ConvertTo(*holder, lx24RGB)) {
      // A virtual image has no rows of its own to convert from: a copy does.
      holder->Assign(src);
      if (holder->IsEmpty()) return nullptr;
      holder->SetPixelFormat(lx24RGB);
      if (holder->PixelFormat() != lx24RGB) return nullptr;
    }
    // ConvertTo does not carry the alpha channel across, so a copy of src's alpha is attached
    // unless holder already has one.
    if (const TLXBitmap* a = src.AlphaChannelIfPresent(); a && !holder->HasAlphaChannel()) {
      auto copy = std::make_unique<TLXBitmap>();
      copy->Assign(*a);
      if (copy->IsEmpty()) return nullptr;
      holder->ReplaceAlphaChannel(std::move(copy));
    }
  } catch (const std::bad_alloc&) {
    holder.reset();
    return nullptr;
  }
  return holder.get();
}

}  // namespace lx
