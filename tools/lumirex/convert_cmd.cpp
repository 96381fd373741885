// lumirex convert: load with detection, save by the output name or --type.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>
#include <strings.h>

#include "cli_common.h"
#include "codecs/pxm/pxm_rows.h"
#include "core/progress.h"
#include "core/safe_file.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"

namespace lxcli {

namespace {

bool SetsField(const Options& o, const char* name) {
  for (const auto& s : o.Sets)
    if (strcasecmp(s.first.c_str(), name) == 0) return true;
  return false;
}

/// Without --set IcoSizes an icon gets the usual sizes up to the image's
/// own (at least 16): 32-bit with alpha, the 256-pixel one PNG-compressed.
void DefaultIconSizes(lx::TLumirexIO& io, const Options& o) {
  lx::TIOParams& p = io.Params();
  if (SetsField(o, "IcoSizes")) return;
  const int side = io.Bitmap() ? std::max(io.Bitmap()->Width(), io.Bitmap()->Height()) : 0;
  static const int kSizes[] = {16, 24, 32, 48, 64, 128, 256};
  int n = 0;
  for (int s : kSizes)
    if (s <= side || n == 0) {
      p.IcoSizes[n] = lx::TLXIcoSize{s, s};
      ++n;
    }
  for (int i = n; i < lx::TLXIcoParams::kMaxIcoImages; ++i) p.IcoSizes[i] = lx::TLXIcoSize{};
  if (!SetsField(o, "IcoBitCounts"))
    for (int i = 0; i < lx::TLXIcoParams::kMaxIcoImages; ++i) p.IcoBitCounts[i] = i < n ? 32 : 0;
}

/// Copies a file's bytes to out (a named file, written safely, or "-").
bool CopyFile(const std::string& from, const std::string& out) {
  std::vector<uint8_t> bytes;
  try {
    lx::TLXFileStream f(from, lx::TLXFileStream::OpenRead);
    bytes.resize(size_t(f.Size()));
    if (f.Read(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size())) return Fail(from + ": read error"), false;
  } catch (const std::exception& e) {
    return Fail(from + ": " + e.what()), false;
  }
  ProgressLabel("encoding");
  if (out == "-") {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
      return Fail("standard output: write error"), false;
    return true;
  }
  try {
    lx::TLXSafeFileStream f(out);
    if (f.Write(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()) || !f.Commit())
      return Fail(out + ": write error"), false;
  } catch (const std::exception& e) {
    return Fail(out + ": " + e.what()), false;
  }
  return true;
}

/// A binary PPM written as PNM or JPEG is read row by row as the writer asks
/// for the rows: the whole image is never held. Answers false (nothing
/// changed but the parameters, which the ordinary load fills again) when the
/// file is not such a PPM.
bool RowsOnDemand(lx::TLumirexIO& io, const Input& in, const Options& o, const std::string& out) {
  if (in.IsStdin() || out == "-" || o.FileType > 0 || !io.Bitmap()) return false;
  const int t = lx::FileTypeFromExtension(out, false);
  if (t != lx::lxfPXM && t != lx::lxfJPEG) return false;
  if (!FileProblem(in.Path()).empty() || lx::FindFileFormat(in.Path(), lx::lxffDetect) != lx::lxfPXM) return false;
  if (!io.ParamsFromFile(in.Path(), lx::lxfPXM)) return false;
  return lx::LXPxmRowsOnDemand(in.Path(), *io.Bitmap());
}

/// A binary PPM saved as a PPM of the same form: the raster's bytes are
/// copied, not decoded and encoded again (the file is the same as through the
/// pixels). Answers the exit code, or -1 when the ordinary save must run.
int CopyPpmAsIs(const std::string& from, const std::string& out, const lx::TIOParams& params) {
  ProgressLabel("encoding");
  bool aborted = false;
  std::string why;
  lx::TLXProgressRecord pr = lx::TLXProgressRecord::Silent(aborted);
  pr.Message = &why;
  try {
    lx::TLXSafeFileStream f(out);
    if (!lx::LXPxmCopyAsIs(from, f, params, pr)) return -1;
    if (aborted || !f.Commit()) return Fail(out + ": " + (why.empty() ? "write error" : why));
  } catch (const std::exception& e) {
    return Fail(out + ": " + e.what());
  }
  return kExitOk;
}

/// Every picture of a multi-image input into one file of a format that holds
/// several (TIFF, DCX, icon, GIF): each is loaded, prepared as a single
/// picture would be, and the file is written in one go.
int ConvertAllImages(const Input& in, const Options& o, const std::string& out, int outType, int count) {
  std::vector<std::unique_ptr<lx::TLumirexIO>> loaded;
  std::vector<lx::TLXImageItem> items;
  for (int i = 0; i < count; ++i) {
    auto io = std::make_unique<lx::TLumirexIO>();
    if (!ApplySets(io->Params(), o)) return kExitFailure;
    io->Params().SetImageIndex(i);
    if (!LoadInput(*io, in, 0, o)) return kExitFailure;
    lx::TIOParams& p = io->Params();
    // GIF frames arrive composed on the whole screen: each replaces the one before.
    p.GifXPos = p.GifYPos = 0;
    p.GifDisposal = 2;
    PrepareOutput(*io, o, out, outType);
    if (!ApplySets(p, o)) return kExitFailure;
    items.push_back(lx::TLXImageItem{io->Bitmap(), &p});
    loaded.push_back(std::move(io));
  }
  ProgressLabel("encoding");
  lx::TLumirexIO saver;
  AttachProgress(saver);
  saver.SaveImagesToFile(out, items, outType);
  if (saver.Aborting()) return Fail(out + ": " + saver.LastError());
  return kExitOk;
}

}  // namespace

void PrepareOutput(lx::TLumirexIO& io, const Options& o, const std::string& out, int outType) {
  lx::TLXBitmap* b = io.Bitmap();
  if (!b || b->IsEmpty()) return;
  lx::TIOParams& p = io.Params();
  // A palette image is written through its colours: no writer takes the
  // palette of the container.
  if (b->PixelFormat() == lx::lx8p) b->SetPixelFormat(lx::lx24RGB);
  // The writers choose their depth from BitsPerSample and SamplesPerPixel,
  // which the reader left as the file's: a two-colour GIF says 1 bit even when
  // its colours are red and blue. The output follows the decoded pixels.
  switch (b->PixelFormat()) {
    case lx::lx1g: p.BitsPerSample = 1; p.SamplesPerPixel = 1; break;
    case lx::lx8g: p.BitsPerSample = 8; p.SamplesPerPixel = 1; break;
    case lx::lx16g: p.BitsPerSample = 16; p.SamplesPerPixel = 1; break;
    case lx::lxRGB48: p.BitsPerSample = 16; p.SamplesPerPixel = 3; break;
    default: p.BitsPerSample = 8; p.SamplesPerPixel = 3; break;
  }
  if (outType == lx::lxfPXM) {
    // The extension says more: grey (P5) or bilevel (P4).
    std::string ext = out.substr(out.find_last_of("./") == std::string::npos ? out.size() : out.find_last_of("./"));
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".pbm") {
      p.BitsPerSample = 1;
      p.SamplesPerPixel = 1;
    } else if (ext == ".pgm" || (p.SamplesPerPixel == 1 && p.BitsPerSample > 1)) {
      p.BitsPerSample = 8;  // the grey writer takes 8-bit samples
      p.SamplesPerPixel = 1;
    }
  }
  if (outType == lx::lxfPNG) {
    // The tool writes PNG as other tools do (adaptive row filters, zlib level
    // 6): files a third the size of unfiltered ones, no slower to make. The
    // library's own defaults stay as they are; --set chooses otherwise.
    if (!SetsField(o, "PngFilter")) p.PngFilter = lx::lxpfAll;
    if (!SetsField(o, "PngCompression")) p.PngCompression = 6;
  }
}

int ConvertCommand(const Args& args) {
  Options o;
  if (!ParseOptions(args, {"--type", "--set", "--insert"}, o, "convert")) return kExitUsage;
  if (o.Positional.size() != 2) return Usage("convert", "needs an input and an output file");
  const std::string& out = o.Positional[1];
  lx::TLumirexIO io;
  AttachProgress(io);
  if (!ApplySets(io.Params(), o)) return kExitFailure;
  // An address is downloaded and its format found from the data.
  std::string scheme = o.Positional[0].substr(0, 8);
  for (char& ch : scheme) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  const bool address =
      scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0 || scheme.rfind("ftp://", 0) == 0;
  Input in;
  std::string why;
  if (!in.Open(o.Positional[0], why)) return Fail(why);
  if (!address && RowsOnDemand(io, in, o, out)) {
    const int outType = OutputType(o, out);
    if (outType <= 0) return kExitFailure;
    PrepareOutput(io, o, out, outType);
    if (!ApplySets(io.Params(), o)) return kExitFailure;
    if (outType == lx::lxfPXM) {
      const int copied = CopyPpmAsIs(in.Path(), out, io.Params());
      if (copied >= 0) return copied;
    }
    return SaveOutput(io, out, outType) ? kExitOk : kExitFailure;
  }
  if (address) {
    if (!io.LoadFromFile(in.Path(), lx::lxfUnknown)) {
      // The download's own reason (refused, status, size cap), else the reader's.
      const std::string why = io.LastError();
      return Fail(in.Shown() + ": " + (why.empty() ? "cannot read the picture at this address" : why));
    }
  } else if (!LoadInput(io, in, 0, o)) {
    return kExitFailure;
  }
  const int outType = OutputType(o, out);
  if (outType <= 0) return kExitFailure;
  const int inType = address ? lx::lxfUnknown : lx::FindFileFormat(in.Path(), lx::lxffFallback);
  // A picture chosen with --set ...ImageIndex=N is converted alone.
  bool chosen = false;
  for (const char* f : {"ImageIndex", "TiffImageIndex", "GifImageIndex", "DcxImageIndex", "IcoImageIndex"})
    chosen = chosen || SetsField(o, f);
  const bool multi = !chosen && lx::TLumirexIO::CanSaveImages(inType);
  const int images = multi ? lx::FileImageCount(in.Path()) : 1;
  // An animated GIF written as GIF with nothing to change keeps every frame,
  // its delays and its disposal: the file already is what was asked for, so
  // it is copied whole.
  if (outType == lx::lxfGIF && inType == lx::lxfGIF && images > 1 && o.Sets.empty())
    return CopyFile(in.Path(), out) ? kExitOk : kExitFailure;
  // Pages, frames and entries go into a format that holds several of them.
  if (images > 1 && o.InsertPage < 0 && out != "-" && lx::TLumirexIO::CanSaveImages(outType))
    return ConvertAllImages(in, o, out, outType, images);
  PrepareOutput(io, o, out, outType);
  if (!ApplySets(io.Params(), o)) return kExitFailure;
  if (outType == lx::lxfICO) DefaultIconSizes(io, o);
  if (o.InsertPage >= 0) {
    // A new page in an existing TIFF (or a new one-page TIFF); the other pages stay as they are.
    if (outType != lx::lxfTIFF) return Fail("--insert writes into TIFF files only");
    if (out == "-") return Fail("--insert needs an output file, not standard output");
    io.Params().TiffImageIndex = o.InsertPage;
    ProgressLabel("encoding");
    io.InsertToFileTIFF(out);
    if (io.Aborting()) return Fail(out + ": " + io.LastError());
    return kExitOk;
  }
  return SaveOutput(io, out, outType) ? kExitOk : kExitFailure;
}

}  // namespace lxcli
