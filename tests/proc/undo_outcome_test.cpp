// Undo and redo around operations that do not run: a refused operation leaves
// both stores as they were, and a copy beyond the budgets drops nothing.
#include <gtest/gtest.h>

#include "image/bitmap.h"
#include "proc/lumirex_proc.h"
#include "proc/effect_test_util.h"

using namespace lx;
using namespace fxtest;

namespace {

/// A component with one undo and one redo entry over a 24-bit image.
struct WithHistory {
  TLXBitmap img;
  TLumirexProc proc{&img};
  explicit WithHistory(TLXPixelFormat f = lx24RGB) {
    RandomImage(img, 20, 14, 5);
    proc.SetUndoLimit(10);
    proc.SetAutoUndo(true);
    proc.GammaAdjust(7, 1.4);
    proc.GammaAdjust(7, 0.8);
    EXPECT_TRUE(proc.Undo());
    EXPECT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(proc.RedoCount(), 1);
    if (f != lx24RGB) img.SetPixelFormat(f);
  }
};

}  // namespace

TEST(UndoOutcome, OperationsRefusedByTheFormatLeaveNoEntryAndKeepRedo) {
  struct Case {
    const char* name;
    void (*run)(TLumirexProc&);
  };
  const Case cases[] = {
      {"GammaAdjust", [](TLumirexProc& p) { p.GammaAdjust(7, 1.2); }},
      {"ConvertToGrey", [](TLumirexProc& p) { p.ConvertToGrey(); }},
      {"ReduceColors", [](TLumirexProc& p) { p.ReduceColors(16, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithHistory h(lxCMYK);
    h.proc.SetAutoConvertFormat(false);
    c.run(h.proc);
    EXPECT_EQ(h.img.PixelFormat(), lxCMYK);
    EXPECT_EQ(h.proc.UndoCount(), 1);
    EXPECT_EQ(h.proc.RedoCount(), 1);
    // With conversion allowed the operation runs: one more entry, no redo.
    h.proc.SetAutoConvertFormat(true);
    c.run(h.proc);
    EXPECT_EQ(h.proc.UndoCount(), 2);
    EXPECT_EQ(h.proc.RedoCount(), 0);
  }
}

TEST(UndoOutcome, ACopyBeyondTheBudgetDropsNothing) {
  WithHistory h;
  h.proc.SetUndoMemoryBudget(100);  // less than one copy of the 20 x 14 image
  h.proc.SetUndoDiskBudget(100);
  h.proc.GammaAdjust(7, 1.1);
  EXPECT_EQ(h.proc.UndoCount(), 1) << "the older entry was dropped for a copy that could not be kept";
  EXPECT_EQ(h.proc.RedoCount(), 1);
  h.proc.SetUndoMemoryBudget(-1);
  h.proc.SetUndoDiskBudget(-1);
  h.proc.GammaAdjust(7, 1.1);
  EXPECT_EQ(h.proc.UndoCount(), 2);
  EXPECT_EQ(h.proc.RedoCount(), 0);
}

TEST(UndoOutcome, PreviewsOfAnImageThatMayNotBeConvertedAreRefused) {
  WithHistory h(lx8g);
  h.proc.SetAutoConvertFormat(false);
  EXPECT_FALSE(h.proc.DoPreviews(0xFFFFFFFF));
  EXPECT_EQ(h.img.PixelFormat(), lx8g);
  EXPECT_EQ(h.proc.UndoCount(), 1);
  EXPECT_EQ(h.proc.RedoCount(), 1);
}
