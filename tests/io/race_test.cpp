// The component's asynchronous mode under concurrent use: one job at a time,
// aborts that are not lost, jobs that own their data, and a view that waits
// for the job filling its container. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/view_link.h"
#include "support/test_support.h"

using namespace lx;

namespace {

/// A binary PPM of w x h whose pixels encode shade.
std::vector<uint8_t> Ppm(int w, int h, uint8_t shade) {
  const std::string head = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
  std::vector<uint8_t> b(head.begin(), head.end());
  b.resize(b.size() + size_t(w) * size_t(h) * 3, shade);
  return b;
}

std::string PpmFile(const std::string& name, int w, int h, uint8_t shade) {
  const std::string path = lxtest::TempDir() + "/" + name;
  const std::vector<uint8_t> b = Ppm(w, h, shade);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return path;
}

/// A view whose destructor tells its observer, like the widget does.
class RaceView : public TLXViewLink {
 public:
  TLXBitmap bitmap;
  TObserver observer;
  ~RaceView() override {
    if (observer) observer(this, kLXObserverViewDestroyed);
  }
  TLXBitmap* CurrentBitmap() override { return &bitmap; }
  TColor Background() const override { return 0; }
  int RegisterObserver(TObserver o) override {
    observer = std::move(o);
    return 1;
  }
  void UnregisterObserver(int) override { observer = nullptr; }
  void Update(int) override {}
  void ImageChange() override {}
  bool HasParent() const override { return false; }
  void PostEvent(int, int) override { posted.fetch_add(1); }
  std::atomic<int> posted{0};
};

}  // namespace

// Two asynchronous loads on one component run one after the other: the
// container ends with the second image, whole.
TEST(AsyncRaces, LoadsOnOneComponentRunOneAtATime) {
  const std::string a = PpmFile("race-a.ppm", 300, 200, 40), b = PpmFile("race-b.ppm", 120, 90, 200);
  TLXBitmap outside;
  TLumirexIO io(&outside);
  io.SetAsyncMode(true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(io.LoadFromFile(a));
    EXPECT_TRUE(io.LoadFromFile(b));
  }
  io.WaitThreads();
  EXPECT_FALSE(io.Aborting());
  ASSERT_EQ(outside.Width(), 120);
  EXPECT_EQ(outside.Pixels24(119, 89).r, 200);
}

// An abort asked for right after an asynchronous load starts is not lost,
// whether or not its worker has begun.
TEST(AsyncRaces, AbortBeforeOrDuringTheJobIsKept) {
  const std::string big = PpmFile("race-big.ppm", 3000, 2000, 90);
  TLXBitmap outside;
  TLumirexIO io(&outside);
  io.SetAsyncMode(true);
  EXPECT_TRUE(io.LoadFromFile(big));
  io.WaitThreads(true);
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(io.LastError().empty());
  // The next operation starts afresh.
  EXPECT_TRUE(io.LoadFromFile(PpmFile("race-small.ppm", 8, 8, 1)));
  io.WaitThreads();
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(outside.Width(), 8);
}

// A stream or block handed to an asynchronous load may go as soon as the call
// returns: the job works on its own copy.
TEST(AsyncRaces, JobOwnsItsData) {
  TLXBitmap outside;
  TLumirexIO io(&outside);
  io.SetAsyncMode(true);
  {
    TLXMemoryStream s(Ppm(64, 48, 77));
    EXPECT_TRUE(io.LoadFromStream(s, lxfPXM));
  }
  io.WaitThreads();
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(outside.Width(), 64);
  {
    auto block = std::make_unique<std::vector<uint8_t>>(Ppm(32, 16, 5));
    io.LoadFromBuffer(block->data(), int64_t(block->size()), lxfPXM);
  }
  io.WaitThreads();
  EXPECT_FALSE(io.Aborting()) << io.LastError();
  EXPECT_EQ(outside.Width(), 32);
}

// A view destroyed while an outside component loads into its container
// waits for (and stops) that job before the container goes.
TEST(AsyncRaces, ViewDestroyedDuringLoadWaitsForIt) {
  const std::string big = PpmFile("race-view.ppm", 2000, 1500, 60);
  TLumirexIO io;
  for (int i = 0; i < 3; ++i) {
    auto view = std::make_unique<RaceView>();
    io.SetAttachedLumirex(view.get());
    io.SetAsyncMode(true);
    EXPECT_TRUE(io.LoadFromFile(big));
    view.reset();
    EXPECT_EQ(io.AttachedLumirex(), nullptr);
  }
  io.WaitThreads();
  EXPECT_TRUE(io.Bitmap() != nullptr);
}

// Several components at once, each loading and saving its own format on its
// worker, while two other threads ask for aborts: the shared state of the
// library (settings read by every codec, the processor count, the format
// tables) is only read concurrently, and every component ends in a
// consistent state.
TEST(AsyncRaces, ComponentsLoadAndSaveDifferentFormatsWithAbortsFromTwoThreads) {
  const std::string dir = lxtest::TempDir();
  const std::string src = PpmFile("race-multi.ppm", 160, 120, 120);
  const std::vector<std::string> exts = {"png", "jp2", "tif", "bmp", "jpg", "gif"};
  {
    TLumirexIO io;
    ASSERT_TRUE(io.LoadFromFile(src));
    for (const std::string& e : exts) {
      io.SaveToFile(dir + "/race-multi-in." + e);
      ASSERT_FALSE(io.Aborting()) << e << ": " << io.LastError();
    }
  }
  std::vector<std::unique_ptr<TLumirexIO>> ios;
  for (size_t i = 0; i < exts.size(); ++i) {
    ios.push_back(std::make_unique<TLumirexIO>());
    ios.back()->SetAsyncMode(true);
  }
  std::atomic<bool> done{false};
  auto aborter = [&](size_t first) {
    for (int round = 0; !done; ++round)
      for (size_t i = first; i < ios.size(); i += 2) {
        if (round % 3 == 0) ios[i]->SetAborting(true);
        std::this_thread::yield();
      }
  };
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ios.size(); ++i)
    threads.emplace_back([&, i] {
      const std::string in = dir + "/race-multi-in." + exts[i];
      const std::string out = dir + "/race-multi-out-" + std::to_string(i) + "." + exts[(i + 1) % exts.size()];
      for (int k = 0; k < 3; ++k) {
        ios[i]->LoadFromFile(in);
        ios[i]->SaveToFile(out);
      }
      ios[i]->WaitThreads();
    });
  std::thread a1(aborter, 0), a2(aborter, 1);
  for (std::thread& t : threads) t.join();
  done = true;
  a1.join();
  a2.join();
  // Afterwards each component works normally.
  for (size_t i = 0; i < ios.size(); ++i) {
    SCOPED_TRACE(exts[i]);
    ios[i]->SetAsyncMode(false);
    EXPECT_TRUE(ios[i]->LoadFromFile(dir + "/race-multi-in." + exts[i])) << ios[i]->LastError();
    EXPECT_EQ(ios[i]->Bitmap()->Width(), 160);
  }
}
