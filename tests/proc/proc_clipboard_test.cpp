// Copy, cut and paste through a process-local clipboard; the clipboard
// encodings against peer tools; untrusted clipboard data.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "io/view_link.h"
#include "proc/clipboard_link.h"
#include "proc/lumirex_proc.h"
#include "support/test_support.h"

using namespace lx;

namespace {

// A minimal view link holding a bitmap and an optional 1-bit mask; the mask is exposed only while
// selected is true, and the background is fixed so that cut and cleared pixels can be recognised.
class SelView : public TLXViewLink {
 public:
  TLXBitmap bitmap;
  TLXMask mask;
  bool selected = false;
  TLXBitmap* CurrentBitmap() override { return &bitmap; }
  TColor Background() const override { return 0x0000FF; }  // red
  const TLXMask* ActiveSelectionMask() override { return selected ? &mask : nullptr; }
  bool IsImageView() const override { return true; }
  int RegisterObserver(TObserver) override { return 1; }
  void UnregisterObserver(int) override {}
  void Update(int) override {}
  void ImageChange() override {}
  bool HasParent() const override { return false; }
  void PostEvent(int, int) override {}
  // Select reallocates the mask on each call, which wipes any earlier selection before setting the
  // inclusive rectangle.
  void Select(int x1, int y1, int x2, int y2) {  // inclusive
    mask.Allocate(bitmap.Width(), bitmap.Height(), 1);
    for (int y = y1; y <= y2; ++y)
      for (int x = x1; x <= x2; ++x) mask.SetPixel(x, y, 1);
    selected = true;
  }
};

// The in-memory clipboard is installed before each test and unset afterwards, so the global link
// never points at a clipboard that has been destroyed.
class ProcClipboard : public ::testing::Test {
 protected:
  void SetUp() override { LXSetClipboardLink(&cb); }
  void TearDown() override { LXSetClipboardLink(nullptr); }
  TLXMemoryClipboard cb;
};

// A w x h image of the format with varied samples in every byte.
void Pattern(TLXBitmap& b, int w, int h, TLXPixelFormat f, uint32_t seed = 1) {
  ASSERT_TRUE(b.Allocate(w, h, f));
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int64_t i = 0; i < b.RowLen(); ++i) row[i] = uint8_t(rng());
    // Float images get the first w floats of each row overwritten with values from 0/999 to
    // 999/999, so their samples lie between 0.0 and 1.0.
    if (f == lx32f)
      for (int x = 0; x < w; ++x) reinterpret_cast<float*>(row)[x] = float(rng() % 1000) / 999.0f;
  }
  // A full 256-entry palette gives every random index byte a defined colour and a palette that the
  // raw form must reproduce.
  if (f == lx8p) {
    b.Palette().resize(256);
    for (int i = 0; i < 256; ++i) b.Palette()[size_t(i)] = TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
  }
}

// Checks size, pixel format and row bytes, so it detects format changes as well as pixel changes.
bool SameRows(TLXBitmap& a, TLXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  // Only the bytes that pixels occupy are compared; 13 pixels at 1 bit need (13 + 7) / 8 = 2
  // bytes, and row padding is ignored.
  const int64_t used = (int64_t(a.Width()) * a.BitCount() + 7) / 8;
  for (int y = 0; y < a.Height(); ++y) {
    // Sub-byte rows are compared one pixel at a time, so that the random bits Pattern leaves past
    // the last pixel of the final byte do not count.
    if (a.BitCount() % 8) {  // compare only the used bits of the last byte
      for (int x = 0; x < a.Width(); ++x)
        if (a.Pixels1(x, y) != b.Pixels1(x, y)) return false;
    } else if (std::memcmp(a.Scanline(y), b.Scanline(y), size_t(used)) != 0) {
      return false;
    }
  }
  return true;
}

// Compares only the RGB value of each pixel, so it accepts a paste that came back in a different
// pixel format.
bool SameRGB(TLXBitmap& a, TLXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (!(a.GetPixelRGB(x, y) == b.GetPixelRGB(x, y))) return false;
  return true;
}

// Reads a whole file as bytes; an unreadable path gives an empty vector.
std::vector<uint8_t> Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void Spit(const std::string& path, const std::vector<uint8_t>& d) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

}  // namespace

// The raw form must return every listed format bit for bit, together with its palette and alpha
// channel, through a destination that starts with a different size and format.
TEST_F(ProcClipboard, RawRoundTripKeepsEveryFormatExactly) {
  for (TLXPixelFormat f : {lx1g, lx8p, lx8g, lx16g, lx24RGB, lx32f, lxCMYK, lxRGB48, lxCIELab, lx32RGB}) {
    SCOPED_TRACE(int(f));
    TLXBitmap src;
    Pattern(src, 13, 7, f);
    // Only the 24-bit case gets an alpha channel; row 3 ramps 0, 19, ... 228 so that the channel
    // is not uniform.
    if (f == lx24RGB) {
      TLXBitmap* a = src.AlphaChannel();
      for (int x = 0; x < 13; ++x) a->Pixels8(x, 3) = uint8_t(x * 19);
      a->SetFull(false);
    }
    TLumirexProc from(&src);
    ASSERT_TRUE(from.CopyToClipboard(true));
    EXPECT_TRUE(cb.HasFormat(kLXMimeRaw));
    EXPECT_TRUE(cb.HasFormat(kLXMimeBmp));
    TLXBitmap dst(2, 2, lx8g);
    TLumirexProc to(&dst);
    ASSERT_TRUE(to.PasteFromClipboard(0, true, true, true));
    EXPECT_TRUE(SameRows(src, dst));
    if (f == lx8p) EXPECT_EQ(dst.Palette(), src.Palette());
    // The paste must add an alpha channel only when the source had one, and not for any other
    // format.
    EXPECT_EQ(dst.HasAlphaChannel(), f == lx24RGB);
    if (f == lx24RGB) EXPECT_TRUE(SameRows(*src.AlphaChannel(), *dst.AlphaChannel()));
  }
}

// The flags mark which of the two lossy forms each format is expected to survive: 16-bit grey only
// through PNG, 32-bit RGB only through BMP.
TEST_F(ProcClipboard, PngAndBmpFormsRoundTripTheirFormats) {
  struct Case {
    TLXPixelFormat format;
    bool png, bmp;
  };
  for (Case c : {Case{lx1g, true, true}, Case{lx8p, true, true}, Case{lx8g, true, true}, Case{lx24RGB, true, true},
                 Case{lx16g, true, false}, Case{lx32RGB, false, true}}) {
    SCOPED_TRACE(int(c.format));
    TLXBitmap src;
    Pattern(src, 9, 6, c.format, 7);
    TLumirexProc from(&src);
    // Copying without the raw form must leave only the interchange forms on the clipboard.
    ASSERT_TRUE(from.CopyToClipboard(false));
    EXPECT_FALSE(cb.HasFormat(kLXMimeRaw));
    std::vector<uint8_t> bmp = cb.Items()[kLXMimeBmp];
    TLXBitmap dst;
    TLumirexProc to(&dst);
    if (c.png) {
      // With the BMP entry removed, the paste has to decode the PNG.
      cb.Items().erase(kLXMimeBmp);
      ASSERT_TRUE(to.PasteFromClipboard(1, true, true, true));
      EXPECT_TRUE(SameRGB(src, dst));
    }
    if (c.bmp) {
      cb.Items().clear();
      cb.Items()[kLXMimeBmp] = bmp;
      ASSERT_TRUE(to.PasteFromClipboard(1, true, true, true));
      EXPECT_TRUE(SameRGB(src, dst));
      // A bare DIB block (what another program may offer) pastes the same.
      cb.Items()[kLXMimeBmp] = std::vector<uint8_t>(bmp.begin() + 14, bmp.end());
      TLXBitmap dst2;
      TLumirexProc to2(&dst2);
      ASSERT_TRUE(to2.PasteFromClipboard(1, true, true, true));
      EXPECT_TRUE(SameRGB(src, dst2));
    }
  }
}

// Covers the refusals (a 1 x 1 image, a locked clipboard) and the two kinds of cut, and each cut
// must be undoable.
TEST_F(ProcClipboard, CopyRulesAndCuts) {
  // 1 x 1 places nothing; a clipboard that cannot be written answers false.
  TLXBitmap one(1, 1, lx24RGB);
  TLumirexProc p1(&one);
  EXPECT_FALSE(p1.CopyToClipboard());
  EXPECT_TRUE(cb.Items().empty());
  SelView view;
  Pattern(view.bitmap, 8, 6, lx24RGB);
  TLumirexProc p;
  p.SetAttachedLumirex(&view);
  p.SetUndoLimit(5);
  cb.Locked = true;
  EXPECT_FALSE(p.CopyToClipboard());
  EXPECT_FALSE(p.CutToClipboard());
  // A cut whose copy failed must not leave an undo entry.
  EXPECT_EQ(p.UndoCount(), 0);
  cb.Locked = false;

  // The selection variant copies the bounding box with the unselected pixels
  // transparent and in Background.
  TLXBitmap before;
  before.Assign(view.bitmap);
  view.Select(2, 1, 4, 3);
  // Adding (6,4) stretches the bounding box to (2,1)-(6,4), which is 5 x 4, while (5,2) inside it
  // stays unselected.
  view.mask.SetPixel(6, 4, 1);  // box (2,1)-(6,4)
  ASSERT_TRUE(p.CutToClipboard());
  EXPECT_EQ(p.UndoCaptions(0), "Cut Selection");
  EXPECT_EQ(view.bitmap.GetPixelRGB(3, 2), (TRGB{0, 0, 255}));
  EXPECT_EQ(view.bitmap.GetPixelRGB(5, 2), before.GetPixelRGB(5, 2));
  std::vector<uint8_t> raw = cb.Items()[kLXMimeRaw];
  auto part = LXDecodeClipboardRaw(raw.data(), raw.size());
  ASSERT_TRUE(part);
  EXPECT_EQ(part->Width(), 5);
  EXPECT_EQ(part->Height(), 4);
  // The clip's origin is the box corner (2,1), so clip pixel (1,1) is image pixel (3,2).
  EXPECT_EQ(part->GetPixelRGB(1, 1), before.GetPixelRGB(3, 2));
  EXPECT_EQ(part->GetAlpha(1, 1), 255);
  // Clip pixel (3,1) is image pixel (5,2), which is outside the mask, so it comes out transparent
  // and filled with the background colour.
  EXPECT_EQ(part->GetAlpha(3, 1), 0);
  EXPECT_EQ(part->GetPixelRGB(3, 1), (TRGB{0, 0, 255}));

  // The whole-image cut clears the image to Background.
  view.selected = false;
  ASSERT_TRUE(p.CutToClipboard());
  EXPECT_EQ(p.UndoCaptions(0), "Cut");
  EXPECT_EQ(view.bitmap.GetPixelRGB(0, 0), (TRGB{0, 0, 255}));
  // The first undo reverts the whole-image cut and the second reverts the selection cut.
  ASSERT_TRUE(p.Undo());
  ASSERT_TRUE(p.Undo());
  EXPECT_TRUE(SameRows(view.bitmap, before));
}

// The green pixels are counted along row 2 and column 2, starting at the selection corner (2,2),
// to measure the pasted rectangle.
TEST_F(ProcClipboard, PasteIntoTheSelection) {
  const TRGB green{0, 255, 0}, black{0, 0, 0};
  struct Case {
    int w, h;
    bool keepAspect, allowEnlarge;
    int ew, eh;  // size of the pasted rectangle at the selection's corner
  };
  // Selection 10 x 10 at (2, 2) of a 20 x 20 image.
  for (Case c : {Case{20, 10, true, true, 10, 5}, Case{10, 20, true, false, 5, 10}, Case{4, 2, true, false, 4, 2},
                 Case{4, 2, true, true, 10, 5}, Case{4, 4, true, true, 10, 10}, Case{30, 5, false, false, 10, 10},
                 Case{3, 2, true, true, 10, 7}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    SelView view;
    view.bitmap.Allocate(20, 20, lx24RGB);
    view.bitmap.Fill(0);
    view.Select(2, 2, 11, 11);
    TLumirexProc p;
    p.SetAttachedLumirex(&view);
    TLXBitmap img(c.w, c.h, lx24RGB);
    img.Fill(double(PackRGB(green)));
    ASSERT_TRUE(p.PasteIntoSelection(img, true, c.keepAspect, c.allowEnlarge));
    int gw = 0, gh = 0;
    for (int x = 0; x < 20; ++x) gw += view.bitmap.GetPixelRGB(x, 2) == green;
    for (int y = 0; y < 20; ++y) gh += view.bitmap.GetPixelRGB(2, y) == green;
    EXPECT_EQ(gw, c.ew);
    EXPECT_EQ(gh, c.eh);
    // The pixels just left of, above and diagonally past the selection must stay black.
    EXPECT_EQ(view.bitmap.GetPixelRGB(1, 2), black);
    EXPECT_EQ(view.bitmap.GetPixelRGB(2, 1), black);
    EXPECT_EQ(view.bitmap.GetPixelRGB(12, 12), black);
  }
}

// A paste that merges blends by the pasted alpha and skips unmasked pixels; a paste that does not
// merge writes RGB and moves the alpha into the image's own channel.
TEST_F(ProcClipboard, PasteMergesAlphaAndFollowsTheMask) {
  SelView view;
  view.bitmap.Allocate(8, 4, lx24RGB);
  view.bitmap.Fill(0);
  view.Select(0, 0, 7, 3);
  view.mask.SetPixel(7, 3, 0);  // one hole in the selection
  TLumirexProc p;
  p.SetAttachedLumirex(&view);
  p.SetUndoLimit(3);
  TLXBitmap img(8, 4, lx24RGB);
  img.Fill(double(0xFFFFFF));
  TLXBitmap* a = img.AlphaChannel();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) a->Pixels8(x, y) = x == 3 ? 128 : 0;  // left half transparent, one column half
  a->SetFull(false);
  ASSERT_TRUE(p.PasteIntoSelection(img, true, true, true));
  EXPECT_EQ(view.bitmap.GetPixelRGB(0, 0).r, 0);      // transparent: untouched
  // Opacity 128 blends white over black to about 255 x 128 / 255 = 128, with one step of rounding
  // allowed.
  EXPECT_NEAR(view.bitmap.GetPixelRGB(3, 0).r, 128, 1);  // half: blended
  EXPECT_EQ(view.bitmap.GetPixelRGB(5, 1).r, 255);    // opaque: pasted
  EXPECT_EQ(view.bitmap.GetPixelRGB(7, 3).r, 0);      // outside the mask
  EXPECT_FALSE(view.bitmap.HasAlphaChannel());
  ASSERT_TRUE(p.Undo());
  // Without merging, the pasted alpha goes into the image's alpha channel.
  ASSERT_TRUE(p.PasteIntoSelection(img, false, true, true));
  ASSERT_TRUE(view.bitmap.HasAlphaChannel());
  EXPECT_EQ(view.bitmap.GetAlpha(0, 0), 0);
  EXPECT_EQ(view.bitmap.GetPixelRGB(0, 0).r, 255);
  EXPECT_EQ(view.bitmap.GetAlpha(7, 3), 255);
}

// Source 0 picks the target automatically: it fits the image into the selection when there is one
// and otherwise replaces the whole image; sources 2 and 3 need a selection and layer data.
TEST_F(ProcClipboard, AutomaticSourceAndCanPaste) {
  TLXBitmap pasted;
  Pattern(pasted, 6, 4, lx24RGB);
  TLumirexProc from(&pasted);
  SelView view;
  view.bitmap.Allocate(20, 20, lx24RGB);
  view.bitmap.Fill(0);
  TLumirexProc p;
  p.SetAttachedLumirex(&view);
  EXPECT_FALSE(p.CanPaste());
  EXPECT_FALSE(p.PasteFromClipboard());
  ASSERT_TRUE(from.CopyToClipboard());
  EXPECT_TRUE(p.CanPaste());
  EXPECT_FALSE(p.CanPaste(2));  // no selection
  EXPECT_FALSE(p.CanPaste(3));  // no layer data
  // With a selection the image is fitted into it.
  view.Select(10, 10, 15, 13);
  EXPECT_TRUE(p.CanPaste(2));
  ASSERT_TRUE(p.PasteFromClipboard());
  EXPECT_EQ(view.bitmap.Width(), 20);
  EXPECT_EQ(view.bitmap.GetPixelRGB(10, 10), pasted.GetPixelRGB(0, 0));
  EXPECT_EQ(view.bitmap.GetPixelRGB(15, 13), pasted.GetPixelRGB(5, 3));
  // Without one it replaces the whole image (undo entry first).
  view.selected = false;
  ASSERT_TRUE(p.PasteFromClipboard());
  EXPECT_TRUE(SameRows(view.bitmap, pasted));
  EXPECT_EQ(p.UndoCaptions(0), "Paste");
  // Layer data and source 3: nothing to paste them into here.
  cb.Items()[kLXMimeLayer] = {1, 2, 3};
  EXPECT_TRUE(p.CanPaste(3, false));
  EXPECT_FALSE(p.PasteFromClipboard(3));
  // No clipboard at all.
  LXSetClipboardLink(nullptr);
  EXPECT_FALSE(p.CanPaste());
  EXPECT_FALSE(p.PasteFromClipboard(1));
}

TEST_F(ProcClipboard, UntrustedBlocksAreRefused) {
  TLXBitmap src;
  Pattern(src, 16, 8, lx24RGB);
  TLumirexProc from(&src);
  ASSERT_TRUE(from.CopyToClipboard(true));
  const std::vector<uint8_t> raw = cb.Items()[kLXMimeRaw], png = cb.Items()[kLXMimePng], bmp = cb.Items()[kLXMimeBmp];
  // Both helpers change a copy: put32 writes a little-endian value, and put32be writes the
  // big-endian value used by PNG header fields.
  auto put32 = [](std::vector<uint8_t> d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
    return d;
  };
  auto put32be = [](std::vector<uint8_t> d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    return d;
  };
  struct Bad {
    const char* what;
    const char* mime;
    std::vector<uint8_t> data;
  };
  // IHDR width and height sit at offsets 16 and 20, and 100000 x 100000 is 10^10 pixels.
  std::vector<uint8_t> bigPng = put32be(put32be(png, 16, 100000), 20, 100000);  // 10 G pixels, CRC ignored
  std::vector<Bad> cases = {
      {"empty raw", kLXMimeRaw, {}},
      {"raw truncated", kLXMimeRaw, std::vector<uint8_t>(raw.begin(), raw.begin() + 200)},
      {"raw width lies", kLXMimeRaw, put32(raw, 20, 4000)},
      {"raw huge", kLXMimeRaw, put32(put32(raw, 20, 1000000), 24, 1000000)},
      {"raw negative height", kLXMimeRaw, put32(raw, 24, 0xFFFFFFF0u)},
      {"raw palette lies", kLXMimeRaw, put32(raw, 16, 60000)},
      {"raw bad format", kLXMimeRaw, [&] { auto d = raw; d[28] = 42; return d; }()},
      {"raw bad alignment", kLXMimeRaw, put32(raw, 72, 24)},
      {"png truncated", kLXMimePng, std::vector<uint8_t>(png.begin(), png.begin() + 40)},
      {"png bomb header", kLXMimePng, bigPng},
      {"png garbage", kLXMimePng, std::vector<uint8_t>(64, 0x89)},
      {"bmp truncated", kLXMimeBmp, std::vector<uint8_t>(bmp.begin(), bmp.begin() + 60)},
      {"bmp huge", kLXMimeBmp, put32(put32(bmp, 18, 200000), 22, 200000)},
      {"dib bad header size", kLXMimeBmp, put32(std::vector<uint8_t>(bmp.begin() + 14, bmp.end()), 0, 7)},
      {"dib palette lies", kLXMimeBmp,
       put32(put32(std::vector<uint8_t>(bmp.begin() + 14, bmp.end()), 14, 8), 32, 1000)},
      {"dib bit count", kLXMimeBmp, [&] { auto d = std::vector<uint8_t>(bmp.begin() + 14, bmp.end()); d[14] = 7; return d; }()},
  };
  SelView view;
  // The target is 5 x 5 grey, so any accepted block would change its size or format; each bad
  // block must leave both it and the undo count unchanged.
  Pattern(view.bitmap, 5, 5, lx8g, 3);
  TLXBitmap before;
  before.Assign(view.bitmap);
  TLumirexProc p;
  p.SetAttachedLumirex(&view);
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.what);
    cb.Items().clear();
    cb.Items()[b.mime] = b.data;
    EXPECT_FALSE(p.PasteFromClipboard(1));
    EXPECT_TRUE(SameRows(view.bitmap, before));
    EXPECT_EQ(p.UndoCount(), 0);
  }
  // Every truncation of each valid block fails cleanly or decodes fully.
  for (const auto& [mime, data] : {std::pair{kLXMimeRaw, raw}, std::pair{kLXMimePng, png}, std::pair{kLXMimeBmp, bmp}})
    for (size_t n = 0; n < data.size(); n += 7) {
      std::vector<uint8_t> cut(data.begin(), data.begin() + long(n));
      std::unique_ptr<TLXBitmap> img = std::string(mime) == kLXMimeRaw ? LXDecodeClipboardRaw(cut.data(), n)
                                       : std::string(mime) == kLXMimePng ? LXDecodeClipboardPng(cut.data(), n)
                                                                          : LXDecodeClipboardBmp(cut.data(), n);
      if (img) EXPECT_EQ(img->Width(), 16);
    }
  // A bad preferred form falls back to the next good one.
  cb.Items().clear();
  cb.Items()[kLXMimeRaw] = put32(raw, 20, 4000);
  cb.Items()[kLXMimePng] = png;
  ASSERT_TRUE(p.PasteFromClipboard(1));
  EXPECT_TRUE(SameRGB(view.bitmap, src));
}

// The PNG and BMP forms are cross-checked with ImageMagick in both directions; the test needs the
// convert tool to be installed.
TEST_F(ProcClipboard, PeerToolsReadAndWriteTheClipboardForms) {
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/convert"));
  TLXBitmap src;
  Pattern(src, 23, 11, lx24RGB, 11);
  TLumirexProc from(&src);
  ASSERT_TRUE(from.CopyToClipboard(false));
  const std::string dir = lxtest::TempDir();
  // Our BMP and PNG open in ImageMagick with the same pixels.
  for (const char* mime : {kLXMimeBmp, kLXMimePng}) {
    SCOPED_TRACE(mime);
    const std::string in = dir + "/clip." + (std::string(mime) == kLXMimeBmp ? "bmp" : "png");
    const std::string out = dir + "/clip_ref.ppm";
    Spit(in, cb.Items()[mime]);
    // Converting to 8-bit PPM gives plain RGB samples in row order, 3 bytes per pixel, to compare
    // against.
    ASSERT_EQ(lxtest::Run("/usr/bin/convert " + in + " -depth 8 ppm:" + out), 0);
    lxtest::RefImage ref;
    ASSERT_TRUE(lxtest::ReadNetpbm(out, ref));
    ASSERT_EQ(ref.width, 23);
    ASSERT_EQ(ref.height, 11);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 23; ++x) {
        const TRGB c = src.GetPixelRGB(x, y);
        const size_t i = (size_t(y) * 23 + size_t(x)) * 3;
        ASSERT_EQ(ref.samples[i], c.r);
        ASSERT_EQ(ref.samples[i + 1], c.g);
        ASSERT_EQ(ref.samples[i + 2], c.b);
      }
  }
  // Blocks written by ImageMagick (PNG with alpha, 8-bit and 32-bit BMP,
  // and the bare DIB of a BMP) paste with the pixels ImageMagick reads.
  const std::string ppm = dir + "/peer_src.ppm";
  // A 17 x 9 gradient is the reference; each peer file is written from it, so the pasted pixels
  // must equal the PPM's.
  ASSERT_EQ(lxtest::Run("/usr/bin/convert -size 17x9 gradient:red-blue -depth 8 " + ppm), 0);
  struct Peer {
    std::string args, ext;
    bool bare;
  };
  // The peers are a plain PNG, a palette BMP, a BMP stripped to its bare DIB, and a BMP4 with
  // alpha.
  for (const Peer& peer : {Peer{"", "png", false}, Peer{"-type palette", "bmp", false}, Peer{"", "bmp", true},
                           Peer{"-alpha on -define bmp:format=bmp4", "bmp", false}}) {
    SCOPED_TRACE(peer.args + " " + peer.ext);
    const std::string file = dir + "/peer." + peer.ext;
    ASSERT_EQ(lxtest::Run("/usr/bin/convert " + ppm + " " + peer.args + " " + file), 0);
    std::vector<uint8_t> d = Slurp(file);
    if (peer.bare) d.erase(d.begin(), d.begin() + 14);
    cb.Items().clear();
    cb.Items()[peer.ext == "png" ? kLXMimePng : kLXMimeBmp] = d;
    TLXBitmap dst;
    TLumirexProc to(&dst);
    ASSERT_TRUE(to.PasteFromClipboard(1));
    lxtest::RefImage ref;
    ASSERT_TRUE(lxtest::ReadNetpbm(ppm, ref));
    ASSERT_EQ(dst.Width(), 17);
    ASSERT_EQ(dst.Height(), 9);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 17; ++x) {
        const TRGB c = dst.GetPixelRGB(x, y);
        const size_t i = (size_t(y) * 17 + size_t(x)) * 3;
        ASSERT_EQ(c.r, ref.samples[i]) << x << "," << y;
        ASSERT_EQ(c.b, ref.samples[i + 2]);
      }
  }
}
