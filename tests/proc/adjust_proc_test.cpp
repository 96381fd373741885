// The colour adjustments of the processing component: frame, selection, undo.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/exception.h"
#include "image/bitmap.h"
#include "io/view_link.h"
#include "proc/adjust_enhance.h"
#include "proc/adjust_levels.h"
#include "proc/lumirex_proc.h"

using namespace lx;

namespace {

// A view stand-in with an optional selection mask.
class SelectionView : public TLXViewLink {
 public:
  TLXBitmap bitmap;
  TLXMask mask;
  // ActiveSelectionMask hands out mask only while this is true, so a test fills the mask first and
  // then sets this flag.
  bool selected = false;
  // Counts Update calls; the selection test expects at least one after an operation.
  int updates = 0;
  TObserver observer;

  TLXBitmap* CurrentBitmap() override { return &bitmap; }
  TColor Background() const override { return 0; }
  void SetBackground(TColor) override {}
  const TLXMask* ActiveSelectionMask() override { return selected ? &mask : nullptr; }
  bool IsImageView() const override { return true; }
  // Keeps only the latest observer and always returns handle 1; UnregisterObserver ignores the
  // handle and clears whatever is stored.
  int RegisterObserver(TObserver o) override {
    observer = std::move(o);
    return 1;
  }
  void UnregisterObserver(int) override { observer = nullptr; }
  void Update(int) override { ++updates; }
  void ImageChange() override {}
  bool HasParent() const override { return false; }
  void PostEvent(int, int) override {}
};

// Allocates w x h lx24RGB and fills all w * 3 bytes of each row from the top 8 bits of each
// Mersenne Twister draw, so equal seeds give byte-identical images.
void FillNoise(TLXBitmap& b, int w, int h, unsigned seed) {
  b.Allocate(w, h, lx24RGB);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < w * 3; ++x) row[x] = uint8_t(rng() >> 24);
  }
}

// Concatenates only the pixel bytes of each row, Width * BitCount / 8 of them, so any bytes past
// the pixels are not compared; for example 30 pixels at 24 bits give 90 bytes per row. The int64_t
// cast keeps the product out of int overflow.
std::vector<uint8_t> Bytes(TLXBitmap& b) {
  std::vector<uint8_t> v;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.Scanline(y);
    v.insert(v.end(), r, r + int64_t(b.Width()) * b.BitCount() / 8);
  }
  return v;
}

// name selects the matching plain call in the first test; caption is the undo caption that test
// expects.
struct ProcOp {
  const char* name;
  const char* caption;
  std::function<void(TLumirexProc&)> run;
};

// The tone-map entry expects the same "Auto-Enhance" caption as the enhance entry.
const ProcOp kOps[] = {
    {"gamma", "Gamma correction", [](TLumirexProc& p) { p.GammaAdjust(7, 1.8); }},
    {"enhance", "Auto-Enhance", [](TLumirexProc& p) { p.AutoEnhanceLocal(12, 20, 1, 25); }},
    {"tonemap", "Auto-Enhance", [](TLumirexProc& p) { p.ToneMap(80, 0.35); }},
};

}  // namespace

TEST(AdjustProc, EachOperationChangesUndoesAndFinishes) {
  for (const ProcOp& op : kOps) {
    TLXBitmap img;
    FillNoise(img, 30, 20, 3);
    const auto before = Bytes(img);
    TLumirexProc p(&img);
    // With auto-undo on, one operation must leave exactly one undo entry.
    p.SetAutoUndo(true);
    int finished = 0;
    std::vector<int> progress;
    // The callbacks capture locals by reference; they and p both live only for this loop
    // iteration.
    p.OnFinishWork = [&](TLumirexProc*) { ++finished; };
    p.OnProgress = [&](TLumirexProc*, int pc) { progress.push_back(pc); };
    op.run(p);
    EXPECT_NE(Bytes(img), before) << op.name;
    EXPECT_EQ(finished, 1) << op.name;
    ASSERT_FALSE(progress.empty()) << op.name;
    EXPECT_EQ(progress.back(), 100) << op.name;
    for (int pc : progress) EXPECT_TRUE(pc >= 0 && pc <= 100) << op.name << " " << pc;
    ASSERT_EQ(p.UndoCount(), 1) << op.name;
    EXPECT_EQ(p.UndoCaptions(0), op.caption);
    // The same result as the plain operation.
    TLXBitmap plain;
    // Seed 3 rebuilds the same noise. The plain calls take their arguments in another order:
    // p.GammaAdjust(7, 1.8) corresponds to GammaAdjust(plain, rectangle 0,0,30,20, gamma 1.8,
    // channels 7), and p.ToneMap(80, 0.35) to ToneMap(plain, 0.35, 80).
    FillNoise(plain, 30, 20, 3);
    if (std::string(op.name) == "gamma") GammaAdjust(plain, 0, 0, 30, 20, 1.8, 7);
    else if (std::string(op.name) == "enhance") AutoEnhanceLocal(plain, 12, 20, 1, 25);
    else ToneMap(plain, 0.35, 80);
    EXPECT_EQ(Bytes(img), Bytes(plain)) << op.name;
    // Undo must bring back the original noise, and Redo must reproduce the plain result again.
    ASSERT_TRUE(p.Undo()) << op.name;
    EXPECT_EQ(Bytes(img), before) << op.name;
    ASSERT_TRUE(p.Redo()) << op.name;
    EXPECT_EQ(Bytes(img), Bytes(plain)) << op.name;
  }
}

TEST(AdjustProc, SelectionMaskLimitsTheChange) {
  for (const ProcOp& op : kOps) {
    SelectionView view;
    FillNoise(view.bitmap, 24, 18, 9);
    const auto before = Bytes(view.bitmap);
    // A 1-bit mask; pixels in columns 5..14 and rows 4..11 are selected unless x + y is a multiple
    // of 3. That leaves 80 - 27 = 53 selected pixels.
    view.mask.Allocate(24, 18, 1);
    for (int y = 4; y < 12; ++y)
      for (int x = 5; x < 15; ++x)
        if ((x + y) % 3 != 0) view.mask.SetPixel(x, y, 1);
    view.selected = true;
    TLumirexProc p;
    // p has no bitmap of its own; it works on the view's CurrentBitmap and reads the view's
    // selection mask.
    p.SetAttachedLumirex(&view);
    op.run(p);
    int changedInside = 0;
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 24; ++x) {
        // Reads three bytes of the saved copy at (y * 24 + x) * 3 as a TRGB, to compare them with
        // the current pixel.
        const bool same = view.bitmap.Pixels24(x, y) == *reinterpret_cast<const TRGB*>(&before[size_t(y * 24 + x) * 3]);
        if (view.mask.GetPixel(x, y)) changedInside += !same;
        else EXPECT_TRUE(same) << op.name << " changed unselected " << x << "," << y;
      }
    // More than 20 of the 53 selected pixels must have changed.
    EXPECT_GT(changedInside, 20) << op.name;
    EXPECT_GE(view.updates, 1) << op.name;
    ASSERT_TRUE(p.Undo());
    // Undo restores the whole bitmap, including the unselected pixels.
    EXPECT_EQ(Bytes(view.bitmap), before) << op.name;
  }
}

TEST(AdjustProc, DirectSelectionRectangle) {
  TLXBitmap img;
  FillNoise(img, 20, 20, 5);
  const auto before = Bytes(img);
  TLumirexProc p(&img);
  p.SetDirectSelection(4, 6, 8, 5);  // columns 4..11, rows 6..10
  p.ToneMap(80, 0.35);
  // Only pixels outside the rectangle are checked; pixels inside may or may not change.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      if (x < 4 || x >= 12 || y < 6 || y >= 11)
        ASSERT_EQ(img.Pixels24(x, y), *reinterpret_cast<const TRGB*>(&before[size_t(y * 20 + x) * 3])) << x << "," << y;
}

TEST(AdjustProc, FormatsBadParametersAndNoImage) {
  // 48-bit colour is corrected as it is; grey is converted, and undo brings it back.
  TLXBitmap deep(2, 1, lxRGB48);
  deep.Pixels48(0, 0) = TRGB48{16384, 16384, 16384};
  deep.Pixels48(1, 0) = TRGB48{0, 0, 0};
  TLumirexProc p(&deep);
  p.GammaAdjust(1, 2);
  EXPECT_EQ(deep.PixelFormat(), lxRGB48);
  // Only red changes with channel set 1 and gamma 2: 16384 becomes round(65535 * sqrt(16384 /
  // 65535)) = round(32767.75) = 32768.
  EXPECT_EQ(deep.Pixels48(0, 0), (TRGB48{32768, 16384, 16384}));
  TLXBitmap grey(3, 3, lx8g);
  grey.Fill(64);
  TLumirexProc q(&grey);
  q.SetAutoUndo(true);
  q.GammaAdjust(7, 2);
  ASSERT_EQ(grey.PixelFormat(), lx24RGB);
  // 64 becomes round(255 * sqrt(64 / 255)) = round(127.75) = 128 in each channel once the image is
  // converted to lx24RGB.
  EXPECT_EQ(grey.Pixels24(1, 1), (TRGB{128, 128, 128}));
  ASSERT_TRUE(q.Undo());
  EXPECT_EQ(grey.PixelFormat(), lx8g);
  EXPECT_EQ(grey.Pixels8(1, 1), 64);
  // Refused parameters change nothing and leave no undo entry.
  TLXBitmap img;
  FillNoise(img, 8, 8, 2);
  const auto before = Bytes(img);
  TLumirexProc r(&img);
  r.SetAutoUndo(true);
  // Gamma 0 or below, window 0 and tone-map gamma 0 are all refused before anything is written.
  EXPECT_THROW(r.GammaAdjust(7, 0), ELXException);
  EXPECT_THROW(r.GammaAdjust(7, -2), ELXException);
  EXPECT_THROW(r.AutoEnhanceLocal(0, 20, 1, 25), ELXException);
  EXPECT_THROW(r.ToneMap(80, 0), ELXException);
  EXPECT_EQ(r.UndoCount(), 0);
  EXPECT_EQ(Bytes(img), before);
  // No image.
  TLumirexProc none;
  for (const ProcOp& op : kOps) {
    try {
      op.run(none);
      // Reached only if the operation returned without throwing.
      ADD_FAILURE() << op.name << " did not raise";
    } catch (const ELXException& e) {
      EXPECT_STREQ(e.what(), "Active layer does not contain bitmap") << op.name;
    }
  }
}
