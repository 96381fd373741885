// The processing companion of the views: attachment, selection, events.
#include <gtest/gtest.h>

#include <cmath>

#include "proc/lumirex_proc.h"
#include "view/dbview.h"
#include "widgets/view/view_fixture.h"

using namespace lx;
using namespace lxtest;

TEST(ProcView, CompanionWorksOnTheViewAndItsSelection) {
  ShownView sv(200, 150);
  TLumirexView& v = *sv.view;
  ShowImage(v, 20, 10, kBlue);
  int saved = 0, changes = 0;
  v.OnSaveUndo = [&](TLumirexProc*, TLXUndoSource) { ++saved; };
  v.OnImageChange = [&](TLumirexView*) { ++changes; };
  TLumirexProc* p = v.ProcCompanion();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(v.ProcCompanion(), p);
  // The companion is created once and then returned again; it points at this view and its
  // container, and automatic undo starts on.
  EXPECT_EQ(p->AttachedLumirex(), static_cast<TLXViewLink*>(&v));
  EXPECT_EQ(p->AttachedBitmap(), v.ImageContainer());
  EXPECT_TRUE(p->AutoUndo());

  v.SetSelectionBase(lxsbBitmap);
  v.SelectRect(2, 3, 6, 8);
  int x1, y1, x2, y2;
  const TLXMask* mask;
  bool limited;
  // The working area follows the selection mask. x2 and y2 are one past the mask's last column and
  // row, so they are exclusive.
  p->GetWorkingArea(x1, y1, x2, y2, mask, limited);
  EXPECT_TRUE(limited);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(x1, v.SelectionMask().X1());
  EXPECT_EQ(x2, v.SelectionMask().X2() + 1);
  EXPECT_EQ(y2, v.SelectionMask().Y2() + 1);

  // An operation through the frame fills the selected pixels only.
  TLXProcWork w;
  ASSERT_TRUE(p->BeginOperation("Fill", {lx24RGB}, true, w));
  // FillRect takes inclusive ends, hence X2 - 1 and Y2 - 1.
  w.Target->FillRect(w.X1, w.Y1, w.X2 - 1, w.Y2 - 1, 0x00FF00);
  // The counter is reset so that only notifications from EndOperation are counted. EndOperation
  // must save exactly one undo step.
  changes = 0;
  p->EndOperation(w);
  EXPECT_EQ(saved, 1);
  EXPECT_GE(changes, 1);
  EXPECT_EQ(v.ImageContainer()->GetPixelRGB(x1, y1), kGreen);
  // (0,0) lies outside the selection and stays blue.
  EXPECT_EQ(v.ImageContainer()->GetPixelRGB(0, 0), kBlue);
  ASSERT_TRUE(p->Undo());
  EXPECT_EQ(v.ImageContainer()->GetPixelRGB(x1, y1), kBlue);

  // The view replaces its container: the companion follows.
  TLXBitmap other;
  FillImage(other, 5, 5, kRed);
  v.SetExternalContainer(&other);
  EXPECT_EQ(p->AttachedBitmap(), &other);
  // The external container is released before `other` goes out of scope.
  v.SetExternalContainer(nullptr);
}

TEST(ProcView, DataAwareViewMarksThePictureModified) {
  TLumirexDBView v;
  FillImage(*v.ImageContainer(), 8, 8, kWhite);
  TLumirexProc p;
  p.SetAttachedLumirex(&v);
  EXPECT_FALSE(v.PictureModified());
  TLXProcWork w;
  // Even with no format list, finishing the operation sets the data-aware view's PictureModified
  // flag. Fill(0) gives black.
  ASSERT_TRUE(p.BeginOperation("Fill", {}, true, w));
  w.Target->Fill(0);
  p.EndOperation(w);
  EXPECT_TRUE(v.PictureModified());
  EXPECT_EQ(v.ImageContainer()->GetPixelRGB(3, 3), kBlack);
}

TEST(ProcView, CopyAndPasteThroughTheQtClipboard) {
  ShownView a(100, 100), b(100, 100);
  ShowImage(*a.view, 12, 8, kRed);
  a.view->ImageContainer()->Pixels24(11, 7) = kGreen;
  ShowImage(*b.view, 30, 30, kBlack);
  ASSERT_TRUE(a.view->ProcCompanion()->CopyToClipboard(true));
  TLumirexProc* p = b.view->ProcCompanion();
  EXPECT_TRUE(p->CanPaste());
  // Into a selection of b, keeping the aspect ratio (12 x 8 into 6 x 6 gives 6 x 4).
  b.view->SetSelectionBase(lxsbBitmap);
  // Worked case: a 12 x 8 picture pasted with its aspect kept into a selection sw wide is round(8
  // x sw / 12) tall, so 6 wide gives 4 tall.
  b.view->SelectRect(10, 10, 16, 16);
  const TLXMask& m = b.view->SelectionMask();
  const int sx = m.X1(), sy = m.Y1(), sw = m.X2() - m.X1() + 1;
  ASSERT_TRUE(p->PasteFromClipboard(0, true, true, true));
  TLXBitmap& img = *b.view->ImageContainer();
  EXPECT_EQ(img.Width(), 30);
  EXPECT_EQ(img.GetPixelRGB(sx, sy), kRed);
  int runW = 0, runH = 0;
  // Counts the non-black pixels along the pasted row and column to measure the pasted size.
  for (int x = 0; x < 30; ++x) runW += !(img.GetPixelRGB(x, sy) == kBlack);
  for (int y = 0; y < 30; ++y) runH += !(img.GetPixelRGB(sx, y) == kBlack);
  EXPECT_EQ(runW, sw);
  EXPECT_EQ(runH, int(std::nearbyint(8.0 * sw / 12)));
  EXPECT_EQ(img.GetPixelRGB(sx - 1, sy), kBlack);
  // Without a selection the whole picture is replaced; undo brings the last one back.
  b.view->ClearSelection();
  // With no selection and no arguments, the paste replaces the whole 30 x 30 picture with the 12 x
  // 8 one. Undo restores the 30-pixel width.
  ASSERT_TRUE(p->PasteFromClipboard());
  EXPECT_EQ(img.Width(), 12);
  EXPECT_EQ(img.GetPixelRGB(11, 7), kGreen);
  ASSERT_TRUE(p->Undo());
  EXPECT_EQ(b.view->ImageContainer()->Width(), 30);
}
