// Annotation texts drawn by the Qt text painter: the glyphs land inside the
// mark's box in the text colour, at the requested height, clipped to the page.
#include <gtest/gtest.h>

#include "codecs/tiff_annot/imaging_annot.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "platform/annot_text.h"

using namespace lx;

namespace {

struct Ink {
  int count = 0, top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
};

/// Pixels that differ from white, and their extent.
Ink InkOf(TLXBitmap& b, uint32_t* firstColour = nullptr) {
  Ink k;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const uint32_t c = PackRGB(b.GetPixelRGB(x, y));
      if (c == 0xFFFFFF) continue;
      if (firstColour && k.count == 0) *firstColour = c;
      ++k.count;
      k.top = std::min(k.top, y);
      k.bottom = std::max(k.bottom, y);
      k.left = std::min(k.left, x);
      k.right = std::max(k.right, x);
    }
  return k;
}

void OneText(TLXImagingAnnot& a, int type, TRect box, int height, TColor colour, const std::string& text) {
  TLXImagingObject& m = a.AddObject(std::make_unique<TLXImagingObject>());
  m.SetMarkType(type);
  m.SetBounds(box);
  m.SetColor1(colour);
  m.SetFontHeight(height);
  m.SetFontName("DejaVu Sans");
  m.Text = text;
}

}  // namespace

TEST(AnnotText, GlyphsLandInTheBoxInTheirColourAndHeight) {
  LXInstallAnnotationTextPainter();
  int smallHeight = 0;
  for (int height : {12, 36}) {
    SCOPED_TRACE(height);
    TLXImagingAnnot a;
    OneText(a, lxmTypedText, {20, 10, 300, 100}, height, 0x0000FF, "HHHH");
    TLXBitmap page;
    ASSERT_TRUE(page.AllocateFilled(320, 120, 255, 0xFFFFFF));
    std::string why;
    ASSERT_TRUE(a.DrawToBitmap(page, false, &why)) << why;
    uint32_t colour = 0;
    const Ink k = InkOf(page, &colour);
    ASSERT_GT(k.count, 0);
    EXPECT_EQ(colour, 0xFF0000u);  // no antialiasing: pure text colour
    EXPECT_GE(k.left, 20);
    EXPECT_GE(k.top, 10);
    EXPECT_LT(k.right, 300);
    EXPECT_LT(k.bottom, 10 + height + 2);
    const int capHeight = k.bottom - k.top + 1;
    EXPECT_GT(capHeight, height / 2);
    if (height == 12) smallHeight = capHeight;
    else EXPECT_GT(capHeight, 2 * smallHeight);
  }
}

TEST(AnnotText, NotesWrapInsideTheirPaperAndClipAtThePageEdge) {
  LXInstallAnnotationTextPainter();
  TLXImagingAnnot a;
  OneText(a, lxmAttachANote, {100, 10, 160, 200}, 14, 0xC0FFFF, "one two three four five six");
  a.Objects(0).SetColor2(0x000000);
  TLXBitmap page;
  ASSERT_TRUE(page.AllocateFilled(140, 120, 255, 0xFFFFFF));  // the note runs past the right and bottom edges
  std::string why;
  ASSERT_TRUE(a.DrawToBitmap(page, true, &why)) << why;
  EXPECT_EQ(PackRGB(page.GetPixelRGB(139, 119)), 0xFFFFC0u);  // paper
  EXPECT_EQ(PackRGB(page.GetPixelRGB(99, 50)), 0xFFFFFFu);    // left of the note
  int dark = 0, lines = 0;
  bool inLine = false;
  for (int y = 10; y < 120; ++y) {
    bool any = false;
    for (int x = 100; x < 140; ++x)
      if (page.GetPixelRGB(x, y).r < 128) {
        ++dark;
        any = true;
      }
    if (any && !inLine) ++lines;
    inLine = any;
  }
  EXPECT_GT(dark, 20);
  EXPECT_GE(lines, 3);  // "one two three ..." wraps at the note's 60-pixel width
}
