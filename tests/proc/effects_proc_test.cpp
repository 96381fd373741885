// The filters and effects through the processing component: frame, undo,
// end of work and refusals.
#include <gtest/gtest.h>

#include "core/exception.h"
#include "image/bitmap.h"
#include "proc/fft.h"
#include "proc/filters.h"
#include "proc/lumirex_proc.h"
#include "proc/effect_test_util.h"

using namespace lx;
using namespace fxtest;

namespace {

// Each Fixture builds a 20 x 14 image from seed 17 with autosave undo and a limit of 10, so one
// operation leaves exactly one undo entry; it counts finish events and records every progress
// percent, the last of which a complete run reports as 100.
struct Fixture {
  TLXBitmap img;
  TLumirexProc proc{&img};
  int finished = 0;
  std::vector<int> progress;
  Fixture(int w = 20, int h = 14) {
    RandomImage(img, w, h, 17);
    proc.SetUndoLimit(10);
    proc.SetAutoUndo(true);
    proc.OnFinishWork = [this](TLumirexProc*) { ++finished; };
    proc.OnProgress = [this](TLumirexProc*, int pc) { progress.push_back(pc); };
  }
};

}  // namespace

// The transform is taken from a different image (seed 3) of the same 20 x 14 size, so drawing its
// spectrum or inverting it always changes the fixture's pixels.
TEST(EffectProc, EveryOperationUndoesToTheOriginal) {
  TLXFtImage ft;
  {
    TLXBitmap src;
    RandomImage(src, 20, 14, 3);
    ASSERT_TRUE(ft.Forward(src, TLXFtImage::lxftGrey));
  }
  struct Case {
    const char* caption;
    std::function<void(TLumirexProc&)> run;
    int w, h;  // expected size after the operation
  };
  // A w of 0 skips the size check; that is used for rotations by angles that are not right angles.
  const std::vector<Case> cases = {
      {"Flip Horizontal", [](TLumirexProc& p) { p.Flip(0); }, 20, 14},
      {"Flip Vertical", [](TLumirexProc& p) { p.Flip(1); }, 20, 14},
      {"Rotate 270\u00B0", [](TLumirexProc& p) { p.Rotate(0, -1, 90); }, 14, 20},
      {"Rotate 330\u00B0", [](TLumirexProc& p) { p.Rotate(1, 0xFFFFFF, 30); }, 0, 0},
      {"Rotate -150\u00B0", [](TLumirexProc& p) { p.Rotate(0, -1, -210); }, 0, 0},
      {"Resize", [](TLumirexProc& p) { p.ResizeImage(-1, 7, false, rfTriangle); }, 10, 7},
      {"Soft Shadow", [](TLumirexProc& p) { p.SoftShadow(2, 2, 100, 0, true, 1.5); }, 31, 25},  // grows by 2 x 2 + trunc(7.5)
      {"Crop", [](TLumirexProc& p) { p.Crop(2, 3, 9, 12); }, 11, 7},
      {"Extend Canvas", [](TLumirexProc& p) { p.ExtendCanvas(1, 2, 128, 3, 4); }, 25, 19},
      {"Spectrum", [&ft](TLumirexProc& p) { p.DrawSpectrum(ft); }, 32, 32},
      {"Inverse FFT", [&ft](TLumirexProc& p) { p.FourierInverse(ft); }, 20, 14},
      {"User Filter", [](TLumirexProc& p) { p.ApplyUserFilter(FilterPresets()[1].Matrix); }, 20, 14},
      {"Sharpen", [](TLumirexProc& p) { p.Sharpen(5, 3); }, 20, 14},
      {"Morph Filter", [](TLumirexProc& p) { p.MorphFilter(3, 1); }, 20, 14},
      {"Bump Map", [](TLumirexProc& p) { p.BumpMap(0, 0, 20, 14, 0xFFFFFF, 50); }, 20, 14},
      {"Lens", [](TLumirexProc& p) { p.Lens(10, 7, 12, 10, 1.5); }, 20, 14},
      {"Wave", [](TLumirexProc& p) { p.Wave(2, 4, 0, false); }, 20, 14},
  };
  // A fresh Fixture per case keeps the undo count, the finish count and the progress list from
  // carrying over from the previous case.
  for (const Case& c : cases) {
    Fixture f;
    const auto before = Bytes(f.img);
    c.run(f.proc);
    if (c.w) {
      EXPECT_EQ(f.img.Width(), c.w) << c.caption;
      EXPECT_EQ(f.img.Height(), c.h) << c.caption;
    }
    // The bytes must differ, so an operation that silently does nothing fails here instead of
    // passing the undo check trivially.
    EXPECT_NE(Bytes(f.img), before) << c.caption;
    EXPECT_EQ(f.finished, 1) << c.caption;
    ASSERT_FALSE(f.progress.empty());
    EXPECT_EQ(f.progress.back(), 100) << c.caption;
    ASSERT_EQ(f.proc.UndoCount(), 1) << c.caption;
    EXPECT_EQ(f.proc.UndoCaptions(0), c.caption);
    // Undo must bring back the 20 x 14 size, the exact bytes and the absence of an alpha channel,
    // even for operations that resized the image.
    ASSERT_TRUE(f.proc.Undo());
    EXPECT_EQ(f.img.Width(), 20) << c.caption;
    EXPECT_EQ(f.img.Height(), 14) << c.caption;
    EXPECT_EQ(Bytes(f.img), before) << c.caption;
    EXPECT_EQ(f.img.HasAlphaChannel(), false) << c.caption;
  }
}

// Each refused call must raise before it saves an undo entry, fires the finish event or touches a
// pixel.
TEST(EffectProc, RefusalsRaiseAndLeaveNoUndoEntry) {
  Fixture f;
  const auto before = Bytes(f.img);
  EXPECT_THROW(f.proc.Rotate(1, -1, NAN), ELXException);
  EXPECT_THROW(f.proc.SoftShadow(1, 1, 100, 0, false, -1), ELXException);
  EXPECT_THROW(f.proc.Sharpen(3, 0), ELXException);
  EXPECT_THROW(f.proc.ExtendCanvas(-1, 0, 255, 0, 0), ELXException);
  EXPECT_THROW(f.proc.ResizeImage(-1, -1, false, rfTriangle), ELXException);
  auto& s = LXGlobalSettings();
  const int64_t old = s.MaxImagePixels;
  // 20 x 14 = 280 pixels fits under 300, but the 45 degree bounding box is about (20 + 14) x 0.707
  // ≈ 24 on each side, about 577 pixels, so the limit trips only for the result.
  s.MaxImagePixels = 300;
  EXPECT_THROW(f.proc.Rotate(0, -1, 45), ELXException);  // the result is too large: refused during the frame
  s.MaxImagePixels = old;
  EXPECT_EQ(f.proc.UndoCount(), 0);
  EXPECT_EQ(f.finished, 0);
  EXPECT_EQ(Bytes(f.img), before);
  // Operations that change nothing save nothing.
  f.proc.Rotate(1, -1, 0);
  f.proc.Crop(0, 0, 13, 19);
  f.proc.ResizeImage(20, 14, false, rfTriangle);
  f.proc.ExtendCanvas(0, 0, 255, 0, 0);
  EXPECT_EQ(f.proc.UndoCount(), 0);
  // A component built without an image must raise on any operation.
  TLumirexProc none;
  EXPECT_THROW(none.Flip(0), ELXException);  // no image
}

TEST(EffectProc, FiltersKeepToTheDirectSelection) {
  Fixture f;
  const auto before = Bytes(f.img);
  f.proc.SetDirectSelection(4, 3, 6, 5);  // columns 4..9, rows 3..7
  f.proc.ApplyUserFilter(FilterPresets()[2].Matrix);
  TLXBitmap src;
  // The same seed and size as the Fixture regenerate the untouched original to compare against.
  RandomImage(src, 20, 14, 17);
  int changed = 0;
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool inside = x >= 4 && x < 10 && y >= 3 && y < 8;
      if (!inside) ASSERT_EQ(f.img.Pixels24(x, y), src.Pixels24(x, y)) << x << "," << y;
      else changed += !(f.img.Pixels24(x, y) == src.Pixels24(x, y));
    }
  // 6 x 5 = 30 pixels are selected; more than 10 of them must differ for the filter to count as
  // having run inside the area.
  EXPECT_GT(changed, 10);
  ASSERT_TRUE(f.proc.Undo());
  EXPECT_EQ(Bytes(f.img), before);
}
