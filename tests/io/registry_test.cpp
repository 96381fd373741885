// The format registry, the extension rules and file-level detection.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/stream.h"
#include "io/detect.h"
#include "io/registry.h"
#include "support/test_support.h"

namespace {

using namespace lx;

// Writes the bytes to a file of that name in the test temp folder and returns its path; a second
// call with the same name overwrites the file, so each test can reuse names freely.
std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = lxtest::TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// A 62-byte zeroed buffer with only the header fields named below set. FindFileFormatModes shows
// that detection takes it for lxfCUR, while verification against an .ico name accepts it as
// lxfICO.
std::vector<uint8_t> CursorBytes() {
  std::vector<uint8_t> b(62, 0);
  b[2] = 2;  // type 2: cursor
  b[4] = 1;  // one entry
  b[6] = b[7] = 16;
  b[14] = 40;  // image size
  b[18] = 22;  // image offset
  return b;
}

// Eight leading bytes that detection takes for PNG, as the tests below expect, padded with zeros
// to 64 bytes so readers that need more than the signature find data.
std::vector<uint8_t> PngBytes() {
  std::vector<uint8_t> b = {137, 80, 78, 71, 13, 10, 26, 10};
  b.resize(64, 0);
  return b;
}

TEST(RegistryTest, BuiltInEntriesInOrder) {
  std::vector<int32_t> order;
  for (int i = 0; i < FileFormatCount(); ++i) order.push_back(FileFormatAt(i)->FileType);
  // The built-in order is fixed. Only the leading entries are compared, because plug-in
  // registrations made by other tests may append entries after them.
  const std::vector<int32_t> expected = {1, 2, 3, 4, 5, 21, 6, 7, 8, 28, 9, 10, 11, 12, 16, 13, 14, 17, 18, 19, 20,
                                         24, 25, 27, 26, 31};
  ASSERT_GE(order.size(), expected.size());
  EXPECT_EQ(std::vector<int32_t>(order.begin(), order.begin() + long(expected.size())), expected);

  const TLXFileFormatInfo* tga = FindFormatInfo(lxfTGA);
  ASSERT_NE(tga, nullptr);
  EXPECT_EQ(tga->FullName, "Targa Image");
  EXPECT_EQ(tga->SuggestedExtension, "targa");
  EXPECT_EQ(tga->DialogPages, 256);
  EXPECT_TRUE(tga->InternalFormat);
  EXPECT_TRUE(tga->ReadFunction && tga->WriteFunction);
  EXPECT_FALSE(FindFormatInfo(lxfCUR)->WriteFunction);
  EXPECT_FALSE(FindFormatInfo(lxfPDF)->ReadFunction);
  // Type 0, video types and types whose component is absent have no entry, so lookups return null
  // rather than a placeholder.
  EXPECT_EQ(FindFormatInfo(0), nullptr);
  EXPECT_EQ(FindFormatInfo(lxfAVI), nullptr);
  EXPECT_EQ(FindFormatInfo(lxfHDP), nullptr);  // no imaging component here
}

TEST(RegistryTest, GifCapabilitiesFollowTheLzwHooks) {
  FindFormatInfo(lxfGIF);  // the registry installs the hooks on first use
  // The registry installs the hooks when it is created.
  EXPECT_TRUE(FindFormatInfo(lxfGIF)->ReadFunction);
  EXPECT_TRUE(FindFormatInfo(lxfGIF)->WriteFunction);
  TLXLumirexGlobalSettings& s = LXGlobalSettings();
  // The LZW hooks live in process-wide settings, so they are saved here and restored at the end to
  // leave other tests unaffected.
  const auto dec = s.GifLzwDecoder;
  const auto enc = s.GifLzwEncoder;
  s.GifLzwDecoder = nullptr;
  s.GifLzwEncoder = nullptr;
  // The capability flags follow the hooks at each lookup: clearing both hooks turns reading and
  // writing off with no re-registration.
  EXPECT_FALSE(FindFormatInfo(lxfGIF)->ReadFunction);
  EXPECT_FALSE(FindFormatInfo(lxfGIF)->WriteFunction);
  // A decoder alone enables reading only, because writing depends on the encoder hook.
  s.GifLzwDecoder = [](TLXStream&, int, int, uint8_t*, bool) {};
  EXPECT_TRUE(FindFormatInfo(lxfGIF)->ReadFunction);
  EXPECT_FALSE(FindFormatInfo(lxfGIF)->WriteFunction);
  s.GifLzwDecoder = dec;
  s.GifLzwEncoder = enc;
}

TEST(RegistryTest, LookupsByExtension) {
  // Extension lookup ignores case and a leading dot. Its table differs from
  // FileTypeFromExtension's: "Pix" resolves here but not there, and "win" does the reverse.
  EXPECT_EQ(FindFormatInfoByExtension(".TIFF")->FileType, lxfTIFF);
  EXPECT_EQ(FindFormatInfoByExtension("tiff")->FileType, lxfTIFF);
  EXPECT_EQ(FindFormatInfoByExtension("Pix")->FileType, lxfTGA);
  EXPECT_EQ(FindFormatInfoByExtension("win"), nullptr);
  EXPECT_EQ(FindFormatInfoByExtension(""), nullptr);
  // Extension indices start at zero: JPEG has four, so index 2 is the third, and 4 or -1 give an
  // empty string.
  EXPECT_EQ(ExtensionCount(lxfJPEG), 4);
  EXPECT_EQ(GetExtension(lxfJPEG, 2), "JPE");
  EXPECT_EQ(GetExtension(lxfJPEG, 4), "");
  EXPECT_EQ(GetExtension(lxfJPEG, -1), "");
  EXPECT_EQ(ExtensionCount(lxfRawBitmap), 0);
  EXPECT_EQ(ExtensionCount(999), 0);
  // With the second argument true, video extensions count too: avi passes only then. PDF fails
  // either way because its entry has no reader.
  EXPECT_TRUE(CanReadByExtension("a/b.PNG", false));
  EXPECT_FALSE(CanReadByExtension("x.pdf", true));
  EXPECT_TRUE(CanReadByExtension("clip.avi", true));
  EXPECT_FALSE(CanReadByExtension("clip.mpg", false));
  EXPECT_FALSE(CanReadByExtension("noext", true));
  EXPECT_EQ(VideoFileTypeFromExtension(".jpeg"), lxfJPEG);
  EXPECT_EQ(VideoFileTypeFromExtension(".MPG"), lxfMPEG);
  EXPECT_EQ(VideoFileTypeFromExtension("wmv"), lxfWMV);
  EXPECT_EQ(VideoFileTypeFromExtension(".avi"), lxfUnknown);
}

TEST(RegistryTest, FileTypeFromExtensionRules) {
  struct Case {
    const char* name;
    bool video;
    int32_t type;
  };
  // A dot in the folder part is not an extension, so "dir.d/noext" yields 0. A bare trailing dot
  // or an unknown suffix gives lxfUnknown, and avi maps to lxfAVI only when the video flag is set.
  const Case cases[] = {
      {"photo.jpe", false, lxfJPEG}, {"pic.WIN", false, lxfTGA},     {"noextension", false, lxfUnknown},
      {"dir.d/noext", false, 0},     {"a.tiff", false, lxfTIFF},     {"a.g3n", false, lxfTIFF},
      {"a.xif", false, lxfUnknown},  {"a.pix", false, lxfUnknown},   {"a.pdfa", false, lxfPDF},
      {"a.NEF", false, lxfRAW},      {"a.avi", false, lxfUnknown},   {"a.avi", true, lxfAVI},
      {"a.cur", false, lxfCUR},      {"a.heics", false, lxfHEIF},    {"a.v2", false, lxfDICOM},
      {"a.lumirex", false, lxfLayers}, {"a.b", false, lxfUnknown},   {"a.", false, lxfUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(FileTypeFromExtension(c.name, c.video), c.type) << c.name;

  TLXLumirexGlobalSettings& s = LXGlobalSettings();
  const std::string saved = s.WicExtensions;
  // Extensions listed in WicExtensions are routed to lxfWIC ahead of the built-in mapping, and
  // "*.*" claims every extension. Extensions not listed keep their normal type.
  s.WicExtensions = "*.JPG;*.JXL";
  EXPECT_EQ(FileTypeFromExtension("x.jpg"), lxfWIC);
  EXPECT_EQ(FileTypeFromExtension("x.jpeg"), lxfJPEG);
  s.WicExtensions = "*.*";
  EXPECT_EQ(FileTypeFromExtension("x.png"), lxfWIC);
  s.WicExtensions = saved;
}

TEST(RegistryTest, PluginFormatsRegisterAndAreTried) {
  TLXFileFormatInfo info;
  info.FileType = 9001;
  info.FullName = "Test Plug-in";
  info.Extensions = "TPI;TPJ";
  // Detection calls TryFunction on the stream; this one accepts only a stream whose first four
  // bytes are the plug-in's marker.
  info.TryFunction = [](TLXStream& s, int32_t) {
    char b[4] = {};
    return s.Read(b, 4) == 4 && std::string(b, 4) == "TPI!";
  };
  info.ReadFunction = [](TLXStream&, TLXBitmap&, TIOParams&, bool, TLXProgressRecord&) {};
  RegisterFileFormat(info);
  ASSERT_NE(FindFormatInfo(9001), nullptr);
  // Registration fills SuggestedExtension from the first entry of the Extensions list and marks
  // the entry as not internal.
  EXPECT_EQ(FindFormatInfo(9001)->SuggestedExtension, "TPI");
  EXPECT_FALSE(FindFormatInfo(9001)->InternalFormat);
  EXPECT_EQ(FindFormatInfoByExtension("tpj")->FileType, 9001);

  std::vector<uint8_t> data = {'T', 'P', 'I', '!', 0, 0, 0, 0};
  TLXMemoryStream ms(data.data(), int64_t(data.size()));
  EXPECT_EQ(FindStreamFormat(ms), 9001);
  // FindStreamFormat rewinds the stream after trying formats, so a caller can read from the start
  // right away.
  EXPECT_EQ(ms.Position(), 0);

  // A plug-in entry wins over detection in every mode.
  const std::string cur = WriteTemp("cursor.tpi", CursorBytes());
  EXPECT_EQ(FindFileFormat(cur, lxffVerify), 9001);

  UnregisterFileFormat(9001);
  EXPECT_EQ(FindFormatInfo(9001), nullptr);
  ms.SetPosition(0);
  // After unregistering, the same bytes match no format, which shows detection only knew them
  // through the plug-in.
  EXPECT_EQ(FindStreamFormat(ms), lxfUnknown);
}

// lxffDetect goes by content alone. lxffVerify accepts only the extension's type, and only if the
// content agrees; a file without an extension therefore fails. lxffFallback uses content and falls
// back to the extension when content matches nothing. Empty, folder and missing paths give
// lxfUnknown in every mode.
TEST(RegistryTest, FindFileFormatModes) {
  const std::string curAsIco = WriteTemp("cursor.ico", CursorBytes());
  const std::string pngAsIco = WriteTemp("png.ico", PngBytes());
  const std::string junkAsPng = WriteTemp("junk.png", std::vector<uint8_t>(40, 'z'));
  const std::string pngNoExt = WriteTemp("pngfile", PngBytes());
  const std::string pngAsXyz = WriteTemp("png.xyz", PngBytes());

  EXPECT_EQ(FindFileFormat(curAsIco, lxffDetect), lxfCUR);
  EXPECT_EQ(FindFileFormat(curAsIco, lxffVerify), lxfICO);
  EXPECT_EQ(FindFileFormat(pngAsIco, lxffVerify), lxfUnknown);
  EXPECT_EQ(FindFileFormat(pngAsIco, lxffDetect), lxfPNG);
  EXPECT_EQ(FindFileFormat(junkAsPng, lxffFallback), lxfPNG);
  EXPECT_EQ(FindFileFormat(junkAsPng, lxffDetect), lxfUnknown);
  EXPECT_EQ(FindFileFormat(junkAsPng, lxffVerify), lxfUnknown);
  EXPECT_EQ(FindFileFormat(pngNoExt, lxffVerify), lxfUnknown);
  EXPECT_EQ(FindFileFormat(pngAsXyz, lxffFallback), lxfPNG);
  EXPECT_EQ(FindFileFormat("", lxffDetect), lxfUnknown);
  EXPECT_EQ(FindFileFormat(lxtest::TempDir(), lxffFallback), lxfUnknown);
  EXPECT_EQ(FindFileFormat(lxtest::TempDir() + "/missing.png", lxffFallback), lxfUnknown);
  EXPECT_EQ(FileImageCount(pngAsXyz), 1);
  EXPECT_EQ(FileImageCount(lxtest::TempDir() + "/missing.png"), 0);
}

// ImageMagick prints one "x" per frame with this format, so the output length is the frame count
// to compare.
TEST(RegistryTest, ImageCountsAgreeWithImageMagick) {
  if (!lxtest::RequireTool("/usr/bin/identify")) return;
  for (const char* name : {"giflib/pic/fire.gif", "pillow/gif/dispose_bgnd.gif", "pillow/gif/iss634.gif",
                           "pillow/pcx-dcx/hopper.dcx", "bmpsuite/g/rgb24.bmp"}) {
    const std::string path = lxtest::Corpus(name);
    std::string frames;
    ASSERT_EQ(lxtest::Run("/usr/bin/identify -format 'x' '" + path + "'", &frames), 0) << name;
    EXPECT_EQ(FileImageCount(path), int(frames.size())) << name;
  }
}

// A little-endian TIFF header with two directory entries, padded to 64 bytes. A raw-camera
// extension turns detection into lxfRAW, while a .tif name under verification stays lxfTIFF.
TEST(RegistryTest, RawExtensionTurnsTiffIntoRaw) {
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0,
                               0, 1, 3, 0, 1, 0, 0, 0, 4, 0, 0, 0,
                               1, 1, 3, 0, 1, 0, 0, 0, 4, 0, 0, 0,
                               0, 0, 0, 0};
  tiff.resize(64, 0);
  EXPECT_EQ(FindFileFormat(WriteTemp("shot.nef", tiff), lxffDetect), lxfRAW);
  EXPECT_EQ(FindFileFormat(WriteTemp("shot.tif", tiff), lxffVerify), lxfTIFF);
}

}  // namespace
