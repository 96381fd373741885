// Values and images the calling program hands over: a save never converts
// the caller's image, settings that would index past a table are refused,
// and a file's resolution cannot make the resolution adjustment allocate
// without limit or lose the loaded picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/checked_settings.h"
#include "core/exception.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "proc/adjust_histogram.h"
#include "proc/adjust_levels.h"
#include "support/test_support.h"

using namespace lx;

namespace {

// Fills every byte of each row up to RowLen with a linear congruential sequence seeded at 777, so
// the same size and format always give the same bytes; if Allocate fails, ASSERT_TRUE returns from
// this helper only and the calling test goes on.
void Pattern(TLXBitmap& b, int w, int h, TLXPixelFormat f) {
  ASSERT_TRUE(b.Allocate(w, h, f));
  uint32_t x = 777;
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b.Scanline(y);
    for (int64_t i = 0; i < b.RowLen(); ++i) {
      x = x * 1103515245u + 12345u;
      r[i] = uint8_t(x >> 16);
    }
  }
}

// The format goes in as the first byte, then RowLen bytes per row, so comparing two snapshots
// catches a format change as well as a pixel change.
std::vector<uint8_t> Snapshot(TLXBitmap& b) {
  std::vector<uint8_t> v;
  v.push_back(uint8_t(b.PixelFormat()));
  for (int y = 0; y < b.Height(); ++y) v.insert(v.end(), b.Scanline(y), b.Scanline(y) + b.RowLen());
  return v;
}

}  // namespace

TEST(CallerImage, SavesInEveryFormatLeaveA48BitAndACmykImageAlone) {
  for (TLXPixelFormat f : {lxRGB48, lxCMYK}) {
    // Every identifier from 1 to 34 is tried and those without a saver are skipped; the outcome of
    // the save itself is not checked, only the bitmap afterwards.
    for (int32_t t = 1; t <= 34; ++t) {
      if (!TLumirexIO::HasSaver(t)) continue;
      for (bool toFile : {false, true}) {
        SCOPED_TRACE("format " + std::to_string(int(f)) + ", file type " + std::to_string(t) +
                     (toFile ? ", file" : ", stream"));
        TLumirexIO io;
        Pattern(*io.Bitmap(), 9, 7, f);
        const std::vector<uint8_t> before = Snapshot(*io.Bitmap());
        if (toFile) {
          io.SaveToFile(lxtest::TempDir() + "/caller_image.out", t);
        } else {
          TLXMemoryStream ms;
          io.SaveToStream(ms, t);
        }
        EXPECT_EQ(io.Bitmap()->PixelFormat(), f);
        EXPECT_TRUE(Snapshot(*io.Bitmap()) == before) << "the caller's pixels changed";
      }
    }
  }
}

TEST(CallerValues, GreyWeightsThatLeaveTheByteRangeAreRefused) {
  auto& s = LXGlobalSettings();
  struct Case {
    int r, g, b;
    bool ok;
  };
  // The accepted sets have no negative weight and sum to at most 100, {0, 0, 0} included; each
  // refused one breaks that, for instance 21 + 71 + 9 = 101, or -1 + 71 + 30, which sums to 100
  // but has a negative part.
  const Case cases[] = {{21, 71, 8, true},   {0, 0, 0, true},      {100, 0, 0, true},   {34, 33, 33, true},
                        {50, 50, 50, false}, {-1, 71, 30, false},  {21, 71, 9, false},  {1000, 0, 0, false},
                        {0, 0, 101, false},  {-100, 100, 100, false}};
  TLXBitmap b;
  Pattern(b, 16, 9, lx24RGB);
  std::memset(b.Scanline(0), 0xFF, size_t(b.RowLen()));  // white pixels reach the top of the range
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.r) + "/" + std::to_string(c.g) + "/" + std::to_string(c.b));
    s.GreyWeightRed = c.r, s.GreyWeightGreen = c.g, s.GreyWeightBlue = c.b;
    if (c.ok) {
      EXPECT_NO_THROW(GetHistogram(b, lxhGrey));
      TLXBitmap copy;
      // Equalizing works on a copy so that b keeps the same pixels for every later case.
      copy.Assign(b);
      EXPECT_NO_THROW(AutoEqualize(copy, 0, 0, copy.Width(), copy.Height(), nullptr, {}));
    } else {
      EXPECT_THROW(GetHistogram(b, lxhGrey), ELXException);
      TLXBitmap copy;
      copy.Assign(b);
      EXPECT_THROW(AutoEqualize(copy, 0, 0, copy.Width(), copy.Height(), nullptr, {}), ELXException);
      // A refused weight set also makes this text-stream PNG save throw, through a component
      // holding a copy of the same bitmap.
      TLumirexIO io;
      io.Bitmap()->Assign(b);
      TLXMemoryStream text;
      EXPECT_THROW(io.SaveToTextStream(text, lxfPNG, 3), ELXException);
    }
  }
  // These settings are process-wide, so 21/71/8 is put back for later tests; a failed EXPECT does
  // not stop the test, so this line is reached.
  s.GreyWeightRed = 21, s.GreyWeightGreen = 71, s.GreyWeightBlue = 8;
}

TEST(CallerValues, ProcessorCoreCountAndThreadsStayBounded) {
  auto& s = LXGlobalSettings();
  const int cores = s.ProcessorCoreCount, maxThreads = s.MaxResampleThreads;
  s.ProcessorCoreCount = 0;
  // With the setting at 0 the function answers the system's count, at least 1; -5 at the next step
  // gives the same answer.
  const int system = LXProcessorCoreCount();
  EXPECT_GE(system, 1);
  EXPECT_EQ(s.ProcessorCoreCount, 0) << "the setting is the caller's: never filled in behind its back";
  s.ProcessorCoreCount = -5;
  EXPECT_EQ(LXProcessorCoreCount(), system);
  s.ProcessorCoreCount = 1 << 30;
  s.MaxResampleThreads = 1 << 30;
  // With both settings at 2^30 and a work amount of 2^40 the answer is the cap kLXMaxThreads; a
  // negative thread limit then gives 1.
  EXPECT_EQ(LXRowPassThreads(int64_t(1) << 40), kLXMaxThreads);
  s.MaxResampleThreads = -3;
  EXPECT_EQ(LXRowPassThreads(int64_t(1) << 40), 1);
  s.ProcessorCoreCount = cores, s.MaxResampleThreads = maxThreads;
}

namespace {

/// A 24-bit BMP of w x h with the given pixels-per-metre resolutions.
std::vector<uint8_t> Bmp(int w, int h, int32_t ppmX, int32_t ppmY) {
  // Each BMP row is padded to a multiple of 4 bytes: for w = 6, 18 bytes round up to 20.
  const int row = (w * 3 + 3) & ~3;
  // 54 is the 14-byte file header plus the 40-byte info header; 6 x 4 gives 54 + 80 = 134 bytes.
  const uint32_t size = 54 + uint32_t(row * h);
  std::vector<uint8_t> b(size, 0);
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  put(2, size, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  // A positive height means the rows are stored bottom-up; compression at offset 30 stays 0 from
  // the zero fill.
  put(18, uint32_t(w), 4);
  put(22, uint32_t(h), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, uint32_t(row * h), 4);
  put(38, uint32_t(ppmX), 4);
  put(42, uint32_t(ppmY), 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) b[54 + size_t(y * row + x)] = uint8_t(40 + x + 7 * y);
  return b;
}

}  // namespace

TEST(CallerValues, AdjustDpiOfAnAbsurdResolutionKeepsThePictureAndSaysWhy) {
  // 2,125,984,251 pixels per metre is 54 million dpi, against 72 dpi.
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filtered" : "nearest");
    // The two resolutions differ by a ratio of about 750,000 to 1; both the nearest and the
    // filtered path must refuse it.
    const std::vector<uint8_t> file = Bmp(6, 4, 2125984251, 2835);
    TLumirexIO io;
    io.SetAutoAdjustDPI(true);
    io.SetFilteredAdjustDPI(filtered);
    TLXMemoryStream ms(file.data(), int64_t(file.size()));
    // The load reports false and sets Aborting, yet the 6 x 4 picture and its parameters stay as
    // read.
    EXPECT_FALSE(io.LoadFromStream(ms, lxfBMP));
    EXPECT_TRUE(io.Aborting());
    EXPECT_NE(io.LastError().find("cannot adjust the resolution"), std::string::npos) << io.LastError();
    ASSERT_EQ(io.Bitmap()->Width(), 6);
    ASSERT_EQ(io.Bitmap()->Height(), 4);
    EXPECT_EQ(io.Params().Width, 6);
    EXPECT_EQ(io.Params().Height, 4);
    EXPECT_EQ(io.Bitmap()->Scanline(3)[0], 40);  // the top row, first byte: the picture is kept
  }
  // An ordinary pair (2:1) still gives square pixels.
  const std::vector<uint8_t> file = Bmp(6, 4, 5669, 2835);
  TLumirexIO io;
  io.SetAutoAdjustDPI(true);
  TLXMemoryStream ms(file.data(), int64_t(file.size()));
  EXPECT_TRUE(io.LoadFromStream(ms, lxfBMP));
  EXPECT_EQ(io.Bitmap()->Width(), 6);
  EXPECT_EQ(io.Bitmap()->Height(), 8);
  EXPECT_EQ(io.Params().Height, 8);
  EXPECT_EQ(io.Params().DpiX(), io.Params().DpiY());
}

TEST(CallerImage, TheAlphaChannelIsAlways8BitOfTheImagesSize) {
  TLXBitmap img;
  Pattern(img, 13, 9, lx24RGB);
  {  // a bilevel mask gives 0 and 255
    // A 13 x 9 one-bit mask with one set pixel at (3, 4); the channel shows 255 there and 0 beside
    // it.
    TLXMask mask(13, 9, 1);
    mask.SetPixel(3, 4, 1);
    img.AlphaFromMask(&mask);
    TLXBitmap* a = img.AlphaChannelIfPresent();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->PixelFormat(), lx8g);
    EXPECT_EQ(a->Scanline(4)[3], 255);
    EXPECT_EQ(a->Scanline(4)[4], 0);
  }
  {  // a channel of another format and size is brought to the image's
    auto small = std::make_unique<TLXBitmap>();
    Pattern(*small, 3, 2, lx1g);
    img.ReplaceAlphaChannel(std::move(small));
    TLXBitmap* a = img.AlphaChannelIfPresent();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->PixelFormat(), lx8g);
    EXPECT_EQ(a->Width(), 13);
    EXPECT_EQ(a->Height(), 9);
    img.MergeAlphaWithColor(0xFFFFFF);  // reads every row of the channel
  }
}
