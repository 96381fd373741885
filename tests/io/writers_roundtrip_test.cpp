// Every writable format with its main options: each file we write is read
// back by our reader and opened by ImageMagick, Pillow and the format's own
// tool (tiffinfo/tiff2rgba, djpeg, giftopnm, pngcheck, opj_decompress)
// without a complaint, with the same pixels within the format's loss. The
// TIFF pixel formats and compressions have their own table beside the TIFF
// writer; here TIFF appears with the options the component's save offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "support/test_support.h"

using namespace lx;

namespace {

// Every generated picture is W x H; the reader's result is checked against these same two
// constants, and the Photo disc centred at (14, 9) lies in the middle of this frame.
constexpr int W = 29, H = 19;

// Make draws Photo, Cmyk and Grey from the same smooth drawing and every other kind from the
// 12-colour block pattern, then converts the pixel format or adds alpha according to the kind.
enum class Src { Photo, Few, Grey, Bilevel, Alpha, Clear, Cmyk };

/// Pictures of each kind: Photo smooth with many colours; Few 12 colours;
/// Alpha graded alpha; Clear alpha 0 or 255 only (for GIF and icons).
std::unique_ptr<TLXBitmap> Make(Src k) {
  // Every kind starts as 24-bit RGB, so Grey, Bilevel and Cmyk are conversions of an RGB drawing
  // made further down, not drawings of their own.
  auto b = std::make_unique<TLXBitmap>(W, H, lx24RGB);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (k == Src::Photo || k == Src::Cmyk || k == Src::Grey) {
        // Pixels whose squared distance from (14, 9) is under 30 belong to the disc, a radius of
        // about 5.5; for example (16, 11) gives 4 + 4 = 8 and is inside, while (20, 9) gives 36
        // and is outside.
        const bool disc = (x - 14) * (x - 14) + (y - 9) * (y - 9) < 30;
        // Outside the disc the colour ramps with x and y without wrapping a byte: the far corner
        // (28, 18) gives (224, 216, 84).
        b->Pixels24(x, y) = TRGB{uint8_t(disc ? 230 : x * 8), uint8_t(y * 12), uint8_t(disc ? 30 : 140 - x * 2)};
      } else {
        // c repeats through 12 values in blocks 5 pixels wide and 4 tall, and each block row moves
        // on by 3; for example (7, 5) gives 1 + 1 * 3 = 4.
        const int c = (x / 5 + y / 4 * 3) % 12;
        // The red channel c * 21 differs for each c, so the pattern holds exactly 12 colours, few
        // enough for the 4-bit palette variants; c = 4 gives (84, 182, 100).
        b->Pixels24(x, y) = TRGB{uint8_t(c * 21), uint8_t(250 - c * 17), uint8_t(c % 3 * 100)};
      }
    }
  switch (k) {
    case Src::Grey: b->SetPixelFormat(lx8g); break;
    case Src::Bilevel: b->SetPixelFormat(lx1g); break;
    case Src::Cmyk: b->SetPixelFormat(lxCMYK); break;
    case Src::Alpha:
    case Src::Clear: {
      TLXBitmap* a = b->AlphaChannel();
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          a->Pixels8(x, y) = k == Src::Clear ? ((x + y) % 7 == 0 ? 0 : 255) : uint8_t(255 - (x * 7 + y) % 200);
      a->SetFull(false);
      break;
    }
    default: break;
  }
  return b;
}

// One written file: its name, the format type to save as, the source picture, an option setter,
// the layout the peer check reads and the quality limit.
struct Variant {
  const char* file;
  int32_t type;
  Src src;
  // A null setter leaves the component's default save parameters, as the plain PNG, GIF and PXM
  // variants do.
  std::function<void(TIOParams&)> set;
  const char* mode;   ///< rgb, rgba or cmyk (see peer_check.py)
  // The test requires infinite PSNR for "exact" and passes any other text through std::stod as a
  // minimum in dB; the same string also goes to the peer script.
  const char* limit;  ///< "exact" or the lowest PSNR in dB
};

// Palette variants call this as Bits(p, 8, 1) or Bits(p, 4, 1); the 24-bit icon uses Bits(p, 8,
// 3).
void Bits(TIOParams& p, int bps, int spp) {
  p.BitsPerSample = bps;
  p.SamplesPerPixel = spp;
}

// The list is built once in a function-local static, so the loop and the final count passed to the
// peer check see the same entries.
const std::vector<Variant>& Variants() {
  static const std::vector<Variant> v = {
      // TIFF
      {"none.tif", lxfTIFF, Src::Photo, [](TIOParams& p) { p.TiffCompression = 0; }, "rgb", "exact"},
      {"lzw_predictor.tif", lxfTIFF, Src::Photo, [](TIOParams& p) { p.TiffCompression = 5; }, "rgb", "exact"},
      {"packbits.tif", lxfTIFF, Src::Photo, [](TIOParams& p) { p.TiffCompression = 8; }, "rgb", "exact"},
      {"deflate.tif", lxfTIFF, Src::Alpha, [](TIOParams& p) { p.TiffCompression = 9; }, "rgba", "exact"},
      {"lzw_alpha.tif", lxfTIFF, Src::Alpha, [](TIOParams& p) { p.TiffCompression = 5; }, "rgba", "exact"},
      {"palette.tif", lxfTIFF, Src::Few, [](TIOParams& p) { p.TiffCompression = 5; Bits(p, 8, 1); }, "rgb", "exact"},
      {"grey.tif", lxfTIFF, Src::Grey, [](TIOParams& p) { p.TiffCompression = 10; }, "rgb", "exact"},
      {"g4.tif", lxfTIFF, Src::Bilevel, [](TIOParams& p) { p.TiffCompression = 4; }, "rgb", "exact"},
      {"g3_2d.tif", lxfTIFF, Src::Bilevel, [](TIOParams& p) { p.TiffCompression = 3; }, "rgb", "exact"},
      {"cmyk.tif", lxfTIFF, Src::Cmyk, [](TIOParams& p) { p.TiffCompression = 5; }, "cmyk", "exact"},
      {"jpeg.tif", lxfTIFF, Src::Photo, [](TIOParams& p) { p.TiffCompression = 7; }, "rgb", "24"},
      {"jpeg_rgb.tif", lxfTIFF, Src::Photo, [](TIOParams& p) { p.TiffCompression = 7; p.TiffJpegColorSpace = 0; },
       "rgb", "30"},
      {"jpeg_grey.tif", lxfTIFF, Src::Grey, [](TIOParams& p) { p.TiffCompression = 7; }, "rgb", "30"},
      {"jpeg_cmyk.tif", lxfTIFF, Src::Cmyk, [](TIOParams& p) { p.TiffCompression = 7; }, "cmyk", "30"},
      // PNG
      {"rgb.png", lxfPNG, Src::Photo, nullptr, "rgb", "exact"},
      {"alpha.png", lxfPNG, Src::Alpha, nullptr, "rgba", "exact"},
      {"palette.png", lxfPNG, Src::Few, [](TIOParams& p) { Bits(p, 8, 1); }, "rgb", "exact"},
      {"palette4.png", lxfPNG, Src::Few, [](TIOParams& p) { Bits(p, 4, 1); }, "rgb", "exact"},
      {"grey.png", lxfPNG, Src::Grey, nullptr, "rgb", "exact"},
      {"bilevel.png", lxfPNG, Src::Bilevel, nullptr, "rgb", "exact"},
      {"interlaced.png", lxfPNG, Src::Alpha, [](TIOParams& p) { p.PngInterlaced = true; }, "rgba", "exact"},
      // JPEG
      // (a small picture with sharp coloured edges: chroma subsampling costs
      // more than on a photograph)
      {"q90.jpg", lxfJPEG, Src::Photo, [](TIOParams& p) { p.JpegQuality = 90; }, "rgb", "26"},
      {"q40.jpg", lxfJPEG, Src::Photo, [](TIOParams& p) { p.JpegQuality = 40; }, "rgb", "22"},
      {"progressive.jpg", lxfJPEG, Src::Photo, [](TIOParams& p) { p.JpegProgressive = true; }, "rgb", "24"},
      {"grey.jpg", lxfJPEG, Src::Grey, [](TIOParams& p) { p.JpegColorSpace = 1; }, "rgb", "30"},
      {"cmyk.jpg", lxfJPEG, Src::Cmyk, [](TIOParams& p) { p.JpegColorSpace = 3; p.JpegQuality = 95; }, "cmyk", "30"},
      // GIF
      {"few.gif", lxfGIF, Src::Few, nullptr, "rgb", "exact"},
      {"photo.gif", lxfGIF, Src::Photo, nullptr, "rgb", "28"},
      {"transparent.gif", lxfGIF, Src::Clear, nullptr, "rgba", "exact"},
      {"interlaced.gif", lxfGIF, Src::Few, [](TIOParams& p) { p.GifInterlaced = true; }, "rgb", "exact"},
      // BMP
      {"rgb.bmp", lxfBMP, Src::Photo, nullptr, "rgb", "exact"},
      {"pal8.bmp", lxfBMP, Src::Few, [](TIOParams& p) { Bits(p, 8, 1); }, "rgb", "exact"},
      {"rle8.bmp", lxfBMP, Src::Few, [](TIOParams& p) { Bits(p, 8, 1); p.BmpCompression = 1; }, "rgb", "exact"},
      {"pal4.bmp", lxfBMP, Src::Few, [](TIOParams& p) { Bits(p, 4, 1); }, "rgb", "exact"},
      {"rle4.bmp", lxfBMP, Src::Few, [](TIOParams& p) { Bits(p, 4, 1); p.BmpCompression = 1; }, "rgb", "exact"},
      {"bilevel.bmp", lxfBMP, Src::Bilevel, nullptr, "rgb", "exact"},
      // Icons
      {"rgb24.ico", lxfICO, Src::Few, [](TIOParams& p) { Bits(p, 8, 3); }, "rgb", "exact"},
      {"alpha32.ico", lxfICO, Src::Clear, [](TIOParams& p) { p.IcoBitCounts[0] = 32; }, "rgba", "exact"},
      {"pal8.ico", lxfICO, Src::Few, [](TIOParams& p) { p.IcoBitCounts[0] = 8; }, "rgb", "exact"},
      // TGA
      {"rle.tga", lxfTGA, Src::Photo, nullptr, "rgb", "exact"},
      {"raw.tga", lxfTGA, Src::Photo, [](TIOParams& p) { p.TgaCompressed = false; }, "rgb", "exact"},
      {"alpha.tga", lxfTGA, Src::Alpha, nullptr, "rgba", "exact"},
      {"grey.tga", lxfTGA, Src::Grey, [](TIOParams& p) { p.TgaGrayscale = true; }, "rgb", "exact"},
      // PCX, DCX
      {"rgb.pcx", lxfPCX, Src::Photo, nullptr, "rgb", "exact"},
      {"pal8.pcx", lxfPCX, Src::Few, [](TIOParams& p) { Bits(p, 8, 1); }, "rgb", "exact"},
      {"bilevel.pcx", lxfPCX, Src::Bilevel, nullptr, "rgb", "exact"},
      {"page.dcx", lxfDCX, Src::Photo, nullptr, "rgb", "exact"},
      // PXM
      {"rgb.ppm", lxfPXM, Src::Photo, nullptr, "rgb", "exact"},
      {"grey.pgm", lxfPXM, Src::Grey, nullptr, "rgb", "exact"},
      {"bilevel.pbm", lxfPXM, Src::Bilevel, nullptr, "rgb", "exact"},
      // JPEG 2000
      {"lossless.jp2", lxfJP2, Src::Photo, [](TIOParams& p) { p.J2000Lossless = true; }, "rgb", "exact"},
      {"rate.jp2", lxfJP2, Src::Photo, [](TIOParams& p) { p.J2000Rate = 0.3; }, "rgb", "28"},
      {"lossless.j2k", lxfJ2K, Src::Grey, [](TIOParams& p) { p.J2000Lossless = true; }, "rgb", "exact"},
  };
  return v;
}

/// What a correct reader gives for the picture in a peer mode.
std::vector<uint8_t> Expected(TLXBitmap& b, const std::string& mode) {
  // The bitmap is flattened row by row into the bytes the peer script reads: four a pixel for cmyk
  // and rgba, three for rgb.
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      if (mode == "cmyk") {
        // The four stored CMYK samples are written inverted, each as 255 minus itself, so a stored
        // 40 becomes 215.
        for (int c = 0; c < 4; ++c) out.push_back(uint8_t(255 - b.Pixels32(x, y)[c]));
        continue;
      }
      // Every non-CMYK picture is read through GetPixelRGB, so grey and bilevel pictures are
      // compared as three channels too.
      const TRGB c = b.GetPixelRGB(x, y);
      out.insert(out.end(), {c.r, c.g, c.b});
      if (mode == "rgba") out.push_back(b.GetAlpha(x, y));
    }
  return out;
}

// The result is -1 when the sizes differ or both are empty, so a wrong-sized result fails both the
// exact and the dB checks. It is infinity when no byte differs; otherwise, for example, 1000 bytes
// with a squared error of 650.25 give 10 * log10(65025 * 1000 / 650.25) = 50 dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return -1;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
  return se == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

/// Transparent pixels carry no colour: theirs is not compared.
void ClearHidden(std::vector<uint8_t>& px) {
  // The data is taken as groups of four bytes with alpha last, and the loop stops before a group
  // of fewer than four bytes.
  for (size_t i = 0; i + 3 < px.size(); i += 4)
    if (px[i + 3] == 0) px[i] = px[i + 1] = px[i + 2] = 0;
}

}  // namespace

// Each variant is saved, read back by our reader and compared with its source; its expected bytes
// are written beside it, and one Python run at the end checks every file with the peer tools.
TEST(WritersRoundTrip, EveryFormatAndOptionOpensInOurReaderAndThePeers) {
  // The test stops here unless every peer tool the script calls is present.
  for (const char* tool : {"/usr/bin/convert", "/usr/bin/tiffinfo", "/usr/bin/tiff2rgba", "/usr/bin/djpeg",
                           "/usr/bin/giftopnm", "/usr/bin/pngcheck", "/usr/bin/opj_decompress"})
    ASSERT_TRUE(lxtest::RequireTool(tool));
  const std::string dir = lxtest::TempDir() + "/roundtrip";
  // mkdir -p succeeds when the directory is left from an earlier run.
  ASSERT_EQ(lxtest::Run("mkdir -p '" + dir + "'"), 0);
  // The command grows by four arguments per variant (file, mode, raw file, limit) and runs only
  // once, after the loop.
  std::string cmd = "/usr/bin/python3 '" + std::string(LUMIREX_SOURCE_DIR) + "/tests/io/peer_check.py'";
  for (const Variant& v : Variants()) {
    SCOPED_TRACE(v.file);
    // src stays unchanged as the reference for the expected bytes, while the save works on the
    // copy in work.
    auto src = Make(v.src);
    TLXBitmap work;
    work.Assign(*src);
    TLumirexIO io(&work);
    // The options are set on this component's parameters before SaveToFile reads them.
    if (v.set) v.set(io.Params());
    const std::string path = dir + "/" + v.file;
    io.SaveToFile(path, v.type);
    // A failed save is reported through Aborting and LastError rather than by a return value.
    ASSERT_FALSE(io.Aborting()) << io.LastError();

    const std::string mode = v.mode;
    // The expectation comes from the source picture, not from what was saved, so a change the
    // writer makes to work shows up as a difference.
    std::vector<uint8_t> exp = Expected(*src, mode);
    // Our reader, in the same terms.
    TLXBitmap back;
    TLumirexIO in(&back);
    // Only cmyk asks the reader to keep the file's own pixel format; the check below requires
    // lxCMYK in that case, and every other mode compares through RGB.
    in.Params().IsNativePixelFormat = mode == "cmyk";
    ASSERT_TRUE(in.LoadFromFile(path)) << in.LastError();
    ASSERT_EQ(back.Width(), W);
    ASSERT_EQ(back.Height(), H);
    if (mode == "cmyk") {
      ASSERT_EQ(back.PixelFormat(), lxCMYK);
    }
    // The read-back picture goes through the same Expected layout, so both byte vectors line up
    // pixel by pixel.
    std::vector<uint8_t> got = Expected(back, mode);
    if (mode == "rgba") {
      // Both sides are cleared, so colour under alpha 0 never counts against a format, while the
      // alpha bytes themselves must still agree.
      ClearHidden(got);
      ClearHidden(exp);
    }
    const double p = Psnr(got, exp);
    if (std::string(v.limit) == "exact") {
      EXPECT_TRUE(std::isinf(p)) << p << " dB";
    } else {
      EXPECT_GE(p, std::stod(v.limit));
    }

    const std::string raw = path + ".raw";
    // The expected bytes go to path + ".raw" for the peer script, which compares each tool's
    // decoding with them at the same limit.
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(exp.data()), long(exp.size()));
    cmd += " '" + path + "' " + mode + " '" + raw + "' " + v.limit;
  }
  std::string out;
  ASSERT_EQ(lxtest::Run(cmd, &out), 0) << out;
  // The count tells the helper how many per-file results to expect in the script's output.
  lxtest::ExpectPeerChecksOk(out, Variants().size());
}
