// The metafile record player through the import: hand-made metafiles with
// exact pixels at sampled points, the corpus (good files draw, corrupted ones
// fail cleanly) and a reference rendering by ImageMagick's WMF reader.
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "codecs/metafile/metafile_glue.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "metafile/metafile_builder.h"
#include "platform/metafile_player.h"
#include "support/test_support.h"

using namespace lx;
using namespace lxtest;

namespace {

// The state of one import: the bitmap and parameters it fills, plus the abort flag and message
// that its progress record writes into.
struct Result {
  TLXBitmap bmp;
  TIOParams params;
  bool aborting = false;
  std::string message;
};

// The bytes are wrapped in a memory stream and imported at w x h over the background colour; -1 is
// the default size. The outcome is read from r.aborting and r.message, not from a return value.
void Import(const std::vector<uint8_t>& data, Result& r, int w = -1, int h = -1, TColor background = 0xFFFFFF) {
  TLXMemoryStream s(data.data(), int64_t(data.size()));
  // The silent progress record is bound to r.aborting, which is how the callers learn after the
  // call whether the import stopped.
  TLXProgressRecord pr = TLXProgressRecord::Silent(r.aborting);
  pr.Message = &r.message;
  LXImportMetafile(s, w, h, true, false, r.bmp, r.params, background, pr);
}

/// (r, g, b, alpha) of a pixel.
std::array<int, 4> At(TLXBitmap& b, int x, int y) {
  // The pixel is read as 24-bit RGB; a bitmap without an alpha channel reports alpha 255, so it
  // compares as opaque.
  const TRGB c = b.Pixels24(x, y);
  const int a = b.HasAlphaChannel() ? b.AlphaChannel()->Pixels8(x, y) : 255;
  return {c.r, c.g, c.b, a};
}

// An undrawn pixel of an import with alpha: the white background Import passes by default, with
// alpha 0.
constexpr std::array<int, 4> kClear = {255, 255, 255, 0};  // white background, transparent
// Rgb keeps red in the low byte, so Opaque(Rgb(0, 128, 0)), from 0x8000, gives {0, 128, 0, 255}.
std::array<int, 4> Opaque(uint32_t c) { return {int(c & 255), int((c >> 8) & 255), int((c >> 16) & 255), 255}; }

const uint32_t kRed = Rgb(255, 0, 0), kBlue = Rgb(0, 0, 255), kGreen = Rgb(0, 128, 0);

struct Probe {
  int x, y;
  std::array<int, 4> want;
};

struct Case {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  std::vector<Probe> probes;
};

// WMF record parameters are 16-bit words, so the text bytes are padded to an even length: "Hello"
// becomes six bytes.
std::vector<uint8_t> Pad(std::vector<uint8_t> v) {
  while (v.size() % 2) v.push_back(0);
  return v;
}

}  // namespace

// Each case builds a metafile, imports it at 100 x 100 with alpha, and compares the exact RGBA of
// a few chosen pixels.
TEST(MetafileRecords, HandMadeFilesGiveExactPixels) {
  // The colours in top-down order: top-left, top-right, bottom-left, bottom-right, as the
  // stretched-DIB probes expect red at (25, 25), blue at (75, 25), green at (25, 75) and yellow at
  // (75, 75).
  const std::vector<uint32_t> quad = {kRed, kBlue, kGreen, Rgb(255, 255, 0)};
  const std::vector<Case> cases = {
      {"wmf rectangle, null pen",
       [] { return Wmf().nullPen().brush(kRed).rect(20, 20, 80, 80).bytes(); },
       {{50, 50, Opaque(kRed)}, {5, 5, kClear}, {90, 50, kClear}}},
      {"wmf ellipse leaves its corners undrawn",
       [] { return Wmf().nullPen().brush(kBlue).rec(0x0418, {100, 100, 0, 0}).bytes(); },
       {{50, 50, Opaque(kBlue)}, {2, 2, kClear}, {97, 97, kClear}}},
      {"wmf poly-polygon with a hole (alternate fill)",
       [] {
         // Two squares, outer 10..90 and inner 30..70; with alternate filling the inner square is
         // a hole, so (20, 20) in the ring is green and (50, 50) stays clear.
         return Wmf().nullPen().brush(kGreen)
             .rec(0x0538, {2, 4, 4, 10, 10, 90, 10, 90, 90, 10, 90, 30, 30, 70, 30, 70, 70, 30, 70})
             .bytes();
       },
       {{20, 20, Opaque(kGreen)}, {50, 50, kClear}}},
      {"wmf window extent scales the picture",
       [] { return Wmf().rec(0x020B, {0, 0}).rec(0x020C, {200, 200}).nullPen().brush(kRed).rect(0, 0, 100, 100).bytes(); },
       {{25, 25, Opaque(kRed)}, {75, 75, kClear}}},
      {"wmf wide pen line",
       [] { return Wmf().pen(kBlue, 10).rec(0x0214, {50, 10}).rec(0x0213, {50, 90}).bytes(); },
       {{50, 50, Opaque(kBlue)}, {50, 30, kClear}}},
      {"wmf intersect clip, then save/restore lifts an exclusion",
       [] {
         // The probes expect only the left half filled: red at (25, 50), clear at (75, 50),
         // although the rectangle covers the whole frame.
         return Wmf().nullPen().brush(kRed).rec(0x0416, {100, 50, 0, 0}).rec(0x001E, {})
             .rec(0x0415, {100, 50, 0, 0}).rec(0x0127, {-1}).rect(0, 0, 100, 100).bytes();
       },
       {{25, 50, Opaque(kRed)}, {75, 50, kClear}}},
      {"wmf stretched DIB quadrants",
       [quad] {
         Bytes p;
         // The parameter words come first and the DIB from Dib24 follows; the probes expect the 2
         // x 2 source stretched over the 100 x 100 frame, one colour to a quadrant.
         p.u32(0x00CC0020).u16(0).i16(2).i16(2).i16(0).i16(0).i16(100).i16(100).i16(0).i16(0).raw(Dib24(2, 2, quad));
         return Wmf().recRaw(0x0F43, p.d).bytes();
       },
       {{25, 25, Opaque(kRed)}, {75, 25, Opaque(kBlue)}, {25, 75, Opaque(kGreen)}, {75, 75, Opaque(Rgb(255, 255, 0))}}},
      {"wmf pattern blit and a source-and blit",
       [quad] {
         Bytes p;
         p.u32(0x008800C6).i16(2).i16(2).i16(0).i16(0).i16(100).i16(100).i16(0).i16(0);
         p.raw(Dib24(2, 2, {Rgb(255, 255, 255), 0, 0, 0}));
         return Wmf().brush(kRed).rec(0x061D, {0x0021, 0x00F0, 100, 100, 0, 0}).recRaw(0x0B41, p.d).bytes();
       },
       // PatBlt paints red; the AND with a white/black source keeps red where white, black elsewhere
       {{25, 25, Opaque(kRed)}, {75, 25, Opaque(0)}, {75, 75, Opaque(0)}}},
      {"wmf pie covers its wedge",
       [] { return Wmf().nullPen().brush(kRed).rec(0x081A, {0, 50, 50, 100, 100, 100, 0, 0}).bytes(); },
       // From (100,50) counterclockwise to (50,0): the upper right quarter.
       {{70, 30, Opaque(kRed)}, {30, 70, kClear}}},
      {"wmf key colour 0,1,2 drawn stays opaque",
       [] { return Wmf().nullPen().brush(Rgb(0, 1, 2)).rect(0, 0, 100, 100).bytes(); },
       {{50, 50, Opaque(Rgb(0, 1, 2))}}},
      {"emf rectangle under a world transform",
       [] {
         // The four scale and shear floats halve both axes with no offset, so the 0..100 rectangle
         // covers only 0..50, where (25, 25) is red and (75, 75) stays clear.
         return Emf().nullPen().brush(1, kRed)
             .rec(35, Bytes().f32(0.5f).f32(0).f32(0).f32(0.5f).f32(0).f32(0)).rect(0, 0, 100, 100).bytes();
       },
       {{25, 25, Opaque(kRed)}, {75, 75, kClear}}},
      {"emf metric mapping turns y up",
       [] {
         // 0.1 mm units, 4 px per mm: 250 units = 100 px; y grows upwards from the viewport origin.
         return Emf().rec(17, Bytes().u32(2)).rec(12, Bytes().i32(0).i32(100)).nullPen().brush(1, kBlue)
             .rect(0, 0, 125, 125).bytes();
       },
       {{25, 75, Opaque(kBlue)}, {25, 25, kClear}}},
      {"emf path fill and clip path",
       [] {
         Emf e;
         // The rectangle between the two bracketing records is only x 0..50; the full-frame
         // rectangle drawn afterwards is expected to show only there.
         e.nullPen().brush(1, kGreen).rec(59, Bytes()).rect(0, 0, 50, 100).rec(60, Bytes()).rec(67, Bytes().u32(5));
         e.rect(0, 0, 100, 100);
         return e.bytes();
       },
       {{25, 50, Opaque(kGreen)}, {75, 50, kClear}}},
      {"emf region clip in device units",
       [] {
         Bytes rgn;
         // The region data holds the rectangle x 50..100, y 0..100 (as both bounds and one
         // rectangle), and the probes expect only that right half red.
         rgn.u32(32).u32(1).u32(1).u32(16).i32(50).i32(0).i32(100).i32(100).i32(50).i32(0).i32(100).i32(100);
         Bytes p;
         p.u32(uint32_t(rgn.d.size())).u32(5).raw(rgn.d);
         return Emf().rec(75, p).nullPen().brush(1, kRed).rect(0, 0, 100, 100).bytes();
       },
       {{75, 50, Opaque(kRed)}, {25, 50, kClear}}},
      {"emf clip combinations: device-unit regions, logical rectangles, xor",
       [] {
         // One rectangle of the given x range over the full height, combined with the current clip
         // in the given mode.
         auto region = [](uint32_t mode, int l, int r) {
           Bytes rgn;
           rgn.u32(32).u32(1).u32(1).u32(16).i32(l).i32(0).i32(r).i32(100).i32(l).i32(0).i32(r).i32(100);
           return Bytes().u32(uint32_t(rgn.d.size())).u32(mode).raw(rgn.d);
         };
         Emf e;
         // Two logical units to a device pixel: regions stay in device pixels.
         e.rec(17, Bytes().u32(8)).rec(9, Bytes().i32(200).i32(200)).rec(11, Bytes().i32(100).i32(100));
         e.rec(75, region(5, 0, 50));                                   // copy: 0..50
         e.rec(29, Bytes().i32(0).i32(0).i32(40).i32(200));               // exclude logical 0..40: 0..20
         e.rec(75, region(3, 40, 60));                                  // xor 40..60
         // Traced in device pixels: copy gives 0..50, the exclusion leaves 20..50, and xor with
         // 40..60 leaves 20..40 and 50..60, hence the probes clear at 10, red at 30, clear at 45,
         // red at 55 and clear at 80.
         return e.nullPen().brush(1, kRed).rect(0, 0, 200, 200).bytes();
       },
       {{10, 50, kClear}, {30, 50, Opaque(kRed)}, {45, 50, kClear}, {55, 50, Opaque(kRed)}, {80, 50, kClear}}},
      {"emf stretched DIB bits",
       [quad] {
         const std::vector<uint8_t> dib = Dib24(2, 2, quad);
         Bytes p;
         p.i32(0).i32(0).i32(99).i32(99).i32(0).i32(0).i32(0).i32(0).i32(2).i32(2);
         p.u32(80).u32(40).u32(120).u32(uint32_t(dib.size() - 40)).u32(0).u32(0x00CC0020).i32(100).i32(100);
         p.raw(dib);
         // The 2 x 2 quad DIB is stretched over the frame; the corner probes match the quad order.
         return Emf().rec(81, p).bytes();
       },
       {{25, 25, Opaque(kRed)}, {75, 75, Opaque(Rgb(255, 255, 0))}}},
      {"emf mask blit: foreground copy where the mask is 1, destination kept where 0",
       [] {
         const std::vector<uint8_t> src = Dib24(2, 2, {kRed, kRed, kRed, kRed});
         // Mask rows top-down: the first row sets only its first pixel (bit 31) and the second
         // only its second (bit 30), so red comes through at the top-left and bottom-right and the
         // other quadrants stay clear.
         const std::vector<uint8_t> mask = Dib1(2, 2, {0x80000000u, 0x40000000u});
         Bytes p;
         p.i32(0).i32(0).i32(99).i32(99).i32(0).i32(0).i32(2).i32(2).u32(0xAACC0020u).i32(0).i32(0);
         p.f32(1).f32(0).f32(0).f32(1).f32(0).f32(0).u32(0).u32(0);
         p.u32(128).u32(40).u32(168).u32(uint32_t(src.size() - 40));
         p.i32(0).i32(0).u32(0).u32(uint32_t(128 + src.size())).u32(48).u32(uint32_t(128 + src.size() + 48))
             .u32(uint32_t(mask.size() - 48));
         p.raw(src).raw(mask);
         // The world transform scales by 50, so the 2 x 2 destination spans the 100 x 100 frame.
         return Emf().rec(35, Bytes().f32(50).f32(0).f32(0).f32(50).f32(0).f32(0)).rec(78, p).bytes();
       },
       {{25, 25, Opaque(kRed)}, {75, 25, kClear}, {25, 75, kClear}, {75, 75, Opaque(kRed)}}},
      {"emf parallelogram blit mirrors the source",
       [quad] {
         const std::vector<uint8_t> dib = Dib24(2, 2, quad);
         Bytes p;
         // The destination points (100, 0), (0, 0) and (100, 100) swap left and right, so blue
         // appears top-left and red top-right.
         p.i32(0).i32(0).i32(99).i32(99).i32(100).i32(0).i32(0).i32(0).i32(100).i32(100);
         p.i32(0).i32(0).i32(2).i32(2).f32(1).f32(0).f32(0).f32(1).f32(0).f32(0).u32(0).u32(0);
         p.u32(140).u32(40).u32(180).u32(uint32_t(dib.size() - 40));
         p.i32(0).i32(0).u32(0).u32(0).u32(0).u32(0).u32(0).raw(dib);
         return Emf().rec(79, p).bytes();
       },
       {{25, 25, Opaque(kBlue)}, {75, 25, Opaque(kRed)}, {25, 75, Opaque(Rgb(255, 255, 0))}, {75, 75, Opaque(kGreen)}}},
      {"emf flood fill up to a border colour",
       [] {
         Emf e;
         e.nullPen().brush(1, kBlue).rect(20, 20, 80, 80).brush(2, kRed).rect(40, 40, 60, 60).brush(3, kGreen);
         // The fill starts at (30, 30), inside the blue ring, and spreads over every pixel not
         // red, including the undrawn page.
         return e.rec(53, Bytes().i32(30).i32(30).u32(kRed).u32(0)).bytes();
       },
       // Everything reachable that is not red: the blue ring and the empty page around it.
       {{30, 30, Opaque(kGreen)}, {5, 5, Opaque(kGreen)}, {50, 50, Opaque(kRed)}}},
      {"wmf flood fill over a surface colour",
       [] {
         Wmf w;
         w.nullPen().brush(kBlue).rect(20, 20, 80, 80).brush(kRed).rect(40, 40, 60, 60).brush(kGreen);
         // The fill replaces only the blue region connected to (30, 30), so the page at (5, 5)
         // stays clear and the red square stays red.
         return w.rec(0x0548, {1, int(kBlue & 0xFFFF), int(kBlue >> 16), 30, 30}).bytes();
       },
       {{30, 30, Opaque(kGreen)}, {5, 5, kClear}, {50, 50, Opaque(kRed)}}},
      {"wmf device-dependent bitmap stretched",
       [] {
         Bytes p;
         p.u32(0x00CC0020).i16(2).i16(2).i16(0).i16(0).i16(100).i16(100).i16(0).i16(0);
         // Bitmap16: 2 x 2, 6 bytes a row, 24 bits, top-down B,G,R
         p.i16(0).i16(2).i16(2).i16(6).u8(1).u8(24);
         p.u8(0).u8(0).u8(255).u8(255).u8(0).u8(0);
         p.u8(0).u8(128).u8(0).u8(0).u8(255).u8(255);
         // The expected quadrants are those of the DIB cases, from a device-dependent bitmap read
         // top-down.
         return Wmf().recRaw(0x0B23, p.d).bytes();
       },
       {{25, 25, Opaque(kRed)}, {75, 25, Opaque(kBlue)}, {25, 75, Opaque(kGreen)}, {75, 75, Opaque(Rgb(255, 255, 0))}}},
      {"wmf monochrome device pattern brush in the text and background colours of its use",
       [] {
         Bytes p;
         p.i16(0).i16(8).i16(8).i16(2).u8(1).u8(1);
         for (int k = 0; k < 18; ++k) p.u8(0);
         // The pattern rows alternate 0x00 and 0xFF; its 0 rows come out red and its 1 rows blue,
         // and because it repeats every 8 rows, row 48 lines up with row 0.
         for (int y = 0; y < 8; ++y) p.u8(y % 2 ? 0xFF : 0x00).u8(0);
         // The colours are those current when the brush is used, not made.
         Wmf w;
         w.nullPen().recRaw(0x01F9, p.d);
         w.rec(0x0209, {int(kRed & 0xFFFF), int(kRed >> 16)}).rec(0x0201, {int(kBlue & 0xFFFF), int(kBlue >> 16)});
         return w.select(1).rect(0, 0, 100, 100).bytes();
       },
       {{50, 48, Opaque(kRed)}, {50, 49, Opaque(kBlue)}, {3, 0, Opaque(kRed)}, {3, 1, Opaque(kBlue)}}},
      {"wmf packed-bitmap pattern brush of the pattern style keeps its colours",
       [] {
         Bytes p;
         // Rows alternate all-0 and all-1 over the black/white table, so row 48 is black and row
         // 49 white.
         p.u16(3).u16(0).raw(Dib1(8, 8, {0, ~0u, 0, ~0u, 0, ~0u, 0, ~0u}));
         return Wmf().nullPen().recRaw(0x0142, p.d).select(1).rect(0, 0, 100, 100).bytes();
       },
       {{50, 48, Opaque(0)}, {50, 49, Opaque(Rgb(255, 255, 255))}}},
      {"emf invert region: colours inverted, the empty page turns black",
       [] {
         Bytes rgn;
         rgn.u32(32).u32(1).u32(1).u32(16).i32(0).i32(0).i32(50).i32(100).i32(0).i32(0).i32(50).i32(100);
         Bytes p;
         p.i32(0).i32(0).i32(50).i32(100).u32(uint32_t(rgn.d.size())).raw(rgn.d);
         // Red (255, 0, 0) inverts to (0, 255, 255); the undrawn white page in the left half
         // inverts to opaque black, and the right half is untouched.
         return Emf().nullPen().brush(1, kRed).rect(0, 0, 100, 50).rec(73, p).bytes();
       },
       {{25, 25, Opaque(Rgb(0, 255, 255))}, {75, 25, Opaque(kRed)}, {25, 75, Opaque(0)}, {75, 75, kClear}}},
      {"emf flood fill, pixel and stretched bits far outside the raster draw nothing",
       [quad] {
         const std::vector<uint8_t> dib = Dib24(2, 2, quad);
         Bytes p;
         p.i32(0).i32(0).i32(99).i32(99).i32(2000000000).i32(-2000000000).i32(2000000000).i32(2000000000);
         p.i32(2).i32(2).u32(80).u32(40).u32(120).u32(uint32_t(dib.size() - 40)).u32(0).u32(0x00CC0020);
         p.i32(2000000000).i32(2000000000).raw(dib);
         Emf e;
         // A 1e30 world scale and coordinates near the int32 limits must neither draw nor abort,
         // which the check after Import enforces for every case.
         e.rec(35, Bytes().f32(1e30f).f32(0).f32(0).f32(1e30f).f32(0).f32(0)).rec(81, p);
         e.rec(53, Bytes().i32(2000000000).i32(-2000000000).u32(0).u32(0)).rec(15, Bytes().i32(-2000000000).i32(5).u32(0));
         return e.bytes();
       },
       {{50, 50, kClear}, {0, 0, kClear}}},
      {"emf EMF+ comment and an unknown record are skipped",
       [] {
         Bytes plus;  // "EMF+" and an EMF+ header record
         plus.u32(0x2B464D45).u16(0x4001).u16(1).u32(28).u32(16).u32(0xDBC01002).u32(1).u32(96).u32(96);
         // Record type 250 is one the player does not know; the blue rectangle after it must still
         // be drawn.
         return Emf().rec(70, Bytes().u32(uint32_t(plus.d.size())).raw(plus.d))
             .rec(250, Bytes().u32(7).u32(7)).nullPen().brush(1, kBlue).rect(0, 0, 50, 50).bytes();
       },
       {{25, 25, Opaque(kBlue)}, {75, 75, kClear}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r;
    // Every case imports at 100 x 100, so probe coordinates are frame units.
    Import(c.make(), r, 100, 100);
    ASSERT_FALSE(r.aborting) << r.message;
    ASSERT_EQ(r.bmp.Width(), 100);
    ASSERT_EQ(r.bmp.Height(), 100);
    for (const Probe& p : c.probes) {
      const auto got = At(r.bmp, p.x, p.y);
      EXPECT_EQ(got, p.want) << "at " << p.x << "," << p.y;
    }
  }
}

// The hatch test counts colours rather than probing, and requires every pixel of the 80 x 80 inner
// square to be exactly blue or exactly red.
TEST(MetafileRecords, HatchedBrushPaintsHatchAndBackground) {
  Result r;
  Import(Wmf().nullPen().rec(0x0201, {0x00FF, 0x0000}).brush(kBlue, 2, 4).rect(0, 0, 100, 100).bytes(), r, 100, 100);
  ASSERT_FALSE(r.aborting) << r.message;
  int blue = 0, red = 0, other = 0;
  for (int y = 10; y < 90; ++y)
    for (int x = 10; x < 90; ++x) {
      const auto c = At(r.bmp, x, y);
      if (c == Opaque(kBlue)) ++blue;
      else if (c == Opaque(kRed)) ++red;
      else ++other;
    }
  EXPECT_GT(blue, 6400 / 8);  // a cross hatch of 8-pixel cells: about a quarter of the pixels
  EXPECT_GT(red, 6400 / 2);
  // Zero other colours means no blended pixels between hatch and background.
  EXPECT_EQ(other, 0);
}

TEST(MetafileRecords, TextIsDrawnInTheTextColour) {
  const std::string s = "Hello";
  Bytes p;
  // Parameters: position (60, 10), string length 5, then the padded text.
  p.i16(60).i16(10).i16(int(s.size())).u16(0).raw(Pad(std::vector<uint8_t>(s.begin(), s.end())));
  Wmf w;
  w.rec(0x02FB, {-30, 0, 0, 0, 700, 0, 0, 0, 0}).select(0).rec(0x0209, {0x00FF, 0}).rec(0x0102, {1}).recRaw(0x0A32, p.d);
  Result r;
  Import(w.bytes(), r, 100, 100);
  ASSERT_FALSE(r.aborting) << r.message;
  int red = 0, other = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const auto c = At(r.bmp, x, y);
      // Undrawn pixels are skipped; drawn pixels are strong red or counted as other only when
      // their red channel is below 200, so blended edges with high red pass.
      if (c[3] == 0) continue;
      if (c[0] > 200 && c[1] < 60 && c[2] < 60) ++red;
      else if (c[0] < 200) ++other;
    }
  EXPECT_GT(red, 30);
  EXPECT_EQ(other, 0);
}

TEST(MetafileRecords, EveryMixModeCombinesPenAndDestination) {
  // Sixteen strips over a painted background, one mix mode each, plus the
  // same over the empty page (undrawn counts as white; a white result stays
  // undrawn). Expected values from the modes' boolean definitions.
  const int P[3] = {0x3C, 0x96, 0xF0}, D[3] = {0x5A, 0xC3, 0x0F};
  const std::function<int(int, int)> modes[16] = {
      [](int, int) { return 0; },        [](int p, int d) { return ~(p | d); }, [](int p, int d) { return ~p & d; },
      [](int p, int) { return ~p; },     [](int p, int d) { return p & ~d; },   [](int, int d) { return ~d; },
      [](int p, int d) { return p ^ d; }, [](int p, int d) { return ~(p & d); }, [](int p, int d) { return p & d; },
      [](int p, int d) { return ~(p ^ d); }, [](int, int d) { return d; },      [](int p, int d) { return ~p | d; },
      [](int p, int) { return p; },      [](int p, int d) { return p | ~d; },   [](int p, int d) { return p | d; },
      [](int, int) { return 255; }};
  Emf e(4);
  e.nullPen().brush(1, Rgb(D[0], D[1], D[2])).rect(0, 0, 100, 50).brush(2, Rgb(P[0], P[1], P[2]));
  // Mode m gets a strip x (m - 1) * 6 .. + 6, so the 16 strips cover x 0..96 over both halves.
  for (int m = 1; m <= 16; ++m) e.rec(20, Bytes().u32(uint32_t(m))).rect((m - 1) * 6, 0, (m - 1) * 6 + 6, 100);
  Result r;
  Import(e.bytes(), r, 100, 100);
  ASSERT_FALSE(r.aborting) << r.message;
  for (int m = 1; m <= 16; ++m) {
    SCOPED_TRACE("mode " + std::to_string(m));
    // The middle of the strip, for example x = 93 for mode 16.
    const int x = (m - 1) * 6 + 3;
    std::array<int, 4> over{0, 0, 0, 255}, page{0, 0, 0, 255};
    for (int c = 0; c < 3; ++c) {
      // Over the painted top, mode 7 (p ^ d) gives 0x3C ^ 0x5A = 0x66 in the first channel; & 255
      // turns the negative results of ~ into bytes, so ~0x3C gives 0xC3.
      over[size_t(c)] = modes[m - 1](P[c], D[c]) & 255;
      // The empty page counts as 255 in each channel: for mode 7 the first channel is 0x3C ^ 0xFF
      // = 0xC3.
      page[size_t(c)] = modes[m - 1](P[c], 255) & 255;
    }
    // An all-white result leaves the pixel undrawn, as mode 16 (always 255) and mode 11 (d over
    // the page) do.
    if (page[0] == 255 && page[1] == 255 && page[2] == 255) page = kClear;
    EXPECT_EQ(At(r.bmp, x, 25), over);
    EXPECT_EQ(At(r.bmp, x, 75), page);
  }
}

TEST(MetafileRecords, TriangleGradientInterpolatesItsCorners) {
  // Corners red (0,0), green (100,0), blue (0,100); colours are 16 bits a channel.
  Bytes p;
  p.i32(0).i32(0).i32(99).i32(99).u32(3).u32(1).u32(2);
  p.i32(0).i32(0).u16(0xFF00).u16(0).u16(0).u16(0);
  p.i32(100).i32(0).u16(0).u16(0xFF00).u16(0).u16(0);
  p.i32(0).i32(100).u16(0).u16(0).u16(0xFF00).u16(0);
  p.u32(0).u32(1).u32(2);
  Result r;
  Import(Emf().rec(118, p).bytes(), r, 100, 100);
  ASSERT_FALSE(r.aborting) << r.message;
  auto near = [&](int x, int y) {
    // Barycentric weights at the pixel centre: for (25, 25) wg = wb = 0.255 and wr = 0.49,
    // expecting about (125, 65, 65) within 2.
    const double wg = (x + 0.5) / 100, wb = (y + 0.5) / 100, wr = 1 - wg - wb;
    const auto got = At(r.bmp, x, y);
    EXPECT_NEAR(got[0], 255 * wr, 2) << x << "," << y;
    EXPECT_NEAR(got[1], 255 * wg, 2) << x << "," << y;
    EXPECT_NEAR(got[2], 255 * wb, 2) << x << "," << y;
    EXPECT_EQ(got[3], 255);
  };
  near(1, 1);
  near(50, 10);
  near(25, 25);
  near(10, 70);
  // 80.5 / 100 + 80.5 / 100 exceeds 1, so (80, 80) lies outside the triangle and stays undrawn.
  EXPECT_EQ(At(r.bmp, 80, 80), kClear);
}

TEST(MetafileRecords, PolyTextOutDrawsEachRun) {
  // Two runs of "HH" in red, at the top and at the bottom.
  const int kRuns = 2;
  Bytes p;
  p.i32(0).i32(0).i32(99).i32(99).u32(1).f32(1).f32(1).u32(kRuns);
  // String offsets count from the start of the record: 8 bytes of type and size, 32 bytes of fixed
  // fields, then 40 for each run entry, so here 8 + 32 + 80 = 120; each run's string of two 16-bit
  // units takes 4 bytes, so run i starts at 120 + 4i.
  const uint32_t strings = 8 + 32 + 40 * kRuns;
  for (int i = 0; i < kRuns; ++i)
    p.i32(10).i32(i == 0 ? 5 : 60).u32(2).u32(strings + 4 * uint32_t(i)).u32(0).i32(0).i32(0).i32(0).i32(0).u32(0);
  for (int i = 0; i < kRuns; ++i) p.u16('H').u16('H');
  Emf e;
  Bytes font;
  // A font made as handle 1, the handle selected next, with height -30 and weight 700; the loop
  // below fills the 32 16-bit units of its face-name field with zeros.
  font.u32(1).i32(-30).i32(0).i32(0).i32(0).i32(700).u8(0).u8(0).u8(0).u8(0).u32(0);
  for (int i = 0; i < 32; ++i) font.u16(0);
  e.rec(82, font).select(1).rec(24, Bytes().u32(kRed)).rec(18, Bytes().u32(1)).rec(97, p);
  Result r;
  Import(e.bytes(), r, 100, 100);
  ASSERT_FALSE(r.aborting) << r.message;
  int top = 0, bottom = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const auto c = At(r.bmp, x, y);
      // Only strongly red drawn pixels count; the first run sits at y 5 and the second at y 60, on
      // either side of the split at y 50.
      if (c[3] == 0 || c[0] < 200 || c[1] > 60) continue;
      (y < 50 ? top : bottom)++;
    }
  EXPECT_GT(top, 30);
  EXPECT_GT(bottom, 30);
}

TEST(MetafileCorpus, DamagedFaceNamePaddingDrawsAsTheUndamagedFile) {
  // The one byte changed in this file lies after the terminator of a font's
  // face name, where the format says the rest of the field is ignored: it
  // must draw exactly as the file it was made from.
  Result damaged, original;
  // Both files are imported at their own size with alpha; neither may abort.
  for (auto [name, res] : {std::pair{"libemf2svg-emf/emf-corrupted/bad_corrupted_2014-12-07-140817.emf", &damaged},
                           std::pair{"libemf2svg-emf/emf/test-093.emf", &original}}) {
    TLXFileStream s(Corpus(name), TLXFileStream::OpenRead);
    TLXProgressRecord pr = TLXProgressRecord::Silent(res->aborting);
    pr.Message = &res->message;
    LXImportMetafile(s, -1, -1, true, false, res->bmp, res->params, 0xFFFFFF, pr);
    ASSERT_FALSE(res->aborting) << name << ": " << res->message;
  }
  ASSERT_EQ(damaged.bmp.Width(), original.bmp.Width());
  ASSERT_EQ(damaged.bmp.Height(), original.bmp.Height());
  // Only the three colour bytes of each row are compared, not the alpha channel.
  for (int y = 0; y < damaged.bmp.Height(); ++y)
    ASSERT_EQ(std::memcmp(damaged.bmp.Scanline(y), original.bmp.Scanline(y), size_t(damaged.bmp.Width()) * 3), 0)
        << "row " << y;
}

TEST(MetafileRecords, MalformedRecordsAbortAndKeepWhatWasDrawn) {
  struct Bad {
    const char* name;
    std::vector<uint8_t> data;
  };
  // bytes(false) leaves out the end record, so the appended bytes follow the rectangle directly as
  // the file's last record.
  std::vector<uint8_t> cut = Wmf().nullPen().brush(kRed).rect(0, 0, 100, 100).bytes(false);
  cut.insert(cut.end(), {10, 0, 0, 0, 0x1B, 0x04, 1, 0});  // a rectangle record claiming 10 words
  // Each file draws the red full-frame rectangle before its bad record; with Wmf(1) the second
  // brush would be object 1 in a table of one.
  const std::vector<Bad> bad = {
      {"wmf record longer than the file", cut},
      {"wmf polygon count beyond its record",
       Wmf().nullPen().brush(kRed).rect(0, 0, 100, 100).rec(0x0324, {50, 0, 0, 10, 10}).bytes()},
      {"wmf more objects than the table", Wmf(1).brush(kRed).rect(0, 0, 100, 100).brush(kBlue).bytes()},
      {"emf object index outside the table", Emf(2).nullPen().brush(1, kRed).rect(0, 0, 100, 100).select(7).bytes()},
      {"emf text string outside its record",
       Emf().nullPen().brush(1, kRed).rect(0, 0, 100, 100)
           .rec(84, Bytes().i32(0).i32(0).i32(0).i32(0).u32(1).f32(1).f32(1).i32(0).i32(0).u32(500).u32(76).u32(0)
                         .i32(0).i32(0).i32(0).i32(0).u32(0))
           .bytes()},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    Result r;
    Import(b.data, r, 100, 100);
    // An import must report the bad record through the abort flag and a non-empty message, and the
    // drawing before the bad record must stay in the bitmap.
    EXPECT_TRUE(r.aborting);
    EXPECT_FALSE(r.message.empty());
    ASSERT_EQ(r.bmp.Width(), 100);
    EXPECT_EQ(At(r.bmp, 50, 50), Opaque(kRed)) << "the drawing before the bad record is kept";
  }
}

TEST(MetafileComponent, LoadsThroughTheComponentWithBackgroundAndAlpha) {
  const std::vector<uint8_t> data = Wmf().nullPen().brush(kRed).rect(20, 20, 80, 80).bytes();
  TLumirexIO io;
  // The green background shows in undrawn pixels, with alpha 0, as the check at (2, 2) expects.
  io.SetBackground(Rgb(0, 255, 0));
  TLXMemoryStream s(data.data(), int64_t(data.size()));
  ASSERT_TRUE(io.LoadFromStream(s));
  EXPECT_EQ(io.Params().FileType, lxfWMF);
  TLXBitmap& b = *io.Bitmap();
  ASSERT_EQ(b.Width(), 100);
  EXPECT_EQ(b.PixelFormat(), lx24RGB);
  EXPECT_EQ(At(b, 2, 2), (std::array<int, 4>{0, 255, 0, 0}));
  EXPECT_EQ(At(b, 50, 50), Opaque(kRed));
  // Width 400, height -1 keeps the aspect ratio; without alpha there is no channel.
  TLXMemoryStream s2(data.data(), int64_t(data.size()));
  // The last argument false drops alpha; with height -1 the 100 x 100 square frame gives 400 x
  // 400.
  ASSERT_TRUE(io.ImportMetafile(s2, 400, -1, false));
  EXPECT_EQ(b.Width(), 400);
  EXPECT_EQ(b.Height(), 400);
  EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(MetafileComponent, LargeRasterKeepsColoursAndAlphaToTheLastRow) {
  // 4000 x 4000: the raster (64 MB) is handed back in pieces while its rows
  // move into the container and its alpha values are gathered at its start.
  const std::vector<uint8_t> data = Wmf().nullPen().brush(kRed).rect(0, 0, 100, 50).brush(kBlue).rect(50, 50, 100, 100).bytes();
  Result r;
  Import(data, r, 4000, 4000);
  ASSERT_FALSE(r.aborting) << r.message;
  ASSERT_EQ(r.bmp.Height(), 4000);
  for (int y : {0, 1000, 1999}) {
    EXPECT_EQ(At(r.bmp, 0, y), Opaque(kRed)) << y;
    EXPECT_EQ(At(r.bmp, 3999, y), Opaque(kRed)) << y;
  }
  for (int y : {2000, 3000, 3999}) {
    EXPECT_EQ(At(r.bmp, 1999, y), kClear) << y;
    EXPECT_EQ(At(r.bmp, 2000, y), Opaque(kBlue)) << y;
    EXPECT_EQ(At(r.bmp, 3999, y), Opaque(kBlue)) << y;
  }
}

namespace {

// Put into the header and into each object's version fields.
constexpr uint32_t kPlusVersion = 0xDBC01002;

Bytes RectF(float x, float y, float w, float h) { return Bytes().f32(x).f32(y).f32(w).f32(h); }

/// A solid pen object of the given width in pixels; style 1 dashes it.
std::vector<uint8_t> PlusPen(int id, float width, uint32_t argb, int style = 0) {
  Bytes b;
  b.u32(kPlusVersion).u32(0).u32(style ? 0x20 : 0).u32(2).f32(width);
  if (style) b.i32(style);
  b.u32(kPlusVersion).u32(0).u32(argb);
  return PlusRec(0x4008, uint16_t(id | 2 << 8), b);
}

std::vector<uint8_t> FillRect(uint32_t argb, float x, float y, float w, float h, uint16_t mode = 0x8000) {
  return PlusRec(0x400A, mode, Bytes().u32(argb).u32(1).raw(RectF(x, y, w, h).d));
}

// A bitmap without alpha counts as drawn; only one whose every alpha value is 0 is blank.
bool Blank(TLXBitmap& b) {
  if (!b.HasAlphaChannel()) return false;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (b.AlphaChannel()->Pixels8(x, y) != 0) return false;
  return true;
}

}  // namespace

TEST(MetafilePlusRecords, ShapesBrushesAndPensOfAnEmfPlusOnlyFile) {
  Emf e;
  e.plus({PlusHeader(false),
          FillRect(0xFFFF0000, 10, 10, 30, 20),
          PlusPen(0, 4, 0xFF0000FF),
          PlusRec(0x400D, 0, Bytes().u32(2).f32(10).f32(50).f32(90).f32(50)),  // line with pen 0
          // a linear gradient brush, red to blue across (10, 60)-(90, 80)
          PlusRec(0x4008, 1 | 1 << 8,
                  Bytes().u32(kPlusVersion).u32(4).u32(0).i32(4).raw(RectF(10, 60, 80, 20).d)
                      .u32(0xFFFF0000).u32(0xFF0000FF).u32(0).u32(0)),
          PlusRec(0x400A, 0, Bytes().u32(1).u32(1).raw(RectF(10, 60, 80, 20).d)),
          // a closed triangle path, filled green
          PlusRec(0x4008, 2 | 3 << 8,
                  Bytes().u32(kPlusVersion).u32(3).u32(0).f32(60).f32(10).f32(90).f32(10).f32(90).f32(40)
                      .u8(0).u8(1).u8(0x81)),
          PlusRec(0x4014, 0x8000 | 2, Bytes().u32(0xFF008000)),
          // a dashed pen along y = 90, 16-bit coordinates
          PlusPen(3, 2, 0xFF000000, 1),
          PlusRec(0x400D, 0x4000 | 3, Bytes().u32(2).i16(5).i16(90).i16(95).i16(90)),
          PlusRec(0x4002, 0)});
  Result r;
  Import(e.bytes(), r, 100, 100);
  ASSERT_FALSE(r.aborting) << r.message;
  ASSERT_EQ(r.bmp.Width(), 100);
  EXPECT_EQ(At(r.bmp, 15, 15), Opaque(kRed));
  EXPECT_EQ(At(r.bmp, 5, 5), kClear);
  EXPECT_EQ(At(r.bmp, 50, 50), Opaque(kBlue));
  // The line at y 50 is four pixels wide, so y 54 is beyond it.
  EXPECT_EQ(At(r.bmp, 50, 54), kClear);  // a four-pixel line
  EXPECT_EQ(At(r.bmp, 85, 15), Opaque(kGreen));
  EXPECT_EQ(At(r.bmp, 65, 35), kClear);  // outside the triangle
  const auto left = At(r.bmp, 12, 70), right = At(r.bmp, 88, 70);
  EXPECT_GT(left[0], 200);
  EXPECT_LT(left[2], 60);
  EXPECT_LT(right[0], 60);
  EXPECT_GT(right[2], 200);
  int changes = 0;
  // Alpha changes between neighbours from x 6 to 94 along the dashed line's row; a solid line from
  // 5 to 95 would give none, so more than six need several gaps.
  for (int x = 6; x < 94; ++x) changes += At(r.bmp, x, 90)[3] != At(r.bmp, x + 1, 90)[3];
  EXPECT_GT(changes, 6) << "the dashed line has gaps";
}

TEST(MetafilePlusRecords, BitmapImagesFillTheirDestination) {
  // A 2 x 2 image of 32-bit ARGB pixels, top row first: red, green / blue, white.
  Bytes img;
  // Width 2, height 2 and a stride of 8 bytes, two pixels of four bytes each.
  img.u32(kPlusVersion).u32(1).i32(2).i32(2).i32(8).u32(0x0026200A).u32(0);
  for (uint32_t c : {0xFFFF0000u, 0xFF008000u, 0xFF0000FFu, 0xFFFFFFFFu}) img.u32(c);
  Emf e;
  e.plus({PlusHeader(false), PlusRec(0x4008, 4 | 5 << 8, img),
          PlusRec(0x401A, 4, Bytes().u32(0).i32(2).raw(RectF(0, 0, 2, 2).d).raw(RectF(0, 0, 100, 100).d)),
          PlusRec(0x4002, 0)});
  Result r;
  Import(e.bytes(), r, 100, 100);
  ASSERT_FALSE(r.aborting) << r.message;
  EXPECT_EQ(At(r.bmp, 10, 10), Opaque(kRed));
  EXPECT_EQ(At(r.bmp, 90, 10), Opaque(kGreen));
  EXPECT_EQ(At(r.bmp, 10, 90), Opaque(kBlue));
  EXPECT_EQ(At(r.bmp, 90, 90), Opaque(Rgb(255, 255, 255)));
}

TEST(MetafilePlusRecords, WorldTransformsAndClipping) {
  Emf e;
  e.plus({PlusHeader(false),
          PlusRec(0x402E, 0, Bytes().f32(2).f32(2)),     // scale by 2
          PlusRec(0x402D, 0, Bytes().f32(5).f32(5)),     // then, before it, move by 5
          FillRect(0xFFFF0000, 0, 0, 10, 10),            // lands on (10, 10)-(30, 30)
          PlusRec(0x402B, 0),
          PlusRec(0x4032, 0 << 8, RectF(0, 0, 50, 100)),  // clip: replace
          FillRect(0xFF0000FF, 40, 40, 20, 20),
          PlusRec(0x4031, 0),
          PlusRec(0x4032, 4 << 8, RectF(20, 70, 10, 10)),  // clip: exclude
          FillRect(0xFF008000, 10, 65, 30, 20),
          PlusRec(0x4002, 0)});
  Result r;
  Import(e.bytes(), r, 100, 100);
  ASSERT_FALSE(r.aborting) << r.message;
  // Trace: (0, 0) moves to (5, 5) and scales to (10, 10), and (10, 10) moves to (15, 15) and
  // scales to (30, 30), so x 9 and 31 fall outside the red square.
  EXPECT_EQ(At(r.bmp, 9, 20), kClear);
  EXPECT_EQ(At(r.bmp, 11, 11), Opaque(kRed));
  EXPECT_EQ(At(r.bmp, 29, 29), Opaque(kRed));
  EXPECT_EQ(At(r.bmp, 31, 20), kClear);
  // The replaced clip x 0..50 leaves only x 40..50 of the blue square.
  EXPECT_EQ(At(r.bmp, 45, 50), Opaque(kBlue));
  EXPECT_EQ(At(r.bmp, 55, 50), kClear);
  // The excluded 20..30 x 70..80 clears (25, 75) while (15, 75) stays green.
  EXPECT_EQ(At(r.bmp, 15, 75), Opaque(kGreen));
  EXPECT_EQ(At(r.bmp, 25, 75), kClear);
}

TEST(MetafilePlusRecords, DualFilesDrawTheirEmfPlusRecordsAndGdiAfterGetDc) {
  // EMF+ red on the left; the GDI fallback paints blue over everything and
  // is skipped; after GetDC a GDI green rectangle is drawn.
  Emf e;
  e.plus({PlusHeader(true), FillRect(0xFFFF0000, 0, 0, 40, 100)});
  e.nullPen().brush(1, kBlue).rect(0, 0, 100, 100);
  e.plus({PlusRec(0x4004, 0)});
  e.brush(2, kGreen).rect(60, 0, 100, 100);
  e.plus({PlusRec(0x4002, 0)});
  Result r;
  Import(e.bytes(), r, 100, 100);
  ASSERT_FALSE(r.aborting) << r.message;
  EXPECT_EQ(At(r.bmp, 20, 50), Opaque(kRed));
  EXPECT_EQ(At(r.bmp, 50, 50), kClear);
  EXPECT_EQ(At(r.bmp, 80, 50), Opaque(kGreen));

  // Only the EMF+ header and no EMF+ drawing: the GDI records draw.
  Emf g;
  // A dual header with no EMF+ drawing after it.
  g.plus({PlusHeader(true)});
  g.nullPen().brush(1, kBlue).rect(0, 0, 100, 100);
  Result r2;
  Import(g.bytes(), r2, 100, 100);
  ASSERT_FALSE(r2.aborting) << r2.message;
  EXPECT_EQ(At(r2.bmp, 50, 50), Opaque(kBlue));
}

TEST(MetafilePlusRecords, MalformedRecordsFailWithAReason) {
  // Each record must make the import abort with a message that names EMF+.
  const std::vector<std::vector<uint8_t>> bad = {
      PlusRec(0x400A, 0x8000, Bytes().u32(0xFFFF0000).u32(1000)),  // 1000 rectangles, none given
      PlusRec(0x4008, 5 | 3 << 8, Bytes().u32(kPlusVersion).u32(0x7FFFFFFF).u32(0)),  // path of 2^31 points
      PlusRec(0x4008, 70 | 1 << 8, Bytes().u32(kPlusVersion).u32(0).u32(0)),  // object index beyond 63
  };
  for (const auto& rec : bad) {
    Emf e;
    e.plus({PlusHeader(false), rec});
    Result r;
    Import(e.bytes(), r, 100, 100);
    EXPECT_TRUE(r.aborting);
    EXPECT_NE(r.message.find("EMF+"), std::string::npos) << r.message;
  }
}

namespace {

std::vector<std::string> GoodCorpus() {
  // The WMF examples directory is listed by suffix; the other directories are filtered below for
  // .emf and .wmf.
  std::vector<std::string> files = ListFiles(Corpus("libwmf-examples"), ".wmf");
  for (const char* d : {"libuemf-reference", "libemf2svg-emf/emf", "libemf2svg-emf/emf-ea", "pillow/wmf-emf",
                        "apache-poi/test-data/document", "apache-poi/test-data/slideshow",
                        "apache-poi/test-data/spreadsheet", "apache-poi/test-data/xmldsign"})
    for (const std::string& f : ListFiles(Corpus(d)))
      if (f.size() > 4 && (f.substr(f.size() - 4) == ".emf" || f.substr(f.size() - 4) == ".wmf")) files.push_back(f);
  return files;
}

}  // namespace

// Files that rightly leave every pixel untouched, and why.
const std::map<std::string, std::string> kBlank = {
    {"test-030.emf", "selects stock objects and draws nothing; its bounds are empty"},
};

// Damaged files refused, with the reason they give. ImageMagick refuses
// 61338.wmf too (a record of 4849692 words).
const std::map<std::string, std::string> kRefused = {
    {"61338.wmf", "record at offset 8564 has an impossible size"},
    {"61294.emf", "record 4 at offset 2384 has an impossible size"},
};

TEST(MetafileCorpus, EveryFileDrawsSomething) {
  const std::vector<std::string> files = GoodCorpus();
  // More than 150 files, so an empty or half-missing corpus fails instead of passing with nothing
  // checked.
  ASSERT_GT(files.size(), 150u);
  int failed = 0;
  for (const std::string& f : files) {
    Result r;
    TLXFileStream s(f, TLXFileStream::OpenRead);
    TLXProgressRecord pr = TLXProgressRecord::Silent(r.aborting);
    pr.Message = &r.message;
    LXImportMetafile(s, -1, -1, true, false, r.bmp, r.params, 0xFFFFFF, pr);
    const std::string name = f.substr(f.rfind('/') + 1);
    // Refused files are looked up by base name and checked before the failure count, so their
    // aborts are not counted as failures.
    if (const auto refused = kRefused.find(name); refused != kRefused.end()) {
      EXPECT_TRUE(r.aborting) << f;
      EXPECT_NE(r.message.find(refused->second), std::string::npos) << f << ": " << r.message;
      continue;
    }
    if (r.aborting) {
      ++failed;
      ADD_FAILURE() << f << " did not load: " << r.message;
    }
    EXPECT_GT(r.bmp.Width(), 0) << f;
    const bool blank = Blank(r.bmp);
    const auto known = kBlank.find(name);
    // Only files listed in kBlank may leave every alpha at 0, and a listed file that starts to
    // draw fails too.
    if (known == kBlank.end()) EXPECT_FALSE(blank) << f << " draws nothing";
    else EXPECT_TRUE(blank) << f << " now draws: " << known->second;
  }
  EXPECT_EQ(failed, 0);
}

TEST(MetafileCorpus, CorruptedFilesEndWithTheAbortFlag) {
  const std::vector<std::string> files = ListFiles(Corpus("libemf2svg-emf/emf-corrupted"), ".emf");
  ASSERT_GE(files.size(), 10u);
  for (const std::string& f : files) {
    // Damaged only where the format says to ignore the bytes: see below.
    if (f.find("2014-12-07-140817") != std::string::npos) continue;
    TLumirexIO io;
    // The type is given as lxfEMF, so each file must fail as an EMF.
    EXPECT_FALSE(io.LoadFromFile(f, lxfEMF)) << f;
    EXPECT_TRUE(io.Aborting()) << f;
  }
}

TEST(MetafileCorpus, LibuemfReferenceFloodFillsAndTriangleGradients) {
  // No peer here reads these files; the expected pixels come from their
  // records. The WMF draws five purple squares with black borders, then
  // flood fills with a grey brush: border mode inside the second, surface
  // mode (purple) inside the fourth; the third and fifth stay purple.
  auto load = [](const char* name, Result& r) {
    TLXFileStream s(Corpus(std::string("libuemf-reference/") + name), TLXFileStream::OpenRead);
    TLXProgressRecord pr = TLXProgressRecord::Silent(r.aborting);
    pr.Message = &r.message;
    LXImportMetafile(s, -1, -1, true, false, r.bmp, r.params, 0xFFFFFF, pr);
  };
  Result wmf;
  load("test_libuemf_ref.wmf", wmf);
  ASSERT_FALSE(wmf.aborting) << wmf.message;
  ASSERT_EQ(wmf.bmp.Width(), 1122);
  const std::array<int, 4> grey{128, 128, 128, 255}, purple{196, 127, 255, 255};
  // Probes at y 564 inside the second to fifth squares: grey, purple, grey, purple.
  EXPECT_EQ(At(wmf.bmp, 46, 564), grey);
  EXPECT_EQ(At(wmf.bmp, 73, 564), purple);
  EXPECT_EQ(At(wmf.bmp, 99, 564), grey);
  EXPECT_EQ(At(wmf.bmp, 125, 564), purple);
  // The EMF's gradient triangle (corners of three colours): interpolated, it
  // holds many colours; a flat fill would hold one.
  Result emf;
  load("test_libuemf_ref.emf", emf);
  ASSERT_FALSE(emf.aborting) << emf.message;
  std::set<std::array<int, 4>> colours;
  for (int y = 337; y < 349; ++y)
    for (int x = 9; x < 23; ++x) colours.insert(At(emf.bmp, x, y));
  // The 14 x 12 window holds 168 pixels; more than 40 distinct colours rules out a flat fill.
  EXPECT_GT(colours.size(), 40u);
}

TEST(MetafileCorpus, MatchesImageMagicksWmfRendering) {
  ASSERT_TRUE(RequireTool("/usr/bin/convert"));
  // Drawings without text (fonts differ between renderers), rendered by the
  // peer at 192 dpi and by us at the same size. Tolerance for antialiasing:
  // the peer smooths every edge and we do not, so edge pixels differ; at most
  // 12% of the pixels may differ by more than 64 in a channel and the mean of
  // the largest channel difference stays below 20 (a blank or shifted picture
  // scores far above both).
  for (const char* name : {"2doorvan.wmf", "sample2.wmf"}) {
    SCOPED_TRACE(name);
    const std::string in = Corpus(std::string("libwmf-examples/") + name);
    const std::string ref = TempDir() + "/" + name + ".ppm";
    std::string out;
    // The peer renders at 192 dpi over white, and its size then sets the size we import at.
    ASSERT_EQ(lxtest::Run("/usr/bin/convert -density 192 -background white '" + in + "' -flatten '" + ref + "'", &out), 0) << out;
    RefImage im;
    ASSERT_TRUE(ReadNetpbm(ref, im));
    TLumirexIO io;
    io.SetBackground(0xFFFFFF);
    // The import has no alpha, so every pixel is compared over the white background.
    ASSERT_TRUE(io.ImportMetafile(in, im.width, im.height, false));
    TLXBitmap& b = *io.Bitmap();
    ASSERT_EQ(b.Width(), im.width);
    int64_t far = 0, sum = 0;
    for (int y = 0; y < im.height; ++y)
      for (int x = 0; x < im.width; ++x) {
        const TRGB c = b.Pixels24(x, y);
        const size_t i = size_t(y * im.width + x) * size_t(im.channels);
        // Samples are scaled to 0..255 by maxval, for example 32768 of 65535 gives 127.
        auto ref = [&](size_t k) { return int(im.samples[k] * 255 / im.maxval); };
        // The largest difference of the three channels counts for the pixel.
        const int d = std::max({std::abs(c.r - ref(i)), std::abs(c.g - ref(i + 1)), std::abs(c.b - ref(i + 2))});
        sum += d;
        if (d > 64) ++far;
      }
    const double pixels = double(im.width) * im.height;
    EXPECT_LT(far / pixels, 0.12);
    EXPECT_LT(sum / pixels, 20.0);
    std::printf("%s: %.1f%% of the pixels differ by more than 64, mean difference %.1f\n", name, 100 * far / pixels,
                sum / pixels);
  }
}

namespace {

/// Writes the picture over white as a binary PPM.
bool WritePpm(TLXBitmap& b, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", b.Width(), b.Height());
  std::vector<uint8_t> row(size_t(b.Width()) * 3);
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      const auto c = At(b, x, y);
      // Each channel is blended over white by alpha: red with alpha 0 gives white, and a 0 channel
      // with alpha 128 gives (0 * 128 + 255 * 127) / 255 = 127.
      for (int k = 0; k < 3; ++k) row[size_t(x) * 3 + size_t(k)] = uint8_t((c[k] * c[3] + 255 * (255 - c[3])) / 255);
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return std::fclose(f) == 0;
}

/// The drawing without its white margins, scaled to 96 x 96, as grey levels.
bool Thumbnail(const std::string& in, std::vector<int>& out) {
  const std::string ppm = in + ".thumb.pgm";
  std::string log;
  // A 2% fuzz decides what counts as white margin; the '!' forces 96 x 96 whatever the aspect, and
  // any other size makes the function return false.
  if (lxtest::Run("/usr/bin/convert '" + in + "' -background white -flatten -fuzz 2% -trim +repage -colorspace gray "
                  "-resize '96x96!' '" + ppm + "'", &log) != 0)
    return false;
  RefImage im;
  if (!ReadNetpbm(ppm, im) || im.width != 96 || im.height != 96) return false;
  out.clear();
  // The first channel of each pixel is taken as the grey level, scaled to 0..255.
  for (int i = 0; i < 96 * 96; ++i) out.push_back(int(im.samples[size_t(i * im.channels)] * 255 / im.maxval));
  return true;
}

}  // namespace

TEST(MetafileCorpus, MatchesLibreOfficeRenderingsByStructure) {
  // The office suite's headless converter is an independent renderer of
  // both formats. It puts the drawing on a page, so both renderings are
  // trimmed to what they draw and scaled to 96 x 96 grey levels: the shapes
  // must agree, not the pixels. One converter run serves every file.
  constexpr double kMinCorrelation = 0.5;
  const std::string soffice = "/usr/bin/soffice";
  ASSERT_TRUE(RequireTool(soffice));
  ASSERT_TRUE(RequireTool("/usr/bin/convert"));
  const std::vector<std::string> names = {
      "apache-poi/test-data/slideshow/wrench.emf",
      "apache-poi/test-data/document/testException2.doc-2.wmf",
      "libemf2svg-emf/emf/test-014.emf",
      "libemf2svg-emf/emf/test-123.emf",
      "libemf2svg-emf/emf/test-152.emf",
      "libemf2svg-emf/emf/test-182.emf",
      "libemf2svg-emf/emf-ea/EA-test-file-101.emf",
      "libemf2svg-emf/emf/test-160.emf",
  };
  const std::string dir = TempDir() + "/office";
  // The converter gets a profile under dir and writes one PNG per input into dir, all in one run.
  std::string cmd = soffice + " -env:UserInstallation=file://" + dir + "/profile --headless --convert-to png --outdir '" +
                    dir + "'";
  for (const std::string& n : names) cmd += " '" + Corpus(n) + "'";
  std::string log;
  ASSERT_EQ(lxtest::Run(cmd, &log), 0) << log;
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    const std::string base = n.substr(n.rfind('/') + 1);
    // The converter's output is named after the input without its extension, with .png added.
    const std::string ref = dir + "/" + base.substr(0, base.rfind('.')) + ".png";
    Result r;
    TLXFileStream s(Corpus(n), TLXFileStream::OpenRead);
    TLXProgressRecord pr = TLXProgressRecord::Silent(r.aborting);
    pr.Message = &r.message;
    LXImportMetafile(s, -1, -1, true, false, r.bmp, r.params, 0xFFFFFF, pr);
    ASSERT_FALSE(r.aborting) << r.message;
    const std::string ours = dir + "/" + base + ".ppm";
    ASSERT_TRUE(WritePpm(r.bmp, ours));
    std::vector<int> a, b;
    ASSERT_TRUE(Thumbnail(ref, a)) << ref;
    ASSERT_TRUE(Thumbnail(ours, b));
    // Correlation of the grey levels: 1 for the same shapes, near 0 for a
    // blank or unrelated picture.
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= double(a.size());
    mb /= double(b.size());
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      sab += (a[i] - ma) * (b[i] - mb);
      saa += (a[i] - ma) * (a[i] - ma);
      sbb += (b[i] - mb) * (b[i] - mb);
    }
    // A constant thumbnail has zero variance; the correlation is then set to 0, so a blank
    // rendering fails.
    const double corr = saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
    std::printf("%s: correlation %.2f with the office rendering\n", n.c_str(), corr);
    EXPECT_GE(corr, kMinCorrelation);
  }
}

int main(int argc, char** argv) {
  // Without a platform already set, Qt runs offscreen, so the tests need no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // Installed before any test imports a metafile.
  LXInstallMetafilePlayer();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
