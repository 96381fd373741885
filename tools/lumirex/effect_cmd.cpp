// lumirex effect: load, apply filters and effects left to right, save.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cli_common.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "image/resample.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"
#include "proc/distort.h"
#include "proc/fft.h"
#include "proc/filters.h"
#include "proc/geometry.h"
#include "proc/morph.h"

namespace lxcli {

namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// The whole text must parse. "1.5x" fails on the end pointer, an out-of-range value fails on
// errno, and "inf" or "nan" fail on isfinite.
bool ToDouble(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtod(s.c_str(), &end);
  return *end == '\0' && errno == 0 && std::isfinite(v);
}

// Parses the value as a 64-bit number, then range-checks it. "3000000000" is refused rather than
// wrapped, and v changes only on success.
bool ToInt(const std::string& s, int& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long x = std::strtoll(s.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || x < INT32_MIN || x > INT32_MAX) return false;
  v = int(x);
  return true;
}

/// RRGGBB (an optional leading '#') to a packed red x 65536 + green x 256 + blue.
bool ToColour(std::string s, uint32_t& packed) {
  // A leading '#' is dropped, then exactly six hex digits must remain. For example, "#FF8000"
  // becomes 0xFF8000. The format was checked first, so strtoul needs no end pointer.
  if (!s.empty() && s[0] == '#') s.erase(0, 1);
  if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  packed = uint32_t(std::strtoul(s.c_str(), nullptr, 16));
  return true;
}

/// Packed RGB to the library's colour (red in the low byte).
lx::TColor ToTColor(uint32_t packed) {
  // Swaps the outer bytes. 0xFF8000 (red FF, green 80, blue 00) becomes 0x0080FF, with red now in
  // the low byte.
  return lx::TColor(((packed >> 16) & 0xFF) | (packed & 0xFF00) | ((packed & 0xFF) << 16));
}

/// One operation: its name, its parameter text and the image to work on.
struct TOpContext {
  // One context serves the whole run: every operation changes this bitmap in place, in
  // command-line order.
  lx::TLXBitmap* Bmp;
  // Starts as the whole image. A rect= operation changes it for every later operation that takes a
  // rectangle, namely the filters, sharpen, morph, bumpmap, lens and wave.
  lx::TRect Rect = lx::kLXWholeImage;
  // Shared by every operation. EffectCommand resets its abort flag and message before each one.
  const lx::TLXProgressRecord* Progress;
};

// Parses parts[from] through parts[from + count - 1]. It fails if there are too few parts, but
// never looks at extra parts, so callers that need an exact count also compare p.size().
bool Ints(const std::vector<std::string>& parts, size_t from, size_t count, std::vector<int>& out) {
  if (parts.size() < from + count) return false;
  out.resize(count);
  for (size_t i = 0; i < count; ++i)
    if (!ToInt(parts[from + i], out[i])) return false;
  return true;
}

// Converts in place and judges success by reading the format back, not by a return value.
bool EnsureColour(lx::TLXBitmap& bmp) {
  if (bmp.PixelFormat() == lx::lx24RGB) return true;
  bmp.SetPixelFormat(lx::lx24RGB);
  return bmp.PixelFormat() == lx::lx24RGB;
}

/// Applies one NAME=VALUES operation; answers "" on success, else the reason.
/// A reason starting with "usage:" is a usage error.
std::string Apply(TOpContext& c, const std::string& op) {
  // The name is the text before the first '='. Without an '=', value is empty and p is {""}, so
  // operations that need numbers fail their parse and report usage.
  const size_t eq = op.find('=');
  const std::string name = op.substr(0, eq);
  const std::string value = eq == std::string::npos ? std::string() : op.substr(eq + 1);
  const std::vector<std::string> p = Split(value, ',');
  lx::TLXBitmap& bmp = *c.Bmp;
  // Every text starting "usage: " makes the caller exit with a usage error, not a plain failure.
  auto usage = [&](const std::string& form) { return "usage: " + name + "=" + form; };
  std::vector<int> n;
  bool ok = false;
  // Only records the rectangle. The image is untouched, and Ints plus the size check require
  // exactly four integers.
  if (name == "rect") {
    if (!Ints(p, 0, 4, n) || p.size() != 4) return usage("X1,Y1,X2,Y2 (right and bottom exclusive)");
    c.Rect = lx::TRect{n[0], n[1], n[2], n[3]};
    return "";
  }
  if (name == "filter" || name == "filterfile") {
    lx::TFilterMatrix m;
    std::string why;
    if (name == "filterfile") {
      if (value.empty()) return usage("PATH");
      if (!lx::LXLoadFilterFile(value, m, &why)) return why;
    } else if (!lx::LXFindFilterPreset(value, m)) {
      // Without a '/', substr takes the whole value. The slash check then refuses it after the
      // weights have been parsed.
      const size_t slash = value.find('/');
      const std::vector<std::string> w = Split(value.substr(0, slash), ',');
      if (!Ints(w, 0, 9, n) || w.size() != 9 || slash == std::string::npos || !ToInt(value.substr(slash + 1), m.Divisor))
        return usage("PRESET or W1,...,W9/DIVISOR (presets: None, Blur, Edges, Emboss, HighPass1..3, LowPass1..2)");
      // Copies the nine parsed weights in order into the matrix; a preset or filter file has
      // already filled m.
      std::copy(n.begin(), n.end(), m.Weights.begin());
    }
    if (!EnsureColour(bmp)) return "cannot convert the image to 24-bit colour";
    ok = lx::ApplyUserFilter(bmp, c.Rect, m, c.Progress);
  } else if (name == "sharpen") {
    double amount = 0;
    int window = 3;
    // One or two values: for example, "1.5" uses window 3, and "1.5,5" uses window 5.
    if (p.empty() || p.size() > 2 || !ToDouble(p[0], amount) || (p.size() == 2 && !ToInt(p[1], window)))
      return usage("AMOUNT[,WINDOW] (window 3 by default)");
    if (!EnsureColour(bmp)) return "cannot convert the image to 24-bit colour";
    ok = lx::Sharpen(bmp, c.Rect, amount, window, c.Progress);
  } else if (name == "morph") {
    // The kind may be given by name or by its index. For example, "opening,2" and "2,2" both give
    // kind 2 with size 2.
    static const char* kinds[] = {"maximum", "minimum", "opening", "closing"};
    int kind = -1, size = 0;
    if (p.size() == 2)
      for (int k = 0; k < 4; ++k)
        if (p[0] == kinds[k] || p[0] == std::to_string(k)) kind = k;
    // When p does not have two items, kind stays -1. The || then returns before p[1] is read.
    if (kind < 0 || !ToInt(p[1], size)) return usage("maximum|minimum|opening|closing,SIZE");
    if (!EnsureColour(bmp)) return "cannot convert the image to 24-bit colour";
    ok = lx::MorphFilter(bmp, c.Rect, kind, size, c.Progress);
  } else if (name == "bumpmap") {
    uint32_t colour = 0xFFFFFF;
    // Exactly six values are needed: four integers, a colour and an integer quantity.
    if (p.size() != 6 || !Ints(p, 0, 4, n) || !ToColour(p[4], colour)) return usage("LEFT,TOP,WIDTH,HEIGHT,RRGGBB,QUANTITY");
    int quantity = 0;
    if (!ToInt(p[5], quantity)) return usage("LEFT,TOP,WIDTH,HEIGHT,RRGGBB,QUANTITY");
    if (!EnsureColour(bmp)) return "cannot convert the image to 24-bit colour";
    ok = lx::BumpMap(bmp, c.Rect, n[0], n[1], n[2], n[3], colour, quantity, c.Progress);
  } else if (name == "lens") {
    double refraction = 0;
    if (p.size() != 5 || !Ints(p, 0, 4, n) || !ToDouble(p[4], refraction)) return usage("CX,CY,WIDTH,HEIGHT,REFRACTION");
    if (!EnsureColour(bmp)) return "cannot convert the image to 24-bit colour";
    ok = lx::Lens(bmp, c.Rect, n[0], n[1], n[2], n[3], refraction, c.Progress);
  } else if (name == "wave") {
    // A fourth value must be "reflective" or "r". This is checked before the count check, which
    // still refuses three-value forms with bad numbers. Unlike the filters, wave does not convert
    // the image first.
    bool reflective = false;
    if (p.size() == 4) {
      if (p[3] != "reflective" && p[3] != "r") return usage("AMPLITUDE,WAVELENGTH,PHASE[,reflective]");
      reflective = true;
    }
    if ((p.size() != 3 && p.size() != 4) || !Ints(p, 0, 3, n)) return usage("AMPLITUDE,WAVELENGTH,PHASE[,reflective]");
    ok = lx::Wave(bmp, c.Rect, n[0], n[1], n[2], reflective, c.Progress);
  } else if (name == "rotate") {
    double angle = 0;
    int aa = 0;
    uint32_t bg = 0;
    // Options after the angle may come in any order, and a repeated option keeps its last value.
    // For example, "12.5,bg=00FF00,aa2" gives aa = 2 on a green background.
    if (p.empty() || !ToDouble(p[0], angle)) return usage("DEGREES[,aaN][,bg=RRGGBB] (positive: counter-clockwise)");
    for (size_t i = 1; i < p.size(); ++i) {
      // rfind(x, 0) == 0 tests for a prefix. "aa" must be followed by a whole number of at least
      // 0, so "aa-1" or "aab" fall through to usage.
      if (p[i].rfind("aa", 0) == 0 && ToInt(p[i].substr(2), aa) && aa >= 0) continue;
      if (p[i].rfind("bg=", 0) == 0 && ToColour(p[i].substr(3), bg)) continue;
      return usage("DEGREES[,aaN][,bg=RRGGBB] (positive: counter-clockwise)");
    }
    ok = lx::LXRotate(bmp, angle, aa, ToTColor(bg), c.Progress);
  } else if (name == "flip") {
    if (value != "h" && value != "v") return usage("h|v");
    // "h" maps to 0 and "v" to 1; anything else, including an empty value, was refused above.
    ok = lx::LXFlip(bmp, value == "h" ? 0 : 1, c.Progress);
  } else if (name == "resize") {
    // The first value is split at the first 'x' or 'X'. For example, "640x-1" gives w = 640 and h
    // = -1.
    const size_t x = p.empty() ? std::string::npos : p[0].find_first_of("xX");
    int w = 0, h = 0;
    if (x == std::string::npos || !ToInt(p[0].substr(0, x), w) || !ToInt(p[0].substr(x + 1), h))
      return usage("WxH[,FILTER][,keep] (-1 for one side keeps the proportion)");
    // The filter starts as the global default. Each later item other than "keep" must name a
    // filter, so with two names the last one wins.
    lx::TResampleFilter filter = lx::TResampleFilter(lx::LXGlobalSettings().DefaultResampleFilter);
    bool keep = false;
    for (size_t i = 1; i < p.size(); ++i) {
      if (p[i] == "keep") keep = true;
      else if (!lx::LXResampleFilterFromName(p[i], filter)) return "unknown filter " + p[i];
    }
    ok = lx::LXResizeImage(bmp, w, h, keep, filter, c.Progress);
  } else if (name == "softshadow") {
    // DX,DY,RADIUS[,INTENSITY[,RRGGBB[,noenlarge]]]
    double radius = 0;
    // Defaults are intensity 100, black, and enlarging the canvas. Each optional value is checked
    // only when the list is that long.
    int intensity = 100;
    uint32_t colour = 0;
    bool enlarge = true;
    const char* form = "DX,DY,RADIUS[,INTENSITY[,RRGGBB[,noenlarge]]]";
    if (p.size() < 3 || p.size() > 6 || !Ints(p, 0, 2, n) || !ToDouble(p[2], radius)) return usage(form);
    if (p.size() > 3 && !ToInt(p[3], intensity)) return usage(form);
    if (p.size() > 4 && !ToColour(p[4], colour)) return usage(form);
    if (p.size() > 5) {
      if (p[5] != "noenlarge") return usage(form);
      enlarge = false;
    }
    // 1-bit grey images go to the shadow as they are; every other format is converted to 24-bit
    // colour first.
    if (bmp.PixelFormat() != lx::lx1g && !EnsureColour(bmp)) return "cannot convert the image to 24-bit colour";
    ok = lx::LXSoftShadow(bmp, n[0], n[1], intensity, ToTColor(colour), enlarge, radius, c.Progress);
  } else if (name == "crop") {
    if (p.size() != 4 || !Ints(p, 0, 4, n)) return usage("X1,Y1,X2,Y2 (inclusive)");
    ok = lx::LXCrop(bmp, n[0], n[1], n[2], n[3], c.Progress);
  } else if (name == "canvas") {
    uint32_t colour = 0;
    int alpha = 255;
    const char* form = "LEFT,TOP,RIGHT,BOTTOM[,RRGGBB[,ALPHA]]";
    // Four margins are required, with an optional colour (default black) and alpha (default 255).
    if (p.size() < 4 || p.size() > 6 || !Ints(p, 0, 4, n)) return usage(form);
    if (p.size() > 4 && !ToColour(p[4], colour)) return usage(form);
    if (p.size() > 5 && !ToInt(p[5], alpha)) return usage(form);
    ok = lx::LXExtendCanvas(bmp, n[0], n[1], alpha, n[3], n[2], ToTColor(colour), c.Progress);
  } else if (name == "spectrum" || name == "fft") {
    const char* form = name == "spectrum" ? "grey|colour" : "grey|colour[,X1,Y1,X2,Y2]... (frequency rectangles to remove)";
    // After the grey|colour word, fft takes whole groups of four numbers. For example,
    // "colour,10,10,20,20" has 5 items and (5 - 1) % 4 == 0. spectrum takes the word alone.
    if (p.empty() || (p[0] != "grey" && p[0] != "colour") || (p.size() - 1) % 4 != 0 ||
        (name == "spectrum" && p.size() != 1))
      return usage(form);
    lx::TLXFtImage ft;
    if (!ft.Forward(bmp, p[0] == "grey" ? lx::TLXFtImage::lxftGrey : lx::TLXFtImage::lxftColour, c.Progress))
      return "";  // the reason is in the progress record
    if (name == "spectrum") {
      ok = ft.DrawSpectrum(bmp);
      if (!ok) return "cannot allocate the spectrum picture";
    } else {
      // Every rectangle is parsed and handed to the transform before the single inverse, so they
      // all apply together.
      for (size_t i = 1; i < p.size(); i += 4) {
        if (!Ints(p, i, 4, n)) return usage(form);
        ft.SetFrequencyRect(n[0], n[1], n[2], n[3], 0, 0);
      }
      ok = ft.Inverse(bmp, c.Progress);
    }
  } else {
    // Carries the usage prefix, so an unknown name exits with the usage status.
    return "usage: unknown operation \"" + name + "\" (see lumirex effect --help)";
  }
  return ok ? "" : "failed";
}

}  // namespace

// --threads is taken out before ParseOptions, which knows only --type and --set. A --threads with
// no value after it stays in the arguments passed to ParseOptions.
int EffectCommand(const Args& args) {
  Args rest;
  int threads = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--threads" && i + 1 < args.size()) {
      if (!ToInt(args[++i], threads) || threads < 1) return Usage("effect", "--threads needs a positive number");
    } else {
      rest.push_back(args[i]);
    }
  }
  Options o;
  if (!ParseOptions(rest, {"--type", "--set"}, o, "effect")) return kExitUsage;
  // Positional items are the input, the output, and then one or more operations in order.
  if (o.Positional.size() < 3) return Usage("effect", "needs an input, an output and at least one operation");
  // Set before any operation runs, so it applies to every resample in the run.
  if (threads > 0) lx::LXGlobalSettings().MaxResampleThreads = threads;
  const std::string& out = o.Positional[1];
  // The output type is worked out before loading, so a bad output name fails before any decoding.
  const int outType = OutputType(o, out);
  if (outType <= 0) return kExitFailure;

  lx::TLumirexIO io;
  AttachProgress(io);
  if (!ApplySets(io.Params(), o)) return kExitFailure;
  Input input;
  std::string why;
  if (!input.Open(o.Positional[0], why)) return Fail(why);
  // Type 0 is passed here instead of o.FileType; o's --type goes only to OutputType and
  // PrepareOutput.
  if (!LoadInput(io, input, 0, o)) return kExitFailure;
  const std::string& in = input.Shown();
  lx::TLXBitmap* bmp = io.Bitmap();
  if (!bmp || bmp->IsEmpty()) return Fail(in + ": no image");

  bool abort = false;
  std::string message;
  // The record points at abort and message. Both are cleared before each operation, so a failure
  // reports only that operation's message.
  lx::TLXProgressRecord rec = lx::TLXProgressRecord::Silent(abort);
  rec.Message = &message;
  TOpContext ctx{bmp, lx::kLXWholeImage, &rec};
  for (size_t i = 2; i < o.Positional.size(); ++i) {
    const std::string& op = o.Positional[i];
    abort = false;
    message.clear();
    const std::string r = Apply(ctx, op);
    // Strips the 7-character "usage: " prefix before passing the reason on.
    if (r.rfind("usage: ", 0) == 0) return Usage("effect", r.substr(7));
    // An operation fails on a non-empty reason or a raised abort flag. The progress message is
    // preferred over the returned reason when it is present.
    if (!r.empty() || abort) return Fail(op + ": " + (message.empty() ? r : message));
  }
  PrepareOutput(io, o, out, outType);
  // The --set values are applied again after PrepareOutput, so they hold for saving as well as for
  // loading.
  if (!ApplySets(io.Params(), o)) return kExitFailure;
  return SaveOutput(io, out, outType) ? kExitOk : kExitFailure;
}

}  // namespace lxcli
