// Imaging annotations (Wang layout): blocks built here byte by byte are
// parsed, written back and parsed again; corrupt blocks end with a reason;
// marks are drawn where they lie.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/tiff_annot/annot_text.h"
#include "codecs/tiff_annot/imaging_annot.h"
#include "core/exception.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "io/params.h"

using namespace lx;

namespace {

/// Builds annotation blocks independently of the writer under test.
struct Wang {
  std::vector<uint8_t> b;
  bool layout32 = true;
  // Every block starts with two little-endian words: 0, then 1 for the 32-bit layout or 0 for the
  // 16-bit one.
  explicit Wang(bool l32 = true) : layout32(l32) {
    U32(0);
    U32(l32 ? 1 : 0);
  }
  // Little-endian, low byte first, e.g. 0x12345678 is pushed as 78 56 34 12.
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  void Raw(const std::vector<uint8_t>& d) { b.insert(b.end(), d.begin(), d.end()); }
  // A plain record: type, byte size, then the data; the size always matches the data here, so
  // tests that need a lying size write the words with U32 directly.
  void Record(uint32_t type, const std::vector<uint8_t>& data) {
    U32(type);
    U32(uint32_t(data.size()));
    Raw(data);
  }
  // A named record: the header size word is 12 in the 32-bit layout (8-byte name plus size word)
  // and 16 otherwise, where a zero word follows the size. Names longer than 8 are cut and shorter
  // ones zero padded, so "OiXyzzy" gets one NUL.
  void Named(uint32_t type, const std::string& name, const std::vector<uint8_t>& data) {
    U32(type);
    U32(layout32 ? 12 : 16);
    uint8_t nm[8] = {};
    std::memcpy(nm, name.data(), std::min<size_t>(8, name.size()));
    b.insert(b.end(), nm, nm + 8);
    U32(uint32_t(data.size()));
    if (!layout32) U32(0);
    Raw(data);
  }
  // Type 5 carries a mark's raw attribute bytes; the named type-6 records that follow attach
  // points, text or a picture to that mark.
  void Mark(const TLXImagingObject& m) { Record(5, std::vector<uint8_t>(m.Attributes.begin(), m.Attributes.end())); }
};

// Each value as four little-endian bytes, negatives in two's complement, e.g. -1 becomes FF FF FF
// FF.
std::vector<uint8_t> Ints(std::initializer_list<int32_t> v) {
  std::vector<uint8_t> out;
  for (int32_t x : v)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(x) >> (8 * i)));
  return out;
}

std::vector<uint8_t> TextBlock(uint32_t scale, const std::string& text) {
  // Four words (0, 1000, the scale, the text length), the text, then one NUL; the scale tells the
  // parser at what scale the mark's font height was stored.
  std::vector<uint8_t> d = Ints({0, 1000, int32_t(scale), int32_t(text.size())});
  d.insert(d.end(), text.begin(), text.end());
  d.push_back(0);
  return d;
}

// Line size 2, height 24 and Arial are common to every mark built here, so round trips compare
// these fields too.
TLXImagingObject MakeMark(int type, TRect r, TColor c1) {
  TLXImagingObject m;
  m.SetMarkType(type);
  m.SetBounds(r);
  m.SetColor1(c1);
  m.SetLineSize(2);
  m.SetFontHeight(24);
  m.SetFontName("Arial");
  return m;
}

/// A two-mark block: a freehand line of three points and a typed
/// text, with default blocks, an unknown record and an unknown block name.
std::vector<uint8_t> TwoMarkBlock() {
  Wang w;
  // Type-2 named records before any mark; the reader must accept them without creating an object.
  w.Named(2, "OiGroup", {'[', 'U', ']', 0});
  w.Named(2, "OiIndex", {'7', 0});
  // Unknown record type 99; the parse still succeeds and later marks are kept.
  w.Record(99, {1, 2, 3, 4, 5});
  w.Mark(MakeMark(4, {10, 20, 60, 70}, 0x0000FF));
  // Point data: two count words (3, 3), then three x,y pairs, giving (0,0), (25,40) and (50,10).
  w.Named(6, "OiAnoDat", Ints({3, 3, 0, 0, 25, 40, 50, 10}));
  // An unknown block name attached to a mark; it is ignored and must not fail the parse.
  w.Named(6, "OiXyzzy", {9, 9, 9});
  w.Named(6, "OiGroup", {'[', 'U', ']', 0});
  TLXImagingObject text = MakeMark(7, {5, 5, 200, 40}, 0x00FF00);
  w.Mark(text);
  // Scale 7500 leaves the mark's height of 24 unchanged, as the test expects.
  w.Named(6, "OiAnText", TextBlock(7500, "Approved"));
  w.Named(6, "OiIndex", {'8', 0});
  return w.b;
}

// Compares field by field, including embedded pictures pixel by pixel, since pictures are held by
// pointer and pointers differ between holders.
void ExpectSameMarks(const TLXImagingAnnot& a, const TLXImagingAnnot& b) {
  ASSERT_EQ(a.ObjectCount(), b.ObjectCount());
  for (int i = 0; i < a.ObjectCount(); ++i) {
    SCOPED_TRACE("mark " + std::to_string(i));
    const TLXImagingObject &x = a.Objects(i), &y = b.Objects(i);
    EXPECT_EQ(x.Attributes, y.Attributes);
    EXPECT_EQ(x.Points, y.Points);
    EXPECT_EQ(x.Text, y.Text);
    EXPECT_EQ(x.FileName, y.FileName);
    ASSERT_EQ(bool(x.Image), bool(y.Image));
    if (x.Image) {
      ASSERT_EQ(x.Image->Width(), y.Image->Width());
      ASSERT_EQ(x.Image->Height(), y.Image->Height());
      for (int yy = 0; yy < x.Image->Height(); ++yy)
        for (int xx = 0; xx < x.Image->Width(); ++xx)
          EXPECT_EQ(x.Image->GetPixelRGB(xx, yy), y.Image->GetPixelRGB(xx, yy));
    }
  }
}

}  // namespace

TEST(TiffAnnot, TwoMarksReadWriteAndReadTheSame) {
  const std::vector<uint8_t> block = TwoMarkBlock();
  TLXImagingAnnot a;
  std::string why;
  ASSERT_TRUE(a.LoadImagingAnnotations(block.data(), block.size(), &why)) << why;
  ASSERT_EQ(a.ObjectCount(), 2);
  const TLXImagingObject& line = a.Objects(0);
  EXPECT_EQ(line.MarkType(), lxmFreehandLine);
  EXPECT_EQ(line.Points, (std::vector<TLXAnnotPoint>{{0, 0}, {25, 40}, {50, 10}}));
  EXPECT_EQ(line.Color1(), 0x0000FFu);
  EXPECT_EQ(line.Bounds().Right, 60);
  const TLXImagingObject& text = a.Objects(1);
  EXPECT_EQ(text.MarkType(), lxmTypedText);
  EXPECT_EQ(text.Text, "Approved");
  EXPECT_EQ(text.FontHeight(), 24);
  EXPECT_EQ(text.FontName(), "Arial");
  // A parse alone does not count as a user change; marks added with AddObject do, as the next test
  // shows.
  EXPECT_FALSE(a.UserChanged());

  const std::vector<uint8_t> written = a.SaveImagingAnnotations();
  TLXImagingAnnot b;
  ASSERT_TRUE(b.LoadImagingAnnotations(written.data(), written.size(), &why)) << why;
  ExpectSameMarks(a, b);
  EXPECT_EQ(b.SaveImagingAnnotations(), written);  // the writer's output is a fixed point
}

TEST(TiffAnnot, EveryMarkKindRoundTrips) {
  TLXImagingAnnot a;
  auto add = [&](TLXImagingObject m) -> TLXImagingObject& {
    return a.AddObject(std::make_unique<TLXImagingObject>(std::move(m)));
  };
  TLXImagingObject img = MakeMark(lxmImageEmbedded, {1, 2, 41, 32}, 0);
  img.Image = std::make_unique<TLXBitmap>(3, 2, lx24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) img.Image->SetPixelRGB(x, y, uint32_t(0x102030 * (x + 1) + 0x40 * y));
  add(std::move(img));
  TLXImagingObject ref = MakeMark(lxmImageReference, {0, 0, 10, 10}, 0);
  ref.FileName = "C:\\scans\\logo.bmp";
  add(std::move(ref));
  TLXImagingObject straight = MakeMark(lxmStraightLine, {5, 5, 50, 9}, 0xFF0000);
  straight.Points = {{0, 0}, {45, 4}};
  add(std::move(straight));
  TLXImagingObject free = MakeMark(lxmFreehandLine, {0, 0, 30, 30}, 0x00FFFF);
  free.Points = {{1, 1}, {2, 5}, {9, 3}, {30, 30}};
  add(std::move(free));
  add(MakeMark(lxmHollowRectangle, {3, 3, 20, 20}, 0x123456));
  TLXImagingObject filled = MakeMark(lxmFilledRectangle, {3, 3, 20, 20}, 0x00FFFF);
  filled.SetHighlighting(true);
  add(std::move(filled));
  for (int t : {lxmTypedText, lxmTextFromFile, lxmTextStamp, lxmAttachANote}) {
    TLXImagingObject m = MakeMark(t, {0, 0, 100, 30}, 0xFFFF80);
    m.SetColor2(0x000080);
    m.Text = "Mark " + std::to_string(t) + " \xC3\xA9t\xC3\xA9";
    add(std::move(m));
  }
  add(MakeMark(15, {0, 0, 4, 4}, 0));  // kept, though not drawn or transferred
  // Marks added through AddObject count as user changes, unlike a parse.
  EXPECT_TRUE(a.UserChanged());

  const std::vector<uint8_t> written = a.SaveImagingAnnotations();
  TLXImagingAnnot b;
  std::string why;
  ASSERT_TRUE(b.LoadImagingAnnotations(written.data(), written.size(), &why)) << why;
  ExpectSameMarks(a, b);
  EXPECT_EQ(b.Objects(1).FileName, "C:\\scans\\logo.bmp");
  // Index 3 is the freehand line; its text colour follows its first colour, 0x00FFFF.
  EXPECT_EQ(b.Objects(3).TextColor(), 0x00FFFFu);
  EXPECT_EQ(b.Objects(9).TextColor(), 0x000080u);  // a note's text takes the second colour
  EXPECT_EQ(b.SaveImagingAnnotations(), written);

  // Assign is deep: the copy's picture is its own.
  TLXImagingAnnot c;
  c.Assign(b);
  b.Objects(0).Image->SetPixelRGB(0, 0, 0);
  EXPECT_NE(c.Objects(0).Image->GetPixelRGB(0, 0), b.Objects(0).Image->GetPixelRGB(0, 0));
  c.Clear();
  // After Clear the holder saves nothing at all, not even a header.
  EXPECT_TRUE(c.SaveImagingAnnotations().empty());
}

TEST(TiffAnnot, FontHeightIsRescaledToTheKeptScale) {
  struct Case {
    int32_t height;
    uint32_t scale;
    int32_t expected;
  } cases[] = {{12, 0, 12}, {12, 7500, 12}, {13, 0, 13}, {12, 15000, 6}, {-20, 3750, -40}, {7, 2000, 26}, {1, 1, 7500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " at " + std::to_string(c.scale));
    EXPECT_EQ(LXAnnotFontHeightAtScale(c.height, c.scale), c.expected);
    // The same through a parsed block.
    Wang w;
    TLXImagingObject m = MakeMark(lxmTypedText, {0, 0, 10, 10}, 0);
    m.SetFontHeight(c.height);
    w.Mark(m);
    w.Named(6, "OiAnText", TextBlock(c.scale, "x"));
    TLXImagingAnnot a;
    ASSERT_TRUE(a.LoadImagingAnnotations(w.b.data(), w.b.size()));
    EXPECT_EQ(a.Objects(0).FontHeight(), c.expected);
  }
}

TEST(TiffAnnot, SixteenBitLayoutAndTypeZeroMarks) {
  Wang w(false);
  w.Named(2, "OiGroup", {'0', 0});
  // The type-0 mark is skipped along with the named text block after it, leaving only the straight
  // line.
  w.Mark(MakeMark(0, {0, 0, 1, 1}, 0));  // type 0: not an object
  w.Named(6, "OiAnText", TextBlock(0, "ignored"));
  w.Mark(MakeMark(lxmStraightLine, {0, 0, 8, 8}, 0));
  // Two count words, then two points, (0,0) and (8,8).
  w.Named(6, "OiAnoDat", Ints({2, 2, 0, 0, 8, 8}));
  TLXImagingAnnot a;
  std::string why;
  ASSERT_TRUE(a.LoadImagingAnnotations(w.b.data(), w.b.size(), &why)) << why;
  ASSERT_EQ(a.ObjectCount(), 1);
  EXPECT_EQ(a.Objects(0).Points.size(), 2u);
}

TEST(TiffAnnot, CorruptBlocksEndWithAReason) {
  // Every corrupt tail follows two valid marks; the expected counts show that the second mark,
  // still open when the bad record is met, is dropped with it, while a clean end keeps both.
  auto withMark = [](const std::function<void(Wang&)>& tail) {
    Wang w;
    w.Mark(MakeMark(lxmHollowRectangle, {0, 0, 5, 5}, 0));
    w.Mark(MakeMark(lxmFreehandLine, {0, 0, 5, 5}, 0));
    tail(w);
    return w.b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    int marks;  // marks kept
    bool ok;
  };
  // Only the 4-byte size field of a 40-byte DIB header.
  std::vector<uint8_t> dib = {40, 0, 0, 0};  // a DIB header cut after its size
  // A full 40-byte header declaring 100000 × 100000 pixels, 1 plane, 24 bits, about 30 GB of pixel
  // data, which the reader must refuse rather than allocate.
  std::vector<uint8_t> hugeDib = Ints({40, 100000, 100000});
  hugeDib.insert(hugeDib.end(), {1, 0, 24, 0});
  hugeDib.resize(40, 0);
  const Case cases[] = {
      {"shorter than the header", {0, 0, 0, 0, 1}, 0, false},
      {"record header cut", withMark([](Wang& w) { w.U32(6); }), 1, false},
      {"record past the end", withMark([](Wang& w) { w.U32(99); w.U32(1000); w.U32(0); }), 1, false},
      {"record size 4 GiB", withMark([](Wang& w) { w.U32(99); w.U32(0xFFFFFFFF); }), 1, false},
      {"named header too short", withMark([](Wang& w) { w.Record(6, std::vector<uint8_t>(8, 'A')); }), 1, false},
      {"named data past the end",
       withMark([](Wang& w) {
         // The named header claims 12 bytes and a data size of 0x7FFFFFFF, far past the few bytes
         // left.
         w.U32(6);
         w.U32(12);
         w.Raw({'O', 'i', 'A', 'n', 'o', 'D', 'a', 't'});
         w.U32(0x7FFFFFFF);
         w.U32(0);
       }),
       1, false},
      {"attributes cut short", withMark([](Wang& w) { w.Record(5, std::vector<uint8_t>(100, 0)); }), 1, false},
      {"point count lies", withMark([](Wang& w) { w.Named(6, "OiAnoDat", Ints({0x20000000, 0x20000000, 1, 2})); }), 1,
       false},
      {"point header cut", withMark([](Wang& w) { w.Named(6, "OiAnoDat", {1, 0, 0}); }), 1, false},
      {"text header cut", withMark([](Wang& w) { w.Named(6, "OiAnText", {1, 2, 3}); }), 1, false},
      {"text longer than its block", withMark([](Wang& w) {
         // A text length of 1 << 30 in a 17-byte block still parses with both marks kept, so an
         // overlong text length is tolerated rather than treated as corruption.
         w.Named(6, "OiAnText", Ints({0, 1000, 7500, 1 << 30}));
       }), 2, true},
      {"unknown records only", withMark([](Wang& w) { w.Record(77, {}); w.Record(1, {1, 2}); }), 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLXImagingAnnot a;
    std::string why;
    // The result and the reason must agree: false always comes with a non-empty reason, true with
    // none.
    EXPECT_EQ(a.LoadImagingAnnotations(c.data.data(), c.data.size(), &why), c.ok);
    EXPECT_EQ(why.empty(), c.ok) << why;
    EXPECT_EQ(a.ObjectCount(), c.marks);
  }
  // A picture that does not decode (cut, or too large to allow) costs the
  // picture only: the mark and the marks after it are kept.
  for (const auto& bad : {dib, hugeDib}) {
    Wang w;
    w.Mark(MakeMark(lxmImageEmbedded, {0, 0, 5, 5}, 0));
    w.Named(6, "OiDIB", bad);
    w.Mark(MakeMark(lxmFilledRectangle, {0, 0, 5, 5}, 0));
    TLXImagingAnnot a;
    std::string why;
    EXPECT_FALSE(a.LoadImagingAnnotations(w.b.data(), w.b.size(), &why));
    EXPECT_NE(why.find("picture"), std::string::npos) << why;
    ASSERT_EQ(a.ObjectCount(), 2);
    // The mark keeps a null picture rather than a partly decoded one.
    EXPECT_EQ(a.Objects(0).Image, nullptr);
  }
}

TEST(TiffAnnot, TransfersToMissingComponentsRaise) {
  const std::vector<uint8_t> block = TwoMarkBlock();
  TLXImagingAnnot a;
  ASSERT_TRUE(a.LoadImagingAnnotations(block.data(), block.size()));
  try {
    // The transfer raises before changing anything: the count and the change flag stay as they
    // were.
    a.CopyToVect();
    FAIL() << "no exception";
  } catch (const ELXException& e) {
    EXPECT_STREQ(e.what(), "Target not a TLumirexVect");
  }
  EXPECT_EQ(a.ObjectCount(), 2);
  EXPECT_FALSE(a.UserChanged());
}

// --- Drawing ---------------------------------------------------------------------------

namespace {

// Collects every run the painter receives so tests can inspect its text, font, colour and box.
struct PaintedText {
  std::vector<TLXAnnotTextRun> runs;
};
// Set only between SetUp and TearDown; the painter is a plain function and reaches the fixture
// through this pointer.
PaintedText* gPainted = nullptr;

/// A stand-in text painter: records the run and fills its box with the text colour.
bool FakeTextPainter(uint8_t* pixels, int width, int height, int64_t stride, const TLXAnnotTextRun& run) {
  gPainted->runs.push_back(run);
  // Clips the run's box to the raster; the box itself may start left of column 0, as in the text
  // test.
  for (int y = std::max(0, run.BoxTop); y < std::min(height, run.BoxTop + run.BoxHeight); ++y)
    for (int x = std::max(0, run.BoxLeft); x < std::min(width, run.BoxLeft + run.BoxWidth); ++x) {
      // Three bytes per pixel; the checks show the buffer holds blue, green, red, so writing the
      // colour's high byte first puts a platform colour's blue at p[0].
      uint8_t* p = pixels + stride * y + x * 3;
      p[0] = uint8_t(run.Color >> 16);
      p[1] = uint8_t(run.Color >> 8);
      p[2] = uint8_t(run.Color);
    }
  return true;
}

class TiffAnnotDraw : public ::testing::Test {
 protected:
  void SetUp() override { gPainted = &painted; }
  // Clears the global painter so later tests start without one, as the first half of the text test
  // requires.
  void TearDown() override {
    LXGlobalSettings().AnnotationTextPainter = nullptr;
    gPainted = nullptr;
  }
  PaintedText painted;
};

// Packed read-back with red in the high byte, the reverse of the platform colours given to marks.
uint32_t At(TLXBitmap& b, int x, int y) { return PackRGB(b.GetPixelRGB(x, y)); }

}  // namespace

TEST_F(TiffAnnotDraw, MarksLandWhereTheyLie) {
  TLXImagingAnnot a;
  auto add = [&](TLXImagingObject m) -> TLXImagingObject& {
    return a.AddObject(std::make_unique<TLXImagingObject>(std::move(m)));
  };
  // Colours are platform colours (red in the low byte); pixels read back packed (red high).
  TLXImagingObject line = MakeMark(lxmStraightLine, {10, 10, 90, 10}, 0x0000FF);
  line.SetLineSize(3);
  // Points are relative to the bounds' top-left, so (80, 0) ends at x 90 on row 10.
  line.Points = {{0, 0}, {80, 0}};
  add(std::move(line));
  add(MakeMark(lxmFilledRectangle, {20, 30, 40, 50}, 0xFF0000));
  TLXImagingObject frame = MakeMark(lxmHollowRectangle, {50, 30, 80, 60}, 0x00FF00);
  frame.SetLineSize(2);
  // Line size 2 gives a band of columns 50 and 51 on the left edge.
  add(std::move(frame));
  TLXImagingObject hl = MakeMark(lxmFilledRectangle, {0, 70, 100, 80}, 0x00FFFF);
  hl.SetHighlighting(true);
  add(std::move(hl));
  // Points relative to (100, 0): down to (100, 20), then right to (110, 20); (105, 10) lies
  // between them and stays white.
  TLXImagingObject free = MakeMark(lxmFreehandLine, {100, 0, 120, 40}, 0x000000);
  free.SetLineSize(1);
  free.Points = {{0, 0}, {0, 20}, {10, 20}};
  add(std::move(free));
  // A 2×2 picture stretched over a 20×20 box, so each source pixel covers 10×10.
  TLXImagingObject pic = MakeMark(lxmImageEmbedded, {130, 0, 150, 20}, 0);
  pic.Image = std::make_unique<TLXBitmap>(2, 2, lx24RGB);
  pic.Image->SetPixelRGB(0, 0, 0xFF0000);
  pic.Image->SetPixelRGB(1, 0, 0x00FF00);
  pic.Image->SetPixelRGB(0, 1, 0x0000FF);
  pic.Image->SetPixelRGB(1, 1, 0xFFFFFF);
  add(std::move(pic));
  add(MakeMark(lxmImageReference, {0, 0, 160, 90}, 0));  // never opened, never drawn

  TLXBitmap bmp;
  ASSERT_TRUE(bmp.AllocateFilled(160, 90, 255, 0xFFFFFF));
  // Rows 75 to 79 become black under the highlight's lower half.
  bmp.FillRect(0, 75, 159, 79, 0);  // black under half of the highlight
  std::string why;
  ASSERT_TRUE(a.DrawToBitmap(bmp, true, &why)) << why;

  EXPECT_EQ(At(bmp, 50, 10), 0xFF0000u);  // the line, 3 pixels wide
  EXPECT_EQ(At(bmp, 50, 11), 0xFF0000u);
  EXPECT_EQ(At(bmp, 50, 13), 0xFFFFFFu);
  EXPECT_EQ(At(bmp, 30, 40), 0x0000FFu);  // filled box
  EXPECT_EQ(At(bmp, 40, 40), 0xFFFFFFu);  // right edge is outside
  EXPECT_EQ(At(bmp, 50, 45), 0x00FF00u);  // frame: left band
  EXPECT_EQ(At(bmp, 51, 45), 0x00FF00u);
  EXPECT_EQ(At(bmp, 52, 45), 0xFFFFFFu);  // frame: inside
  EXPECT_EQ(At(bmp, 79, 59), 0x00FF00u);
  // The highlight averages yellow with the page: white gives (FF, FF, 80) and black gives (7F, 7F,
  // 00), as the next two checks expect.
  EXPECT_EQ(At(bmp, 50, 72), 0xFFFF80u);  // highlight over white: yellow at half
  EXPECT_EQ(At(bmp, 50, 77), 0x7F7F00u);  // and over black
  EXPECT_EQ(At(bmp, 100, 10), 0x000000u);  // freehand: down, then right
  EXPECT_EQ(At(bmp, 105, 20), 0x000000u);
  EXPECT_EQ(At(bmp, 105, 10), 0xFFFFFFu);
  EXPECT_EQ(At(bmp, 135, 5), 0xFF0000u);  // the picture, scaled 10 times
  EXPECT_EQ(At(bmp, 145, 5), 0x00FF00u);
  EXPECT_EQ(At(bmp, 135, 15), 0x0000FFu);
  EXPECT_EQ(At(bmp, 145, 15), 0xFFFFFFu);
  EXPECT_EQ(At(bmp, 155, 85), 0xFFFFFFu);
}

TEST_F(TiffAnnotDraw, TextsGoToTheInstalledPainter) {
  TLXImagingAnnot a;
  TLXImagingObject text = MakeMark(lxmTypedText, {-10, 5, 40, 25}, 0x0000FF);
  // A negative height; the painter receives its magnitude, 18.
  text.SetFontHeight(-18);
  text.Text = "Hello";
  a.AddObject(std::make_unique<TLXImagingObject>(text));
  TLXImagingObject note = MakeMark(lxmAttachANote, {50, 5, 90, 25}, 0x80FFFF);
  note.SetColor2(0x800000);
  note.Text = "Note";
  a.AddObject(std::make_unique<TLXImagingObject>(note));

  // Without a painter the note's paper is drawn and the call says texts are missing.
  TLXBitmap bmp(100, 40, lx1g);
  // A bilevel page filled with 1, read back as white once converted to colour.
  bmp.Fill(1);
  std::string why;
  EXPECT_FALSE(a.DrawToBitmap(bmp, true, &why));
  EXPECT_NE(why.find("text painter"), std::string::npos) << why;
  EXPECT_EQ(bmp.PixelFormat(), lx24RGB);  // a bilevel page gains colour for its marks
  EXPECT_EQ(At(bmp, 60, 10), 0xFFFF80u);
  // Without a painter the typed text's area stays white while the note's paper at (60, 10) is
  // still drawn.
  EXPECT_EQ(At(bmp, 10, 10), 0xFFFFFFu);

  LXGlobalSettings().AnnotationTextPainter = FakeTextPainter;
  // The false argument reaches the painter as Antialias false.
  ASSERT_TRUE(a.DrawToBitmap(bmp, false, &why)) << why;
  ASSERT_EQ(painted.runs.size(), 2u);
  const TLXAnnotTextRun& r0 = painted.runs[0];
  EXPECT_EQ(r0.Text, "Hello");
  EXPECT_EQ(r0.FontHeight, 18);
  EXPECT_EQ(r0.FontName, "Arial");
  EXPECT_EQ(r0.Color, 0x0000FFu);
  EXPECT_FALSE(r0.Antialias);
  // The box is clipped to the picture: the raster starts at x 0, the box 10 before it.
  EXPECT_EQ(r0.BoxLeft, -10);
  // The box spans the bounds from -10 to 40, width 50; the fake painter clips it at column 0.
  EXPECT_EQ(r0.BoxWidth, 50);
  EXPECT_EQ(At(bmp, 10, 10), 0xFF0000u);
  EXPECT_EQ(painted.runs[1].Color, 0x800000u);
  // The note's text uses its second colour 0x800000, read back as 0x000080 after the fake painter
  // fills the box.
  EXPECT_EQ(At(bmp, 60, 10), 0x000080u);

  // Texts stored in the single-byte set reach the painter as UTF-8.
  LXGlobalSettings().AnnotationTextUtf8 = false;
  a.Objects(0).Text = "caf\xE9";
  painted.runs.clear();
  EXPECT_TRUE(a.DrawToBitmap(bmp));
  // Restored before asserting so a failing check cannot leave the global setting changed for later
  // tests.
  LXGlobalSettings().AnnotationTextUtf8 = true;
  EXPECT_EQ(painted.runs.at(0).Text, "caf\xC3\xA9");
}

TEST_F(TiffAnnotDraw, HostileMarksAreClippedAndBounded) {
  TLXImagingAnnot a;
  // Bounds at the int32 extremes and a line size of INT32_MAX force the drawer to clip and bound
  // its work instead of walking the full range.
  TLXImagingObject wide = MakeMark(lxmFreehandLine, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0);
  wide.SetLineSize(INT32_MAX);
  // 200000 points alternating between 0 and INT32_MAX on each axis.
  for (int i = 0; i < 200000; ++i) wide.Points.push_back({i % 2 ? INT32_MAX : 0, i % 3 ? 0 : INT32_MAX});
  a.AddObject(std::make_unique<TLXImagingObject>(std::move(wide)));
  // Bounds with left past right and top past bottom.
  a.AddObject(std::make_unique<TLXImagingObject>(MakeMark(lxmFilledRectangle, {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}, 0)));
  TLXBitmap bmp;
  ASSERT_TRUE(bmp.AllocateFilled(300, 200, 255, 0xFFFFFF));
  const auto t0 = std::chrono::steady_clock::now();
  std::string why;
  // The draw gives up with a reason mentioning more drawing, and must do so within 20 seconds.
  EXPECT_FALSE(a.DrawToBitmap(bmp, true, &why));
  EXPECT_NE(why.find("more drawing"), std::string::npos) << why;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

// --- The parameters' holder --------------------------------------------------------------

TEST(TiffAnnot, ParamsKeepTheReadBlockUntilTheMarksChange) {
  // An unknown record survives a load and save untouched ...
  std::vector<uint8_t> block = TwoMarkBlock();
  TIOParams p;
  p.ImagingAnnot = block;
  // Assigning the raw field makes ImagingAnnotations() reflect it; the two-mark block gives 2
  // objects.
  EXPECT_EQ(p.ImagingAnnotations().ObjectCount(), 2);
  // With no edits, the stored block is returned as given, unknown records included.
  EXPECT_EQ(p.ImagingAnnotBlock(), block);
  // ... until the marks are edited: then the marks are written.
  p.ImagingAnnotations().DeleteObject(0);
  std::vector<uint8_t> edited = p.ImagingAnnotBlock();
  EXPECT_NE(edited, block);
  TLXImagingAnnot check;
  ASSERT_TRUE(check.LoadImagingAnnotations(edited.data(), edited.size()));
  EXPECT_EQ(check.ObjectCount(), 1);
  // Assign carries the edit.
  TIOParams q;
  // Assign copies the edited objects, so q writes the edited block too.
  q.Assign(p);
  EXPECT_EQ(q.ImagingAnnotBlock(), edited);
  EXPECT_EQ(q.ImagingAnnotations().ObjectCount(), 1);
  // A newly read block replaces the marks.
  Wang w;
  w.Mark(MakeMark(lxmFilledRectangle, {0, 0, 1, 1}, 0));
  w.Mark(MakeMark(lxmFilledRectangle, {0, 0, 1, 1}, 0));
  w.Mark(MakeMark(lxmFilledRectangle, {0, 0, 1, 1}, 0));
  // Assigning new bytes discards q's edited objects in favour of the three rectangles.
  q.ImagingAnnot = w.b;
  EXPECT_EQ(q.ImagingAnnotations().ObjectCount(), 3);
  EXPECT_EQ(q.ImagingAnnotBlock(), w.b);
  // ResetInfo clears both the objects and the stored block.
  q.ResetInfo(1);
  EXPECT_EQ(q.ImagingAnnotations().ObjectCount(), 0);
  EXPECT_TRUE(q.ImagingAnnotBlock().empty());
}
