// Container observers, the companions and the events worker threads post.
#include <thread>

#include "io/lumirex_io.h"
#include "support/test_support.h"
#include "view_fixture.h"

using namespace lx;
using lxtest::ShownView;

// The observer records each notification's kind and, for a container replacement only, the bitmap
// the view holds at that moment. This lets the later checks tell the borrowed container from the
// view's own one.
TEST(ViewEvents, ObserversHearReplacementAndDestruction) {
  auto form = std::make_unique<QWidget>();
  auto* v = new TLumirexView(form.get());
  std::vector<std::pair<int, TLXBitmap*>> calls;
  const int h = v->RegisterObserver([&](TLXViewLink* view, int kind) {
    calls.push_back({kind, kind == kLXObserverContainerReplaced ? view->CurrentBitmap() : nullptr});
  });
  int other = 0;
  // The second observer is removed right after it is registered. Its counter must still be zero at
  // the end, so unregistering also stops the destruction notification.
  const int h2 = v->RegisterObserver([&](TLXViewLink*, int) { ++other; });
  v->UnregisterObserver(h2);
  v->UnregisterObserver(12345);  // unknown handles are ignored

  // The view borrows this 30 x 20 bitmap instead of copying it. The observer is told once, with
  // the external bitmap as the current one.
  TLXBitmap external(30, 20, lx24RGB);
  v->SetExternalContainer(&external);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(int(kLXObserverContainerReplaced), &external));
  EXPECT_EQ(v->ImageContainer(), &external);
  // Passing null drops the borrowed bitmap. The test expects a new container owned by the view,
  // different from the external one, with width 1.
  v->SetExternalContainer(nullptr);  // a fresh own 1 x 1 container
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[1].second, &external);
  EXPECT_EQ(calls[1].second->Width(), 1);
  EXPECT_EQ(external.Width(), 30);  // borrowed, untouched
  // Destroying the view sends one more notification, of the destroyed kind. That makes three calls
  // in all.
  delete v;
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].first, int(kLXObserverViewDestroyed));
  EXPECT_EQ(other, 0);
  (void)h;
}

TEST(ViewEvents, IOCompanionFollowsTheViewsContainer) {
  ShownView s(100, 100);
  TLumirexView& v = *s.view;
  // The companion is created once and kept. Repeated calls return the same object, which points
  // back at this view.
  TLumirexIO* io = v.IOCompanion();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(v.IOCompanion(), io);
  EXPECT_EQ(io->AttachedLumirex(), &v);
  EXPECT_EQ(io->Bitmap(), v.ImageContainer());
  TLXBitmap external(5, 5, lx24RGB);
  // The companion's bitmap follows every container switch, both to the borrowed bitmap and back to
  // the view's own container.
  v.SetExternalContainer(&external);
  EXPECT_EQ(io->Bitmap(), &external);
  v.SetExternalContainer(nullptr);
  EXPECT_EQ(io->Bitmap(), v.ImageContainer());
}

TEST(ViewEvents, PostedEventsRunOnTheViewsThread) {
  ShownView s(100, 100);
  TLumirexView& v = *s.view;
  std::vector<int> progress;
  int finished = 0, changes = 0;
  v.OnProgress = [&](void* sender, int p) {
    EXPECT_EQ(sender, &v);
    progress.push_back(p);
  };
  v.OnFinishWork = [&](void*) { ++finished; };
  v.OnImageChange = [&](TLumirexView*) { ++changes; };
  // The worker thread only posts events. The callbacks run later on the view's thread, when its
  // event loop processes them. So progress is still empty right after join and holds 42 only after
  // processEvents.
  std::thread worker([&v] {
    v.PostEvent(kLXViewEventProgress, 42);
    v.PostEvent(kLXViewEventUpdate, 0);
    v.PostEvent(kLXViewEventFinishWork, 0);
  });
  worker.join();
  EXPECT_TRUE(progress.empty());  // nothing runs on the worker
  QCoreApplication::processEvents();
  EXPECT_EQ(progress, std::vector<int>{42});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(finished, 1);
}

TEST(ViewEvents, AsynchronousLoadReachesTheViewThroughPostedEvents) {
  ShownView s(200, 150);
  TLumirexView& v = *s.view;
  v.SetAutoFit(true);
  int finished = 0, changes = 0, lastProgress = -1;
  v.OnFinishWork = [&](void* sender) {
    EXPECT_EQ(sender, &v);
    ++finished;
  };
  v.OnImageChange = [&](TLumirexView*) { ++changes; };
  v.OnProgress = [&](void*, int p) { lastProgress = p; };
  TLumirexIO* io = v.IOCompanion();
  // In async mode the load call returns before decoding ends. The loop waits up to 500 x 10 ms for
  // the posted finish event, which should arrive once along with one image change and a final
  // progress of 100.
  io->SetAsyncMode(true);
  ASSERT_TRUE(io->LoadFromFile(lxtest::Corpus("truevision-tga/ctc24.tga")));
  for (int i = 0; i < 500 && finished == 0; ++i) QTest::qWait(10);
  ASSERT_EQ(finished, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(lastProgress, 100);
  EXPECT_FALSE(io->Aborting());
  // The corpus image is 128 x 128. Fitting it into a 200 x 150 view gives min(200 / 1.28, 150 /
  // 1.28), which is min(156.25, 117.19), so a zoom of about 117.19%.
  EXPECT_EQ(v.ImageContainer()->Width(), 128);
  EXPECT_EQ(v.ImageContainer()->Height(), 128);
  // The Update posted with the result fitted the image.
  EXPECT_NEAR(v.Zoom(), std::min(200 / 1.28, 150 / 1.28), 1e-9);
}
