// lumirex resize: load, resample to a new size with a chosen filter, save.
#include <cstdlib>
#include <regex>
#include <string>

#include "cli_common.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "image/resample.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"

namespace lxcli {

int ResizeCommand(const Args& args) {
  // The size may start with '-' (-1 keeps the aspect ratio), so it and
  // --filter are taken out before the common options are parsed.
  Args rest;
  std::string size, filterName;
  static const std::regex kSize(R"(^(-?\d+)[xX](-?\d+)$)");
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--filter") {
      if (i + 1 >= args.size()) return Usage("resize", "--filter needs a value");
      filterName = args[++i];
    } else if (a.rfind("--filter=", 0) == 0) {
      filterName = a.substr(9);
    } else if (size.empty() && std::regex_match(a, kSize)) {
      size = a;
    } else {
      rest.push_back(a);
    }
  }
  Options o;
  if (!ParseOptions(rest, {"--type", "--set"}, o, "resize")) return kExitUsage;
  if (o.Positional.size() != 2 || size.empty()) return Usage("resize", "needs an input, an output and WxH");
  std::smatch m;
  std::regex_match(size, m, kSize);
  const long w = std::strtol(m[1].str().c_str(), nullptr, 10), h = std::strtol(m[2].str().c_str(), nullptr, 10);
  if (w == 0 || h == 0 || w < -1 || h < -1 || (w == -1 && h == -1) || w > 1000000 || h > 1000000)
    return Usage("resize", "sizes must be positive, or -1 for one of them");
  lx::TResampleFilter filter = lx::TResampleFilter(lx::LXGlobalSettings().DefaultResampleFilter);
  if (!filterName.empty() && !lx::LXResampleFilterFromName(filterName, filter))
    return Usage("resize", "unknown filter " + filterName);

  const std::string& in = o.Positional[0];
  const std::string& out = o.Positional[1];
  lx::TLumirexIO io;
  AttachProgress(io);
  if (!ApplySets(io.Params(), o)) return kExitFailure;
  const int inType = lx::FindFileFormat(in, lx::lxffFallback);
  if (inType == lx::lxfUnknown) return Fail(in + ": unknown format or unreadable file");
  if (!io.LoadFromFile(in, inType)) return Fail(in + ": " + ReadFailure(inType, io.LastError()));
  lx::TLXBitmap* bmp = io.Bitmap();
  if (!bmp || bmp->IsEmpty()) return Fail(in + ": no image");
  bmp->Resample(int(w), int(h), filter);
  const int outType = o.FileType > 0 ? o.FileType : lx::FileTypeFromExtension(out, false);
  if (outType == lx::lxfUnknown) return Fail(out + ": no format for this extension (use --type)");
  if (!Writable(outType)) return Fail(out + ": no writer for file type " + std::to_string(outType));
  if (!ApplySets(io.Params(), o)) return kExitFailure;
  io.SaveToFile(out, outType);
  if (io.Aborting()) return Fail(out + ": " + SaveFailure(io, outType));
  return kExitOk;
}

}  // namespace lxcli
