// lumirex convert: load with detection, save by the output name or --type.
#include <algorithm>
#include <cctype>
#include <string>
#include <strings.h>

#include "cli_common.h"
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

}  // namespace

int ConvertCommand(const Args& args) {
  Options o;
  if (!ParseOptions(args, {"--type", "--set"}, o, "convert")) return kExitUsage;
  if (o.Positional.size() != 2) return Usage("convert", "needs an input and an output file");
  const std::string& in = o.Positional[0];
  const std::string& out = o.Positional[1];
  lx::TLumirexIO io;
  AttachProgress(io);
  if (!ApplySets(io.Params(), o)) return kExitFailure;
  // An address is downloaded and its format found from the data.
  std::string scheme = in.substr(0, 8);
  for (char& ch : scheme) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  const bool address =
      scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0 || scheme.rfind("ftp://", 0) == 0;
  const int inType = address ? lx::lxfUnknown : lx::FindFileFormat(in, lx::lxffFallback);
  if (inType == lx::lxfUnknown && !address) return Fail(in + ": unknown format or unreadable file");
  if (!LoadInput(io, in, inType, o)) return Fail(in + ": " + ReadFailure(inType, io.LastError()));
  const int outType = o.FileType > 0 ? o.FileType : lx::FileTypeFromExtension(out, false);
  if (outType == lx::lxfUnknown) return Fail(out + ": no format for this extension (use --type)");
  if (!Writable(outType))
    return Fail(out + ": no writer for file type " + std::to_string(outType));
  if (!ApplySets(io.Params(), o)) return kExitFailure;
  if (outType == lx::lxfICO) DefaultIconSizes(io, o);
  io.SaveToFile(out, outType);
  if (io.Aborting()) return Fail(out + ": " + SaveFailure(io, outType));
  return kExitOk;
}

}  // namespace lxcli
