// lumirex dump: the decoded container as a PAM file, for comparisons with
// other tools' decoders.
#include <cstdio>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "cli_common.h"
#include "core/safe_file.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"

namespace lxcli {

namespace {

// Writes src as a PAM file. 1-, 8- and 16-bit grey are written as grey, and 24- and 48-bit RGB are
// written as they are. Any other format is converted to 24-bit RGB on a copy, so the caller's
// bitmap never changes. It returns false if that conversion does not give lx24RGB at the same
// size, if the output cannot be opened, or if any write fails. Nothing replaces the target until
// Commit.
bool WritePam(lx::TLXBitmap& src, const std::string& name) {
  const int w = src.Width(), h = src.Height();
  lx::TLXBitmap* alpha = src.AlphaChannelIfPresent();
  const lx::TLXPixelFormat f = src.PixelFormat();
  const bool grey = f == lx::lx1g || f == lx::lx8g || f == lx::lx16g;
  // Only these two formats use two bytes per sample and MAXVAL 65535. 1-bit grey is widened to
  // 0/255 with MAXVAL 255.
  const bool wide = f == lx::lx16g || f == lx::lxRGB48;
  // Everything else goes through its 24-bit RGB conversion on a copy.
  std::unique_ptr<lx::TLXBitmap> converted;
  lx::TLXBitmap* img = &src;
  if (!grey && f != lx::lx24RGB && f != lx::lxRGB48) {
    converted = std::make_unique<lx::TLXBitmap>();
    converted->Assign(src);
    converted->SetPixelFormat(lx::lx24RGB);
    // SetPixelFormat is judged by its result: a copy left in another format or size would make the
    // scanline walk below read the wrong layout.
    if (converted->PixelFormat() != lx::lx24RGB || converted->Width() != w || converted->Height() != h) return false;
    img = converted.get();
  }
  const int colour = grey ? 1 : 3;
  // For example, RGB with an alpha channel gives DEPTH 4 and TUPLTYPE RGB_ALPHA, while grey
  // without alpha gives DEPTH 1.
  const int depth = colour + (alpha ? 1 : 0);
  const int bytes = wide ? 2 : 1;
  // Written beside the target and renamed over it once whole.
  std::unique_ptr<lx::TLXSafeFileStream> out;
  try {
    out = std::make_unique<lx::TLXSafeFileStream>(name);
  } catch (const std::exception&) {
    return false;
  }
  char head[160];
  const int headLen = std::snprintf(head, sizeof head, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s%s\nENDHDR\n",
                                    w, h, depth, wide ? 65535 : 255, grey ? "GRAYSCALE" : "RGB", alpha ? "_ALPHA" : "");
  bool ok = headLen > 0 && out->Write(head, headLen) == headLen;
  // One reused row of w x depth x bytes: for example, 100 pixels of 48-bit RGB with alpha take 100
  // x 4 x 2 = 800 bytes.
  std::vector<uint8_t> row(size_t(w) * size_t(depth) * size_t(bytes));
  // ok is in the loop condition, so the first failed row write ends the loop.
  for (int y = 0; y < h && ok; ++y) {
    const uint8_t* s = img->Scanline(y);
    const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
    uint8_t* d = row.data();
    for (int x = 0; x < w; ++x) {
      // Two-byte samples go out high byte first, so 0x1234 is written as 0x12, 0x34.
      auto put = [&](unsigned v) {
        if (wide) *d++ = uint8_t(v >> 8);
        *d++ = uint8_t(v);
      };
      // The switch reads img's format, so a converted copy always takes the default 24-bit branch.
      switch (img->PixelFormat()) {
        // Bits are packed from the most significant bit. For x = 10 it reads byte 1 with mask 0x80
        // >> 2 = 0x20, and a set bit becomes white (255).
        case lx::lx1g: put((s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0); break;
        case lx::lx8g: put(s[x]); break;
        case lx::lx16g: put(reinterpret_cast<const uint16_t*>(s)[x]); break;
        case lx::lxRGB48: {
          const lx::TRGB48& p = reinterpret_cast<const lx::TRGB48*>(s)[x];
          put(p.r); put(p.g); put(p.b);
          break;
        }
        default: {
          const lx::TRGB& p = reinterpret_cast<const lx::TRGB*>(s)[x];
          put(p.r); put(p.g); put(p.b);
          break;
        }
      }
      // Alpha always comes from the source's 8-bit channel. In a wide file it is scaled by 257, so
      // 255 becomes 65535.
      if (a) put(wide ? unsigned(a[x]) * 257 : a[x]);
    }
    ok = out->Write(row.data(), int64_t(row.size())) == int64_t(row.size());
  }
  return ok && out->Commit();
}

}  // namespace

// Needs exactly an input and an output. It loads the input through TLumirexIO with the --type and
// --set options, refuses a missing or empty bitmap, and then writes the PAM file.
int DumpCommand(const Args& args) {
  Options o;
  if (!ParseOptions(args, {"--type", "--set"}, o, "dump")) return kExitUsage;
  if (o.Positional.size() != 2) return Usage("dump", "needs an input file and an output PAM file");
  const std::string& out = o.Positional[1];
  // The output is always PAM: a name that says otherwise is refused.
  if (out.size() < 5 || strcasecmp(out.c_str() + out.size() - 4, ".pam") != 0)
    return Usage("dump", "the output name must end in .pam, not \"" + out + "\"");
  lx::TLumirexIO io;
  AttachProgress(io);
  if (!ApplySets(io.Params(), o)) return kExitFailure;
  Input in;
  std::string why;
  if (!in.Open(o.Positional[0], why)) return Fail(why);
  if (!LoadInput(io, in, o.FileType, o)) return kExitFailure;
  lx::TLXBitmap* bmp = io.Bitmap();
  if (!bmp || bmp->IsEmpty()) return Fail(in.Shown() + ": the image is empty");
  if (!WritePam(*bmp, out)) return Fail(out + ": cannot write the PAM file");
  return kExitOk;
}

}  // namespace lxcli
