// The pack's annotation block and the carriers of both kinds of annotations:
// TIFF tags written by Pillow, the JPEG APP1 marker, the parameters stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codecs/tiff_annot/imaging_annot.h"
#include "codecs/tiff_annot/lumirex_annot.h"
#include "core/exception.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "support/test_support.h"

using namespace lx;

namespace {

// Copies exactly the first 12 characters of sig, so sig must be at least 12 long; the content
// follows with no separator or length, e.g. "LUMIREXANNOT" plus "objects" gives 19 bytes.
std::vector<uint8_t> Signed(const char* sig, const std::string& content) {
  std::vector<uint8_t> b(sig, sig + 12);
  b.insert(b.end(), content.begin(), content.end());
  return b;
}

// Reads the whole file in 64 KiB chunks; a file that cannot be opened yields an empty vector
// rather than an error, which the byte comparisons below then report as a mismatch.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// Two lowercase hex digits per byte, high nibble first, e.g. byte 0xA5 becomes "a5", the form the
// generated Python hands to bytes.fromhex.
std::string Hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

/// A block with a freehand line and a note, in the 32-bit layout.
std::vector<uint8_t> SampleMarks() {
  TLXImagingAnnot a;
  auto& line = a.AddObject(std::make_unique<TLXImagingObject>());
  line.SetMarkType(lxmFreehandLine);
  line.SetBounds({2, 3, 40, 30});
  // A platform colour with red in the low byte; the Pillow test reads it back packed as 0xFF0000
  // at the line's first point.
  line.SetColor1(0x0000FF);
  line.SetLineSize(2);
  line.Points = {{0, 0}, {10, 20}, {30, 5}};
  auto& note = a.AddObject(std::make_unique<TLXImagingObject>());
  note.SetMarkType(lxmAttachANote);
  note.SetBounds({5, 40, 60, 60});
  note.SetColor1(0x80FFFF);
  note.SetFontHeight(14);
  note.Text = "checked";
  // Serialized once per call; the Pillow test embeds these exact bytes and expects ImagingAnnot to
  // return them unchanged.
  return a.SaveImagingAnnotations();
}

// Checks only the count and one distinguishing field per mark (three points, the note's text),
// enough to tell the parse matched SampleMarks.
void ExpectSampleMarks(TIOParams& p) {
  TLXImagingAnnot& a = p.ImagingAnnotations();
  ASSERT_EQ(a.ObjectCount(), 2);
  EXPECT_EQ(a.Objects(0).Points.size(), 3u);
  EXPECT_EQ(a.Objects(1).Text, "checked");
}

}  // namespace

TEST(TiffAnnotBlock, SignaturesKindsAndTransfers) {
  // block says whether IsAnnotationBlock should accept the bytes, and kind is checked only for
  // accepted cases; the rejected ones are a signature wrong in its last letter, three bytes
  // shorter than any signature, and no data at all.
  struct Case {
    std::vector<uint8_t> data;
    bool block;
    int kind;
  } cases[] = {
      {Signed("LUMIREXANNOT", "objects"), true, kLXAnnotKindVectorObjects},
      {Signed("LXNVIEWANNOT", "layers"), true, kLXAnnotKindLayers},
      {Signed("LUMIREXANNOX", "objects"), false, 0},
      {std::vector<uint8_t>{'L', 'U', 'M'}, false, 0},
      {{}, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TLXLumirexAnnot::IsAnnotationBlock(c.data.data(), c.data.size()), c.block);
    TLXLumirexAnnot h;
    // Pre-filling the holder with "old" content shows that loading a rejected block clears earlier
    // content instead of leaving it.
    h.SetContent(kLXAnnotKindVectorObjects, reinterpret_cast<const uint8_t*>("old"), 3);
    h.LoadLumirexAnnotations(c.data.data(), c.data.size());
    EXPECT_EQ(h.Empty(), !c.block);  // a block without a known signature leaves the holder empty
    if (!c.block) continue;
    EXPECT_EQ(h.Kind(), c.kind);
    // Saving reproduces the loaded bytes exactly, signature included, while the content accessors
    // expose everything after the 12-byte signature.
    EXPECT_EQ(h.SaveLumirexAnnotations(), c.data);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.ContentData()), h.ContentSize()),
              std::string(c.data.begin() + 12, c.data.end()));
    // -1 rather than a count for loaded content, whereas a holder never loaded reports 0 at the
    // end of the test.
    EXPECT_EQ(h.ObjectCount(), -1);
    // No vector-object or layer component exists: transfers raise, the holder stays.
    try {
      h.CopyToVect();
      ADD_FAILURE() << "no exception";
    } catch (const ELXException& e) {
      EXPECT_STREQ(e.what(), "Target not a TLumirexVect");
    }
    try {
      h.CopyToView();
      ADD_FAILURE() << "no exception";
    } catch (const ELXException& e) {
      EXPECT_STREQ(e.what(), "Target not a TLumirexView");
    }
    // Saving again after both failed transfers shows the exceptions left the content untouched.
    EXPECT_EQ(h.SaveLumirexAnnotations(), c.data);
    TLXBitmap bmp(4, 4, lx24RGB);
    std::string why;
    // Drawing such content onto a bitmap is refused, and the out string must explain why.
    EXPECT_FALSE(h.DrawToBitmap(bmp, true, &why));
    EXPECT_FALSE(why.empty());
  }
  TLXLumirexAnnot empty;
  EXPECT_TRUE(empty.SaveLumirexAnnotations().empty());
  EXPECT_EQ(empty.ObjectCount(), 0);
}

TEST(TiffAnnotBlock, ParametersStreamKeepsTheKind) {
  // Runs once per signature so the stream round trip is checked for both kinds.
  for (const char* sig : {"LUMIREXANNOT", "LXNVIEWANNOT"}) {
    TIOParams p;
    // 17 bytes with a NUL at offset 7, so the content must be carried by its length; a
    // string-based write would cut it to "content".
    const std::vector<uint8_t> block = Signed(sig, std::string("content\0with zero", 17));
    p.LumirexAnnotations().LoadLumirexAnnotations(block.data(), block.size());
    TLXMemoryStream s;
    p.SaveToStream(s);
    s.SetPosition(0);
    TIOParams q;
    q.LoadFromStream(s);
    EXPECT_EQ(q.LumirexAnnot, block);
    // The kinds are compared as raw numbers: 1 for the vector-objects signature, 0 for the layers
    // signature.
    EXPECT_EQ(q.LumirexAnnotations().Kind(), std::string(sig) == "LUMIREXANNOT" ? 1 : 0);
  }
  // Content stored without its signature is kept as layers.
  TLXLumirexAnnot h;
  const std::string bare = "stored layers";
  // LoadPersisted takes content with no signature; the holder supplies the layers signature when
  // saving.
  h.LoadPersisted(reinterpret_cast<const uint8_t*>(bare.data()), bare.size());
  EXPECT_EQ(h.Kind(), kLXAnnotKindLayers);
  EXPECT_EQ(h.SaveLumirexAnnotations(), Signed("LXNVIEWANNOT", bare));
}

TEST(TiffAnnotCarriers, TiffTagsWrittenByPillowAreRead) {
  // Leaves the test early when the interpreter is absent, so the reader is only exercised where
  // Pillow can run.
  if (!lxtest::RequireTool("/usr/bin/python3")) return;
  const std::vector<uint8_t> marks = SampleMarks();
  const std::vector<uint8_t> pack = Signed("LUMIREXANNOT", "vector objects");
  // 14 bytes with no recognized signature, carried in the same tag as the pack block, to check the
  // reader drops them.
  const std::vector<uint8_t> foreign = {'n', 'o', 't', ' ', 'o', 'u', 'r', 's', ' ', 'b', 'l', 'o', 'c', 'k'};
  for (bool signedBlock : {true, false}) {
    const std::string path = lxtest::TempDir() + (signedBlock ? "/annot.tif" : "/foreign.tif");
    // The script uses only single quotes so it survives being wrapped in double quotes on the
    // command line below; tag 32932 carries the marks block and tag 40101 the pack or foreign
    // bytes, as the expectations after loading show.
    const std::string script =
        "from PIL import Image, TiffImagePlugin\n"
        "info = TiffImagePlugin.ImageFileDirectory_v2()\n"
        "info[32932] = bytes.fromhex('" + Hex(marks) + "')\n"
        "info.tagtype[32932] = 1\n"
        "info[40101] = bytes.fromhex('" + Hex(signedBlock ? pack : foreign) + "')\n"
        "info.tagtype[40101] = 7\n"
        "Image.new('L', (64, 64), 255).save('" + path + "', tiffinfo=info)\n";
    std::string out;
    // A non-zero exit fails the test and prints the interpreter's output, e.g. a missing PIL
    // module.
    ASSERT_EQ(lxtest::Run("/usr/bin/python3 -c \"" + script + "\"", &out), 0) << out;
    TLumirexIO io;
    ASSERT_TRUE(io.LoadFromFile(path));
    // The marks come back byte for byte, not just as equivalent objects.
    EXPECT_EQ(io.Params().ImagingAnnot, marks);
    ExpectSampleMarks(io.Params());
    if (signedBlock) {
      EXPECT_EQ(io.Params().LumirexAnnot, pack);
      EXPECT_EQ(io.Params().LumirexAnnotations().Kind(), kLXAnnotKindVectorObjects);
    } else {
      // The foreign bytes leave the holder empty while the marks in the other tag are still read.
      EXPECT_TRUE(io.Params().LumirexAnnotations().Empty());
    }
    // The marks draw onto the fax-like page.
    TLXBitmap page;
    page.Assign(*io.Bitmap());
    std::string why;
    io.Params().ImagingAnnotations().DrawToBitmap(page, true, &why);
    // The line's first point (0, 0) sits at the bounds' corner (2, 3); its platform colour
    // 0x0000FF reads back packed as 0xFF0000.
    EXPECT_EQ(PackRGB(page.GetPixelRGB(2, 3)), 0xFF0000u);
    // (50, 45) lies inside the note's bounds {5, 40, 60, 60}; its platform colour 0x80FFFF reads
    // back packed as 0xFFFF80.
    EXPECT_EQ(PackRGB(page.GetPixelRGB(50, 45)), 0xFFFF80u);  // the note's paper
  }
}

TEST(TiffAnnotCarriers, JpegApp1CarriesThePackBlock) {
  for (const char* sig : {"LUMIREXANNOT", "LXNVIEWANNOT"}) {
    SCOPED_TRACE(sig);
    TLumirexIO io;
    TLXBitmap bmp;
    ASSERT_TRUE(bmp.AllocateFilled(32, 24, 255, 0x336699));
    io.SetAttachedBitmap(&bmp);
    // 5015 bytes: 12 of signature, 5000 filler bytes and "end", so a truncated copy would differ
    // at the tail.
    const std::vector<uint8_t> block = Signed(sig, std::string(5000, 'x') + "end");
    io.Params().LumirexAnnotations().LoadLumirexAnnotations(block.data(), block.size());
    const std::string first = lxtest::TempDir() + "/annot-" + sig + ".jpg";
    io.SaveToFile(first);
    ASSERT_FALSE(io.Aborting());

    // Our reader finds it; saving again keeps exactly one copy.
    TLumirexIO back;
    ASSERT_TRUE(back.LoadFromFile(first));
    EXPECT_EQ(back.Params().LumirexAnnot, block);
    const std::string second = lxtest::TempDir() + "/annot-again-" + sig + ".jpg";
    back.SaveToFile(second);
    ASSERT_FALSE(back.Aborting());
    const std::vector<uint8_t> bytes = ReadFile(second);
    // Counts every offset where the 12-byte signature appears; exactly one means the re-save
    // replaced the marker read from the file instead of adding a second one.
    size_t copies = 0;
    for (size_t i = 0; i + 12 <= bytes.size(); ++i)
      if (std::equal(block.begin(), block.begin() + 12, bytes.begin() + long(i))) ++copies;
    EXPECT_EQ(copies, 1u);
    TLumirexIO third;
    ASSERT_TRUE(third.LoadFromFile(second));
    EXPECT_EQ(third.Params().LumirexAnnot, block);
    EXPECT_EQ(third.Params().LumirexAnnotations().Kind(), std::string(sig) == "LUMIREXANNOT" ? 1 : 0);
  }
}

TEST(TiffAnnotCarriers, JpegRefusesABlockLargerThanOneMarker) {
  TLXBitmap bmp;
  ASSERT_TRUE(bmp.AllocateFilled(16, 16, 255, 0x336699));
  const std::string path = lxtest::TempDir() + "/annot-large.jpg";
  // The largest block one marker holds is carried whole.
  {
    TLumirexIO io;
    io.SetAttachedBitmap(&bmp);
    // 12 + 65521 = 65533 bytes, the payload a JPEG segment leaves when its 16-bit length field
    // also counts its own two bytes.
    const std::vector<uint8_t> block = Signed("LUMIREXANNOT", std::string(65533 - 12, 'y'));
    io.Params().LumirexAnnotations().LoadLumirexAnnotations(block.data(), block.size());
    io.SaveToFile(path);
    ASSERT_FALSE(io.Aborting());
    TLumirexIO back;
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(back.Params().LumirexAnnot, block);
  }
  // One byte more: the save fails with the reason and the old file stays.
  const std::vector<uint8_t> before = ReadFile(path);
  TLumirexIO io;
  io.SetAttachedBitmap(&bmp);
  const std::vector<uint8_t> block = Signed("LUMIREXANNOT", std::string(65534 - 12, 'z'));
  io.Params().LumirexAnnotations().LoadLumirexAnnotations(block.data(), block.size());
  io.SaveToFile(path);
  EXPECT_TRUE(io.Aborting());
  // The message names the block's size, 65534, so the reason is specific to this failure.
  EXPECT_NE(io.LastError().find("annotations take 65534 bytes"), std::string::npos) << io.LastError();
  EXPECT_EQ(ReadFile(path), before);
  // Into a stream: nothing is written and the failure is reported.
  TLXMemoryStream ms;
  io.SaveToStream(ms, lxfJPEG);
  EXPECT_TRUE(io.Aborting());
  // The size check happens before any byte reaches the stream.
  EXPECT_EQ(ms.Size(), 0);
}

TEST(TiffAnnotCarriers, TiffToTiffKeepsBothBlocksAndEdits) {
  if (!TLumirexIO::HasSaver(lxfTIFF)) GTEST_SKIP() << "this build does not write TIFF";
  // A block with a record this library does not know: kept byte for byte while unedited.
  std::vector<uint8_t> marks = SampleMarks();
  // Appends a record header, type 99 then size 3, each as four little-endian bytes, followed by
  // its three data bytes.
  for (uint32_t v : {99u, 3u}) for (int i = 0; i < 4; ++i) marks.push_back(uint8_t(v >> (8 * i)));
  marks.insert(marks.end(), {'x', 'y', 'z'});
  const std::vector<uint8_t> pack = Signed("LXNVIEWANNOT", "layers");
  TLumirexIO io;
  TLXBitmap bmp;
  ASSERT_TRUE(bmp.AllocateFilled(64, 64, 255, 0xFFFFFF));
  io.SetAttachedBitmap(&bmp);
  // Raw bytes set directly; since no mark is edited, the TIFF writer must store them unchanged.
  io.Params().ImagingAnnot = marks;
  io.Params().LumirexAnnotations().LoadLumirexAnnotations(pack.data(), pack.size());
  const std::string first = lxtest::TempDir() + "/annot-kept.tif";
  io.SaveToFile(first);
  ASSERT_FALSE(io.Aborting());
  TLumirexIO back;
  ASSERT_TRUE(back.LoadFromFile(first));
  EXPECT_EQ(back.Params().ImagingAnnot, marks);
  EXPECT_EQ(back.Params().LumirexAnnot, pack);
  ExpectSampleMarks(back.Params());

  // Edited marks are what the next save stores.
  back.Params().ImagingAnnotations().DeleteObject(0);
  const std::string second = lxtest::TempDir() + "/annot-edited.tif";
  back.SaveToFile(second);
  ASSERT_FALSE(back.Aborting());
  TLumirexIO third;
  ASSERT_TRUE(third.LoadFromFile(second));
  ASSERT_EQ(third.Params().ImagingAnnotations().ObjectCount(), 1);
  EXPECT_EQ(third.Params().ImagingAnnotations().Objects(0).Text, "checked");
  // The pack block's kind is unaffected by editing the marks.
  EXPECT_EQ(third.Params().LumirexAnnotations().Kind(), kLXAnnotKindLayers);
}
