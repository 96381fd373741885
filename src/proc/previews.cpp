// The effects preview dialog's model: page captions, values, the operation
// of each page, the size rule of the pages that change the image size, and
// the dialog's filter files (read from untrusted files: fixed size, checked
// header).
#include "proc/previews.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>

#include "core/exception.h"
#include "core/limits.h"
#include "core/rounding.h"
#include "core/safe_file.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "proc/adjust_contrast.h"
#include "proc/adjust_enhance.h"
#include "proc/adjust_hsl.h"
#include "proc/adjust_levels.h"
#include "proc/distort.h"
#include "proc/effect_rows.h"
#include "proc/fft.h"
#include "proc/geometry.h"
#include "proc/morph.h"

namespace lx {

namespace {

// Entry i of kPages describes page i: LXPreviewPageCaption and LXPreviewPageEffect read it by page
// number, so reordering it changes every page's caption and effect bit.
struct TPageInfo {
  const char* Caption;
  TPreviewEffect Effect;
};
// In page-index order.
constexpr TPageInfo kPages[kLXPreviewPageCount] = {
    {"Contrast", pgContrast},   {"HSL", pgHSL},
    {"RGB", pgRGB},             {"User filter", pgUserFilter},
    {"HSV", pgHSV},             {"Equalization", pgEqualization},
    {"Color Curve", pgColorCurve}, {"Bump Map", pgBumpMap},
    {"Lens", pgLens},           {"Wave", pgWave},
    {"Morphing filter", pgMorph}, {"Rotate", pgRotate},
    {"FFT", pgFFT},             {"Gamma", pgGamma},
    {"Sharpen", pgSharpen},     {"Resize", pgResize},
    {"Soft Shadow", pgSoftShadow}, {"Auto-Enhance", pgAutoEnhance},
    {"Crop", pgCrop},
};

// The one installed dialog link for the whole process, nullptr until LXSetPreviewsLink sets it.
TLXPreviewsLink* gLink = nullptr;

// %.15g writes no trailing zeros, so 3 gives "3" and 0.5 gives "0.5" in the undo captions.
std::string Num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.15g", v);
  return b;
}
// Only the low 24 bits are printed as six hex digits, so 0x12FF8000 gives "#FF8000".
std::string Colour(uint32_t packed) {
  char b[16];
  std::snprintf(b, sizeof b, "#%06X", unsigned(packed & 0xFFFFFF));
  return b;
}

// Truncates toward zero, so 2.9 gives 2 and -2.5 gives -2.
int ScaleI(double v, double s) { return int(std::trunc(v * s)); }

/// The light or lens rectangle: placed at the image's centre while the flag is set.
void Placement(bool place, int left, int top, int width, int height, int w, int h, int& l, int& t, int& wd, int& ht) {
  // With the place flag the rectangle starts at the image centre and is a square of half the
  // longer side: a 300 x 200 source gives l 150, t 100, wd = ht = 150.
  if (place) {
    l = w / 2;
    t = h / 2;
    wd = ht = std::max(w, h) / 2;
  } else {
    l = left;
    t = top;
    wd = width;
    ht = height;
  }
}

// Offsets follow the shadow position: offset 5 with top-right gives (5, -5); glow gives (0, 0);
// any position not listed falls to the default, (5, 5).
void ShadowOffsets(const TIPDialogParams& p, int& dx, int& dy) {
  const int o = p.ShadowOffset;
  switch (p.ShadowPosition) {
    case lxspTopLeft: dx = -o; dy = -o; break;
    case lxspTopRight: dx = o; dy = -o; break;
    case lxspBottomLeft: dx = -o; dy = o; break;
    case lxspGlow: dx = 0; dy = 0; break;
    default: dx = o; dy = o; break;
  }
}

// Runs one page's operation over the whole of bmp. In a preview, positions and lengths given in
// source pixels are moved by the origin and multiplied by ctx.Scale; the final run uses them as
// they are. Answers false with a reason in why.
bool Apply(TLXBitmap& bmp, int page, const TIPDialogParams& p, const TLXPreviewContext& ctx, std::string& why) {
  bool abortFlag = false;
  // Without a caller's progress record a silent one with a local abort flag is used, so r is
  // always valid.
  TLXProgressRecord local = TLXProgressRecord::Silent(abortFlag);
  const TLXProgressRecord& rec = ctx.Progress ? *ctx.Progress : local;
  std::string* saved = rec.Message;
  // The copy points its Message at why, so an operation that reports through the record leaves its
  // reason where this function returns it.
  TLXProgressRecord r = rec;
  r.Message = &why;
  (void)saved;
  const int W = bmp.Width(), H = bmp.Height();
  const TLXProgressFunc prog = r.Progress;
  void* sender = r.Sender;
  const double s = ctx.Preview ? ctx.Scale : 1.0;
  auto mapX = [&](int x) { return ctx.Preview ? ScaleI(x - ctx.OriginX, s) : x; };
  auto mapY = [&](int y) { return ctx.Preview ? ScaleI(y - ctx.OriginY, s) : y; };
  // A positive length never shrinks to 0 in a preview: with scale 0.25, length 3 gives trunc(0.75)
  // = 0, raised to 1; length 0 stays 0.
  auto mapLen = [&](int v) { return ctx.Preview ? std::max(v > 0 ? 1 : 0, ScaleI(v, s)) : v; };
  // Placement centres on the source size when the context gives one, not on the preview's smaller
  // size; mapX and mapY then scale that position.
  const int srcW = ctx.SourceWidth > 0 ? ctx.SourceWidth : W, srcH = ctx.SourceHeight > 0 ? ctx.SourceHeight : H;
  bool ok = true;
  switch (page) {
    case ppContrast:
      // Brightness goes to all three channels after the contrast step; && skips the offset when
      // the contrast step fails.
      ok = ContrastAdjust(bmp, 0, 0, W, H, p.Contrast, ctx.MeanRed, ctx.MeanGreen, ctx.MeanBlue, sender, prog) &&
           ChannelOffset(bmp, 0, 0, W, H, p.Brightness, p.Brightness, p.Brightness, sender, prog);
      break;
    case ppHSL: ok = HSLAdjust(bmp, 0, 0, W, H, p.HslHue, p.HslSaturation, p.HslLightness, sender, prog); break;
    case ppRGB: ok = ChannelOffset(bmp, 0, 0, W, H, p.RgbRed, p.RgbGreen, p.RgbBlue, sender, prog); break;
    case ppUserFilter: ok = ApplyUserFilter(bmp, kLXWholeImage, p.UserFilter, &r); break;
    case ppHSV: ok = HSVAdjust(bmp, 0, 0, W, H, p.HsvHue, p.HsvSaturation, p.HsvValue, sender, prog); break;
    case ppEqualization:
      // Threshold, then levels stretch, then the optional automatic equalization, in that order;
      // the first failure stops the chain.
      ok = ThresholdLevels(bmp, 0, 0, W, H, p.ThresholdLow, p.ThresholdHigh, 0x000000, 0xFFFFFF, sender, prog) &&
           LevelsStretch(bmp, 0, 0, W, H, p.EqualizationLow, p.EqualizationHigh, sender, prog) &&
           (!p.Equalize || AutoEqualize(bmp, 0, 0, W, H, sender, prog));
      break;
    case ppColorCurve: {
      TLXColorCurve c;
      // CurvePoints 0 is the curve for all channels, 1 to 3 the red, green and blue curves.
      LXCurveTable(p.CurvePoints[0], c.rgb);
      LXCurveTable(p.CurvePoints[1], c.red);
      LXCurveTable(p.CurvePoints[2], c.green);
      LXCurveTable(p.CurvePoints[3], c.blue);
      ok = ApplyColorCurve(bmp, 0, 0, W, H, c, sender, prog);
      break;
    }
    case ppBumpMap: {
      int l, t, wd, ht;
      Placement(p.BumpPlaceAtImage, p.BumpLeft, p.BumpTop, p.BumpWidth, p.BumpHeight, srcW, srcH, l, t, wd, ht);
      ok = BumpMap(bmp, kLXWholeImage, mapX(l), mapY(t), mapLen(wd), mapLen(ht), p.BumpColour, p.BumpQuantity, &r);
      break;
    }
    case ppLens: {
      int l, t, wd, ht;
      Placement(p.LensPlaceAtImage, p.LensLeft, p.LensTop, p.LensWidth, p.LensHeight, srcW, srcH, l, t, wd, ht);
      ok = Lens(bmp, kLXWholeImage, mapX(l), mapY(t), mapLen(wd), mapLen(ht), p.LensRefraction, &r);
      break;
    }
    case ppWave:
      ok = Wave(bmp, kLXWholeImage, mapLen(p.WaveAmplitude), mapLen(p.WaveLength), p.WavePhase, p.WaveReflective, &r);
      break;
    case ppMorph: ok = MorphFilter(bmp, kLXWholeImage, p.MorphKind, p.MorphWindow, &r); break;
    case ppRotate:
      // Flips run before the rotation; a zero angle skips the rotation.
      if (p.FlipHorizontal) ok = LXFlip(bmp, 0, &r);
      if (ok && p.FlipVertical) ok = LXFlip(bmp, 1, &r);
      if (ok && p.RotateAngle != 0)
        ok = LXRotate(bmp, p.RotateAngle, ctx.Preview ? 1 : ctx.RotateAntialias, p.CropColour, &r);
      break;
    case ppFFT: {
      TLXFtImage ft;
      ok = ft.Forward(bmp, p.FftGray ? TLXFtImage::lxftGrey : TLXFtImage::lxftColour, &r);
      // The frequency selection was drawn on a square of FftSelectionSide pixels and is scaled to
      // the transform's N. With N 256 and side 128, f is 2: left 10 becomes 20, and right 19
      // becomes ceil(20 x 2) - 1 = 39, so the inclusive right edge covers its whole scaled cell.
      if (ok && p.FftSelectionSide > 0 && p.FftSelection.Left >= 0) {
        const double f = double(ft.N()) / p.FftSelectionSide;
        ft.SetFrequencyRect(int(p.FftSelection.Left * f), int(p.FftSelection.Top * f),
                            int(std::ceil((p.FftSelection.Right + 1) * f)) - 1,
                            int(std::ceil((p.FftSelection.Bottom + 1) * f)) - 1, 0, 0);
      }
      if (ok) ok = ft.Inverse(bmp, &r);
      break;
    }
    case ppGamma: {
      const int ch = (p.GammaRed ? 1 : 0) | (p.GammaGreen ? 2 : 0) | (p.GammaBlue ? 4 : 0);
      ok = GammaAdjust(bmp, 0, 0, W, H, p.Gamma, ch, sender, prog);
      break;
    }
    case ppSharpen: ok = Sharpen(bmp, kLXWholeImage, p.SharpenAmount, p.SharpenWindow, &r); break;
    case ppResize: {
      // Only the final run checks the new size against the image limits; previews skip the check.
      if (!ctx.Preview && !LXPreviewResultAllowed(page, p, W, H, &why)) return false;
      int64_t nw, nh;
      LXPreviewResizeTarget(p, W, H, nw, nh);
      // A preview whose size would not change skips the resample; the final run resizes even then.
      if (ctx.Preview && nw == W && nh == H) break;
      ok = LXResizeImage(bmp, int(nw), int(nh), false,
                         TResampleFilter(ctx.Preview ? ctx.PreviewFilter : ctx.FinalFilter), &r);
      break;
    }
    case ppSoftShadow: {
      // Without the alpha channel shown the page leaves the image unchanged and answers true.
      if (!ctx.AlphaShown) break;
      int dx, dy;
      ShadowOffsets(p, dx, dy);
      // Intensity is fixed at 100 and enlarge at true; in a preview the offsets and radius are
      // scaled like the other lengths.
      ok = LXSoftShadow(bmp, ctx.Preview ? ScaleI(dx, s) : dx, ctx.Preview ? ScaleI(dy, s) : dy, 100, p.ShadowColour,
                        true, ctx.Preview ? p.ShadowRadius * s : p.ShadowRadius, &r);
      break;
    }
    case ppAutoEnhance:
      // A positive ToneGamma chooses tone mapping and ignores the enhancement values.
      if (p.ToneGamma > 0) {
        ok = ToneMap(bmp, p.ToneGamma, p.ToneSaturation, sender, prog);
      } else {
        const int q = std::max(1, p.EnhanceQuality);
        // Quality below 1 counts as 1. Quality 2 gives window 25 and radius 1; a preview halves
        // both, to 12 and max(1, 0) = 1.
        int window = (q + 3) * (q + 3), radius = std::max(1, q / 2);
        if (ctx.Preview) {
          window = std::max(1, window / 2);
          radius = std::max(1, radius / 2);
        }
        ok = AutoEnhanceLocal(bmp, window, p.EnhanceSlope, radius, p.EnhanceRange, sender, prog);
      }
      break;
    case ppCrop: {
      if (!ctx.Preview && !LXPreviewResultAllowed(page, p, W, H, &why)) return false;
      const auto m = [&](int v) { return ctx.Preview ? ScaleI(v, s) : v; };
      const int l = m(p.CropLeft), t = m(p.CropTop), rr = m(p.CropRight), b = m(p.CropBottom);
      // Margins are scaled first, then checked: at least one column and one row must remain.
      if (W - l - rr < 1 || H - t - b < 1) {
        why = "the cropped image would be empty";
        return false;
      }
      // Negative margins are cropped as 0 here and added back as canvas below. With W 100, left 10
      // and right -5, columns 10 to 99 are kept, then 5 columns of CropColour are added on the
      // right.
      ok = LXCrop(bmp, std::max(0, l), std::max(0, t), W - std::max(0, rr) - 1, H - std::max(0, b) - 1, &r);
      if (ok && (l < 0 || t < 0 || rr < 0 || b < 0))
        ok = LXExtendCanvas(bmp, -std::min(0, l), -std::min(0, t), 255, -std::min(0, b), -std::min(0, rr),
                            p.CropColour, &r);
      break;
    }
    default: why = "unknown page"; return false;
  }
  // A stop request wins over the result; it is reported as "stopped" unless an operation already
  // gave a reason.
  if (r.Aborted()) {
    if (why.empty()) why = "stopped";
    return false;
  }
  // A failure that left no reason is named after its page, such as "Lens failed".
  if (!ok && why.empty()) why = std::string(LXPreviewPageCaption(page)) + " failed";
  return ok;
}

}  // namespace

// An out-of-range page has an empty caption.
const char* LXPreviewPageCaption(int page) {
  return page >= 0 && page < kLXPreviewPageCount ? kPages[page].Caption : "";
}
// An out-of-range page maps to pgAll.
TPreviewEffect LXPreviewPageEffect(int page) {
  return page >= 0 && page < kLXPreviewPageCount ? kPages[page].Effect : pgAll;
}
// The pgAll bit in the set shows every page; otherwise only pages whose own effect bit is set.
// Out-of-range pages are never shown.
bool LXPreviewPageShown(TPreviewEffects set, int page) {
  if (page < 0 || page >= kLXPreviewPageCount) return false;
  return (set & LXPreviewBit(pgAll)) != 0 || (set & LXPreviewBit(kPages[page].Effect)) != 0;
}

// Builds a 256-entry lookup table from curve points through a natural cubic spline. Points (0,0),
// (128,50), (128,200), (255,255) keep (128,200) for X 128. Fewer than two distinct X give the
// identity table.
void LXCurveTable(const std::vector<TLXCurvePoint>& input, uint8_t table[256]) {
  std::vector<TLXCurvePoint> pts = input;
  // The stable sort keeps equal-X points in input order, so the dedup below keeps the last given.
  std::stable_sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.X < b.X; });
  // Equal X: the last one wins.
  std::vector<TLXCurvePoint> u;
  for (const auto& q : pts) {
    if (!u.empty() && u.back().X == q.X) u.back() = q;
    else u.push_back(q);
  }
  if (u.size() < 2) {
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(i);
    return;
  }
  const size_t n = u.size();
  // Natural cubic spline: second derivatives M with M0 = Mn-1 = 0 (tridiagonal solve).
  std::vector<double> h(n - 1), m(n, 0.0), c(n, 0.0), d(n, 0.0);
  // h[i] is the width of segment i; distinct X after the dedup makes every width nonzero.
  for (size_t i = 0; i + 1 < n; ++i) h[i] = u[i + 1].X - u[i].X;
  // Forward sweep of the tridiagonal system for the interior second derivatives; c[0] = d[0] = 0
  // and m[n-1] = 0 encode the natural end conditions.
  for (size_t i = 1; i + 1 < n; ++i) {
    const double a = h[i - 1], b = 2 * (h[i - 1] + h[i]), cc = h[i];
    const double r = 6 * ((u[i + 1].Y - u[i].Y) / h[i] - (u[i].Y - u[i - 1].Y) / h[i - 1]);
    const double den = b - a * c[i - 1];
    c[i] = cc / den;
    d[i] = (r - a * d[i - 1]) / den;
  }
  // Back substitution from the last interior point down to 1; with two points n - 2 is 0 and the
  // loop does not run, so m stays all zero and the curve is the straight line between them.
  for (size_t i = n - 2; i >= 1; --i) {
    m[i] = d[i] - c[i] * m[i + 1];
    if (i == 1) break;
  }
  for (int x = 0; x < 256; ++x) {
    double y;
    // X below the first point or above the last takes that end point's Y: the curve is flat
    // outside the points.
    if (x <= u.front().X) y = u.front().Y;
    else if (x >= u.back().X) y = u.back().Y;
    else {
      size_t k = 0;
      while (k + 2 < n && x > u[k + 1].X) ++k;
      const double hk = h[k], a = (u[k + 1].X - x) / hk, b = (x - u[k].X) / hk;
      y = a * u[k].Y + b * u[k + 1].Y + ((a * a * a - a) * m[k] + (b * b * b - b) * m[k + 1]) * hk * hk / 6;
    }
    // Truncated, then clamped, because the spline can overshoot 0 to 255 between steep points.
    table[x] = uint8_t(std::clamp(int(std::trunc(y)), 0, 255));
  }
}

TFilterMatrix TIPDialogParams::DefaultFilter() {
  TFilterMatrix m;
  // A 3 x 3 kernel whose only nonzero weight is the centre.
  m.Weights = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  m.Divisor = 0;
  return m;
}
std::array<std::vector<TLXCurvePoint>, 4> TIPDialogParams::DefaultCurves() {
  std::array<std::vector<TLXCurvePoint>, 4> a;
  // Each default curve is the straight line from (0,0) to (255,255); LXPreviewDescription compares
  // with these to list only changed curves.
  for (auto& v : a) v = {{0, 0}, {255, 255}};
  return a;
}

// Copies only the values of one page from f; an unknown page copies nothing. The Rotate and Crop
// pages both copy CropColour, so copying either one carries the shared colour.
void TIPDialogParams::CopyPage(int page, const TIPDialogParams& f) {
  switch (page) {
    case ppContrast: Contrast = f.Contrast; Brightness = f.Brightness; break;
    case ppHSL: HslHue = f.HslHue; HslSaturation = f.HslSaturation; HslLightness = f.HslLightness; break;
    case ppRGB: RgbRed = f.RgbRed; RgbGreen = f.RgbGreen; RgbBlue = f.RgbBlue; break;
    case ppUserFilter: UserFilter = f.UserFilter; break;
    case ppHSV: HsvHue = f.HsvHue; HsvSaturation = f.HsvSaturation; HsvValue = f.HsvValue; break;
    case ppEqualization:
      ThresholdLow = f.ThresholdLow; ThresholdHigh = f.ThresholdHigh;
      EqualizationLow = f.EqualizationLow; EqualizationHigh = f.EqualizationHigh; Equalize = f.Equalize;
      HistRed = f.HistRed; HistGreen = f.HistGreen; HistBlue = f.HistBlue; HistGray = f.HistGray;
      HistScale = f.HistScale;
      break;
    case ppColorCurve: CurveChannel = f.CurveChannel; CurvePoints = f.CurvePoints; break;
    case ppBumpMap:
      BumpLeft = f.BumpLeft; BumpTop = f.BumpTop; BumpWidth = f.BumpWidth; BumpHeight = f.BumpHeight;
      BumpPlaceAtImage = f.BumpPlaceAtImage; BumpColour = f.BumpColour; BumpQuantity = f.BumpQuantity;
      break;
    case ppLens:
      LensLeft = f.LensLeft; LensTop = f.LensTop; LensWidth = f.LensWidth; LensHeight = f.LensHeight;
      LensPlaceAtImage = f.LensPlaceAtImage; LensRefraction = f.LensRefraction;
      break;
    case ppWave:
      WaveAmplitude = f.WaveAmplitude; WaveLength = f.WaveLength; WavePhase = f.WavePhase;
      WaveReflective = f.WaveReflective;
      break;
    case ppMorph: MorphKind = f.MorphKind; MorphWindow = f.MorphWindow; break;
    case ppRotate:
      RotateAngle = f.RotateAngle; FlipHorizontal = f.FlipHorizontal; FlipVertical = f.FlipVertical;
      CropColour = f.CropColour;
      break;
    case ppFFT: FftGray = f.FftGray; FftSelection = f.FftSelection; FftSelectionSide = f.FftSelectionSide; break;
    case ppGamma: Gamma = f.Gamma; GammaRed = f.GammaRed; GammaGreen = f.GammaGreen; GammaBlue = f.GammaBlue; break;
    case ppSharpen: SharpenAmount = f.SharpenAmount; SharpenWindow = f.SharpenWindow; break;
    case ppResize:
      ResizeKeepAspect = f.ResizeKeepAspect; ResizeWidthPercent = f.ResizeWidthPercent;
      ResizeHeightPercent = f.ResizeHeightPercent;
      break;
    case ppSoftShadow:
      ShadowRadius = f.ShadowRadius; ShadowOffset = f.ShadowOffset; ShadowPosition = f.ShadowPosition;
      ShadowColour = f.ShadowColour;
      break;
    case ppAutoEnhance:
      EnhanceSlope = f.EnhanceSlope; EnhanceRange = f.EnhanceRange; EnhanceQuality = f.EnhanceQuality;
      ToneGamma = f.ToneGamma; ToneSaturation = f.ToneSaturation;
      break;
    case ppCrop:
      CropLeft = f.CropLeft; CropTop = f.CropTop; CropRight = f.CropRight; CropBottom = f.CropBottom;
      CropColour = f.CropColour;
      break;
    default: break;
  }
}

// Text used as the undo caption of an applied page; an unknown page gives an empty string.
std::string LXPreviewDescription(int page, const TIPDialogParams& p, bool preview) {
  switch (page) {
    case ppContrast: return "Contrast " + Num(p.Contrast) + " Brightness " + Num(p.Brightness);
    case ppHSL: return "HSL " + Num(p.HslHue) + " " + Num(p.HslSaturation) + " " + Num(p.HslLightness);
    case ppRGB: return "RGB " + Num(p.RgbRed) + " " + Num(p.RgbGreen) + " " + Num(p.RgbBlue);
    case ppUserFilter: {
      std::string s = "Filter";
      // Each weight is written with the divisor after it, so a 3 x 3 kernel gives nine "w/d"
      // pairs.
      for (int w : p.UserFilter.Weights) s += " " + Num(w) + "/" + Num(p.UserFilter.Divisor);
      return s;
    }
    case ppHSV: return "HSV " + Num(p.HsvHue) + " " + Num(p.HsvSaturation) + " " + Num(p.HsvValue);
    case ppEqualization:
      return "Threshold " + Colour(p.ThresholdLow) + " " + Colour(p.ThresholdHigh) + " HistEqualize " +
             Colour(p.EqualizationLow) + " " + Colour(p.EqualizationHigh) + (p.Equalize ? " (Equalize)" : "");
    case ppColorCurve: {
      // The preview text stays short; the final text lists the points of each curve that differs
      // from its default.
      if (preview) return "Color curve adjustment";
      std::string s = "Color curve adjustment:";
      static const char* names[4] = {"RGB", "R", "G", "B"};
      for (int c = 0; c < 4; ++c) {
        if (p.CurvePoints[size_t(c)] == TIPDialogParams::DefaultCurves()[size_t(c)]) continue;
        s += std::string(" ") + names[c];
        for (const auto& q : p.CurvePoints[size_t(c)]) s += " (" + Num(q.X) + "," + Num(q.Y) + ")";
      }
      return s;
    }
    case ppBumpMap:
      return "Bumpmap " + Num(p.BumpLeft) + " " + Num(p.BumpTop) + " " + Num(p.BumpWidth) + " " +
             Num(p.BumpHeight) + " " + Num(p.BumpQuantity) + " " + Colour(p.BumpColour);
    case ppLens:
      return "Lens " + Num(p.LensLeft) + " " + Num(p.LensTop) + " " + Num(p.LensWidth) + " " + Num(p.LensHeight) +
             " " + Num(p.LensRefraction);
    case ppWave:
      return "Wave " + Num(p.WaveAmplitude) + " " + Num(p.WaveLength) + " " + Num(p.WavePhase) + " " +
             (p.WaveReflective ? "True" : "False");
    case ppMorph: return "Morph " + Num(p.MorphKind) + " " + Num(p.MorphWindow);
    case ppRotate:
      return "Rotate " + Num(p.RotateAngle) + (p.FlipHorizontal ? " Flip Horizontal" : "") +
             (p.FlipVertical ? " Flip Vertical" : "");
    case ppFFT:
      return std::string("FFT ") + (p.FftGray ? " GRAYSCALE " : " RGB ") + " (" + Num(p.FftSelection.Left) + "," +
             Num(p.FftSelection.Top) + "," + Num(p.FftSelection.Right) + "," + Num(p.FftSelection.Bottom) + ")";
    case ppGamma:
      return "GammaCorrection " + Num(p.Gamma) + " " + (p.GammaRed ? "R" : "") + (p.GammaGreen ? "G" : "") +
             (p.GammaBlue ? "B" : "");
    case ppSharpen: return "Sharpen " + Num(p.SharpenAmount) + " " + Num(p.SharpenWindow);
    case ppResize:
      return p.ResizeKeepAspect ? "Resize " + Num(p.ResizeWidthPercent) + "%"
                                : "Resize " + Num(p.ResizeWidthPercent) + "% / " + Num(p.ResizeHeightPercent) + "%";
    case ppSoftShadow: return "Add Soft Shadow " + Num(p.ShadowRadius) + " " + Num(p.ShadowOffset);
    case ppAutoEnhance: return p.ToneGamma > 0 ? "Tone Mapping Enhancement" : "Auto-Enhancement";
    case ppCrop: {
      char b[96];
      std::snprintf(b, sizeof b, "Crop %d,%d,%d,%d", p.CropLeft, p.CropTop, p.CropRight, p.CropBottom);
      return b;
    }
    default: return "";
  }
}

// Width is a percentage of the current width; with keep-aspect the height follows the new width's
// ratio. 50 % of 200 x 100 gives 100 wide and Round(100 x 100 / 200) = 50 high. Each side is at
// least 1.
void LXPreviewResizeTarget(const TIPDialogParams& p, int width, int height, int64_t& nw, int64_t& nh) {
  nw = std::max<int64_t>(1, Round(double(p.ResizeWidthPercent) * width / 100.0));
  if (p.ResizeKeepAspect) {
    nh = std::max<int64_t>(1, Round(double(nw) * height / std::max(1, width)));
  } else {
    nh = std::max<int64_t>(1, Round(double(p.ResizeHeightPercent) * height / 100.0));
  }
}

bool LXPreviewResultAllowed(int page, const TIPDialogParams& p, int width, int height, std::string* why) {
  int64_t w = width, h = height;
  if (page == ppResize) {
    // Percentages below 1 are refused before the size is computed; the height percentage matters
    // only without keep-aspect.
    if (p.ResizeWidthPercent < 1 || (!p.ResizeKeepAspect && p.ResizeHeightPercent < 1)) {
      if (why) *why = "the new size must be at least 1 %";
      return false;
    }
    LXPreviewResizeTarget(p, width, height, w, h);
  } else if (page == ppCrop) {
    // Computed in 64 bits so large margins cannot overflow int: width 100 with margins 60 and 50
    // leaves -10 and is refused.
    w = int64_t(width) - p.CropLeft - p.CropRight;
    h = int64_t(height) - p.CropTop - p.CropBottom;
    if (w < 1 || h < 1) {
      if (why) *why = "the margins leave nothing of the image";
      return false;
    }
  } else {
    // Pages that keep the image size are always allowed.
    return true;
  }
  return LXImageSizeAllowed(w, h, 24, why);
}

bool LXApplyPreviewPage(TLXBitmap& target, int page, const TIPDialogParams& p, const TLXPreviewContext& ctx,
                        std::string* why) {
  std::string reason;
  bool ok = false;
  try {
    // Every page runs on 24-bit colour images only; other formats fail before any operation runs.
    if (target.PixelFormat() != lx24RGB) {
      reason = "the preview works on 24-bit colour images";
    } else {
      ok = Apply(target, page, p, ctx, reason);
    }
  } catch (const std::bad_alloc&) {
    reason = "not enough memory for " + std::string(LXPreviewPageCaption(page));
    ok = false;
  } catch (const std::exception& e) {
    reason = e.what();
    ok = false;
  }
  // why is always overwritten with the reason string.
  if (why) *why = reason;
  return ok;
}

bool LXLoadPreviewFilter(const std::string& path, TFilterMatrix& out, std::string* why) {
  try {
    TLXFileStream f(path, TLXFileStream::OpenRead);
    uint8_t head[3];
    // Files shorter than 43 bytes or without the three header bytes 1, 3, 3 are refused before the
    // filter is read.
    if (f.Size() < 43 || !f.ReadExact(head, 3) || head[0] != 1 || head[1] != 3 || head[2] != 3) {
      if (why) *why = path + ": not a filter file";
      return false;
    }
    TFilterMatrix m;
    if (!LXReadFilter(f, m)) {
      if (why) *why = path + ": cannot read the filter";
      return false;
    }
    // out changes only after the whole filter was read.
    out = m;
    return true;
  } catch (const std::exception& e) {
    if (why) *why = path + ": cannot open (" + e.what() + ")";
    return false;
  }
}

bool LXSavePreviewFilter(const std::string& path, const TFilterMatrix& m, std::string* why) {
  try {
    TLXSafeFileStream f(path);
    // The same three header bytes that LXLoadPreviewFilter checks.
    const uint8_t head[3] = {1, 3, 3};
    // A failing write or Commit answers false with a reason; exceptions from opening are caught
    // below.
    if (!f.WriteExact(head, 3) || !LXWriteFilter(f, m) || !f.Commit()) {
      if (why) *why = path + ": cannot write the filter file";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    if (why) *why = path + ": cannot create (" + e.what() + ")";
    return false;
  }
}

void LXSetPreviewsLink(TLXPreviewsLink* link) { gLink = link; }
TLXPreviewsLink* LXPreviewsLink() { return gLink; }

}  // namespace lx
