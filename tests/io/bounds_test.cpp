// Hostile files made here: headers that declare huge images over a few
// bytes, chunks and scans that repeat or lie. Each is loaded in a child
// process under an address-space limit of 64 MB above what the process holds,
// and must end with the abort flag and a reason within a second of CPU time.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "support/test_support.h"

using namespace lx;

namespace {

using Bytes = std::vector<uint8_t>;

void Le16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Le32(Bytes& b, size_t at, uint32_t v) {
  Le16(b, at, v & 0xFFFF);
  Le16(b, at + 2, v >> 16);
}
void PutBe32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

std::string WriteTemp(const std::string& name, const Bytes& bytes) {
  const std::string path = lxtest::TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

/// Saves a small gradient with our own writer of fileType.
Bytes Encoded(int32_t fileType, int w, int h, const std::function<void(TIOParams&)>& setup = nullptr) {
  TLumirexIO io;
  io.Bitmap()->Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) io.Bitmap()->Pixels24(x, y) = TRGB{uint8_t(x * 7), uint8_t(y * 5), uint8_t(x ^ y)};
  if (setup) setup(io.Params());
  TLXMemoryStream m;
  io.SaveToStream(m, fileType);
  EXPECT_FALSE(io.Aborting());
  return m.Bytes();
}

// PNG chunks: (offset of the length field, type) after the signature.
struct Chunk {
  size_t at;
  std::string type;
  uint32_t length;
};
std::vector<Chunk> PngChunks(const Bytes& b) {
  std::vector<Chunk> out;
  for (size_t at = 8; at + 12 <= b.size();) {
    const uint32_t len = Be32(b, at);
    out.push_back({at, std::string(b.begin() + long(at) + 4, b.begin() + long(at) + 8), len});
    at += 12 + size_t(len);
  }
  return out;
}
Bytes PngChunk(const std::string& type, const Bytes& data) {
  Bytes c;
  PutBe32(c, uint32_t(data.size()));
  c.insert(c.end(), type.begin(), type.end());
  c.insert(c.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = crc32(crc, data.data(), uInt(data.size()));
  PutBe32(c, uint32_t(crc));
  return c;
}
/// A PNG of our writer with IHDR replaced (size, interlace) and chunks inserted before IDAT.
Bytes PatchedPng(uint32_t w, uint32_t h, int colorType, bool interlaced, const std::vector<Bytes>& before) {
  Bytes src = Encoded(lxfPNG, 16, 16);
  Bytes out(src.begin(), src.begin() + 8);
  for (const Chunk& c : PngChunks(src)) {
    Bytes data(src.begin() + long(c.at) + 8, src.begin() + long(c.at) + 8 + c.length);
    if (c.type == "IHDR") {
      data = {};
      PutBe32(data, w);
      PutBe32(data, h);
      data.push_back(8);
      data.push_back(uint8_t(colorType));
      data.push_back(0);
      data.push_back(0);
      data.push_back(interlaced ? 1 : 0);
    }
    if (c.type == "IDAT")
      for (const Bytes& extra : before) out.insert(out.end(), extra.begin(), extra.end());
    Bytes chunk = PngChunk(c.type, data);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

/// Offset of the first JPEG marker m (0xFF, m) after the SOI.
size_t FindMarker(const Bytes& b, uint8_t m, size_t from = 2) {
  for (size_t i = from; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == m) return i;
  return std::string::npos;
}

/// What a load in the child came to.
enum Outcome { kAbortedWithReason = 0, kLoaded = 10, kAbortedSilently = 11, kTooSlow = 12, kThrew = 13 };

/// Loads path (parameters only or whole) in a child process whose address
/// space may grow by 64 MB at most.
int LoadInChild(const std::string& path, int32_t type, bool paramsOnly, std::string* reason = nullptr) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) pages = 0;
      std::fclose(f);
    }
    rlimit rl{};
    rl.rlim_cur = rl.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(64) << 20);
    setrlimit(RLIMIT_AS, &rl);
    int code = kThrew;
    std::string why;
    try {
      TLumirexIO io;
      const bool ok = paramsOnly ? io.ParamsFromFile(path, type) : io.LoadFromFile(path, type);
      why = io.LastError();
      code = ok ? kLoaded : why.empty() ? kAbortedSilently : kAbortedWithReason;
    } catch (...) {
      code = kThrew;
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    if (code == kAbortedWithReason && cpu > 1.0) code = kTooSlow;
    if (write(pipefd[1], why.data(), why.size()) < 0) code = kThrew;
    _exit(code);
  }
  close(pipefd[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (reason) *reason = text;
  if (!WIFEXITED(status)) return 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return WEXITSTATUS(status);
}

struct Bomb {
  const char* name;
  int32_t type;
  std::function<Bytes()> make;
};

std::vector<Bomb> Bombs() {
  return {
      {"bomb.ppm", lxfPXM, [] { std::string s = "P6 60000 60000 255\n"; return Bytes(s.begin(), s.end()); }},
      {"bomb-tga.tga", lxfTGA,
       [] {
         Bytes b(18, 0);
         b[2] = 2;
         Le16(b, 12, 60000);
         Le16(b, 14, 60000);
         b[16] = 24;
         return b;
       }},
      {"bomb-bmp.bmp", lxfBMP,
       [] {
         Bytes b(54, 0);
         b[0] = 'B', b[1] = 'M';
         Le32(b, 2, 54);
         Le32(b, 10, 54);
         Le32(b, 14, 40);
         Le32(b, 18, 60000);
         Le32(b, 22, 60000);
         Le16(b, 26, 1);
         Le16(b, 28, 24);
         return b;
       }},
      {"bomb-rle8.bmp", lxfBMP,
       [] {
         Bytes b(54 + 1024, 0);
         b[0] = 'B', b[1] = 'M';
         Le32(b, 10, 54 + 1024);
         Le32(b, 14, 40);
         Le32(b, 18, 60000);
         Le32(b, 22, 60000);
         Le16(b, 26, 1);
         Le16(b, 28, 8);
         Le32(b, 30, 1);  // RLE8
         for (int i = 0; i < 256; ++i) b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = uint8_t(i);
         Bytes runs = {255, 1, 255, 2, 0, 1};
         b.insert(b.end(), runs.begin(), runs.end());
         Le32(b, 2, uint32_t(b.size()));
         return b;
       }},
      {"bomb-gif.gif", lxfGIF,
       [] {
         Bytes b = {'G', 'I', 'F', '8', '9', 'a', 0x40, 0x9C, 0x40, 0x9C, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                    0x2C, 0, 0, 0, 0, 0x40, 0x9C, 0x40, 0x9C, 0, 2, 2, 0x4C, 0x01, 0, 0x3B};
         return b;
       }},
      {"bomb-gif-frame.gif", lxfGIF,
       [] {
         // A small screen, a 60000 x 60000 frame and some LZW data.
         Bytes b = {'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                    0x2C, 0, 0, 0, 0, 0x60, 0xEA, 0x60, 0xEA, 0, 2};
         for (int i = 0; i < 10; ++i) {
           b.push_back(255);
           for (int j = 0; j < 255; ++j) b.push_back(0);
         }
         b.push_back(0);
         b.push_back(0x3B);
         return b;
       }},
      {"bomb-jpeg.jpg", lxfJPEG,
       [] {
         Bytes b = Encoded(lxfJPEG, 16, 16);
         const size_t sof = FindMarker(b, 0xC0);
         b[sof + 5] = 0xEA, b[sof + 6] = 0x60;  // height 60000
         b[sof + 7] = 0xEA, b[sof + 8] = 0x60;  // width 60000
         return b;
       }},
      {"bomb-png.png", lxfPNG, [] { return PatchedPng(60000, 60000, 2, false, {}); }},
      {"bomb-png-rgba-interlaced.png", lxfPNG, [] { return PatchedPng(40000, 40000, 6, true, {}); }},
      {"bomb-png-chunk-length.png", lxfPNG,
       [] {
         // An ancillary text chunk whose length field claims 2 GB.
         Bytes b = PatchedPng(16, 16, 2, false, {PngChunk("iTXt", Bytes(700, 'a'))});
         for (const Chunk& c : PngChunks(b))
           if (c.type == "iTXt") {
             b[c.at] = 0x7F, b[c.at + 1] = 0xFF, b[c.at + 2] = 0xFF, b[c.at + 3] = 0x00;
             break;
           }
         return b;
       }},
      {"bomb-png-ztxt.png", lxfPNG,
       [] {
         // 300 zTXt chunks, each 8 MB of zeros once inflated.
         Bytes zeros(size_t(8) << 20, 0);
         uLongf n = compressBound(uLong(zeros.size()));
         Bytes packed(n);
         compress2(packed.data(), &n, zeros.data(), uLong(zeros.size()), 9);
         packed.resize(n);
         Bytes data = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
         data.insert(data.end(), packed.begin(), packed.end());
         const Bytes chunk = PngChunk("zTXt", data);
         return PatchedPng(16, 16, 2, false, std::vector<Bytes>(300, chunk));
       }},
      {"bomb-jpeg-scans.jpg", lxfJPEG,
       [] {
         // A progressive file whose scans (with their tables) repeat 1000 times.
         Bytes b = Encoded(lxfJPEG, 64, 64, [](TIOParams& p) { p.JpegProgressive = true; });
         const size_t sof = FindMarker(b, 0xC2);
         size_t first = sof + 2 + (size_t(b[sof + 2]) << 8 | b[sof + 3]);
         const size_t eoi = b.size() - 2;
         Bytes out(b.begin(), b.begin() + long(first));
         for (int i = 0; i < 1000; ++i) out.insert(out.end(), b.begin() + long(first), b.begin() + long(eoi));
         out.push_back(0xFF);
         out.push_back(0xD9);
         return out;
       }},
  };
}

}  // namespace

// Every bomb ends with the abort flag and a reason, in parameters-only reads
// (`lumirex info`) and whole loads (`lumirex dump`), bounded in memory and time.
TEST(Bounds, BombsEndWithAbortFlagUnderLimits) {
  for (const Bomb& bomb : Bombs()) {
    SCOPED_TRACE(bomb.name);
    const std::string path = WriteTemp(bomb.name, bomb.make());
    std::string why;
    EXPECT_EQ(LoadInChild(path, bomb.type, false, &why), kAbortedWithReason) << why;
    EXPECT_FALSE(why.empty());
    // The scan and text bombs only show in the data after the header.
    const std::string n = bomb.name;
    if (n.find("scans") == std::string::npos && n.find("ztxt") == std::string::npos &&
        n.find("chunk-length") == std::string::npos)
      EXPECT_EQ(LoadInChild(path, bomb.type, true, &why), kAbortedWithReason) << why;
  }
}

// The reason names the limit, and the CLI's own limit can lift it.
TEST(Bounds, PixelLimitReasonAndSetting) {
  const std::string path = WriteTemp("limit.ppm", [] {
    std::string s = "P5 300 200 255\n" + std::string(300 * 200, '\x80');
    return Bytes(s.begin(), s.end());
  }());
  TLXLumirexGlobalSettings& g = LXGlobalSettings();
  const int64_t saved = g.MaxImagePixels;
  g.MaxImagePixels = 50000;
  TLumirexIO io;
  EXPECT_FALSE(io.LoadFromFile(path));
  EXPECT_NE(io.LastError().find("exceeds the limit of 50000 pixels"), std::string::npos) << io.LastError();
  EXPECT_FALSE(io.ParamsFromFile(path));
  g.MaxImagePixels = 0;
  EXPECT_TRUE(io.LoadFromFile(path));
  EXPECT_EQ(io.LastError(), "");
  EXPECT_EQ(io.Bitmap()->Width(), 300);
  g.MaxImagePixels = saved;

  if (std::string(LUMIREX_CLI_PATH).empty()) return;
  std::string out;
  EXPECT_NE(lxtest::Run(std::string(LUMIREX_CLI_PATH) + " --max-pixels 1000 info " + path + " 2>&1", &out), 0);
  EXPECT_NE(out.find("exceeds the limit of 1000 pixels"), std::string::npos) << out;
  EXPECT_EQ(lxtest::Run(std::string(LUMIREX_CLI_PATH) + " info " + path + " --max-pixels 60000 2>&1", &out), 0)
      << out;
}

// Without a pixel limit, uncompressed data still has to be in the file: a
// header alone costs nothing; a file that holds most of its data keeps rows.
TEST(Bounds, DeclaredDataAgainstBytesLeft) {
  TLXLumirexGlobalSettings& g = LXGlobalSettings();
  const int64_t saved = g.MaxImagePixels;
  g.MaxImagePixels = 0;
  for (const Bomb& bomb : Bombs()) {
    const std::string n = bomb.name;
    if (n != "bomb-bmp.bmp" && n != "bomb.ppm" && n != "bomb-tga.tga") continue;
    SCOPED_TRACE(n);
    std::string why;
    EXPECT_EQ(LoadInChild(WriteTemp(n, bomb.make()), bomb.type, false, &why), kAbortedWithReason) << why;
    EXPECT_NE(why.find("truncated"), std::string::npos) << why;
  }
  g.MaxImagePixels = saved;
  TLXProgressRecord none;
  EXPECT_TRUE(LXCheckRasterData(100, 0, none));
  bool flag = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(flag);
  EXPECT_TRUE(LXCheckRasterData(int64_t(3) << 20, int64_t(2) << 20, pr));
  EXPECT_FALSE(LXCheckRasterData(int64_t(5) << 20, int64_t(2) << 20, pr));
  EXPECT_TRUE(flag);
}

// A MakerNote whose count runs past the EXIF block allocates nothing; one
// within it is read.
TEST(Bounds, MakerNoteCountBeyondData) {
  for (const uint32_t count : {32u, 16u << 20}) {
    // Little-endian TIFF: IFD0 with the EXIF pointer, EXIF IFD with MakerNote
    // (type UNDEFINED, offset inside the block).
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t n, uint32_t value) {
      Bytes e(12, 0);
      Le16(e, 0, tag);
      Le16(e, 2, type);
      Le32(e, 4, n);
      Le32(e, 8, value);
      tiff.insert(tiff.end(), e.begin(), e.end());
    };
    tiff.push_back(1), tiff.push_back(0);
    entry(0x8769, 4, 1, 26);
    tiff.insert(tiff.end(), {0, 0, 0, 0});
    tiff.push_back(1), tiff.push_back(0);
    entry(37500, 7, count, 44);
    tiff.insert(tiff.end(), {0, 0, 0, 0});
    tiff.insert(tiff.end(), 64, 'M');
    Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    app1[2] = uint8_t((app1.size() - 2) >> 8);
    app1[3] = uint8_t(app1.size() - 2);
    Bytes jpeg = Encoded(lxfJPEG, 16, 16);
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    TLumirexIO io;
    TLXMemoryStream m(jpeg.data(), int64_t(jpeg.size()));
    EXPECT_TRUE(io.LoadFromStream(m, lxfJPEG));
    EXPECT_EQ(io.Params().EXIF_MakerNote.size(), count == 32 ? 32u : 0u);
  }
}
