// lumirex resize: load, resample to a new size with a chosen filter, save.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>

#include "cli_common.h"
#include "core/limits.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "image/resample.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"

namespace lxcli {

namespace {

/// The target of a size argument: "WxH" (one side may be -1 to keep the
/// aspect ratio), "N%" (both sides scaled) or "N" (the longest side).
struct SizeSpec {
  enum { Exact, Scaled, Longest } Kind = Exact;
  long W = 0, H = 0;
  double Percent = 0;
};

// Returns true and fills only the fields for the matched form, trying the exact, percent and
// longest-side patterns in that order; any other text returns false and leaves the kind unchanged.
bool ParseSize(const std::string& a, SizeSpec& out) {
  // Nine digits at most keep every value below 2^31, so strtol cannot overflow even where long is
  // 32 bits.
  static const std::regex kExact(R"(^(-?\d{1,9})[xX](-?\d{1,9})$)");
  // Up to six integer digits with an optional fraction, so "12.5%" is accepted but a sign or
  // exponent is not.
  static const std::regex kPercent(R"(^(\d{1,6}(\.\d+)?)%$)");
  static const std::regex kLongest(R"(^(\d{1,9})$)");
  std::smatch m;
  if (std::regex_match(a, m, kExact)) {
    out.Kind = SizeSpec::Exact;
    out.W = std::strtol(m[1].str().c_str(), nullptr, 10);
    out.H = std::strtol(m[2].str().c_str(), nullptr, 10);
    return true;
  }
  if (std::regex_match(a, m, kPercent)) {
    out.Kind = SizeSpec::Scaled;
    out.Percent = std::strtod(m[1].str().c_str(), nullptr);
    return true;
  }
  if (std::regex_match(a, m, kLongest)) {
    out.Kind = SizeSpec::Longest;
    out.W = std::strtol(m[1].str().c_str(), nullptr, 10);
    return true;
  }
  return false;
}

}  // namespace

int ResizeCommand(const Args& args) {
  // The size may start with '-' (-1 keeps the aspect ratio), so it and
  // --filter are taken out before the common options are parsed. The size is
  // the third positional argument; the first two are the files.
  Args rest;
  std::string filterName;
  SizeSpec target;
  bool haveSize = false;
  int positional = 0;
  // One pass sorts arguments: the filter is kept here, --type and --set pairs go through
  // unchanged, the size is taken out, and everything else is passed on to ParseOptions.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--filter") {
      if (i + 1 >= args.size()) return Usage("resize", "--filter needs a value");
      filterName = args[++i];
    } else if (a.rfind("--filter=", 0) == 0) {
      filterName = a.substr(9);
    } else if ((a == "--type" || a == "--set") && i + 1 < args.size()) {
      rest.push_back(a);
      rest.push_back(args[++i]);
    } else if (!haveSize && positional == 2 && ParseSize(a, target)) {
      haveSize = true;
    } else if (!haveSize && positional < 2 && a.size() > 1 && a[0] == '-' && a[1] != '-' && ParseSize(a, target)) {
      haveSize = true;  // a size given before the files
    } else {
      if (a == "-" || a.empty() || a[0] != '-') ++positional;
      rest.push_back(a);
    }
  }
  Options o;
  if (!ParseOptions(rest, {"--type", "--set"}, o, "resize")) return kExitUsage;
  if (o.Positional.size() != 2 || !haveSize)
    return Usage("resize", "needs an input, an output and a size (WxH, N% or the longest side N)");
  // Rejects zero, anything below -1, and -1 on both sides, since one real side is needed to derive
  // the other.
  if (target.Kind == SizeSpec::Exact &&
      (target.W == 0 || target.H == 0 || target.W < -1 || target.H < -1 || (target.W == -1 && target.H == -1)))
    return Usage("resize", "sizes must be positive, or -1 for one of them");
  if ((target.Kind == SizeSpec::Scaled && target.Percent <= 0) || (target.Kind == SizeSpec::Longest && target.W <= 0))
    return Usage("resize", "sizes must be positive");
  lx::TResampleFilter filter = lx::TResampleFilter(lx::LXGlobalSettings().DefaultResampleFilter);
  if (!filterName.empty() && !lx::LXResampleFilterFromName(filterName, filter))
    return Usage("resize", "unknown filter " + filterName);

  const std::string& out = o.Positional[1];
  lx::TLumirexIO io;
  AttachProgress(io);
  if (!ApplySets(io.Params(), o)) return kExitFailure;
  Input in;
  std::string why;
  if (!in.Open(o.Positional[0], why)) return Fail(why);
  if (!LoadInput(io, in, 0, o)) return kExitFailure;
  lx::TLXBitmap* bmp = io.Bitmap();
  if (!bmp || bmp->IsEmpty()) return Fail(in.Shown() + ": no image");
  // Derived sizes are rounded or floored, then clamped to at least 1. For 800x600: 50% gives
  // 400x300; a longest side of 400 gives scale 0.5 and 400x300; "-1x300" gives w =
  // floor(800*300/600) = 400.
  const double sw = bmp->Width(), sh = bmp->Height();
  double w = double(target.W), h = double(target.H);
  if (target.Kind == SizeSpec::Scaled) {
    w = std::max(1.0, std::round(sw * target.Percent / 100));
    h = std::max(1.0, std::round(sh * target.Percent / 100));
  } else if (target.Kind == SizeSpec::Longest) {
    const double scale = double(target.W) / std::max(sw, sh);
    w = std::max(1.0, std::round(sw * scale));
    h = std::max(1.0, std::round(sh * scale));
  } else if (w == -1) {
    w = std::max(1.0, std::floor(sw * h / sh));
  } else if (h == -1) {
    h = std::max(1.0, std::floor(sh * w / sw));
  }
  // The result must fit the memory rule before anything is allocated.
  if (w > 2147483647.0 || h > 2147483647.0 || !lx::LXImageSizeAllowed(int64_t(w), int64_t(h), 24, &why))
    return Fail(in.Shown() + ": cannot resize to " + std::to_string(int64_t(w)) + " x " + std::to_string(int64_t(h)) +
                ": " + (why.empty() ? std::string("too large") : why));
  // OutputType reports its own error and returns zero or less; checking it first stops an unusable
  // output type before any resampling work.
  const int outType = OutputType(o, out);
  if (outType <= 0) return kExitFailure;
  ProgressLabel("resampling");
  bmp->Resample(target.Kind == SizeSpec::Exact ? int(target.W) : int(w), target.Kind == SizeSpec::Exact ? int(target.H) : int(h),
                filter);
  // The bitmap is compared with the computed w and h, and any other size fails rather than being
  // saved.
  if (bmp->Width() != int(w) || bmp->Height() != int(h))
    return Fail(in.Shown() + ": cannot resize to " + std::to_string(int64_t(w)) + " x " + std::to_string(int64_t(h)));
  PrepareOutput(io, o, out, outType);
  // --set values are applied again after PrepareOutput, so they are the last values written to the
  // parameters before saving.
  if (!ApplySets(io.Params(), o)) return kExitFailure;
  return SaveOutput(io, out, outType) ? kExitOk : kExitFailure;
}

}  // namespace lxcli
