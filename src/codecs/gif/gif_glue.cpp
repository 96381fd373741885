// GIF glue: the parameters-only probe, the raw frame load, and the composed
// load that plays frames 0..GifImageIndex onto a canvas as an animation
// player shows them (disposal to background and to previous, canvas growth).
#include "codecs/gif/gif_glue.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/gif/colour_reduction.h"
#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_lzw.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "image/render.h"
#include "io/params.h"

namespace lx {

namespace {

struct TFrameRect {
  int x = 0, y = 0, w = 0, h = 0;
};

void FillRect(TLXBitmap& canvas, const TFrameRect& r, TRGB colour, uint8_t alpha) {
  TLXBitmap* a = canvas.AlphaChannel();
  const int x0 = std::max(r.x, 0), x1 = std::min(r.x + r.w, canvas.Width());
  const int y0 = std::max(r.y, 0), y1 = std::min(r.y + r.h, canvas.Height());
  for (int y = y0; y < y1; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(canvas.Scanline(y));
    uint8_t* q = a->Scanline(y);
    for (int x = x0; x < x1; ++x) {
      p[x] = colour;
      q[x] = alpha;
    }
  }
}

/// Draws the frame at (fx, fy) over the canvas by its alpha and combines the
/// alphas by maximum. An opaque frame goes through the renderer; a frame with
/// transparent pixels is drawn here so that its opaque pixels keep their exact
/// colours (the renderer's blend maps alpha 255 to within one step of the
/// source colour).
void DrawFrame(TLXBitmap& canvas, TLXBitmap& frame, int fx, int fy) {
  if (fx >= canvas.Width() || fy >= canvas.Height()) return;
  // The part of the frame inside the logical screen: the rest is clipped.
  const int fw = std::min(frame.Width(), canvas.Width() - fx), fh = std::min(frame.Height(), canvas.Height() - fy);
  if (fw <= 0 || fh <= 0) return;
  TLXBitmap* fa = frame.AlphaChannelIfPresent();
  if (!fa || fa->Full()) {
    RenderRect(&frame, &canvas, fx, fy, fw, fh, 0, 0, fw, fh, true, 255, rfNone, 0, 1.0);
  } else {
    const bool direct = frame.PixelFormat() == lx24RGB;
    const int x1 = fw, y1 = fh;
    for (int y = 0; y < y1; ++y) {
      TRGB* dst = reinterpret_cast<TRGB*>(canvas.Scanline(fy + y)) + fx;
      const TRGB* src = direct ? reinterpret_cast<const TRGB*>(frame.Scanline(y)) : nullptr;
      const uint8_t* sa = fa->Scanline(y);
      for (int x = 0; x < x1; ++x) {
        const int a = sa[x];
        if (a == 0) continue;
        const TRGB c = direct ? src[x] : frame.GetPixelRGB(x, y);
        if (a == 255) {
          dst[x] = c;
        } else {
          TRGB& d = dst[x];
          d.r = uint8_t(d.r + (a * (c.r - d.r) >> 8));
          d.g = uint8_t(d.g + (a * (c.g - d.g) >> 8));
          d.b = uint8_t(d.b + (a * (c.b - d.b) >> 8));
        }
      }
    }
  }
  canvas.CombineAlpha(frame, fx, fy, TRect{0, 0, fw - 1, fh - 1}, 0, 1.0);
  canvas.AlphaChannel()->SetFull(false);
}

/// The canvas in the frame's pixel format, alpha included.
void DeliverAs(TLXBitmap& canvas, TLXPixelFormat format, TLXBitmap& out) {
  if (format == lx8p) {
    TLXColourReduction reduction;
    reduction.Build(canvas, 256);
    out.Allocate(canvas.Width(), canvas.Height(), lx8p);
    const std::vector<TRGB>& pal = reduction.Palette();
    for (size_t i = 0; i < pal.size(); ++i) out.SetPaletteEntry(int(i), pal[i]);
    out.SetPaletteUsed(int(pal.size()));
    for (int y = 0; y < canvas.Height(); ++y)
      reduction.MapRow(reinterpret_cast<const TRGB*>(canvas.Scanline(y)), canvas.Width(), out.Scanline(y));
    if (TLXBitmap* a = canvas.AlphaChannelIfPresent()) out.AlphaChannel()->Assign(*a);
    return;
  }
  if (format == lx1g) {
    // Black-and-white frames come back by grey level: the canvas holds their
    // two colours and the background.
    out.Allocate(canvas.Width(), canvas.Height(), lx1g);
    for (int y = 0; y < canvas.Height(); ++y) {
      const TRGB* p = reinterpret_cast<const TRGB*>(canvas.Scanline(y));
      uint8_t* d = out.Scanline(y);
      std::memset(d, 0, size_t(out.RowLen()));
      for (int x = 0; x < canvas.Width(); ++x)
        if (GreyOf(p[x].r, p[x].g, p[x].b) >= 128) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    if (TLXBitmap* a = canvas.AlphaChannelIfPresent()) out.AlphaChannel()->Assign(*a);
    return;
  }
  out.Assign(canvas);
  out.SetPixelFormat(format);
}

/// The animation canvas: frames drawn one after the other with the disposal
/// of the frame before (to background, to previous) and canvas growth.
class TGifCanvas {
 public:
  /// Draws frame i (decoded with its fields in p) over the canvas. The
  /// frame's placement and disposal fields of p are reset afterwards, so that
  /// a caller delivering the canvas sees it as one full picture.
  void Add(int i, TLXBitmap& frame, TIOParams& p) {
    const TFrameRect rect{p.GifXPos, p.GifYPos, frame.Width(), frame.Height()};
    const int disposal = p.GifDisposal;
    if (i == 0) {
      // The picture is the logical screen, and every frame is placed on it
      // at its offset and clipped to it. What no frame covers is
      // transparent, whether or not the file declares a transparent colour:
      // the background index of the screen descriptor is a hint that
      // viewers ignore (a page shows through), and a file without a global
      // table has none. The colour under that transparency is the
      // background colour, for callers that drop the alpha channel. A file
      // whose screen has no size takes the first frame's extent.
      const int w = p.GifScreenWidth > 0 && p.GifScreenHeight > 0 ? p.GifScreenWidth : rect.x + rect.w;
      const int h = p.GifScreenWidth > 0 && p.GifScreenHeight > 0 ? p.GifScreenHeight : rect.y + rect.h;
      canvas_.Allocate(w, h, lx24RGB);
      canvas_.Fill(double(RGBToColor(p.GifBackground)));
      canvas_.AlphaChannel()->Fill(0);
    } else {
      if (previousDisposal_ == 2) FillRect(canvas_, previous_, p.GifBackground, 0);
      else if (previousDisposal_ == 3 && saved_) canvas_.Assign(*saved_);
    }
    if (disposal == 3) {
      if (!saved_) saved_ = std::make_unique<TLXBitmap>();
      saved_->Assign(canvas_);
    }
    DrawFrame(canvas_, frame, rect.x, rect.y);
    previousDisposal_ = disposal;
    previous_ = rect;
    p.GifDisposal = 2;
    p.GifXPos = p.GifYPos = 0;
  }
  TLXBitmap& Canvas() { return canvas_; }

 private:
  TLXBitmap canvas_;
  std::unique_ptr<TLXBitmap> saved_;
  int previousDisposal_ = 0;
  TFrameRect previous_;
};

}  // namespace

void GifLoadGlue(TLXCodecArgs& args) {
  TLXStream& s = *args.Stream;
  TLXBitmap& bitmap = *args.Bitmap;
  TIOParams& p = *args.Params;
  TLXProgressRecord& progress = *args.Progress;
  std::unique_ptr<TLXMask> mask;
  int count = 0;
  if (args.ParamsOnly) {
    ReadGifStream(s, bitmap, count, p, progress, true, mask, true);
    return;
  }
  if (p.GifRawFrame) {
    ReadGifStream(s, bitmap, count, p, progress, false, mask, false);
    if (mask && !bitmap.IsEmpty()) bitmap.AlphaFromMask(mask.get());
    return;
  }

  const int target = p.GifImageIndex;
  if (target < 0) {
    progress.Fail("there is no frame " + std::to_string(target) + " (frames count from 0)");
    return;
  }
  const int64_t start = s.Position();
  bool quietAbort = false;
  TLXProgressRecord quiet = TLXProgressRecord::Silent(quietAbort);
  std::string quietIncomplete;
  quiet.Incomplete = &quietIncomplete;
  TLXBitmap earlier;
  TGifCanvas canvas;
  for (int i = 0; i <= target; ++i) {
    s.SetPosition(start);
    p.GifImageIndex = i;
    // The wanted frame is decoded straight into the component's container.
    TLXBitmap& frame = i == target ? bitmap : earlier;
    ReadGifStream(s, frame, count, p, target == 0 ? progress : quiet, false, mask, false);
    if (target != 0) {
      if (quietAbort) progress.Abort();
      else progress.Report(int((i + 1) * (100.0 / std::max(count, 1))));
    }
    if (progress.Aborted() || frame.IsEmpty()) break;
    if (target >= count) {  // the file has no such frame
      progress.Abort();
      break;
    }
    if (mask) frame.AlphaFromMask(mask.get());
    // A single frame that fills the screen exactly is delivered as decoded.
    if (count < 2 && p.GifXPos == 0 && p.GifYPos == 0 && frame.Width() == p.GifScreenWidth &&
        frame.Height() == p.GifScreenHeight)
      break;

    const TLXPixelFormat format = frame.PixelFormat();
    canvas.Add(i, frame, p);
    if (i == target) DeliverAs(canvas.Canvas(), format, bitmap);
  }
  // Frames decoded on the silent record report their missing data here.
  if (!quietIncomplete.empty() && !progress.Aborted()) progress.Partial(quietIncomplete);
  p.GifImageIndex = target;
  args.BackgroundChanged = true;
  args.NewBackground = RGBToColor(p.GifTransparent ? p.GifTransparentColor : p.GifBackground);
}

int GifComposeFrames(TLXStream& s, TIOParams& p, int maxFrames, const TLXGifFrameFunc& onFrame,
                     TLXProgressRecord& progress) {
  const int64_t start = s.Position();
  std::unique_ptr<TLXMask> mask;
  TLXBitmap frame;
  TGifCanvas canvas;
  int count = 0, delivered = 0;
  for (int i = 0; i < maxFrames && !progress.Aborted(); ++i) {
    s.SetPosition(start);
    p.GifImageIndex = i;
    mask.reset();
    p.GIF_Comments.clear();  // each pass reads the file's comments again
    // Frames before i are skipped block by block, not decoded.
    ReadGifStream(s, frame, count, p, progress, false, mask, false);
    if (progress.Aborted() || frame.IsEmpty()) break;
    if (mask) frame.AlphaFromMask(mask.get());
    const int delay = p.GifDelayTime;
    canvas.Add(i, frame, p);
    p.GifDelayTime = delay;
    ++delivered;
    if (!onFrame(i, canvas.Canvas(), p) || i + 1 >= count) break;
  }
  p.GifImageIndex = 0;
  return delivered;
}

void GifSaveGlue(TLXCodecArgs& args) { WriteGifStream(*args.Stream, *args.Bitmap, *args.Params, *args.Progress); }

int GifImageCountGlue(TLXStream& s) { return GifFrameCount(s); }

void InstallGifLzwHooks() {
  LXGlobalSettings().GifLzwDecoder = GifLzwDecode;
  LXGlobalSettings().GifLzwEncoder = GifLzwEncode;
}

}  // namespace lx
