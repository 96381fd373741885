// Writing of animated GIF files: several frames with their own delays,
// disposal methods and positions, one global palette or a local palette per
// frame (both built by the pack's quantizer), the loop count, and frames cut
// down to the rectangle that changed since the frame before.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "codecs/gif/colour_reduction.h"
#include "codecs/gif/gif_codec.h"
#include "core/quantizer.h"
#include "core/settings.h"
#include "core/stream.h"
#include "core/stream_writer.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

namespace {

/// One frame as it will be written: its pixels, where it sits, and the part
/// of it that goes into the file.
struct TPlan {
  int X = 0, Y = 0, W = 0, H = 0;               ///< the whole frame on the screen
  int CX = 0, CY = 0, CW = 0, CH = 0;           ///< the rectangle written, inside the frame
  std::vector<TRGB> Rgb;                        ///< W x H colours
  std::vector<uint8_t> Opaque;                  ///< W x H: 1 where the pixel shows
  bool AllOpaque = true;
  int Disposal = 0, Delay = 0;
  bool Interlaced = false;
};

bool Same(const TPlan& a, const TPlan& b, size_t i) {
  if (a.Opaque[i] != b.Opaque[i]) return false;
  return !a.Opaque[i] || a.Rgb[i] == b.Rgb[i];
}

void LoadFrame(TLXBitmap& bmp, const TIOParams& p, TPlan& f) {
  f.W = bmp.Width();
  f.H = bmp.Height();
  f.X = std::max(0, p.GifXPos);
  f.Y = std::max(0, p.GifYPos);
  f.Delay = std::clamp(p.GifDelayTime, 0, 65535);
  f.Disposal = p.GifDisposal & 7;
  f.Interlaced = p.GifInterlaced;
  const size_t n = size_t(f.W) * size_t(f.H);
  f.Rgb.resize(n);
  f.Opaque.assign(n, 1);
  TLXBitmap copy;
  TLXBitmap* src = &bmp;
  if (bmp.PixelFormat() != lx24RGB) {
    copy.Assign(bmp);
    copy.SetPixelFormat(lx24RGB);
    src = &copy;
  }
  TLXBitmap* alpha = bmp.AlphaChannelIfPresent();
  for (int y = 0; y < f.H; ++y) {
    std::memcpy(&f.Rgb[size_t(y) * size_t(f.W)], src->Scanline(y), size_t(f.W) * 3);
    if (alpha && alpha->Width() >= f.W && alpha->Height() > y) {
      const uint8_t* a = alpha->Scanline(y);
      for (int x = 0; x < f.W; ++x)
        if (a[x] < 128) {
          f.Opaque[size_t(y) * size_t(f.W) + size_t(x)] = 0;
          f.AllOpaque = false;
        }
    }
  }
  f.CW = f.W;
  f.CH = f.H;
}

bool SamePlace(const TPlan& a, const TPlan& b) { return a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H; }

/// A frame cleared to the background and then covered all over by the next,
/// opaque frame shows the same when it is kept instead: keeping it lets the
/// next frame be cut down.
void KeepCoveredFrames(std::vector<TPlan>& plan) {
  for (size_t i = 0; i + 1 < plan.size(); ++i)
    if (plan[i].Disposal == 2 && SamePlace(plan[i], plan[i + 1]) && plan[i + 1].AllOpaque) plan[i].Disposal = 1;
}

/// Cuts frame cur down to what differs from prev when the screen under it
/// still shows prev (prev kept) and nothing clears cur's whole rectangle
/// afterwards (a restore to what was before gives back the same pixels
/// outside the cut).
void CutToChange(const TPlan& prev, TPlan& cur) {
  if (!SamePlace(prev, cur) || cur.Disposal == 2) return;
  if (prev.Disposal != 0 && prev.Disposal != 1) return;
  int x0 = cur.W, y0 = cur.H, x1 = -1, y1 = -1;
  for (int y = 0; y < cur.H; ++y)
    for (int x = 0; x < cur.W; ++x) {
      const size_t i = size_t(y) * size_t(cur.W) + size_t(x);
      if (Same(prev, cur, i)) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  if (x1 < 0) {
    // Nothing changed: one pixel that is already there.
    cur.CX = cur.CY = 0;
    cur.CW = cur.CH = 1;
    return;
  }
  cur.CX = x0;
  cur.CY = y0;
  cur.CW = x1 - x0 + 1;
  cur.CH = y1 - y0 + 1;
}

/// The shown colours of the written part of a frame.
void Gather(const TPlan& f, std::vector<TRGB>& out, bool& transparent) {
  for (int y = f.CY; y < f.CY + f.CH; ++y)
    for (int x = f.CX; x < f.CX + f.CW; ++x) {
      const size_t i = size_t(y) * size_t(f.W) + size_t(x);
      if (f.Opaque[i]) out.push_back(f.Rgb[i]);
      else transparent = true;
    }
}

/// A colour table: the quantizer's palette and, when some pixel is
/// transparent, one more entry for it.
struct TTable {
  std::unique_ptr<TLXQuantizer> Quant;
  std::vector<TRGB> Colours;
  int Transparent = -1;
  int Bits = 1;
  void Build(const std::vector<TRGB>& pixels, bool transparent) {
    const int room = transparent ? 255 : 256;
    if (!pixels.empty()) {
      Quant = std::make_unique<TLXQuantizer>(pixels.data(), int64_t(pixels.size()), room);
      Colours = Quant->Palette();
    }
    if (Colours.empty()) Colours.push_back(TRGB{});
    if (int(Colours.size()) > room) Colours.resize(size_t(room));
    if (transparent) {
      Transparent = int(Colours.size());
      Colours.push_back(TRGB{});
    }
    Bits = 1;
    while ((1 << Bits) < int(Colours.size())) ++Bits;
  }
  void Write(TLXStreamWriter& w) const {
    std::vector<uint8_t> t(size_t(3) << Bits, 0);
    for (size_t i = 0; i < Colours.size(); ++i) {
      t[3 * i] = Colours[i].r;
      t[3 * i + 1] = Colours[i].g;
      t[3 * i + 2] = Colours[i].b;
    }
    w.Bytes(t.data(), int64_t(t.size()));
  }
};

size_t DistinctUpTo(const std::vector<TRGB>& pixels, size_t limit) {
  std::unordered_set<uint32_t> seen;
  for (const TRGB& c : pixels) {
    seen.insert(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
    if (seen.size() > limit) break;
  }
  return seen.size();
}

}  // namespace

void WriteGifAnimation(TLXStream& s, const std::vector<TLXGifFrame>& frames, TIOParams& params,
                       TLXProgressRecord& progress) {
  try {
    progress.Report(0);
    if (frames.empty()) {
      progress.Fail("GIF: no frame to write");
      return;
    }
    std::vector<TPlan> plan(frames.size());
    int screenW = std::max(0, params.GifScreenWidth), screenH = std::max(0, params.GifScreenHeight);
    for (size_t i = 0; i < frames.size(); ++i) {
      TLXBitmap* b = frames[i].Bitmap;
      const TIOParams& p = frames[i].Params ? *frames[i].Params : params;
      if (!b || b->IsEmpty()) {
        progress.Fail("GIF: frame " + std::to_string(i) + " holds no image");
        return;
      }
      LoadFrame(*b, p, plan[i]);
      screenW = std::max(screenW, plan[i].X + plan[i].W);
      screenH = std::max(screenH, plan[i].Y + plan[i].H);
      if (progress.Aborted()) return;
    }
    if (screenW > 65535 || screenH > 65535) {
      progress.Fail("GIF: the frames do not fit a screen of 65535 x 65535 pixels");
      return;
    }
    KeepCoveredFrames(plan);
    for (size_t i = 1; i < plan.size(); ++i) CutToChange(plan[i - 1], plan[i]);
    progress.Report(20);

    // One palette for all frames when it can hold their colours (or when
    // asked for); else a palette per frame.
    std::vector<std::vector<TRGB>> shown(plan.size());
    std::vector<bool> clear(plan.size(), false);
    std::vector<TRGB> all;
    bool anyClear = false;
    for (size_t i = 0; i < plan.size(); ++i) {
      bool t = false;
      Gather(plan[i], shown[i], t);
      clear[i] = t;
      anyClear = anyClear || t;
    }
    bool global = params.GifPalettes == 1;
    if (params.GifPalettes == 0) {
      size_t total = 0;
      for (const auto& v : shown) total += v.size();
      all.reserve(total);
      for (const auto& v : shown) all.insert(all.end(), v.begin(), v.end());
      global = DistinctUpTo(all, anyClear ? 255 : 256) <= size_t(anyClear ? 255 : 256);
    } else if (global) {
      for (const auto& v : shown) all.insert(all.end(), v.begin(), v.end());
    }
    TTable globalTable;
    if (global) globalTable.Build(all, anyClear);
    all.clear();
    all.shrink_to_fit();

    TLXStreamWriter w(s, progress);
    std::string version = params.GifVersion.size() == 6 ? params.GifVersion : std::string("GIF89a");
    if (version == "GIF87a") version = "GIF89a";  // the frames need extension blocks
    w.Str(version);
    w.U16LE(uint16_t(screenW));
    w.U16LE(uint16_t(screenH));
    if (global) {
      w.U8(uint8_t(0x80 | (globalTable.Bits - 1) << 4 | (globalTable.Bits - 1)));
      w.U8(uint8_t(globalTable.Quant ? globalTable.Quant->MapColor(params.GifBackground) : 0));
      w.U8(0);
      globalTable.Write(w);
    } else {
      w.U8(0x70);  // eight bits of colour resolution, no global table
      w.U8(0);
      w.U8(0);
    }
    if (plan.size() > 1 && params.GifLoopCount >= 0) {
      static const uint8_t app[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1};
      w.Bytes(app, sizeof app);
      w.U16LE(uint16_t(std::min(params.GifLoopCount, 65535)));
      w.U8(0);
    }
    TLXGifLzwEncodeFunc encode = params.GifLzwEncoder ? params.GifLzwEncoder : LXGlobalSettings().GifLzwEncoder;
    if (!encode) {
      progress.Fail("GIF: no LZW encoder");
      return;
    }
    std::vector<uint8_t> indices;
    for (size_t i = 0; i < plan.size(); ++i) {
      if (progress.Aborted() || !w.Ok()) return;
      const TPlan& f = plan[i];
      TTable local;
      if (!global) local.Build(shown[i], clear[i]);
      const TTable& table = global ? globalTable : local;
      shown[i].clear();
      shown[i].shrink_to_fit();
      const int tIndex = clear[i] ? table.Transparent : 0;
      const uint8_t gce[8] = {0x21, 0xF9, 4, uint8_t((clear[i] ? 1 : 0) | (f.Disposal & 7) << 2), uint8_t(f.Delay),
                              uint8_t(f.Delay >> 8), uint8_t(std::max(tIndex, 0)), 0};
      w.Bytes(gce, 8);
      w.U8(0x2C);
      w.U16LE(uint16_t(f.X + f.CX));
      w.U16LE(uint16_t(f.Y + f.CY));
      w.U16LE(uint16_t(f.CW));
      w.U16LE(uint16_t(f.CH));
      w.U8(uint8_t((global ? 0 : 0x80 | (table.Bits - 1)) | (f.Interlaced ? 0x40 : 0)));
      if (!global) table.Write(w);
      indices.assign(size_t(f.CW) * size_t(f.CH) + 9, 0);
      std::vector<TRGB> row(size_t(f.CW));
      for (int y = 0; y < f.CH; ++y) {
        const size_t at = size_t(f.CY + y) * size_t(f.W) + size_t(f.CX);
        uint8_t* o = indices.data() + size_t(y) * size_t(f.CW);
        if (table.Quant) table.Quant->MapRow(&f.Rgb[at], o, f.CW);
        for (int x = 0; x < f.CW; ++x)
          if (!f.Opaque[at + size_t(x)]) o[x] = uint8_t(tIndex);
      }
      if (!w.Ok()) return;
      const int64_t before = s.Position();
      encode(s, f.CH, f.CW, table.Bits, indices.data(), f.Interlaced);
      if (s.Position() <= before) {
        progress.Fail("GIF: the frame data could not be written");
        return;
      }
      progress.Report(20 + int(80 * (i + 1) / plan.size()));
    }
    if (!params.GIF_Comments.empty()) {
      w.U8(0x21);
      w.U8(0xFE);
      for (const std::string& c : params.GIF_Comments) {
        const size_t len = std::min<size_t>(c.size(), 255);
        if (len == 0) continue;
        w.U8(uint8_t(len));
        w.Bytes(c.data(), int64_t(len));
      }
      w.U8(0);
    }
    w.U8(0x3B);
    if (w.Ok()) progress.Report(100);
  } catch (const std::bad_alloc&) {
    progress.Fail("GIF: out of memory");
  }
}

}  // namespace lx
