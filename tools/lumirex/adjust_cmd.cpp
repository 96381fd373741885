// lumirex adjust: load, apply colour adjustments left to right, save.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli_common.h"
#include "core/safe_file.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"
#include "proc/adjust_contrast.h"
#include "proc/adjust_enhance.h"
#include "proc/adjust_histogram.h"
#include "proc/adjust_hsl.h"
#include "proc/adjust_levels.h"

namespace lxcli {

namespace {

// Right and bottom are exclusive; while set is false the operations cover the whole image.
struct Rect {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool set = false;
};

/// One parsed operation: runs on the image within the rectangle.
struct Operation {
  // The operation as typed, used in progress lines and error messages.
  std::string text;
  // Only gamma clears this flag, so any other operation in the chain forces a conversion to
  // 24-bit.
  bool needs24 = true;  ///< false: also runs on lxRGB48 (gamma)
  // Receives the image, the rectangle and a progress callback; false means the operation could not
  // be applied.
  std::function<bool(lx::TLXBitmap&, const Rect&, const lx::TLXProgressFunc&)> run;
};

// Empty fields are kept: "a,,b" gives three parts, "" gives one empty part, and "1," gives "1" and
// "".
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

// The whole string must be a number, so "1.5x" fails; infinities and NaN are rejected, and the
// bounds are inclusive; v may be written even when the answer is false.
bool ToDouble(const std::string& s, double lo, double hi, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return *end == '\0' && std::isfinite(v) && v >= lo && v <= hi;
}

// A whole value in any form strtod accepts is allowed, e.g. "3.0" and "1e2" give 3 and 100, while
// "2.5" fails.
bool ToInt(const std::string& s, int lo, int hi, int& v) {
  double d;
  if (!ToDouble(s, lo, hi, d) || d != std::floor(d)) return false;
  v = int(d);
  return true;
}

/// A level: a number 0..255 for every channel, or #RRGGBB. Answers packed RGB.
bool ToLevel(const std::string& s, uint32_t& packed) {
  // The six hex digits are taken as given, so "#RRGGBB" packs to 0xRRGGBB; any non-hex character
  // fails.
  if (s.size() == 7 && s[0] == '#') {
    char* end = nullptr;
    const unsigned long v = std::strtoul(s.c_str() + 1, &end, 16);
    if (*end != '\0') return false;
    packed = uint32_t(v);
    return true;
  }
  int v;
  if (!ToInt(s, 0, 255, v)) return false;
  // A plain number is repeated into all three channels, e.g. 128 gives 0x808080.
  packed = uint32_t(v) * 0x010101u;
  return true;
}

/// Channel letters r, g, b to the channel set (bit 0 red, 1 green, 2 blue).
bool ToChannels(const std::string& s, int& set) {
  // Repeated letters are harmless ("rr" is red); an empty string or any other letter fails.
  set = 0;
  for (char c : s) {
    if (c == 'r') set |= 1;
    else if (c == 'g') set |= 2;
    else if (c == 'b') set |= 4;
    else return false;
  }
  return set != 0;
}

// A curve point always contains ':', so a point can never be mistaken for a trailing channel list.
bool IsChannelList(const std::string& s) {
  int set;
  return !s.empty() && s.find(':') == std::string::npos && ToChannels(s, set);
}

/// A piecewise linear table through in:out points (ends held flat).
bool ToCurve(const std::vector<std::string>& points, uint8_t table[256]) {
  std::vector<std::pair<int, int>> p;
  for (const std::string& s : points) {
    const auto io = Split(s, ':');
    int a, b;
    if (io.size() != 2 || !ToInt(io[0], 0, 255, a) || !ToInt(io[1], 0, 255, b)) return false;
    // Equal or falling IN values are rejected, which also keeps the divisor in the interpolation
    // above zero.
    if (!p.empty() && a <= p.back().first) return false;
    p.emplace_back(a, b);
  }
  if (p.empty()) return false;
  for (int i = 0; i < 256; ++i) {
    if (i <= p.front().first) table[i] = uint8_t(p.front().second);
    else if (i >= p.back().first) table[i] = uint8_t(p.back().second);
    else
      for (size_t k = 1; k < p.size(); ++k)
        if (i <= p[k].first) {
          const double t = double(i - p[k - 1].first) / (p[k].first - p[k - 1].first);
          table[i] = uint8_t(std::lround(p[k - 1].second + t * (p[k].second - p[k - 1].second)));
          break;
        }
  }
  return true;
}

/// Runs a whole-image operation on the rectangle through a copy of it.
bool OnRect(lx::TLXBitmap& bmp, const Rect& r, const std::function<bool(lx::TLXBitmap&)>& op) {
  // Without a rectangle the operation works on the bitmap itself, with no copy.
  if (!r.set) return op(bmp);
  const int x1 = std::max(0, r.x1), y1 = std::max(0, r.y1);
  // The rectangle is clipped to the image, e.g. (-10, -10)-(50, 50) on a 40 x 40 image becomes (0,
  // 0)-(40, 40).
  const int x2 = std::min(r.x2, bmp.Width()), y2 = std::min(r.y2, bmp.Height());
  // No overlap with the image leaves it unchanged and counts as success.
  if (x2 <= x1 || y2 <= y1) return true;
  lx::TLXBitmap part(x2 - x1, y2 - y1, bmp.PixelFormat());
  if (part.IsEmpty()) throw std::runtime_error("cannot allocate the working rectangle");
  bmp.CopyRectTo(part, x1, y1, 0, 0, x2 - x1, y2 - y1);
  // On failure the copy is discarded and the image keeps its old pixels.
  if (!op(part)) return false;
  part.CopyRectTo(bmp, 0, 0, x1, y1, x2 - x1, y2 - y1);
  return true;
}

/// Parses NAME or NAME=VALUES into an operation; on failure fills why.
bool ParseOperation(const std::string& text, Operation& op, std::string& why) {
  const size_t eq = text.find('=');
  const std::string name = text.substr(0, eq);
  // Without '=' there are no values; "gamma=" gives one empty value, which then fails to parse.
  const std::vector<std::string> v = eq == std::string::npos ? std::vector<std::string>{} : Split(text.substr(eq + 1), ',');
  op.text = text;
  auto bad = [&](const std::string& expected) {
    why = "bad operation \"" + text + "\": expected " + expected;
    return false;
  };
  using lx::TLXBitmap;
  using lx::TLXProgressFunc;
  if (name == "gamma") {
    double g;
    // 7 means all three channels when no channel letters follow.
    int set = 7;
    if (v.empty() || v.size() > 2 || !ToDouble(v[0], 1e-6, 1e6, g) || g <= 0 || (v.size() == 2 && !ToChannels(v[1], set)))
      return bad("gamma=G or gamma=G,CHANNELS with G > 0 and CHANNELS letters of rgb");
    op.needs24 = false;
    op.run = [g, set](TLXBitmap& b, const Rect& r, const TLXProgressFunc& p) {
      return lx::GammaAdjust(b, r.x1, r.y1, r.x2, r.y2, g, set, nullptr, p);
    };
  } else if (name == "contrast") {
    double c;
    if (v.size() != 1 || !ToDouble(v[0], -100, 100, c)) return bad("contrast=C with C in -100..100");
    op.run = [c](TLXBitmap& b, const Rect& r, const TLXProgressFunc& p) {
      double mr, mg, mb;
      // The means are taken over the whole bitmap, not only the rectangle, and passed to the
      // contrast adjustment.
      lx::GetMeanValues(b, mr, mg, mb);
      return lx::ContrastAdjust(b, r.x1, r.y1, r.x2, r.y2, c, mr, mg, mb, nullptr, p);
    };
  } else if (name == "brightness") {
    int o;
    if (v.size() != 1 || !ToInt(v[0], -255, 255, o)) return bad("brightness=B with B in -255..255");
    op.run = [o](TLXBitmap& b, const Rect& r, const TLXProgressFunc& p) {
      return lx::ChannelOffset(b, r.x1, r.y1, r.x2, r.y2, o, o, o, nullptr, p);
    };
  } else if (name == "rgb") {
    int o[3];
    if (v.size() != 3 || !ToInt(v[0], -255, 255, o[0]) || !ToInt(v[1], -255, 255, o[1]) || !ToInt(v[2], -255, 255, o[2]))
      return bad("rgb=R,G,B with each in -255..255");
    // Each offset is captured separately so the lambda holds plain copies.
    op.run = [o0 = o[0], o1 = o[1], o2 = o[2]](TLXBitmap& b, const Rect& r, const TLXProgressFunc& p) {
      return lx::ChannelOffset(b, r.x1, r.y1, r.x2, r.y2, o0, o1, o2, nullptr, p);
    };
  } else if (name == "hsv" || name == "hsl") {
    int h, s, l;
    if (v.size() != 3 || !ToInt(v[0], -180, 180, h) || !ToInt(v[1], -100, 100, s) || !ToInt(v[2], -100, 100, l))
      return bad(name + "=H,S," + (name == "hsv" ? "V" : "L") + " with H in -180..180 and the others in -100..100");
    const bool hsv = name == "hsv";
    op.run = [hsv, h, s, l](TLXBitmap& b, const Rect& r, const TLXProgressFunc& p) {
      return hsv ? lx::HSVAdjust(b, r.x1, r.y1, r.x2, r.y2, h, s, l, nullptr, p)
                 : lx::HSLAdjust(b, r.x1, r.y1, r.x2, r.y2, h, s, l, nullptr, p);
    };
  } else if (name == "equalize" || name == "equalise") {
    if (!v.empty()) return bad("equalize without values");
    op.run = [](TLXBitmap& b, const Rect& r, const TLXProgressFunc& p) {
      // A failure here is reported as a memory shortage and ends the command with that message
      // instead of the generic one.
      if (!lx::AutoEqualize(b, r.x1, r.y1, r.x2, r.y2, nullptr, p))
        throw std::runtime_error("equalize: not enough memory");
      return true;
    };
  } else if (name == "levels") {
    uint32_t lo, hi;
    if (v.size() != 2 || !ToLevel(v[0], lo) || !ToLevel(v[1], hi)) return bad("levels=LOW,HIGH (0..255 or #RRGGBB)");
    op.run = [lo, hi](TLXBitmap& b, const Rect& r, const TLXProgressFunc& p) {
      return lx::LevelsStretch(b, r.x1, r.y1, r.x2, r.y2, lo, hi, nullptr, p);
    };
  } else if (name == "threshold") {
    uint32_t lo, hi;
    if (v.size() != 2 || !ToLevel(v[0], lo) || !ToLevel(v[1], hi)) return bad("threshold=DOWN,UP (0..255 or #RRGGBB)");
    op.run = [lo, hi](TLXBitmap& b, const Rect& r, const TLXProgressFunc& p) {
      return lx::ThresholdLevels(b, r.x1, r.y1, r.x2, r.y2, lo, hi, 0x000000, 0xFFFFFF, nullptr, p);
    };
  } else if (name == "curve") {
    std::vector<std::string> points = v;
    int set = 0;
    // A trailing field of channel letters picks the channels, e.g. "curve=0:0,255:200,rg" gives
    // red and green.
    if (!points.empty() && IsChannelList(points.back())) {
      ToChannels(points.back(), set);
      points.pop_back();
    }
    // Held by shared pointer so every copy of run shares one filled curve.
    auto curve = std::make_shared<lx::TLXColorCurve>();
    uint8_t table[256];
    if (!ToCurve(points, table)) return bad("curve=IN:OUT,IN:OUT,...[,CHANNELS] with increasing IN in 0..255");
    // Without channel letters the table goes to the combined rgb curve; otherwise only to the
    // named channels.
    if (set == 0) std::copy(table, table + 256, curve->rgb);
    if (set & 1) std::copy(table, table + 256, curve->red);
    if (set & 2) std::copy(table, table + 256, curve->green);
    if (set & 4) std::copy(table, table + 256, curve->blue);
    op.run = [curve](TLXBitmap& b, const Rect& r, const TLXProgressFunc& p) {
      return lx::ApplyColorCurve(b, r.x1, r.y1, r.x2, r.y2, *curve, nullptr, p);
    };
  } else if (name == "autoenhance") {
    // The dialog's "General" method at quality 5: window 64, radius 2.
    int window = 64, radius = 2;
    double slope = 20, range = 25;
    // The rating pass is quadratic in the reduced copy's pixels: a window of
    // 500 already means about 10^10 comparisons.
    if (!v.empty() && (v.size() != 4 || !ToInt(v[0], 1, 500, window) || !ToDouble(v[1], 0, 90, slope) ||
                       !ToInt(v[2], 0, 10000, radius) || !ToDouble(v[3], 0, 1000, range)))
      return bad("autoenhance or autoenhance=WINDOW,SLOPE,RADIUS,RANGE (window 1..500, slope 0..90 degrees)");
    // The outer lambda copies the parameters; the inner one refers to those copies and runs before
    // the outer call returns.
    op.run = [=](TLXBitmap& b, const Rect& r, const TLXProgressFunc& p) {
      return OnRect(b, r, [&](TLXBitmap& t) { return lx::AutoEnhanceLocal(t, window, slope, radius, range, nullptr, p); });
    };
  } else if (name == "tonemap") {
    double gamma = 0.35, sat = 80;
    if (!v.empty() && (v.size() != 2 || !ToDouble(v[0], 1e-6, 1e6, gamma) || gamma <= 0 || !ToDouble(v[1], -1000, 1000, sat)))
      return bad("tonemap or tonemap=GAMMA,SATURATION with GAMMA > 0 and SATURATION in percent");
    // ToneMap works on a whole bitmap, so the rectangle is handled through the copy made in
    // OnRect.
    op.run = [=](TLXBitmap& b, const Rect& r, const TLXProgressFunc& p) {
      return OnRect(b, r, [&](TLXBitmap& t) { return lx::ToneMap(t, gamma, sat, nullptr, p); });
    };
  } else {
    why = "unknown operation \"" + name + "\" (see lumirex adjust --help)";
    return false;
  }
  return true;
}

}  // namespace

int AdjustCommand(const Args& args) {
  Args rest;
  Rect rect;
  // --rect is taken out before the shared option parser sees the arguments; both "--rect X" and
  // "--rect=X" are accepted and a repeated one overrides the earlier.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (args[i] == "--rect") {
      if (i + 1 >= args.size()) return Usage("adjust", "--rect needs x1,y1,x2,y2");
      value = args[++i];
    } else if (args[i].rfind("--rect=", 0) == 0) {
      value = args[i].substr(7);
    } else {
      rest.push_back(args[i]);
      continue;
    }
    const auto c = Split(value, ',');
    // Each coordinate must be a whole number within plus or minus one billion.
    if (c.size() != 4 || !ToInt(c[0], -1000000000, 1000000000, rect.x1) || !ToInt(c[1], -1000000000, 1000000000, rect.y1) ||
        !ToInt(c[2], -1000000000, 1000000000, rect.x2) || !ToInt(c[3], -1000000000, 1000000000, rect.y2))
      return Usage("adjust", "--rect needs x1,y1,x2,y2 (right and bottom exclusive)");
    rect.set = true;
  }
  Options o;
  if (!ParseOptions(rest, {"--type", "--set"}, o, "adjust")) return kExitUsage;
  if (o.Positional.size() < 3) return Usage("adjust", "needs an input, an output and at least one operation");
  // Positional 0 is the input and 1 the output; every operation is parsed before any file is read,
  // so a bad operation fails without loading anything.
  std::vector<Operation> ops(o.Positional.size() - 2);
  for (size_t i = 2; i < o.Positional.size(); ++i) {
    std::string why;
    if (!ParseOperation(o.Positional[i], ops[i - 2], why)) return Usage("adjust", why);
  }
  const std::string& out = o.Positional[1];
  const int outType = OutputType(o, out);
  if (outType <= 0) return kExitFailure;

  lx::TLumirexIO io;
  AttachProgress(io);
  if (!ApplySets(io.Params(), o)) return kExitFailure;
  Input input;
  std::string why;
  if (!input.Open(o.Positional[0], why)) return Fail(why);
  if (!LoadInput(io, input, 0, o)) return kExitFailure;
  const std::string& in = input.Shown();
  lx::TLXBitmap* bmp = io.Bitmap();
  if (!bmp || bmp->IsEmpty()) return Fail(in + ": no image");

  // Every operation works on 24-bit RGB; a chain of gamma corrections keeps
  // 48-bit colour as it is.
  bool all48 = bmp->PixelFormat() == lx::lxRGB48;
  for (const Operation& op : ops) all48 = all48 && !op.needs24;
  if (!all48 && bmp->PixelFormat() != lx::lx24RGB) {
    bmp->SetPixelFormat(lx::lx24RGB);
    // The conversion is checked by reading the format back.
    if (bmp->PixelFormat() != lx::lx24RGB) return Fail(in + ": cannot convert the image to 24-bit RGB");
  }
  Rect r = rect;
  // Without --rect the rectangle is the whole image, right and bottom exclusive.
  if (!r.set) r.x2 = bmp->Width(), r.y2 = bmp->Height();

  // Progress is drawn only when stderr is a terminal, so redirected output stays free of
  // carriage-return lines.
  const bool tty = isatty(STDERR_FILENO);
  for (const Operation& op : ops) {
    lx::TLXProgressFunc progress;
    if (tty)
      progress = [&op](void*, int percent) {
        // The carriage return rewrites the same line, e.g. "contrast=10  42%".
        std::fprintf(stderr, "\r%s %3d%%", op.text.c_str(), percent);
        std::fflush(stderr);
      };
    // The first failing operation ends the command and nothing is written.
    if (!op.run(*bmp, r, progress)) return Fail(op.text + ": cannot be applied to this image");
    // Overwrites the progress line with spaces as wide as the text plus the percentage, then
    // returns to its start.
    if (tty) std::fprintf(stderr, "\r%*s\r", int(op.text.size()) + 6, "");
  }

  PrepareOutput(io, o, out, outType);
  if (!ApplySets(io.Params(), o)) return kExitFailure;
  return SaveOutput(io, out, outType) ? kExitOk : kExitFailure;
}

}  // namespace lxcli
