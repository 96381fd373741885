// lumirex convert: load with detection, save by the output name or --type.
#include <cctype>
#include <string>

#include "cli_common.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"

namespace lxcli {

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
  if (!io.LoadFromFile(in, inType)) return Fail(in + ": " + ReadFailure(inType));
  const int outType = o.FileType > 0 ? o.FileType : lx::FileTypeFromExtension(out, false);
  if (outType == lx::lxfUnknown) return Fail(out + ": no format for this extension (use --type)");
  if (!Writable(outType))
    return Fail(out + ": no writer for file type " + std::to_string(outType));
  if (!ApplySets(io.Params(), o)) return kExitFailure;
  io.SaveToFile(out, outType);
  if (io.Aborting()) return Fail(out + ": cannot save as " + FormatName(outType));
  return kExitOk;
}

}  // namespace lxcli
