// The processing companion of the views: attachment, selection, events.
#include <gtest/gtest.h>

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
  EXPECT_EQ(p->AttachedLumirex(), static_cast<TLXViewLink*>(&v));
  EXPECT_EQ(p->AttachedBitmap(), v.ImageContainer());
  EXPECT_TRUE(p->AutoUndo());

  v.SetSelectionBase(lxsbBitmap);
  v.SelectRect(2, 3, 6, 8);
  int x1, y1, x2, y2;
  const TLXMask* mask;
  bool limited;
  p->GetWorkingArea(x1, y1, x2, y2, mask, limited);
  EXPECT_TRUE(limited);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(x1, v.SelectionMask().X1());
  EXPECT_EQ(x2, v.SelectionMask().X2() + 1);
  EXPECT_EQ(y2, v.SelectionMask().Y2() + 1);

  // An operation through the frame fills the selected pixels only.
  TLXProcWork w;
  ASSERT_TRUE(p->BeginOperation("Fill", {lx24RGB}, true, w));
  w.Target->FillRect(w.X1, w.Y1, w.X2 - 1, w.Y2 - 1, 0x00FF00);
  changes = 0;
  p->EndOperation(w);
  EXPECT_EQ(saved, 1);
  EXPECT_GE(changes, 1);
  EXPECT_EQ(v.ImageContainer()->GetPixelRGB(x1, y1), kGreen);
  EXPECT_EQ(v.ImageContainer()->GetPixelRGB(0, 0), kBlue);
  ASSERT_TRUE(p->Undo());
  EXPECT_EQ(v.ImageContainer()->GetPixelRGB(x1, y1), kBlue);

  // The view replaces its container: the companion follows.
  TLXBitmap other;
  FillImage(other, 5, 5, kRed);
  v.SetExternalContainer(&other);
  EXPECT_EQ(p->AttachedBitmap(), &other);
  v.SetExternalContainer(nullptr);
}

TEST(ProcView, DataAwareViewMarksThePictureModified) {
  TLumirexDBView v;
  FillImage(*v.ImageContainer(), 8, 8, kWhite);
  TLumirexProc p;
  p.SetAttachedLumirex(&v);
  EXPECT_FALSE(v.PictureModified());
  TLXProcWork w;
  ASSERT_TRUE(p.BeginOperation("Fill", {}, true, w));
  w.Target->Fill(0);
  p.EndOperation(w);
  EXPECT_TRUE(v.PictureModified());
  EXPECT_EQ(v.ImageContainer()->GetPixelRGB(3, 3), kBlack);
}
