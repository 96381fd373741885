// Video frames: every frame we decode equals the frame FFmpeg's own tool
// selects by number, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"
#include "support/test_support.h"

namespace {

// Resolves a name under the test corpus's generated AVI folder.
std::string Avi(const std::string& name) { return lxtest::Corpus("avi-generated/" + name); }

// Frame n of a file as FFmpeg writes it: raw B,G,R rows.
std::vector<uint8_t> FfmpegFrame(const std::string& file, int n) {
  const std::string out = lxtest::TempDir() + "/ffmpeg-frame.bgr";
  // Removed first so a failed ffmpeg run cannot leave an older frame to be read back.
  std::remove(out.c_str());
  // The select filter keeps only the frame whose 0-based number equals n, with the comma escaped
  // for the filter syntax; bgr24 gives 160*120*3 raw bytes.
  const std::string cmd = "ffmpeg -v error -y -i '" + file + "' -vf 'select=eq(n\\," + std::to_string(n) +
                          ")' -vframes 1 -f rawvideo -pix_fmt bgr24 '" + out + "'";
  EXPECT_EQ(lxtest::Run(cmd), 0) << cmd;
  std::ifstream f(out, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Six files with different codecs, each of 5 frames at 160x120; frames 0, 2 and 4 are loaded by
// index.
TEST(AviFrames, EveryFileMatchesFfmpegFrameByFrame) {
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/ffmpeg"));
  for (const char* name : {"uncompressed_bgr24_160x120_5f.avi", "uncompressed_pal8_160x120_5f.avi",
                           "uncompressed_rgb555_160x120_5f.avi", "uncompressed_bgr24_with_pcm_audio.avi",
                           "mjpeg_160x120_5f.avi", "msvideo1_cram_160x120_5f.avi"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lx::FileImageCount(Avi(name)), 5);
    for (int n : {0, 2, 4}) {
      SCOPED_TRACE(n);
      lx::TLumirexIO io;
      io.Params().SetImageIndex(n);
      ASSERT_TRUE(io.LoadFromFile(Avi(name)));
      EXPECT_EQ(io.Params().FileType, lx::lxfAVI);
      EXPECT_EQ(io.Params().ImageCount(), 5);
      // 5 frames a second is 200 ms per frame.
      EXPECT_EQ(io.Params().FrameDelay(), 200);  // 5 frames a second
      lx::TLXBitmap& b = *io.Bitmap();
      ASSERT_EQ(b.PixelFormat(), lx::lx24RGB);
      ASSERT_EQ(b.Width(), 160);
      ASSERT_EQ(b.Height(), 120);
      const std::vector<uint8_t> ref = FfmpegFrame(Avi(name), n);
      ASSERT_EQ(ref.size(), size_t(160 * 120 * 3));
      int rowsDiffering = 0;
      // Each row is 160*3 = 480 bytes, so the decoded rows must match the bgr24 frame byte for
      // byte.
      for (int y = 0; y < 120; ++y) rowsDiffering += std::memcmp(b.Scanline(y), &ref[size_t(y) * 480], 480) != 0;
      EXPECT_EQ(rowsDiffering, 0);
    }
  }
}

TEST(AviFrames, OutOfRangeIndexAndBadFilesFail) {
  const std::string file = Avi("uncompressed_bgr24_160x120_5f.avi");
  lx::TLumirexIO io;
  ASSERT_TRUE(io.LoadFromFile(file));
  std::vector<uint8_t> before(io.Bitmap()->Scanline(0), io.Bitmap()->Scanline(0) + 480);
  // Frame 5 of a 5-frame file is out of range: the load must fail, set the abort flag and keep the
  // previous bitmap.
  io.Params().SetImageIndex(5);  // one past the last frame
  EXPECT_FALSE(io.LoadFromFile(file));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.Bitmap()->Width(), 160);  // the previous image is kept
  EXPECT_EQ(0, std::memcmp(before.data(), io.Bitmap()->Scanline(0), 480));

  // The component's own frame calls: open, frame, close.
  EXPECT_EQ(io.OpenAVIFile(file), 5);
  EXPECT_TRUE(io.LoadFromAVI(3));
  EXPECT_FALSE(io.LoadFromAVI(-1));
  EXPECT_TRUE(io.Aborting());
  io.CloseAVIFile();
  EXPECT_FALSE(io.LoadFromAVI(0));

  // Not an AVI, though named so; an AVI with audio only.
  const std::string fake = lxtest::TempDir() + "/fake.avi";
  // A RIFF header of WAVE form with a .avi name must give an image count of 0 and fail to open.
  std::ofstream(fake) << "RIFF\x10\0\0\0WAVEfmt ";
  EXPECT_EQ(lx::FileImageCount(fake), 0);
  EXPECT_EQ(io.OpenAVIFile(fake), 0);
  EXPECT_TRUE(io.Aborting());
  const std::string audio = lxtest::TempDir() + "/audio.avi";
  // ffmpeg writes a file holding only a sine wave as PCM audio, which must yield no images.
  ASSERT_EQ(lxtest::Run("ffmpeg -v error -y -f lavfi -i sine=duration=0.2 -c:a pcm_s16le '" + audio + "'"), 0);
  EXPECT_FALSE(io.LoadFromFile(audio));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(lx::FileImageCount(audio), 0);
}

TEST(AviFrames, CliGivesFrameCountAndFrames) {
  const std::string cli = LUMIREX_CLI_PATH;
  ASSERT_FALSE(cli.empty());
  std::string out;
  // The JSON from the info command must report an image count of 5.
  ASSERT_EQ(lxtest::Run(cli + " info --json '" + Avi("mjpeg_160x120_5f.avi") + "'", &out), 0) << out;
  EXPECT_NE(out.find("\"image_count\":5"), std::string::npos) << out;
  const std::string png = lxtest::TempDir() + "/frame4.png";
  // Converts frame 4 to PNG through the ImageIndex setting; PNG is lossless, so the middle row
  // must still equal ffmpeg's frame.
  ASSERT_EQ(lxtest::Run(cli + " convert '" + Avi("uncompressed_bgr24_160x120_5f.avi") + "' --set ImageIndex=4 '" +
                        png + "'", &out), 0) << out;
  lx::TLumirexIO io;
  ASSERT_TRUE(io.LoadFromFile(png));
  const std::vector<uint8_t> ref = FfmpegFrame(Avi("uncompressed_bgr24_160x120_5f.avi"), 4);
  ASSERT_EQ(ref.size(), size_t(160 * 120 * 3));
  EXPECT_EQ(0, std::memcmp(io.Bitmap()->Scanline(60), &ref[60 * 480], 480));
}

}  // namespace
