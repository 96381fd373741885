// Saves never destroy what they replace: a save that fails for any reason
// (no writer, a refused image, a write error, a full disk, a process killed
// during the encode) leaves the old file byte for byte, and no failure is
// answered as success.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "codecs/bmp/bmp_codec.h"
#include "codecs/pcx/pcx_codec.h"
#include "codecs/tga/tga_codec.h"
#include "core/safe_file.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "image/storage.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"
#include "support/test_support.h"

extern char** environ;

namespace {

using namespace lx;
namespace fs = std::filesystem;

const std::vector<uint8_t> kOld = {'o', 'l', 'd', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', '\n'};

std::string Folder(const std::string& name) {
  const std::string dir = lxtest::TempDir() + "/" + name;
  fs::create_directories(dir);
  return dir;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

/// Files a save left behind in dir besides the ones named.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".lxtmp-") != std::string::npos) names.push_back(e.path().string());
  return names;
}

/// A picture whose rows do not compress well.
void Noise(TLXBitmap& b, int w, int h) {
  b.Allocate(w, h, lx24RGB);
  uint32_t x = 12345;
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b.Scanline(y);
    for (int i = 0; i < w * 3; ++i) {
      x = x * 1103515245u + 12345u;
      r[i] = uint8_t(x >> 16);
    }
  }
}

/// The file types that write something: every built-in type with a writer.
std::vector<int32_t> WrittenTypes() {
  std::vector<int32_t> types;
  for (int32_t t = 1; t <= 34; ++t)
    if (TLumirexIO::HasSaver(t)) types.push_back(t);
  return types;
}

}  // namespace

TEST(SafeSave, TypesWithoutAWriterLeaveTheOldFileAndFail) {
  const std::string dir = Folder("nowriter");
  TLumirexIO io;
  Noise(*io.Bitmap(), 8, 6);
  int checked = 0;
  for (int32_t t = 1; t <= 34; ++t) {
    if (TLumirexIO::HasSaver(t)) continue;
    SCOPED_TRACE("type " + std::to_string(t));
    const std::string path = dir + "/picture." + std::to_string(t);
    WriteBytes(path, kOld);
    io.SetAborting(false);
    io.SaveToFile(path, t);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(ReadWholeFile(path), kOld);
    ++checked;
  }
  // Stand-ins for codecs not built yet and the registry's placeholders are among them.
  EXPECT_GE(checked, 10);
  EXPECT_TRUE(Leftovers(dir).empty());
  // The registry's placeholder write fails too when reached through the stream path.
  TLXMemoryStream ms;
  io.SetAborting(false);
  io.SaveToStream(ms, lxfRawBitmap);
  EXPECT_TRUE(io.Aborting());
}

TEST(SafeSave, WriteErrorsAndAbortsLeaveTheOldFile) {
  const std::string dir = Folder("writeerror");
  TLumirexIO io;
  Noise(*io.Bitmap(), 64, 48);
  const std::vector<int32_t> types = WrittenTypes();
  ASSERT_GE(types.size(), 7u);
  for (int32_t t : types) {
    SCOPED_TRACE("type " + std::to_string(t));
    const std::string path = dir + "/picture." + std::to_string(t);
    // A write error at the first write, and one in the middle of the data.
    for (int failAt : {1, 3}) {
      WriteBytes(path, kOld);
      LXSafeFileInjectWriteFailure(failAt);
      io.SetAborting(false);
      try {
        io.SaveToFile(path, t);
      } catch (const std::exception&) {
        io.SetAborting(true);  // library errors may come through as exceptions
      }
      LXSafeFileInjectWriteFailure(0);
      // A writer that buffers everything (the JPEG library, DCX built in
      // memory) writes once: the third write never comes, and its save
      // rightly succeeds.
      if (failAt == 1 || io.Aborting()) {
        EXPECT_TRUE(io.Aborting()) << "failing write " << failAt;
        EXPECT_EQ(ReadWholeFile(path), kOld) << "failing write " << failAt;
      }
    }
    // An abort asked for through the progress event.
    WriteBytes(path, kOld);
    io.OnProgress = [](TLumirexIO* sender, int percent) {
      if (percent > 0) sender->SetAborting(true);
    };
    io.SetAborting(false);
    io.SaveToFile(path, t);
    io.OnProgress = nullptr;
    if (io.Aborting()) EXPECT_EQ(ReadWholeFile(path), kOld);
    // And the same save without trouble replaces the file.
    WriteBytes(path, kOld);
    io.SetAborting(false);
    io.SaveToFile(path, t);
    EXPECT_FALSE(io.Aborting());
    EXPECT_NE(ReadWholeFile(path), kOld);
  }
  EXPECT_TRUE(Leftovers(dir).empty());
}

TEST(SafeSave, ReplacedFileKeepsItsPermissions) {
  const std::string dir = Folder("mode");
  const std::string path = dir + "/kept.png";
  WriteBytes(path, kOld);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  TLumirexIO io;
  Noise(*io.Bitmap(), 5, 5);
  io.SaveToFile(path);
  ASSERT_FALSE(io.Aborting());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  TLumirexIO back;
  EXPECT_TRUE(back.LoadFromFile(path));
  EXPECT_EQ(back.Bitmap()->Width(), 5);
}

TEST(SafeSave, WritersRefuseSizesTheirHeadersCannotHold) {
  // 16-bit header fields: TGA, PCX and the BMP core header cannot describe
  // 65536 pixels; the writers fail instead of writing a wrong header.
  TLXBitmap wide;
  wide.Allocate(65536, 1, lx24RGB);
  TLXBitmap tall;
  tall.Allocate(1, 65536, lx24RGB);
  for (TLXBitmap* b : {&wide, &tall}) {
    TIOParams p;
    p.SetFromPixelFormat(lx24RGB);
    bool aborted = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(aborted);
    TLXMemoryStream tga, pcx, bmp;
    WriteTGAStream(tga, *b, p, nullptr, pr);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(tga.Size(), 0);
    aborted = false;
    WritePcxStream(pcx, *b, p, pr);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(pcx.Size(), 0);
    aborted = false;
    p.BmpVersion = 2;
    WriteBmpStream(bmp, *b, p, false, pr);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(bmp.Size(), 0);
    // The information header holds 32-bit sizes: the same image is fine there.
    aborted = false;
    p.BmpVersion = 1;
    TLXMemoryStream info;
    WriteBmpStream(info, *b, p, false, pr);
    EXPECT_FALSE(aborted);
    EXPECT_GT(info.Size(), 0);
  }
  // Through the component, a refused save leaves the old file.
  const std::string path = Folder("refused") + "/wide.tga";
  WriteBytes(path, kOld);
  TLumirexIO io(&wide);
  io.SaveToFile(path);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(ReadWholeFile(path), kOld);
  // At the limit the header still holds the size.
  TLXBitmap edge;
  edge.Allocate(65535, 1, lx24RGB);
  TIOParams p;
  p.SetFromPixelFormat(lx24RGB);
  bool aborted = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(aborted);
  TLXMemoryStream tga;
  WriteTGAStream(tga, edge, p, nullptr, pr);
  EXPECT_FALSE(aborted);
}

TEST(SafeSave, LoadsAndCountsOfTypesThisBuildCannotReadFail) {
  // A stream load with a type that has no reader fails.
  std::vector<uint8_t> bytes(64, 0x49);
  for (int32_t t = 1; t <= 34; ++t) {
    if (TLumirexIO::HasLoader(t)) continue;
    SCOPED_TRACE("type " + std::to_string(t));
    TLXMemoryStream ms(bytes.data(), int64_t(bytes.size()));
    TLXBitmap b;
    EXPECT_FALSE(b.LoadFromStream(ms, t));
  }
  // Image counts: a real count or 0.
  const std::string tif = lxtest::Corpus("libtiff-pics/quad-lzw.tif");
  if (fs::exists(tif) && !TLumirexIO::HasLoader(lxfTIFF)) EXPECT_EQ(FileImageCount(tif), 0);
  const std::string junk = Folder("counts") + "/junk.psd";
  WriteBytes(junk, kOld);
  EXPECT_EQ(FileImageCount(junk), TLumirexIO::HasLoader(lxfPSD) ? 1 : 0);
}

TEST(SafeSave, FullFileSystemLeavesTheOldFile) {
  // A small file system of its own, mounted in a private mount namespace of
  // a child process; without the rights for that, the child says so (77)
  // and the injected write errors above stand in for it.
  const std::string dir = Folder("fulldisk");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=128k") != 0)
      _exit(77);
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(stderr, "full disk: %s\n", what);
        ++failures;
      }
    };
    const std::string path = dir + "/photo.bmp";
    WriteBytes(path, kOld);
    TLumirexIO io;
    Noise(*io.Bitmap(), 200, 200);  // 120 KB of pixels and more in the file
    // Fill the disk up to a few blocks.
    {
      std::ofstream filler(dir + "/filler", std::ios::binary);
      std::vector<char> block(4096, 'x');
      for (int i = 0; i < 20; ++i) filler.write(block.data(), std::streamsize(block.size()));
    }
    io.SaveToFile(path);
    check(io.Aborting(), "a save onto a full disk answered success");
    check(ReadWholeFile(path) == kOld, "the old file changed");
    check(Leftovers(dir).empty(), "a temporary file was left behind");
    io.SaveToFile(dir + "/new.png");
    check(io.Aborting(), "a new file onto a full disk answered success");
    check(!fs::exists(dir + "/new.png"), "a partial new file was left");
    // The container's temporary-file store refuses what the disk cannot hold.
    LXGlobalSettings().TempDirectory = dir;
    TLXFileBuffer store;
    check(!store.Create("store", 1 << 20), "a store larger than the disk was created");
    LXGlobalSettings().TempDirectory.clear();

    // No byte free at all: the writes that stdio buffers fail only when the
    // buffer is flushed (by a seek, or at the end), and every such failure
    // must reach the commit. BMP and TIFF seek back to patch their headers.
    const std::string tif = dir + "/pages.tif";
    {
      fs::remove(dir + "/filler");
      TLumirexIO small;
      Noise(*small.Bitmap(), 8, 8);
      small.SaveToFile(tif);
      check(!small.Aborting(), "the small TIFF could not be written");
      std::ofstream filler(dir + "/filler", std::ios::binary);
      std::vector<char> block(512, 'x');
      while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {}
    }
    const std::vector<uint8_t> oldTif = ReadWholeFile(tif);
    for (const char* name : {"photo.bmp", "pages.tif", "fresh.bmp", "fresh.tif", "fresh.pcx", "fresh.tga"}) {
      const std::string target = dir + "/" + name;
      const bool existed = fs::exists(target);
      const std::vector<uint8_t> before = existed ? ReadWholeFile(target) : std::vector<uint8_t>{};
      io.SaveToFile(target);
      if (!io.Aborting()) std::fprintf(stderr, "full disk: %s\n", name);
      check(io.Aborting(), "a save onto a disk without a free byte answered success");
      check(io.LastError().find("No space left") != std::string::npos, "the reason is not the full disk");
      check(existed ? ReadWholeFile(target) == before : !fs::exists(target), "the target changed");
    }
    io.InsertToFileTIFF(tif);
    check(io.Aborting(), "an insertion onto a full disk answered success");
    if (io.LastError().find("No space left") == std::string::npos)
      std::fprintf(stderr, "full disk: the insertion said \"%s\"\n", io.LastError().c_str());
    check(io.LastError().find("No space left") != std::string::npos, "the insertion gave another reason");
    check(ReadWholeFile(tif) == oldTif, "the TIFF changed");
    check(Leftovers(dir).empty(), "a temporary file was left behind on the full disk");
    umount2(dir.c_str(), MNT_DETACH);
    _exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here: covered by the injected write errors";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's messages above";
}

TEST(SafeSave, ProcessKilledDuringTheEncodeLeavesTheOldFile) {
  const std::string cli = LUMIREX_CLI_PATH;
  ASSERT_FALSE(cli.empty()) << "the lumirex tool was not built";
  const std::string dir = Folder("killed");
  const std::string source = dir + "/big.bmp", target = dir + "/photo.png";
  {
    TLumirexIO io;
    Noise(*io.Bitmap(), 3000, 2000);
    io.SaveToFile(source);
    ASSERT_FALSE(io.Aborting());
    Noise(*io.Bitmap(), 4, 4);
    io.SaveToFile(target);
    ASSERT_FALSE(io.Aborting());
  }
  const std::vector<uint8_t> old = ReadWholeFile(target);
  std::vector<std::string> args = {cli, "convert", source, target, "--set", "PngCompression=9"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, cli.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // Kill it once the encode has written part of its temporary file.
  bool caught = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!caught && std::chrono::steady_clock::now() < until) {
    for (const std::string& f : Leftovers(dir)) {
      std::error_code ec;
      if (fs::file_size(f, ec) > 100000) caught = true;
    }
    if (!caught) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (pid) {
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
  }
  ASSERT_TRUE(caught) << "the encode ended before it could be interrupted";
  EXPECT_EQ(ReadWholeFile(target), old);
  TLumirexIO back;
  EXPECT_TRUE(back.LoadFromFile(target));
  EXPECT_EQ(back.Bitmap()->Width(), 4);
  // What the killed process left is its temporary file, never the target;
  // the next save into the folder removes it, since its writer is gone.
  ASSERT_EQ(Leftovers(dir).size(), 1u);
  back.SaveToFile(dir + "/other.png");
  EXPECT_FALSE(back.Aborting());
  EXPECT_TRUE(Leftovers(dir).empty());
}

TEST(SafeSave, StaleTemporariesOfGoneWritersOnlyAreRemoved) {
  const std::string dir = Folder("stale");
  // A process that has surely ended: a child that already exited.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  int st = 0;
  waitpid(gone, &st, 0);
  const std::string g = std::to_string(gone), live = std::to_string(getppid());
  const std::vector<std::string> removed = {".a.png.lxtmp-" + g + "-Ab3xYz"};
  const std::vector<std::string> kept = {
      ".b.png.lxtmp-" + live + "-Ab3xYz",  // its writer is alive
      ".c.png.lxtmp-Ab3xYz",               // no process id: not a name of ours
      ".d.png.lxtmp-" + g + "-Ab3",        // not our form
      "e.png.lxtmp-" + g + "-Ab3xYz",      // not hidden
      "photo.png"};
  for (const auto& n : removed) WriteBytes(dir + "/" + n, kOld);
  for (const auto& n : kept) WriteBytes(dir + "/" + n, kOld);
  fs::create_directory(dir + "/.f.png.lxtmp-" + g + "-Ab3xYz");  // a folder is never removed
  TLumirexIO io;
  Noise(*io.Bitmap(), 4, 4);
  io.SaveToFile(dir + "/new.png");
  ASSERT_FALSE(io.Aborting());
  for (const auto& n : removed) EXPECT_FALSE(fs::exists(dir + "/" + n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir + "/" + n)) << n;
  EXPECT_TRUE(fs::is_directory(dir + "/.f.png.lxtmp-" + g + "-Ab3xYz"));
}
