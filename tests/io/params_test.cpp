// TIOParams: setters and their copies, reset and metadata clearing, the
// marker and IPTC lists, the dictionary text form and the persistence stream.
#include <gtest/gtest.h>

#include <cstring>

#include "core/exception.h"
#include "core/stream.h"
#include "core/stream_writer.h"
#include "image/bitmap.h"
#include "io/filetypes.h"
#include "io/params.h"

using namespace lx;

namespace {

// Copies the characters of s byte for byte, so the Raw() bytes of an ICC profile can be compared
// with a literal.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Passes data.size() rather than stopping at a terminator, so payloads with embedded zero bytes,
// like the Exif and ICC signatures, keep every byte.
void AddMarker(TIOParams& p, uint8_t code, const std::string& data) {
  p.JpegMarkers.AddMarker(code, data.data(), int64_t(data.size()));
}

// The explicit length 12 keeps the signature's trailing zero, so the sequence number lands at
// offset 12, where the Sort test reads it, and the count 2 at offset 13, followed by filler text.
std::string IccChunk(uint8_t seq) {
  std::string d("ICC_PROFILE\0", 12);
  d += char(seq);
  d += char(2);
  d += "profile bytes";
  return d;
}

std::string MarkerText(const TLXMarkerList& m, int i) {
  const auto& d = m.MarkerData(i);
  return std::string(d.begin(), d.end());
}

}  // namespace

// Per the table, lx1g, lx8p, lx8g and lx16g give one sample and every other format gives 8 bits
// with 3 samples, including lxRGB48, lx32f and lxCMYK; only lx16g reports 16 bits.
TEST(Params, SetFromPixelFormat) {
  struct Case {
    TLXPixelFormat f;
    int bits, samples;
  } cases[] = {{lx1g, 1, 1},   {lx8p, 8, 1},    {lx8g, 8, 1},   {lx16g, 16, 1},  {lx24RGB, 8, 3},
               {lxRGB48, 8, 3}, {lx32f, 8, 3},  {lxCMYK, 8, 3}, {lxCIELab, 8, 3}, {lx32RGB, 8, 3}};
  for (const Case& c : cases) {
    TIOParams p;
    p.SetFromPixelFormat(c.f);
    EXPECT_EQ(p.BitsPerSample, c.bits) << int(c.f);
    EXPECT_EQ(p.SamplesPerPixel, c.samples) << int(c.f);
    // Only lx8g is expected to select grayscale JPEG; the other one-sample formats, lx1g and
    // lx16g, still expect YCbCr.
    EXPECT_EQ(p.JpegColorSpace, c.f == lx8g ? lxjGrayScale : lxjYCbCr) << int(c.f);
  }
}

// A nonzero preview size is stored as Width and Height and picks JpegScale 0 with the fast DCT; a
// zero size goes back to JpegScale 1 with the slow DCT.
TEST(Params, PreviewLoadOptions) {
  TIOParams p;
  p.PreviewLoadOptions(160, 120, true);
  EXPECT_EQ(p.Width, 160);
  EXPECT_EQ(p.Height, 120);
  EXPECT_EQ(p.JpegScale, 0);
  EXPECT_EQ(p.JpegDctMethod, lxjIFast);
  p.PreviewLoadOptions(0, 0, true);
  EXPECT_EQ(p.JpegScale, 1);
  EXPECT_EQ(p.JpegDctMethod, lxjISlow);
}

// Each common setter writes into every format copy of its value: the index into the Tiff, Gif,
// Ico, Cur and Dcx fields, the count into Tiff and Gif, orientation into Tiff and Jpeg, and the
// thumbnail flag into JpegGetExifThumbnail.
TEST(Params, CommonSettersKeepTheGroupCopies) {
  TIOParams p;
  p.SetImageIndex(3);
  p.SetImageCount(7);
  p.SetAdjustOrientation(true);
  for (int32_t v : {p.TiffImageIndex, p.GifImageIndex, p.IcoImageIndex, p.CurImageIndex, p.DcxImageIndex})
    EXPECT_EQ(v, 3);
  EXPECT_EQ(p.TiffImageCount, 7);
  EXPECT_EQ(p.GifImageCount, 7);
  EXPECT_TRUE(p.TiffAdjustOrientation);
  EXPECT_TRUE(p.JpegAdjustOrientation);
  p.SetGetThumbnail(true);
  EXPECT_TRUE(p.JpegGetExifThumbnail);

  TIOParams q;
  // Assign carries the format copies too, not only the common value, so q reads 3 from each of the
  // five index fields.
  q.Assign(p);
  EXPECT_EQ(q.ImageIndex(), 3);
  for (int32_t v : {q.TiffImageIndex, q.GifImageIndex, q.IcoImageIndex, q.CurImageIndex, q.DcxImageIndex})
    EXPECT_EQ(v, 3);
  EXPECT_EQ(q.TiffImageCount, 7);

  // Reset returns every copy to its default, so the index and count go to 0 and orientation to
  // false.
  q.Reset();
  EXPECT_EQ(q.TiffImageIndex, 0);
  EXPECT_EQ(q.GifImageCount, 0);
  EXPECT_FALSE(q.TiffAdjustOrientation);

  // Orientation and resolution setters mirror into the EXIF fields; DpiX 150 is stored as
  // EXIF_XResolution 150.0.
  p.SetTiffOrientation(6);
  EXPECT_EQ(p.EXIF_Orientation, 6);
  p.SetDpiX(150);
  EXPECT_EQ(p.EXIF_XResolution, 150.0);
  // The EXIF value 71.6 reads back as DpiY 72, so the conversion rounds to nearest; truncating
  // would give 71.
  p.SetEXIF_YResolution(71.6);
  EXPECT_EQ(p.DpiY(), 72);
}

// Parameters reached through an owning bitmap take its size, 40 x 30 here, as Width and Height.
TEST(Params, ResetDefaultsAndOwner) {
  TLXBitmap owner(40, 30, lx24RGB);
  owner.SetParamsEnabled(true);
  TIOParams& p = *owner.Params();
  EXPECT_EQ(p.Width, 40);
  EXPECT_EQ(p.Height, 30);
  p.SetDpiX(72);
  p.TiffPhotometric = 5;
  p.IcoSizes[3] = TLXIcoSize{16, 16};
  p.BmpVersion = 5;
  p.Reset();
  EXPECT_EQ(p.DpiX(), 72);  // a container's own parameters keep its resolution
  // Defaults after Reset: photometric 2, sub-index and page number -1, the byte-order flag true,
  // all icon sizes zeroed, only the first icon bit count set (8), a white cursor background and
  // BMP version 1.
  EXPECT_EQ(p.TiffPhotometric, 2);
  EXPECT_EQ(p.TiffSubIndex, -1);
  EXPECT_EQ(p.TiffPageNumber, -1);
  EXPECT_TRUE(p.TiffByteOrder);
  EXPECT_EQ(p.IcoSizes[3], TLXIcoSize{});
  EXPECT_EQ(p.IcoBitCounts[0], 8);
  EXPECT_EQ(p.IcoBitCounts[1], 0);
  EXPECT_EQ(p.CurBackground, (TRGB{255, 255, 255}));
  EXPECT_EQ(p.BmpVersion, 1);

  // Without an owner, Reset puts DpiX back to 300 and Width to 0.
  TIOParams free;
  free.SetDpiX(72);
  free.Reset();
  EXPECT_EQ(free.DpiX(), 300);
  EXPECT_EQ(free.Width, 0);
}

// ResetInfo takes a bit mask; each block refills every kind of metadata first, so the effect of
// one mask is seen on its own.
TEST(Params, ResetInfoSelectsWhatItClears) {
  auto fill = [](TIOParams& p) {
    AddMarker(p, 226, IccChunk(1));
    AddMarker(p, 225, "Exif\0\0data");
    AddMarker(p, 254, "a comment");
    p.InputICCProfile().LoadFromBuffer(reinterpret_cast<const uint8_t*>("icc"), 3);
    p.IPTC_Info.Add(2, 5, "title", 5);
    p.SetXMP_Info("<x:xmpmeta><a>b</a></x:xmpmeta>");
    p.GIF_Comments = {"hello"};
    p.LumirexAnnot = {1, 2, 3};
    p.EXIF_HasEXIFData = true;
  };
  {
    TIOParams p;
    fill(p);
    // A mask of 0 clears all of them: markers, input profile, IPTC, XMP, GIF comments, annotations
    // and the EXIF flag.
    p.ResetInfo(0);
    EXPECT_EQ(p.JpegMarkers.Count(), 0);  // bits 8 and 32 together clear every marker
    EXPECT_FALSE(p.HasInputICCProfile());
    EXPECT_EQ(p.IPTC_Info.Count(), 0);
    EXPECT_TRUE(p.XMP_Info().empty());
    EXPECT_TRUE(p.GIF_Comments.empty());
    EXPECT_TRUE(p.LumirexAnnot.empty());
    EXPECT_FALSE(p.EXIF_HasEXIFData);
  }
  {
    TIOParams p;
    fill(p);
    // Bit 32 alone removes the APP1 and comment markers but leaves the 226 ICC chunk, the input
    // profile, IPTC and XMP.
    p.ResetInfo(32);
    ASSERT_EQ(p.JpegMarkers.Count(), 1);
    EXPECT_EQ(p.JpegMarkers.MarkerCode(0), 226);
    EXPECT_TRUE(p.HasInputICCProfile());
    EXPECT_EQ(p.IPTC_Info.Count(), 1);
    EXPECT_FALSE(p.XMP_Info().empty());
  }
  {
    TIOParams p;
    fill(p);
    // 40 is 32 | 8: adding bit 8 also drops the ICC chunk and the input profile, while IPTC,
    // covered by neither bit, keeps its one item.
    p.ResetInfo(40);
    EXPECT_EQ(p.JpegMarkers.Count(), 0);
    EXPECT_FALSE(p.HasInputICCProfile());
    EXPECT_EQ(p.IPTC_Info.Count(), 1);
  }
}

// Of three APP1 markers, the first is not Exif data; ClearEXIF removes exactly one of them, and
// "Exif two" ends at index 1.
TEST(Params, ClearExifDeletesTheFirstExifMarker) {
  TIOParams p;
  AddMarker(p, 225, "http://ns.adobe.com/xap/1.0/");
  AddMarker(p, 225, "Exif one");
  AddMarker(p, 225, "Exif two");
  p.ClearEXIF();
  ASSERT_EQ(p.JpegMarkers.Count(), 2);
  EXPECT_EQ(MarkerText(p.JpegMarkers, 1), "Exif two");
}

// Sort orders by marker code (225, 226, 254); within 225 the Exif payload moves ahead of "other
// data" although it was added later, and within 226 the chunks follow their sequence byte, 1
// before 2, whatever the insertion order.
TEST(Markers, SortOrdersCodesIccChunksAndExif) {
  TIOParams p;
  AddMarker(p, 226, IccChunk(2));
  AddMarker(p, 225, "other data");
  AddMarker(p, 225, std::string("Exif\0\0", 6));
  AddMarker(p, 226, IccChunk(1));
  AddMarker(p, 254, "comment");
  p.JpegMarkers.Sort();
  ASSERT_EQ(p.JpegMarkers.Count(), 5);
  EXPECT_EQ(MarkerText(p.JpegMarkers, 0).substr(0, 4), "Exif");
  EXPECT_EQ(MarkerText(p.JpegMarkers, 1), "other data");
  EXPECT_EQ(p.JpegMarkers.MarkerData(2)[12], 1);
  EXPECT_EQ(p.JpegMarkers.MarkerData(3)[12], 2);
  EXPECT_EQ(p.JpegMarkers.MarkerCode(4), 254);
}

TEST(Markers, LengthsAndStreamForm) {
  TLXMarkerList m;
  std::vector<uint8_t> big(65536 + 10, 7);
  // 65,546 bytes are added, so the stored length wraps to 65,546 − 65,536 = 10.
  m.AddMarker(225, big.data(), int64_t(big.size()));
  EXPECT_EQ(m.MarkerLength(0), 10);  // modulo 65,536
  m.AddMarker(254, "xyz", 3);
  // IndexOf gives the position of a marker with that code, and -1 when no marker has it.
  EXPECT_EQ(m.IndexOf(254), 1);
  EXPECT_EQ(m.IndexOf(237), -1);
  TLXMemoryStream s;
  m.SaveToStream(s);
  const auto bytes = s.Bytes();
  const std::vector<uint8_t> expectedHead{0, 2, 0, 0, 0, 225, 10, 0, 0, 0};
  EXPECT_TRUE(std::equal(expectedHead.begin(), expectedHead.end(), bytes.begin()));
  s.Seek(0, TLXSeekOrigin::Begin);
  TLXMarkerList back;
  ASSERT_TRUE(back.LoadFromStream(s));
  EXPECT_EQ(back.Items().size(), 2u);
  EXPECT_EQ(MarkerText(back, 1), "xyz");
  // A length past the end is refused.
  auto cut = bytes;
  // With one byte removed, the stream ends before the data its stored lengths declare, so
  // LoadFromStream returns false.
  cut.resize(cut.size() - 1);
  TLXMemoryStream c(cut.data(), int64_t(cut.size()));
  EXPECT_FALSE(back.LoadFromStream(c));
}

// Lengths up to 32767 use two big-endian bytes; above that the extended form is written: 0x8004
// announces four length bytes, and 0x00009C40 is 40000.
TEST(Iptc, BufferLengthForms) {
  struct Case {
    size_t length;
    std::vector<uint8_t> header;  // bytes after 28, record, dataset
  } cases[] = {{32767, {0x7F, 0xFF}}, {40000, {0x80, 0x04, 0x00, 0x00, 0x9C, 0x40}}};
  for (const Case& c : cases) {
    TLXIPTCInfoList l;
    std::vector<uint8_t> data(c.length, 'a');
    l.Add(2, 120, data.data(), int64_t(data.size()));
    auto buf = l.SaveToBuffer(false);
    // SaveToBuffer(false) first writes a seven-byte record-version dataset, so the added dataset's
    // tag, record and number sit at bytes 7 to 9 and its length starts at byte 10.
    const std::vector<uint8_t> version{28, 2, 0, 0, 2, 0, 2};
    ASSERT_TRUE(std::equal(version.begin(), version.end(), buf.begin()));
    EXPECT_EQ(buf[7], 28);
    EXPECT_EQ(buf[8], 2);
    EXPECT_EQ(buf[9], 120);
    EXPECT_TRUE(std::equal(c.header.begin(), c.header.end(), buf.begin() + 10)) << c.length;
    // Buffers are padded to an even size: 7 + 3 + 2 + 32767 = 32779 is odd and gains one byte,
    // while 7 + 3 + 6 + 40000 = 40016 needs none.
    EXPECT_EQ(buf.size() % 2, 0u);
    TLXIPTCInfoList back;
    ASSERT_TRUE(back.LoadFromBuffer(buf.data(), int64_t(buf.size())));
    EXPECT_FALSE(back.UserChanged());
    ASSERT_EQ(back.Count(), 2);  // the record version dataset, then the record
    EXPECT_EQ(back.Item(1).Data.size(), c.length);
  }
}

// With the Photoshop wrapper, empty datasets and the record-version dataset 2:0 are skipped, and
// no version dataset is added.
TEST(Iptc, PhotoshopWrapperAndParse) {
  TLXIPTCInfoList l;
  l.Add(2, 5, "Title", 5);
  l.Add(2, 25, "", 0);       // empty: not written
  l.Add(2, 0, "\0\2", 2);    // record version: not written
  l.Add(2, 25, "keyword", 7);
  auto buf = l.SaveToBuffer(true);
  ASSERT_GE(buf.size(), 26u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 14), std::string("Photoshop 3.0\0", 14));
  EXPECT_EQ(std::string(buf.begin() + 14, buf.begin() + 18), "8BIM");
  EXPECT_EQ(buf[18], 4);
  EXPECT_EQ(buf[19], 4);
  // The size is read big-endian from bytes 22 to 25, after the signature, the 8BIM tag and bytes
  // 18 to 21.
  const uint32_t size = uint32_t(buf[22]) << 24 | buf[23] << 16 | buf[24] << 8 | buf[25];
  // Each written dataset costs five header bytes plus its data: (5 + 5) for the title and (5 + 7)
  // for the keyword give 22.
  EXPECT_EQ(size, 5u + 5 + 5 + 7);
  // The block is padded to even length; 22 is even, so the buffer is exactly 48 bytes.
  EXPECT_EQ(buf.size(), 26u + size + (size & 1));
  TLXIPTCInfoList back;
  ASSERT_TRUE(back.LoadFromBuffer(buf.data(), int64_t(buf.size())));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Item(0).DataSet, 5);
  EXPECT_EQ(std::string(back.Item(1).Data.begin(), back.Item(1).Data.end()), "keyword");
  // A record whose data passes the end stops the parse.
  std::vector<uint8_t> cut{28, 2, 5, 0, 10, 'a', 'b'};
  EXPECT_FALSE(back.LoadFromBuffer(cut.data(), int64_t(cut.size())));
  // A failed parse also empties the list, dropping the two items loaded before.
  EXPECT_EQ(back.Count(), 0);
}

// Dump followed by Parse must reproduce the same text, covering escapes, control characters,
// multi-byte UTF-8, an integer beyond 32 bits, nested dictionaries and an empty list.
TEST(Dictionary, JsonRoundTrip) {
  TLXDictionary d;
  d.Insert("text", TLXDictValue{std::string("quote \" back\\slash \n tab\t \x01 caf\xc3\xa9 \xf0\x9f\x98\x80")});
  d.Insert("int", TLXDictValue{int64_t(-1234567890123)});
  d.Insert("double", TLXDictValue{2.0});
  d.Insert("frac", TLXDictValue{0.1});
  d.Insert("flag", TLXDictValue{true});
  auto inner = std::make_shared<TLXDictionary>();
  inner->Insert("k", TLXDictValue{TLXDictValue::List{TLXDictValue{int64_t(1)}, TLXDictValue{std::string("two")},
                                                      TLXDictValue{TLXDictValue::List{}}}});
  d.Insert("nested", TLXDictValue{inner});
  const std::string text = d.Dump();
  TLXDictionary back;
  ASSERT_TRUE(back.Parse(text)) << text;
  EXPECT_EQ(back.Dump(), text);
  EXPECT_EQ(std::get<std::string>(back.Get("text")->v), std::get<std::string>(d.Get("text")->v));
  // std::get<double> would throw if 2.0 came back as an integer, so Dump must keep a double
  // distinct from an int64.
  EXPECT_EQ(std::get<double>(back.Get("double")->v), 2.0);
  EXPECT_EQ(std::get<int64_t>(back.Get("int")->v), -1234567890123);
  // \u escapes with a surrogate pair read as UTF-8.
  ASSERT_TRUE(back.Parse(R"({"e":"\u00e9\ud83d\ude00"})"));
  EXPECT_EQ(std::get<std::string>(back.Get("e")->v), "\xc3\xa9\xf0\x9f\x98\x80");
  // Malformed texts leave the dictionary unchanged.
  for (const char* bad : {"", "{", "{\"a\":}", "{\"a\":1,}", "[1]", "{\"a\":1} x", "{\"a\":\"\\q\"}"}) {
    EXPECT_FALSE(back.Parse(bad)) << bad;
    EXPECT_TRUE(back.Contains("e"));
  }
  // Ten thousand unclosed brackets are refused with false as well.
  EXPECT_FALSE(back.Parse(std::string(10000, '[')));
}

// SetXMP_Info keeps the packet text verbatim and also parses it into Dict under "XMP", one nested
// dictionary per element level.
TEST(Dictionary, XmpPacketParsesUnderXmpKey) {
  TIOParams p;
  const std::string xmp =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3'>"
      "<xmp:CreatorTool>Tool &amp; Co</xmp:CreatorTool>"
      "<dc:subject><rdf:Bag><rdf:li>one</rdf:li><rdf:li>two</rdf:li></rdf:Bag></dc:subject>"
      "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  p.SetXMP_Info(xmp);
  EXPECT_EQ(p.XMP_Info(), xmp);
  const TLXDictValue* v = p.Dict.Get("XMP");
  ASSERT_NE(v, nullptr);
  // The "XMP" value holds the children of x:xmpmeta, so the path runs through rdf:RDF, then
  // rdf:Description.
  auto rdf = std::get<std::shared_ptr<TLXDictionary>>(v->v);
  auto desc = std::get<std::shared_ptr<TLXDictionary>>(rdf->Get("rdf:RDF")->v);
  auto d = std::get<std::shared_ptr<TLXDictionary>>(desc->Get("rdf:Description")->v);
  // An element's attributes become string entries beside its child elements, while namespace
  // declarations are not kept.
  EXPECT_EQ(std::get<std::string>(d->Get("xmp:Rating")->v), "3");
  // Element text is entity-decoded: &amp; reads as &.
  EXPECT_EQ(std::get<std::string>(d->Get("xmp:CreatorTool")->v), "Tool & Co");
  // An rdf:Bag becomes a list with one entry per rdf:li.
  EXPECT_EQ(std::get<TLXDictValue::List>(d->Get("dc:subject")->v).size(), 2u);
  EXPECT_FALSE(d->Contains("xmlns:xmp"));

  TIOParams q;
  // Text that is not XML still sets XMP_Info but adds no "XMP" entry.
  q.SetXMP_Info("not xml");
  EXPECT_FALSE(q.Dict.Contains("XMP"));
}

// Sets at least one field in each group that SaveToStream writes, then checks each one after a
// load into a fresh object.
TEST(ParamsStream, RoundTripsEveryHolder) {
  TIOParams p;
  p.FileName = "picture.bmp";
  p.FileType = lxfGIF;
  p.BitsPerSample = 4;
  p.SamplesPerPixel = 1;
  p.Width = 640;
  p.Height = 480;
  p.SetDpiX(96);
  p.SetDpiY(120);
  const TRGB pal[2] = {{1, 2, 3}, {4, 5, 6}};
  p.SetColorMap(pal, 2);
  p.SetImageIndex(2);
  p.SetImageCount(5);
  p.SetGetThumbnail(true);
  p.ReadMetadata = false;
  p.SetAdjustOrientation(true);
  p.IsResource = true;
  p.FileWidth = 1280;
  p.FileHeight = 960;
  p.IsNativePixelFormat = true;
  p.BmpVersion = 4;
  p.BmpHandleTransparency = true;
  p.TiffCompression = 9;
  p.TiffImageDescription = "desc";
  p.TiffPhotoshopResources = {9, 8, 7};
  p.IcoSizes[1] = TLXIcoSize{32, 32};
  p.CurHotSpotX = 5;
  p.GifDelayTime = 12;
  p.GIF_Comments = {"first", "second"};
  p.PNG_TextKeys = {"Title"};
  p.PNG_TextValues = {"A picture"};
  AddMarker(p, 254, "comment");
  p.IPTC_Info.Add(2, 5, "title", 5);
  p.Dict.Insert("rating", TLXDictValue{int64_t(4)});
  p.SetXMP_Info("<x:xmpmeta><a>b</a></x:xmpmeta>");
  p.InputICCProfile().LoadFromBuffer(reinterpret_cast<const uint8_t*>("profile"), 7);
  // Called before saving so that p has a default profile; the loaded copy reports it as sRGB.
  p.DefaultICCProfile();
  {
    // Twelve tag bytes followed by two payload bytes.
    const uint8_t block[] = {'L', 'U', 'M', 'I', 'R', 'E', 'X', 'A', 'N', 'N', 'O', 'T', 1, 2};
    p.LumirexAnnotations().LoadLumirexAnnotations(block, sizeof block);
  }

  TLXMemoryStream s;
  p.SaveToStream(s);
  s.Seek(0, TLXSeekOrigin::Begin);
  TIOParams q;
  q.LoadFromStream(s, true);
  // The reader must consume exactly what the writer produced, stopping at the stream's last byte.
  EXPECT_EQ(s.Position(), s.Size());
  EXPECT_EQ(q.FileName, "picture.bmp");
  EXPECT_EQ(q.FileType, lxfGIF);
  EXPECT_EQ(q.BitsPerSample, 4);
  EXPECT_EQ(q.SamplesPerPixel, 1);
  EXPECT_EQ(q.Width, 640);
  EXPECT_EQ(q.DpiY(), 120);
  // SetDpiY also filled EXIF_YResolution, and that copy survives the stream.
  EXPECT_EQ(q.EXIF_YResolution, 120.0);
  EXPECT_EQ(q.ColorMap, p.ColorMap);
  EXPECT_EQ(q.ColorMapCount, 2);
  EXPECT_EQ(q.ImageIndex(), 2);
  EXPECT_EQ(q.TiffImageIndex, 2);
  EXPECT_EQ(q.ImageCount(), 5);
  EXPECT_TRUE(q.GetThumbnail());
  EXPECT_FALSE(q.ReadMetadata);
  EXPECT_TRUE(q.AdjustOrientation());
  EXPECT_TRUE(q.IsResource);
  EXPECT_EQ(q.FileWidth, 1280);
  EXPECT_TRUE(q.IsNativePixelFormat);
  EXPECT_EQ(q.BmpVersion, 4);
  EXPECT_TRUE(q.BmpHandleTransparency);
  EXPECT_EQ(q.TiffCompression, 9);
  EXPECT_EQ(q.TiffImageDescription, "desc");
  EXPECT_EQ(q.TiffPhotoshopResources, (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(q.IcoSizes[1], (TLXIcoSize{32, 32}));
  EXPECT_EQ(q.CurHotSpotX, 5);
  // GifDelayTime 12 reads back through FrameDelay() as 120, ten times the stored value.
  EXPECT_EQ(q.FrameDelay(), 120);
  EXPECT_EQ(q.GIF_Comments, p.GIF_Comments);
  EXPECT_EQ(q.PNG_TextValues, p.PNG_TextValues);
  ASSERT_EQ(q.JpegMarkers.Count(), 1);
  EXPECT_EQ(MarkerText(q.JpegMarkers, 0), "comment");
  ASSERT_EQ(q.IPTC_Info.Count(), 1);
  EXPECT_EQ(q.Dict.Dump(), p.Dict.Dump());
  EXPECT_TRUE(q.Dict.Contains("XMP"));
  EXPECT_EQ(q.XMP_Info(), p.XMP_Info());
  ASSERT_TRUE(q.HasInputICCProfile());
  EXPECT_EQ(q.InputICCProfile().Raw(), Bytes("profile"));
  EXPECT_TRUE(q.DefaultICCProfile().IsSRGB());
  EXPECT_EQ(q.LumirexAnnot, p.LumirexAnnot);

  // Assign copies the same.
  TIOParams a;
  a.Assign(p);
  TLXMemoryStream s2;
  a.SaveToStream(s2);
  // Byte equality with p's stream shows that Assign copies every persisted field.
  EXPECT_EQ(s2.Bytes(), s.Bytes());
}

// A stream with the right length prefix, 15, but a different 15-character magic is refused with
// this exact message.
TEST(ParamsStream, WrongMagicAndShortStreams) {
  TLXMemoryStream s;
  TLXStreamWriter w(s);
  w.I32LE(15);
  w.Str("NOTPARAMSMAGIC!");
  w.I32LE(80);
  s.Seek(0, TLXSeekOrigin::Begin);
  TIOParams p;
  try {
    p.LoadFromStream(s, true);
    ADD_FAILURE() << "no exception";
  } catch (const ELXException& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid TIOParams stream. You cannot use TIOParams.LoadFromStream or LoadFromFile to load "
                 "parameters from image files.");
  }
  // An image file is refused the same way.
  std::vector<uint8_t> bmp{'B', 'M', 0x36, 0, 0, 0, 0, 0};
  TLXMemoryStream b(bmp.data(), int64_t(bmp.size()));
  // An image file fails the magic check the same way.
  EXPECT_THROW(p.LoadFromStream(b, true), ELXException);
  // A cut stream raises instead of reading past its end.
  TIOParams full;
  TLXMemoryStream good;
  full.SaveToStream(good);
  auto bytes = good.Bytes();
  // Cuts inside the header (10 bytes), among the fields (40) and just before the last byte each
  // raise rather than return partial data.
  for (size_t keep : {size_t(10), size_t(40), bytes.size() - 1}) {
    TLXMemoryStream cut(bytes.data(), int64_t(keep));
    TIOParams q;
    EXPECT_THROW(q.LoadFromStream(cut, true), ELXException) << keep;
  }
}

TEST(ParamsStream, OldVersionReadsOnlyItsFields) {
  // A version-30 stream: magic, version, file name, file type, six values,
  // an empty palette, then image index, count and thumbnail flag.
  TLXMemoryStream s;
  TLXStreamWriter w(s);
  w.I32LE(15);
  w.Str("LXIOPARAMSMAGIC");
  w.I32LE(30);
  w.I32LE(5);
  w.Str("a.tif");
  w.I32LE(lxfTIFF);
  // Of these six values, only Width (100) and DpiX (200) are checked.
  for (int32_t v : {1, 1, 100, 50, 200, 200}) w.I32LE(v);
  w.I32LE(0);
  w.I32LE(4);
  w.I32LE(9);
  w.U8(1);
  w.U8(0);  // bytes a newer version would read as ReadMetadata, AdjustOrientation, IsResource
  w.U8(1);
  w.U8(1);
  s.Seek(0, TLXSeekOrigin::Begin);
  TIOParams p;
  // Each flag is set opposite to the stream byte a newer reader would take for it, so any read
  // past the version-30 fields shows up.
  p.ReadMetadata = true;
  p.SetAdjustOrientation(false);
  p.IsResource = false;
  p.LoadFromStream(s, true);
  EXPECT_EQ(p.FileName, "a.tif");
  EXPECT_EQ(p.FileType, lxfTIFF);
  EXPECT_EQ(p.Width, 100);
  EXPECT_EQ(p.DpiX(), 200);
  EXPECT_EQ(p.ImageIndex(), 4);
  // An index read from an old stream is still spread into the Tiff copy.
  EXPECT_EQ(p.TiffImageIndex, 4);
  EXPECT_EQ(p.ImageCount(), 9);
  EXPECT_TRUE(p.GetThumbnail());
  EXPECT_TRUE(p.ReadMetadata);
  EXPECT_FALSE(p.AdjustOrientation());
  EXPECT_FALSE(p.IsResource);
}
