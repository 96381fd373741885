// The processing component: attachment, the operation frame, undo and redo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exception.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "io/view_link.h"
#include "proc/lumirex_proc.h"

using namespace lx;

namespace {

// A view stand-in with an optional selection mask.
class FakeView : public TLXViewLink {
 public:
  TLXBitmap bitmap;
  TLXBitmap* current = &bitmap;
  TLXMask mask;
  bool selected = false;
  TColor background = 0x123456;
  std::vector<std::string> calls;
  TObserver observer;

  TLXBitmap* CurrentBitmap() override { return current; }
  TColor Background() const override { return background; }
  void SetBackground(TColor c) override { background = c; }
  const TLXMask* ActiveSelectionMask() override { return selected ? &mask : nullptr; }
  bool IsImageView() const override { return true; }
  int RegisterObserver(TObserver o) override {
    observer = std::move(o);
    return 7;
  }
  void UnregisterObserver(int) override { observer = nullptr; }
  void Update(int reason) override { calls.push_back("Update" + std::to_string(reason)); }
  void ImageChange() override { calls.push_back("ImageChange"); }
  bool HasParent() const override { return false; }
  void PostEvent(int, int) override {}
};

// The grey value every pixel of an lx8g image holds (-1 when they differ).
int Uniform(TLXBitmap& b) {
  const int v = b.Pixels8(0, 0);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (b.Pixels8(x, y) != v) return -1;
  return v;
}

// One editing step: an undo entry captioned after the new value, then the change.
void Step(TLumirexProc& p, int value) {
  p.SaveUndoCaptioned("to " + std::to_string(value));
  p.AttachedBitmap()->Fill(value);
}

// A private example of a wrapped operation: inverts the bytes of the area.
void Negative(TLumirexProc& p) {
  TLXProcWork w;
  if (!p.BeginOperation("Negative", {lx24RGB}, true, w)) return;
  for (int y = w.Y1; y < w.Y2; ++y) {
    uint8_t* row = w.Target->Scanline(y);
    for (int x = w.X1 * 3; x < w.X2 * 3; ++x) row[x] = uint8_t(255 - row[x]);
    if (w.Progress) w.Progress(w.Sender, (y - w.Y1 + 1) * 100 / (w.Y2 - w.Y1));
  }
  p.EndOperation(w);
}

}  // namespace

TEST(ProcFrame, Defaults) {
  TLumirexProc owned(true), loose(false);
  EXPECT_TRUE(owned.AutoUndo());
  EXPECT_FALSE(loose.AutoUndo());
  EXPECT_EQ(owned.UndoLimit(), 1);
  EXPECT_TRUE(owned.AutoConvertFormat());
  EXPECT_EQ(owned.Background(), 0u);
  EXPECT_EQ(owned.PreviewsParams(), (TPRPreviewsParams{prppShowResetButton, prppHardReset}));
  EXPECT_FALSE(owned.PreviewFontEnabled());
  EXPECT_EQ(owned.UndoLocation(), lxFile);
  EXPECT_EQ(owned.UndoTag(), 0);
  ASSERT_NE(owned.AttachedBitmap(), nullptr);
  EXPECT_TRUE(owned.AttachedBitmap()->IsEmpty());
  EXPECT_EQ(owned.LumirexVersion(), LUMIREX_VERSION);
  EXPECT_FALSE(owned.CanUndo());
  EXPECT_FALSE(owned.CanRedo());
}

TEST(ProcFrame, CheckImageRaisesConvertsOrRefuses) {
  TLumirexProc p;
  EXPECT_THROW(p.CheckImage({}, true), ELXException);
  EXPECT_FALSE(p.CheckImage({}, false));
  TLXBitmap img(4, 4, lx8g);
  p.SetAttachedBitmap(&img);
  EXPECT_TRUE(p.CheckImage({lx8g, lx24RGB}));
  EXPECT_EQ(img.PixelFormat(), lx8g);
  EXPECT_TRUE(p.CheckImage({lx24RGB}));
  EXPECT_EQ(img.PixelFormat(), lx24RGB);
  p.SetAutoConvertFormat(false);
  EXPECT_FALSE(p.CheckImage({lx8g}));
  EXPECT_EQ(img.PixelFormat(), lx24RGB);
  TLXBitmap empty;
  p.SetAttachedBitmap(&empty);
  try {
    p.CheckImage({}, true);
    FAIL() << "no exception";
  } catch (const ELXException& e) {
    EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
  }
}

TEST(ProcFrame, AttachmentFollowsTheView) {
  FakeView view;
  view.bitmap.Allocate(5, 4, lx24RGB);
  TLumirexProc p;
  p.SetAttachedLumirex(&view);
  EXPECT_EQ(p.AttachedBitmap(), &view.bitmap);
  ASSERT_TRUE(view.observer);
  // Background reads and writes the view's.
  EXPECT_EQ(p.Background(), 0x123456u);
  p.SetBackground(0xABCDEF);
  EXPECT_EQ(view.background, 0xABCDEFu);
  // A missing container with a view attached changes nothing.
  p.SetAttachedBitmap(nullptr);
  EXPECT_EQ(p.AttachedBitmap(), &view.bitmap);
  // The view replaces its container.
  TLXBitmap other(3, 3, lx8g);
  view.current = &other;
  view.observer(&view, kLXObserverContainerReplaced);
  EXPECT_EQ(p.AttachedBitmap(), &other);
  // The view goes away: the component falls back to an empty container.
  view.observer(&view, kLXObserverViewDestroyed);
  EXPECT_EQ(p.AttachedLumirex(), nullptr);
  EXPECT_TRUE(p.AttachedBitmap()->IsEmpty());
  // Update with a view: reason 5, then ImageChange.
  p.SetAttachedLumirex(&view);
  view.calls.clear();
  p.Update();
  EXPECT_EQ(view.calls, (std::vector<std::string>{"Update5", "ImageChange"}));
  p.Notification(static_cast<TLXViewLink*>(&view));
  EXPECT_EQ(p.AttachedLumirex(), nullptr);
  EXPECT_FALSE(view.observer);
}

TEST(ProcFrame, WorkingArea) {
  TLXBitmap img(10, 8, lx24RGB);
  TLumirexProc p(&img);
  int x1, y1, x2, y2;
  const TLXMask* mask;
  bool limited;
  p.GetWorkingArea(x1, y1, x2, y2, mask, limited);
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{0, 0, 10, 8}));
  EXPECT_EQ(mask, nullptr);
  EXPECT_FALSE(limited);
  // The direct selection, clipped to the image.
  p.SetDirectSelection(6, 2, 20, 3);
  p.GetWorkingArea(x1, y1, x2, y2, mask, limited);
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{6, 2, 10, 5}));
  EXPECT_TRUE(limited);
  // A view's selection mask: its bounding box, right and bottom exclusive.
  FakeView view;
  view.bitmap.Allocate(10, 8, lx24RGB);
  view.mask.Allocate(10, 8, 1);
  view.mask.SetPixel(2, 3, 1);
  view.mask.SetPixel(5, 6, 1);
  view.selected = true;
  p.SetAttachedLumirex(&view);
  p.GetWorkingArea(x1, y1, x2, y2, mask, limited);
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{2, 3, 6, 7}));
  EXPECT_EQ(mask, &view.mask);
  EXPECT_TRUE(limited);
  view.selected = false;
  p.GetWorkingArea(x1, y1, x2, y2, mask, limited);
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{0, 0, 10, 8}));
  EXPECT_FALSE(limited);
  p.SetAttachedLumirex(nullptr);  // the view goes first: detach while it still exists
}

TEST(ProcFrame, WrappedOperationRunsThroughTheMaskAndUndoes) {
  FakeView view;
  view.bitmap.Allocate(6, 5, lx8g);  // converted by the frame to lx24RGB
  view.bitmap.Fill(10);
  view.mask.Allocate(6, 5, 1);
  view.mask.SetPixel(1, 1, 1);
  view.mask.SetPixel(3, 2, 1);  // bounding box (1,1)-(3,2); (2,1) stays unselected
  view.selected = true;
  TLumirexProc p;
  p.SetAttachedLumirex(&view);
  std::vector<int> progress;
  int finished = 0;
  p.OnProgress = [&](TLumirexProc*, int pc) { progress.push_back(pc); };
  p.OnFinishWork = [&](TLumirexProc*) { ++finished; };
  Negative(p);
  TLXBitmap& img = view.bitmap;
  ASSERT_EQ(img.PixelFormat(), lx24RGB);
  EXPECT_EQ(img.Pixels24(1, 1).r, 245);
  EXPECT_EQ(img.Pixels24(3, 2).g, 245);
  EXPECT_EQ(img.Pixels24(2, 1).b, 10);
  EXPECT_EQ(img.Pixels24(0, 0).b, 10);
  EXPECT_EQ(img.Pixels24(4, 4).b, 10);
  EXPECT_EQ(finished, 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(p.UndoCaptions(0), "Negative");
  ASSERT_TRUE(p.Undo());
  EXPECT_EQ(img.PixelFormat(), lx8g);
  EXPECT_EQ(Uniform(img), 10);
  // Without a selection the whole image is processed.
  view.selected = false;
  Negative(p);
  EXPECT_EQ(img.Pixels24(5, 4).r, 245);
  EXPECT_EQ(img.Pixels24(0, 0).r, 245);
  // No image: the frame raises.
  TLumirexProc none;
  EXPECT_THROW(Negative(none), ELXException);
}

TEST(ProcUndo, SequenceAcrossBothStores) {
  TLXBitmap img(4, 3, lx8g);
  img.Fill(0);
  TLumirexProc p(&img);
  p.SetUndoLimit(10);
  Step(p, 1);
  Step(p, 2);
  Step(p, 3);
  ASSERT_EQ(p.UndoCount(), 3);
  EXPECT_EQ(p.UndoCaptions(0), "to 3");
  EXPECT_EQ(p.UndoCaptions(2), "to 1");
  EXPECT_EQ(p.UndoCaptions(3), "");
  EXPECT_EQ(p.UndoSource(0), lxuImage);
  EXPECT_EQ(p.UndoSource(5), lxuUnknown);

  ASSERT_TRUE(p.Undo());  // back to 2
  EXPECT_EQ(Uniform(img), 2);
  EXPECT_EQ(p.UndoCount(), 2);
  EXPECT_EQ(p.RedoCount(), 1);
  EXPECT_EQ(p.RedoCaptions(0), "to 3");
  ASSERT_TRUE(p.Redo());  // forward to 3
  EXPECT_EQ(Uniform(img), 3);
  EXPECT_EQ(p.RedoCount(), 0);
  EXPECT_EQ(p.UndoCaptions(0), "to 3");

  // Undo at position 2 goes back to the start; every later state can be redone in order.
  ASSERT_TRUE(p.Undo(2));
  EXPECT_EQ(Uniform(img), 0);
  EXPECT_EQ(p.UndoCount(), 0);
  ASSERT_EQ(p.RedoCount(), 3);
  EXPECT_EQ(p.RedoCaptions(0), "to 1");
  EXPECT_EQ(p.RedoCaptions(2), "to 3");
  ASSERT_TRUE(p.Redo());
  EXPECT_EQ(Uniform(img), 1);
  ASSERT_TRUE(p.Redo(1));  // skip "to 2", land on 3
  EXPECT_EQ(Uniform(img), 3);
  EXPECT_EQ(p.RedoCount(), 0);
  ASSERT_EQ(p.UndoCount(), 3);
  ASSERT_TRUE(p.Undo(1));
  EXPECT_EQ(Uniform(img), 1);
  ASSERT_TRUE(p.Undo());
  EXPECT_EQ(Uniform(img), 0);

  // A new change clears the redo store.
  Step(p, 9);
  EXPECT_EQ(p.RedoCount(), 0);
  // Positions past the end, or negative, do nothing.
  EXPECT_FALSE(p.Undo(5));
  EXPECT_FALSE(p.Undo(-1));
  EXPECT_FALSE(p.Redo(0));
  EXPECT_EQ(Uniform(img), 9);
  p.ClearUndo();
  EXPECT_FALSE(p.Undo());
  EXPECT_EQ(Uniform(img), 9);
}

TEST(ProcUndo, LimitsOneAndZero) {
  TLXBitmap img(4, 4, lx8g);
  img.Fill(0);
  TLumirexProc p(&img);
  int saved = 0;
  p.OnSaveUndo = [&](TLumirexProc*, TLXUndoSource s) {
    EXPECT_EQ(s, lxuImage);
    ++saved;
  };
  Step(p, 1);
  Step(p, 2);
  ASSERT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(saved, 2);
  ASSERT_TRUE(p.Undo());
  EXPECT_EQ(Uniform(img), 1);  // the state before the second change

  p.SetUndoLimit(0);
  EXPECT_EQ(p.RedoCount(), 0);
  saved = 0;
  EXPECT_FALSE(p.SaveUndoCaptioned("x"));
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(p.UndoCount(), 0);
  EXPECT_FALSE(p.Undo());
  EXPECT_EQ(Uniform(img), 1);
}

TEST(ProcUndo, HandledSkipsTheRestoreAndTinyImagesAreNotSaved) {
  TLXBitmap img(3, 3, lx8g);
  img.Fill(0);
  TLumirexProc p(&img);
  p.SetUndoLimit(4);
  p.SetUndoTag(42);
  Step(p, 5);
  EXPECT_EQ(p.UndoTags(0), 42);
  bool sawUndo = false;
  p.OnUndoRedo = [&](TLumirexProc*, bool isUndo, TLXUndoSource src, TLXUndoObject* obj, int, bool& handled) {
    sawUndo = isUndo;
    EXPECT_EQ(src, lxuImage);
    ASSERT_NE(obj, nullptr);
    ASSERT_NE(obj->Bitmap, nullptr);
    EXPECT_EQ(Uniform(*obj->Bitmap), 0);
    handled = true;
  };
  ASSERT_TRUE(p.Undo());
  EXPECT_TRUE(sawUndo);
  EXPECT_EQ(Uniform(img), 5);  // not restored
  EXPECT_EQ(p.UndoCount(), 0);  // but removed
  EXPECT_EQ(p.RedoCount(), 1);

  TLXBitmap tiny(1, 5, lx8g);
  p.SetAttachedBitmap(&tiny);
  EXPECT_FALSE(p.SaveUndoCaptioned("tiny"));
  EXPECT_EQ(p.UndoCount(), 0);
  p.DeleteUndo(0);  // nothing to delete: no effect
  EXPECT_EQ(p.RedoCount(), 1);
}

TEST(ProcUndo, KeepWithoutRemove) {
  TLXBitmap img(2, 2, lx8g);
  img.Fill(0);
  TLumirexProc p(&img);
  p.SetUndoLimit(3);
  Step(p, 1);
  ASSERT_TRUE(p.Undo(0, false));
  EXPECT_EQ(Uniform(img), 0);
  EXPECT_EQ(p.UndoCount(), 1);  // the restored entry stays
  EXPECT_EQ(p.RedoCount(), 1);
}

TEST(ProcUndo, BudgetsDropTheOldestAndBigCopiesGoToFiles) {
  TLXLumirexGlobalSettings& s = LXGlobalSettings();
  const int64_t oldMin = s.UndoMinFileSize;
  s.UndoMinFileSize = 1000;
  TLXBitmap img(100, 100, lx8g);  // 10000 bytes
  img.Fill(0);
  TLumirexProc p(&img);
  p.SetUndoLimit(100);
  p.SetUndoLocation(lxMemory);
  p.SetUndoMemoryBudget(25000);  // room for two copies
  for (int v = 1; v <= 5; ++v) Step(p, v);
  EXPECT_EQ(p.UndoCount(), 2);
  EXPECT_LE(p.UndoStore().MemoryBytes(), 25000);
  ASSERT_TRUE(p.Undo(1));
  EXPECT_EQ(Uniform(img), 3);

  // Location lxFile: copies above UndoMinFileSize live in temporary files.
  p.ClearUndo();
  p.ClearRedo();
  p.SetUndoLocation(lxFile);
  p.SetUndoDiskBudget(35000);
  for (int v = 10; v <= 14; ++v) Step(p, v);
  EXPECT_EQ(p.UndoCount(), 3);
  ASSERT_NE(p.UndoStore().Object(0), nullptr);
  EXPECT_EQ(p.UndoStore().Object(0)->Bitmap->Location(), lxFile);
  EXPECT_EQ(p.UndoStore().MemoryBytes(), 0);
  EXPECT_EQ(p.UndoStore().DiskBytes(), 30000);
  ASSERT_TRUE(p.Undo(2));
  EXPECT_EQ(Uniform(img), 11);
  // A copy larger than both budgets is not kept.
  p.SetUndoDiskBudget(5000);
  p.SetUndoMemoryBudget(5000);
  EXPECT_FALSE(p.SaveUndoCaptioned("too big"));
  // Small copies stay in memory whatever the location.
  TLXBitmap small(10, 10, lx8g);
  p.SetAttachedBitmap(&small);
  ASSERT_TRUE(p.SaveUndoCaptioned("small"));
  EXPECT_EQ(p.UndoStore().Object(p.UndoCount() - 1)->Bitmap->Location(), lxMemory);
  s.UndoMinFileSize = oldMin;
}

TEST(ProcUndo, RestoreKeepsTheContainersIdentityAndHooks) {
  TLXBitmap img(6, 4, lx24RGB);
  img.Fill(0);
  img.SetMinFileSize(123456789);
  int changed = 0;
  img.OnChanged = [&](TLXBitmap*) { ++changed; };
  TLumirexProc p(&img);
  p.SetUndoLimit(3);
  p.SaveUndoCaptioned("alpha");
  img.AlphaChannel()->Fill(7);
  img.DisplayFlag = 3;
  img.Fill(double(0x00FF00));
  changed = 0;
  ASSERT_TRUE(p.Undo());
  EXPECT_GE(changed, 1);
  EXPECT_FALSE(img.HasAlphaChannel());
  EXPECT_EQ(img.DisplayFlag, 0);
  EXPECT_EQ(img.MinFileSize(), 123456789);
  EXPECT_EQ(img.GetPixelRGB(5, 3), (TRGB{0, 0, 0}));
  ASSERT_TRUE(p.Redo());
  ASSERT_TRUE(img.HasAlphaChannel());
  EXPECT_EQ(img.GetAlpha(2, 2), 7);
  EXPECT_EQ(img.DisplayFlag, 3);
  EXPECT_EQ(img.GetPixelRGB(5, 3).g, 255);
  EXPECT_EQ(img.MinFileSize(), 123456789);
}
