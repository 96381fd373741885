// The input/output component: dispatch, frames, events, resolution
// adjustment, parameters-only reads, the view link and asynchronous work.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/exception.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/detect.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"
#include "io/view_link.h"
#include "support/test_support.h"

namespace {

using namespace lx;
namespace fs = std::filesystem;

constexpr int32_t kTestRaster = 9100;    // a plug-in format with a header of its own
constexpr int32_t kThrowingRaster = 9101;  // a plug-in whose reader throws

// Test raster: "TRS!" then width, height, DpiX, DpiY (16-bit each) and a flag
// byte asking for an alpha channel; the reader paints a pattern.
std::vector<uint8_t> RasterBytes(int w, int h, int dpiX, int dpiY, bool alpha) {
  std::vector<uint8_t> b = {'T', 'R', 'S', '!'};
  for (int v : {w, h, dpiX, dpiY}) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  b.push_back(alpha ? 1 : 0);
  return b;
}

void RegisterTestFormats() {
  static bool done = false;
  if (done) return;
  done = true;
  TLXFileFormatInfo info;
  info.FileType = kTestRaster;
  info.FullName = "Test Raster";
  info.Extensions = "TRS";
  info.TryFunction = [](TLXStream& s, int32_t) {
    char m[4] = {};
    return s.Read(m, 4) == 4 && std::string(m, 4) == "TRS!";
  };
  info.ReadFunction = [](TLXStream& s, TLXBitmap& bmp, TIOParams& p, bool paramsOnly, TLXProgressRecord& pr) {
    uint8_t h[13];
    if (!s.ReadExact(h, 13)) { pr.Abort(); return; }
    auto v = [&](int i) { return int(h[4 + 2 * i] | h[5 + 2 * i] << 8); };
    p.Width = v(0);
    p.Height = v(1);
    p.SetDpiX(v(2));
    p.SetDpiY(v(3));
    if (paramsOnly) return;
    bmp.Allocate(p.Width, p.Height, lx24RGB);
    for (int y = 0; y < p.Height; ++y)
      for (int x = 0; x < p.Width; ++x) bmp.Pixels24(x, y) = TRGB{uint8_t(x), uint8_t(y), 7};
    if (h[12])
      for (int y = 0; y < p.Height; ++y)
        for (int x = 0; x < p.Width; ++x) bmp.AlphaChannel()->Pixels8(x, y) = uint8_t(x);
    pr.Report(100);
  };
  info.WriteFunction = [](TLXStream& s, TLXBitmap& bmp, TIOParams& p, TLXProgressRecord&) {
    std::vector<uint8_t> b = RasterBytes(bmp.Width(), bmp.Height(), p.DpiX(), p.DpiY(), false);
    s.Write(b.data(), int64_t(b.size()));
  };
  RegisterFileFormat(info);

  TLXFileFormatInfo bad;
  bad.FileType = kThrowingRaster;
  bad.FullName = "Throwing Raster";
  bad.Extensions = "TRX";
  bad.ReadFunction = [](TLXStream&, TLXBitmap&, TIOParams&, bool, TLXProgressRecord&) {
    throw std::runtime_error("reader exploded");
  };
  RegisterFileFormat(bad);
}

std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = lxtest::TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

std::string PpmFile(const std::string& name, int w, int h) {
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<uint8_t> b(head.begin(), head.end());
  for (int i = 0; i < w * h; ++i) {
    b.push_back(uint8_t(i));
    b.push_back(uint8_t(2 * i));
    b.push_back(200);
  }
  return WriteFile(name, b);
}

/// Counts the component's events.
struct EventLog {
  int finishes = 0;
  std::vector<int> progress;
  std::thread::id finishThread;
  void Attach(TLumirexIO& io) {
    io.OnProgress = [this](TLumirexIO*, int p) { progress.push_back(p); };
    io.OnFinishWork = [this](TLumirexIO* sender) {
      ++finishes;
      finishThread = std::this_thread::get_id();
      EXPECT_NE(sender, nullptr);
    };
  }
};

class LumirexIOTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestFormats(); }
};

TEST_F(LumirexIOTest, FileRoundTripSetsNameTypeAndEvents) {
  const std::string in = PpmFile("roundtrip.ppm", 5, 3);
  TLumirexIO io;
  EventLog log;
  log.Attach(io);
  ASSERT_TRUE(io.LoadFromFile(in));
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType, lxfPXM);
  EXPECT_EQ(io.Params().FileName, in);
  EXPECT_EQ(io.Bitmap()->Width(), 5);
  EXPECT_EQ(log.finishes, 1);
  ASSERT_FALSE(log.progress.empty());
  EXPECT_EQ(log.progress.back(), 100);

  const std::string out = lxtest::TempDir() + "/roundtrip-out.pgm";
  io.SaveToFile(out);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(log.finishes, 2);
  EXPECT_EQ(io.Params().FileName, out);
  TLumirexIO back;
  ASSERT_TRUE(back.LoadFromFile(out));
  EXPECT_EQ(back.Bitmap()->Width(), 5);
  EXPECT_EQ(back.Bitmap()->Height(), 3);
  EXPECT_EQ(back.Bitmap()->GetPixelRGB(4, 2), io.Bitmap()->GetPixelRGB(4, 2));
}

TEST_F(LumirexIOTest, SavesWithoutWriterCreateNothingAndFireNothing) {
  const std::string in = PpmFile("nowriter.ppm", 4, 4);
  TLumirexIO io;
  ASSERT_TRUE(io.LoadFromFile(in));
  EventLog log;
  log.Attach(io);
  struct Case {
    std::string name;
    int32_t type;
  };
  const Case cases[] = {
      {"unknown.xyz", 0},   // no extension rule
      {"noext", 0},         // no extension at all
      {"frame.wbmp", 0},    // a format table row whose codec is not in this build
      {"shot.nef", 0},      // readable only
      {"plain.ppm", 2000},  // an identifier nobody knows
  };
  for (const Case& c : cases) {
    const std::string path = lxtest::TempDir() + "/" + c.name;
    io.SetAborting(false);
    io.SaveToFile(path, c.type);
    EXPECT_TRUE(io.Aborting()) << c.name;
    EXPECT_FALSE(fs::exists(path)) << c.name;
  }
  EXPECT_EQ(log.finishes, 0);
  EXPECT_TRUE(log.progress.empty());

  // An empty name does nothing at all.
  io.SetAborting(false);
  io.SaveToFile("", lxfBMP);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileName, in);
  EXPECT_EQ(log.finishes, 0);
}

TEST_F(LumirexIOTest, LoadFailuresSetAbortingAndFinish) {
  TLumirexIO io;
  EventLog log;
  log.Attach(io);
  EXPECT_FALSE(io.LoadFromFile(""));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(log.finishes, 1);

  const std::string junk = WriteFile("junk.bin", std::vector<uint8_t>(50, 'q'));
  EXPECT_FALSE(io.LoadFromFile(junk));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(log.finishes, 2);

  // A type with a row but no codec here: no crash, Aborting, finish event.
  EXPECT_FALSE(io.LoadFromFile(junk, lxfWBMP));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(log.finishes, 3);

  // Strict loads refuse type 0 without an event.
  EXPECT_FALSE(io.LoadFromFileStrict(junk, 0));
  EXPECT_EQ(log.finishes, 3);

  // A file that cannot be opened: the error propagates, Aborting stays set.
  io.SetAborting(false);
  EXPECT_THROW(io.LoadFromFile(lxtest::TempDir() + "/missing.ppm", lxfPXM), std::exception);
  EXPECT_TRUE(io.Aborting());

  // A stream of unknown type: Aborting, no event.
  TLXMemoryStream ms(junk.data(), int64_t(junk.size()));
  const int before = log.finishes;
  EXPECT_FALSE(io.LoadFromStream(ms));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(log.finishes, before);

  io.SetAborting(false);
  io.LoadFromBuffer(nullptr, 10, lxfPXM);
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(io.ParamsFromBuffer(junk.data(), 0, lxfPXM));
}

TEST_F(LumirexIOTest, MissingContainerRaises) {
  TLXBitmap outside;
  TLumirexIO io(&outside);
  EXPECT_EQ(io.Bitmap(), &outside);
  EXPECT_EQ(io.AttachedBitmap(), &outside);
  io.SetAttachedBitmap(nullptr);
  EXPECT_EQ(io.Bitmap(), nullptr);
  const std::string in = PpmFile("nocontainer.ppm", 2, 2);
  EXPECT_FALSE(io.LoadFromFile(in));
  TLXMemoryStream ms;
  try {
    io.LoadFromStream(ms, lxfPXM);
    FAIL() << "no exception";
  } catch (const ELXException& e) {
    EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
  }
  EXPECT_THROW(io.SaveToFile(lxtest::TempDir() + "/x.ppm"), ELXException);
}

TEST_F(LumirexIOTest, LoadFromFileByExtensionFallsBackToContents) {
  const std::string ppmAsPng = PpmFile("really-ppm.png", 3, 2);
  TLumirexIO io;
  EventLog log;
  log.Attach(io);
  EXPECT_TRUE(io.LoadFromFileByExtension(ppmAsPng, true));
  EXPECT_EQ(io.Params().FileType, lxfPXM);
  EXPECT_EQ(io.Bitmap()->Width(), 3);
  TLumirexIO strict;
  EXPECT_FALSE(strict.LoadFromFileByExtension(ppmAsPng, false));
  EXPECT_TRUE(strict.Aborting());

  // No extension: detection only, one finish event when nothing is found.
  const std::string junk = WriteFile("junk-noext", std::vector<uint8_t>(30, 'k'));
  TLumirexIO none;
  EventLog l2;
  l2.Attach(none);
  EXPECT_FALSE(none.LoadFromFileByExtension(junk, false));
  EXPECT_EQ(l2.finishes, 1);
}

TEST_F(LumirexIOTest, AutoAdjustDPIEqualisesResolution) {
  struct Case {
    int w, h, dpiX, dpiY;
    int ew, eh, edpi;
  };
  const Case cases[] = {
      {100, 50, 200, 100, 100, 100, 200},
      {50, 100, 200, 100, 25, 100, 100},
      {40, 40, 72, 72, 40, 40, 72},  // equal already: untouched
  };
  for (const Case& c : cases) {
    const std::string f = WriteFile("adjust.trs", RasterBytes(c.w, c.h, c.dpiX, c.dpiY, true));
    TLumirexIO io;
    io.SetAutoAdjustDPI(true);
    ASSERT_TRUE(io.LoadFromFile(f)) << c.w << "x" << c.h;
    EXPECT_EQ(io.Bitmap()->Width(), c.ew);
    EXPECT_EQ(io.Bitmap()->Height(), c.eh);
    EXPECT_EQ(io.Params().Width, c.ew);
    EXPECT_EQ(io.Params().Height, c.eh);
    EXPECT_EQ(io.Params().DpiX(), c.edpi);
    EXPECT_EQ(io.Params().DpiY(), c.edpi);
    // The alpha channel follows the pixels.
    ASSERT_TRUE(io.Bitmap()->HasAlphaChannel());
    EXPECT_EQ(io.Bitmap()->AlphaChannelIfPresent()->Width(), c.ew);
    EXPECT_EQ(io.Bitmap()->AlphaChannelIfPresent()->Height(), c.eh);
    EXPECT_EQ(io.Bitmap()->GetAlpha(c.ew - 1, 0), uint8_t((c.ew - 1) * c.w / c.ew));
  }
  // Without the option nothing is resampled.
  const std::string f = WriteFile("noadjust.trs", RasterBytes(100, 50, 200, 100, false));
  TLumirexIO io;
  ASSERT_TRUE(io.LoadFromFile(f));
  EXPECT_EQ(io.Bitmap()->Height(), 50);
  // Resolutions below 2 become the default on per-format loads.
  const std::string ppm = PpmFile("dpi.ppm", 2, 2);
  io.Params().SetDpiX(1);
  ASSERT_TRUE(io.LoadFromFile(ppm));
  EXPECT_EQ(io.Params().DpiX(), 300);
}

TEST_F(LumirexIOTest, PluginFormatsThroughTheRegistry) {
  const std::string f = WriteFile("plugin.trs", RasterBytes(6, 4, 96, 96, false));
  EXPECT_EQ(FindFileFormat(f), kTestRaster);
  TLumirexIO io;
  ASSERT_TRUE(io.LoadFromFile(f));
  EXPECT_EQ(io.Params().FileType, kTestRaster);
  EXPECT_EQ(io.Params().FileName, f);
  EXPECT_EQ(io.Bitmap()->Width(), 6);

  // Stream load by detection, then a stream save with the plug-in writer.
  std::vector<uint8_t> bytes = RasterBytes(3, 2, 72, 72, false);
  TLXMemoryStream ms(bytes.data(), int64_t(bytes.size()));
  ASSERT_TRUE(io.LoadFromStream(ms));
  EXPECT_EQ(io.Bitmap()->Width(), 3);
  TLXMemoryStream out;
  io.SaveToStream(out, kTestRaster);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(out.Bytes(), RasterBytes(3, 2, 72, 72, false));

  // A negative type finds the plug-in writer by the name's extension.
  const std::string saved = lxtest::TempDir() + "/saved.trs";
  io.SaveToFile(saved, -1);
  EXPECT_FALSE(io.Aborting());
  EXPECT_TRUE(fs::exists(saved));
  EXPECT_EQ(io.Params().FileType, kTestRaster);

  // Parameters only: the container is left alone.
  TLumirexIO p;
  EXPECT_TRUE(p.ParamsFromFile(f));
  EXPECT_EQ(p.Params().Width, 6);
  EXPECT_TRUE(p.Bitmap()->IsEmpty());
}

TEST_F(LumirexIOTest, ParamsOnlyReads) {
  const std::string in = PpmFile("params.ppm", 7, 5);
  TLumirexIO io;
  EventLog log;
  log.Attach(io);
  ASSERT_TRUE(io.ParamsFromFile(in));
  EXPECT_EQ(io.Params().Width, 7);
  EXPECT_EQ(io.Params().Height, 5);
  EXPECT_EQ(io.Params().FileType, lxfPXM);
  EXPECT_EQ(io.Params().FileName, in);
  EXPECT_TRUE(io.Bitmap()->IsEmpty());
  EXPECT_EQ(log.finishes, 1);

  std::vector<uint8_t> bytes = ReadWholeFile(in);
  EXPECT_TRUE(io.ParamsFromBuffer(bytes.data(), int64_t(bytes.size())));
  EXPECT_EQ(io.Params().Width, 7);

  const std::string junk = WriteFile("params-junk.ppm", std::vector<uint8_t>(20, 'x'));
  EXPECT_FALSE(io.ParamsFromFile(junk, lxfPXM));
  EXPECT_EQ(io.Params().FileType, 0);
  EXPECT_FALSE(io.ParamsFromFile(lxtest::TempDir() + "/absent.ppm", lxfPXM));
  EXPECT_FALSE(io.ParamsFromFileByExtension(junk, true));
  // A throwing plug-in reader answers false instead of raising.
  const std::string thrower = WriteFile("boom.trx", {1, 2, 3});
  EXPECT_FALSE(io.ParamsFromFile(thrower, kThrowingRaster));
}

TEST_F(LumirexIOTest, SaveToStreamTypeZeroUsesLastTypeElseJpeg) {
  const std::string in = PpmFile("stream0.ppm", 2, 2);
  TLumirexIO io;
  ASSERT_TRUE(io.LoadFromFile(in));
  TLXMemoryStream out;
  io.SaveToStream(out, 0);
  EXPECT_FALSE(io.Aborting());
  ASSERT_GE(out.Size(), 2);
  EXPECT_EQ(out.Data()[0], 'P');
  // Stream saves leave FileName and FileType as they were.
  EXPECT_EQ(io.Params().FileName, in);

  // Two images one after the other in one stream load back one after the other.
  TLXMemoryStream two;
  io.SaveToStream(two, lxfPXM);
  io.SaveToStream(two, lxfPXM);
  two.SetPosition(0);
  TLumirexIO back;
  EXPECT_TRUE(back.LoadFromStream(two));
  EXPECT_TRUE(back.LoadFromStream(two));
  EXPECT_EQ(two.Position(), two.Size());
}

TEST_F(LumirexIOTest, JpegSaveWritesTheResolutionResource) {
  TLumirexIO io;
  io.Bitmap()->Allocate(2, 2, lx24RGB);
  io.Params().SetDpiX(150);
  io.Params().SetDpiY(75);
  // "Photoshop 3.0" block with resource 1005, an empty name and 16 bytes.
  std::vector<uint8_t> app13 = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0,
                                '8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16};
  app13.resize(app13.size() + 16, 0xAA);
  io.Params().JpegMarkers.AddMarker(0xED, app13.data(), int64_t(app13.size()));
  TLXMemoryStream out;
  io.SaveToStream(out, lxfJPEG);
  const std::vector<uint8_t>& d = io.Params().JpegMarkers.MarkerData(0);
  const std::vector<uint8_t> expected = {0, 150, 0, 0, 0, 1, 0, 1, 0, 75, 0, 0, 0, 1, 0, 1};
  EXPECT_EQ(std::vector<uint8_t>(d.end() - 16, d.end()), expected);

  // A resource too short for the 16 bytes is left alone.
  TLumirexIO io2;
  io2.Bitmap()->Allocate(2, 2, lx24RGB);
  std::vector<uint8_t> shortRes(app13.begin(), app13.begin() + 26);
  shortRes.resize(shortRes.size() + 8, 0xAA);
  io2.Params().JpegMarkers.AddMarker(0xED, shortRes.data(), int64_t(shortRes.size()));
  io2.SaveToStream(out, lxfJPEG);
  EXPECT_EQ(io2.Params().JpegMarkers.MarkerData(0), shortRes);
}

// A view stand-in that records what the component asks of it.
class FakeView : public TLXViewLink {
 public:
  TLXBitmap bitmap;
  TLXBitmap* current = &bitmap;
  bool parent = false;
  std::vector<std::string> calls;
  std::vector<std::pair<int, int>> posted;
  std::mutex lock;
  TObserver observer;
  int registered = 0;

  TLXBitmap* CurrentBitmap() override { return current; }
  TColor Background() const override { return 0x123456; }
  int RegisterObserver(TObserver o) override {
    observer = std::move(o);
    ++registered;
    return 1;
  }
  void UnregisterObserver(int) override {
    observer = nullptr;
    --registered;
  }
  void Update(int reason) override { calls.push_back("Update" + std::to_string(reason)); }
  void ImageChange() override { calls.push_back("ImageChange"); }
  bool HasParent() const override { return parent; }
  void PostEvent(int type, int param) override {
    std::lock_guard<std::mutex> g(lock);
    posted.emplace_back(type, param);
  }
};

TEST_F(LumirexIOTest, AttachedViewIsRefreshedAndFollowed) {
  const std::string in = PpmFile("view.ppm", 4, 3);
  FakeView view;
  TLumirexIO io;
  io.SetBackground(0xFF);
  io.SetAttachedLumirex(&view);
  EXPECT_EQ(view.registered, 1);
  EXPECT_EQ(io.Bitmap(), &view.bitmap);
  EXPECT_EQ(io.Background(), 0x123456u);
  ASSERT_TRUE(io.LoadFromFile(in));
  EXPECT_EQ(view.bitmap.Width(), 4);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"Update6", "ImageChange"}));

  // The view replaces its container: the component follows.
  TLXBitmap other;
  view.current = &other;
  view.observer(&view, kLXObserverContainerReplaced);
  EXPECT_EQ(io.Bitmap(), &other);
  // The view goes away: the component forgets it and works on its own container.
  view.observer(&view, kLXObserverViewDestroyed);
  EXPECT_EQ(io.AttachedLumirex(), nullptr);
  ASSERT_NE(io.Bitmap(), nullptr);
  EXPECT_NE(io.Bitmap(), &other);
  EXPECT_EQ(io.Background(), 0xFFu);
}

TEST_F(LumirexIOTest, AsyncLoadIntoOutsideContainer) {
  const std::string in = PpmFile("async.ppm", 64, 48);
  TLXBitmap outside;
  TLumirexIO io(&outside);
  io.SetAsyncMode(true);
  EventLog log;
  log.Attach(io);
  EXPECT_TRUE(io.LoadFromFile(in));
  io.WaitThreads();
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(outside.Width(), 64);
  EXPECT_EQ(outside.Height(), 48);
  EXPECT_EQ(log.finishes, 1);
  EXPECT_NE(log.finishThread, std::this_thread::get_id());  // no view: events run on the worker

  // Several workers at once, each into its own container through its own component.
  std::vector<std::unique_ptr<TLXBitmap>> boxes;
  std::vector<std::unique_ptr<TLumirexIO>> ios;
  for (int i = 0; i < 3; ++i) {
    boxes.push_back(std::make_unique<TLXBitmap>());
    ios.push_back(std::make_unique<TLumirexIO>(boxes.back().get()));
    ios.back()->SetAsyncMode(true);
    EXPECT_TRUE(ios.back()->LoadFromFile(in));
  }
  ios.clear();  // the destructor waits for the workers
  for (auto& b : boxes) EXPECT_EQ(b->Width(), 64);

  // An own container never goes to a worker.
  TLumirexIO own;
  own.SetAsyncMode(true);
  EXPECT_TRUE(own.LoadFromFile(in));
  EXPECT_EQ(own.Bitmap()->Width(), 64);
}

TEST_F(LumirexIOTest, AsyncWorkerExceptionBecomesAborting) {
  const std::string f = WriteFile("boom2.trx", {1, 2, 3, 4});
  TLXBitmap outside;
  TLumirexIO io(&outside);
  io.SetAsyncMode(true);
  EXPECT_TRUE(io.LoadFromFile(f, kThrowingRaster));
  io.WaitThreads();
  EXPECT_TRUE(io.Aborting());
  // Synchronously the same exception reaches the caller.
  io.SetAsyncMode(false);
  EXPECT_THROW(io.LoadFromFile(f, kThrowingRaster), std::runtime_error);
}

TEST_F(LumirexIOTest, AsyncWithViewPostsEvents) {
  const std::string in = PpmFile("async-view.ppm", 8, 8);
  FakeView view;
  view.parent = true;
  TLumirexIO io;
  io.SetAttachedLumirex(&view);
  io.SetAsyncMode(true);
  io.OnProgress = [](TLumirexIO*, int) {};
  io.OnFinishWork = [](TLumirexIO*) { ADD_FAILURE() << "finish must reach the view as an event"; };
  EXPECT_TRUE(io.LoadFromFile(in));
  io.WaitThreads();
  EXPECT_EQ(view.bitmap.Width(), 8);
  EXPECT_TRUE(view.calls.empty());  // Update runs on the view's side when it gets the event
  ASSERT_GE(view.posted.size(), 3u);
  // Progress may come first; the update precedes the final progress and the finish.
  auto update = std::find(view.posted.begin(), view.posted.end(), std::make_pair(int(kLXViewEventUpdate), 0));
  ASSERT_NE(update, view.posted.end());
  EXPECT_LT(update - view.posted.begin(), long(view.posted.size()) - 2);
  EXPECT_EQ(view.posted[view.posted.size() - 2], std::make_pair(int(kLXViewEventProgress), 100));
  EXPECT_EQ(view.posted.back().first, kLXViewEventFinishWork);
  io.SetAttachedLumirex(nullptr);
  EXPECT_EQ(view.registered, 0);
}

TEST_F(LumirexIOTest, ContainerStreamPersistence) {
  const std::string in = PpmFile("container.ppm", 3, 3);
  std::vector<uint8_t> bytes = ReadWholeFile(in);
  TLXBitmap bmp;
  TLXMemoryStream ms(bytes.data(), int64_t(bytes.size()));
  ASSERT_TRUE(bmp.LoadFromStream(ms));
  EXPECT_EQ(bmp.Width(), 3);
  TLXMemoryStream out;
  EXPECT_TRUE(bmp.SaveToStream(out, lxfPXM));
  out.SetPosition(0);
  TLXBitmap again;
  EXPECT_TRUE(again.LoadFromStream(out, lxfPXM));
  EXPECT_EQ(again.GetPixelRGB(2, 2), bmp.GetPixelRGB(2, 2));
  std::vector<uint8_t> junk(10, 'j');
  TLXMemoryStream bad(junk.data(), int64_t(junk.size()));
  EXPECT_FALSE(again.LoadFromStream(bad, lxfPXM));
  EXPECT_TRUE(again.LoadFromResource(bytes.data(), int64_t(bytes.size()), lxfPXM));
  EXPECT_FALSE(again.LoadFromResource(nullptr, 0, lxfPXM));
}

}  // namespace

namespace {

TEST_F(LumirexIOTest, PcxStreamHeaders) {
  const std::string in = PpmFile("header.ppm", 6, 4);
  TLumirexIO io;
  ASSERT_TRUE(io.LoadFromFile(in));
  io.SetStreamHeaders(true);
  TLXMemoryStream two;
  io.SaveToStream(two, lxfPCX);
  ASSERT_FALSE(io.Aborting());
  const int64_t first = two.Size();
  io.SaveToStream(two, lxfPCX);
  ASSERT_FALSE(io.Aborting());
  const uint8_t* d = two.Data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), 4), "PCX2");
  EXPECT_EQ(d[4] | d[5] | d[6] | d[7], 0);
  EXPECT_EQ(int64_t(d[8] | d[9] << 8 | d[10] << 16 | d[11] << 24), first - 12);
  EXPECT_EQ(d[12], 10);  // the PCX manufacturer byte follows the header

  // Both images load back one after the other, by detection and by type.
  two.SetPosition(0);
  TLumirexIO back;
  back.SetStreamHeaders(true);
  ASSERT_TRUE(back.LoadFromStream(two));
  EXPECT_EQ(two.Position(), first);
  ASSERT_TRUE(back.LoadFromStream(two, lxfPCX));
  EXPECT_EQ(two.Position(), two.Size());
  EXPECT_EQ(back.Bitmap()->Width(), 6);
  EXPECT_EQ(back.Bitmap()->GetPixelRGB(5, 3), io.Bitmap()->GetPixelRGB(5, 3));

  // Without the option the writer emits bare PCX data; files never carry a header.
  io.SetStreamHeaders(false);
  TLXMemoryStream bare;
  io.SaveToStream(bare, lxfPCX);
  EXPECT_EQ(bare.Data()[0], 10);
  io.SetStreamHeaders(true);
  const std::string file = lxtest::TempDir() + "/header.pcx";
  io.SaveToFile(file);
  EXPECT_EQ(ReadWholeFile(file).at(0), 10);
  TLumirexIO fromFile;
  fromFile.SetStreamHeaders(true);
  EXPECT_TRUE(fromFile.LoadFromFile(file));

  // With the option set a stream without a "PCX" tag fails.
  bare.SetPosition(0);
  EXPECT_FALSE(back.LoadFromStream(bare, lxfPCX));
  EXPECT_TRUE(back.Aborting());

  // The older 4-byte form: "PCX" and a zero, then data to the end of the stream.
  std::vector<uint8_t> old = {'P', 'C', 'X', 0};
  const std::vector<uint8_t> body = bare.Bytes();
  old.insert(old.end(), body.begin(), body.end());
  TLXMemoryStream oldStream(old.data(), int64_t(old.size()));
  EXPECT_EQ(FindStreamFormat(oldStream), lxfPCX);
  ASSERT_TRUE(back.LoadFromStream(oldStream, lxfPCX));
  EXPECT_EQ(back.Bitmap()->Height(), 4);
}

}  // namespace

namespace {

/// A 2 x 2 24-bit BMP with the given resolution in pixels per metre.
std::vector<uint8_t> SmallBmp(int32_t ppm) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  const uint32_t rowLen = 8, dataSize = rowLen * 2;
  b.push_back('B');
  b.push_back('M');
  u32(14 + 40 + dataSize);
  u32(0);
  u32(14 + 40);
  u32(40);
  u32(2);
  u32(2);
  u16(1);
  u16(24);
  u32(0);
  u32(dataSize);
  u32(uint32_t(ppm));
  u32(uint32_t(ppm));
  u32(0);
  u32(0);
  for (int i = 0; i < int(dataSize); ++i) b.push_back(uint8_t(i * 13));
  return b;
}

TEST_F(LumirexIOTest, BmpResolutionBelowTwoBecomesTheDefault) {
  struct Case {
    int32_t ppm;
    int dpi;
  };
  for (const Case& c : {Case{39, 300}, Case{0, 300}, Case{3780, 96}}) {
    const std::string f = WriteFile("dpi" + std::to_string(c.ppm) + ".bmp", SmallBmp(c.ppm));
    TLumirexIO io;
    ASSERT_TRUE(io.LoadFromFile(f)) << c.ppm;
    EXPECT_EQ(io.Params().FileType, lxfBMP);
    EXPECT_EQ(io.Params().DpiX(), c.dpi) << c.ppm;
    EXPECT_EQ(io.Params().DpiY(), c.dpi) << c.ppm;
  }
}

TEST_F(LumirexIOTest, AsyncBmpLoadsIntoOutsideContainers) {
  const std::string f = WriteFile("async.bmp", SmallBmp(3780));
  TLXBitmap shared;
  TLumirexIO io(&shared);
  io.SetAsyncMode(true);
  std::atomic<int> finishes{0};
  io.OnFinishWork = [&](TLumirexIO*) { ++finishes; };
  EXPECT_TRUE(io.LoadFromFile(f));
  io.WaitThreads();
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(finishes.load(), 1);
  EXPECT_EQ(shared.Width(), 2);
  EXPECT_EQ(io.Params().FileName, f);
  // A save of the loaded container on a worker, then read back.
  const std::string out = lxtest::TempDir() + "/async-out.bmp";
  io.SaveToFile(out);
  io.WaitThreads();
  EXPECT_FALSE(io.Aborting());
  TLumirexIO back;
  ASSERT_TRUE(back.LoadFromFile(out));
  EXPECT_EQ(back.Bitmap()->GetPixelRGB(1, 1), shared.GetPixelRGB(1, 1));
}

}  // namespace

namespace {

TEST_F(LumirexIOTest, JpegStreamHeadersAndDefaultStreamType) {
  const std::string jpeg = lxtest::Corpus("jpeg-generated/progressive.jpg");
  TLumirexIO io;
  ASSERT_TRUE(io.LoadFromFile(jpeg));
  // Two images with headers, one after the other; read back by detection and by type.
  io.SetStreamHeaders(true);
  TLXMemoryStream two;
  io.SaveToStream(two, lxfJPEG);
  const int64_t first = two.Size();
  io.SaveToStream(two, lxfJPEG);
  ASSERT_FALSE(io.Aborting());
  const uint8_t* d = two.Data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), 4), "JFIF");
  EXPECT_EQ(int64_t(d[8] | d[9] << 8 | d[10] << 16 | d[11] << 24), first - 12);
  EXPECT_EQ(d[12], 0xFF);
  two.SetPosition(0);
  TLumirexIO back;  // JPEG loads look for the header whatever StreamHeaders says
  ASSERT_TRUE(back.LoadFromStream(two));
  EXPECT_EQ(two.Position(), first);
  ASSERT_TRUE(back.LoadFromStream(two, lxfJPEG));
  EXPECT_EQ(two.Position(), two.Size());
  EXPECT_EQ(back.Bitmap()->Width(), io.Bitmap()->Width());

  // Plain JPEG data loads from a stream too (the header probe steps back).
  std::vector<uint8_t> bytes = ReadWholeFile(jpeg);
  TLXMemoryStream plain(bytes.data(), int64_t(bytes.size()));
  ASSERT_TRUE(back.LoadFromStream(plain, lxfJPEG));

  // Type 0: the type of the last load, else JPEG.
  TLumirexIO fresh;
  fresh.Bitmap()->Allocate(4, 4, lx24RGB);
  TLXMemoryStream s1;
  fresh.SaveToStream(s1, 0);
  ASSERT_FALSE(fresh.Aborting());
  EXPECT_EQ(s1.Data()[0], 0xFF);
  EXPECT_EQ(s1.Data()[1], 0xD8);
  TLumirexIO png;
  ASSERT_TRUE(png.LoadFromFile(lxtest::Corpus("pngsuite/png/basn2c08.png")));
  TLXMemoryStream s2;
  png.SaveToStream(s2, 0);
  ASSERT_FALSE(png.Aborting());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s2.Data()) + 1, 3), "PNG");
}

TEST_F(LumirexIOTest, JpegNamedPngLoadsByContents) {
  const std::vector<uint8_t> bytes = ReadWholeFile(lxtest::Corpus("jpeg-generated/progressive.jpg"));
  const std::string f = WriteFile("really-jpeg.png", bytes);
  TLumirexIO io;
  EventLog log;
  log.Attach(io);
  EXPECT_TRUE(io.LoadFromFileByExtension(f, true));
  EXPECT_EQ(io.Params().FileType, lxfJPEG);
  EXPECT_FALSE(io.Bitmap()->IsEmpty());
  EXPECT_EQ(log.finishes, 2);  // the failed PNG attempt, then the JPEG load
  TLumirexIO strict;
  EXPECT_FALSE(strict.LoadFromFileByExtension(f, false));
  EXPECT_EQ(FindFileFormat(f, lxffVerify), lxfUnknown);
}

}  // namespace
