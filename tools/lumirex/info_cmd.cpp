// lumirex info: detection and a parameters-only read of each file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_common.h"
#include "codecs/ico/ico_codec.h"
#include "core/settings.h"
#include "core/stream.h"
#include "io/lumirex_io.h"
#include "io/param_fields.h"
#include "io/params.h"
#include "io/registry.h"

namespace lxcli {

namespace {

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonValue(const lx::TLXParamField& f, const std::string& text) {
  return f.Kind == lx::TLXParamField::Text ? JsonString(text) : text;
}

/// The directory of an icon or cursor file: one text per entry.
std::vector<std::string> IconEntries(const std::string& name, bool json) {
  std::vector<std::string> out;
  int dirType = 0;
  std::vector<lx::TLXIcoEntry> entries;
  try {
    lx::TLXFileStream f(name, lx::TLXFileStream::OpenRead);
    if (!lx::ReadIcoDirectory(f, dirType, entries)) return out;
  } catch (...) {
    return out;
  }
  for (const lx::TLXIcoEntry& e : entries) {
    const bool cursor = dirType == 2;
    const int bits = cursor ? 0 : e.BitCount;
    char buf[200];
    if (json) {
      std::snprintf(buf, sizeof buf, "{\"width\":%d,\"height\":%d,\"bit_count\":%d,\"colors\":%d,\"png\":%s%s", e.Width,
                    e.Height, bits, e.ColorCount, e.Png ? "true" : "false", cursor ? "" : "}");
      std::string s = buf;
      if (cursor) s += ",\"hotspot_x\":" + std::to_string(e.Planes) + ",\"hotspot_y\":" + std::to_string(e.BitCount) + "}";
      out.push_back(s);
    } else {
      std::string s = std::to_string(e.Width) + " x " + std::to_string(e.Height);
      if (e.Png) s += ", PNG";
      else if (bits) s += ", " + std::to_string(bits) + " bits";
      else if (e.ColorCount) s += ", " + std::to_string(e.ColorCount) + " colours";
      if (cursor) s += ", hot spot " + std::to_string(e.Planes) + "," + std::to_string(e.BitCount);
      out.push_back(s);
    }
  }
  return out;
}

/// The quality a JPEG file was made with, estimated from its quantisation
/// tables: the quality whose scaled standard tables come closest, by the sum
/// of their entries, to the file's tables 0 and 1 (-1 when the file has none).
int EstimateJpegQuality(const std::string& name) {
  static const int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  static const int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return -1;
  long sums[4] = {0, 0, 0, 0};
  bool have[4] = {false, false, false, false};
  auto byte = [f]() { return std::fgetc(f); };
  if (byte() != 0xFF || byte() != 0xD8) {
    std::fclose(f);
    return -1;
  }
  for (;;) {
    int c = byte();
    while (c == 0xFF) c = byte();
    if (c < 0 || c == 0xD9 || c == 0xDA) break;
    const int hi = byte(), lo = byte();
    if (hi < 0 || lo < 0) break;
    long len = (long(hi) << 8 | lo) - 2;
    if (len < 0) break;
    if (c != 0xDB) {
      if (std::fseek(f, len, SEEK_CUR) != 0) break;
      continue;
    }
    while (len > 0) {
      const int pq = byte();
      if (pq < 0) break;
      --len;
      const int id = pq & 3, wide = pq >> 4;
      long sum = 0;
      for (int i = 0; i < 64; ++i) {
        int v = byte();
        if (wide) v = (v << 8) | byte();
        if (v < 0) break;
        sum += v;
      }
      len -= wide ? 128 : 64;
      sums[id] = sum;
      have[id] = true;
    }
  }
  std::fclose(f);
  if (!have[0]) return -1;
  auto scaled = [](const int* base, int q) {
    const long scale = q < 50 ? 5000 / q : 200 - 2 * q;
    long sum = 0;
    for (int i = 0; i < 64; ++i) sum += std::clamp((base[i] * scale + 50) / 100, 1L, 255L);
    return sum;
  };
  int best = -1;
  long bestDiff = 0;
  for (int q = 1; q <= 100; ++q) {
    long diff = std::labs(scaled(kLuma, q) - sums[0]);
    if (have[1]) diff += std::labs(scaled(kChroma, q) - sums[1]);
    if (best < 0 || diff < bestDiff) {
      best = q;
      bestDiff = diff;
    }
  }
  return best;
}

/// Field names that belong to one format, by prefix; other fields are common.
struct FormatPrefix {
  const char* Prefix;
  int Type;
};
constexpr FormatPrefix kPrefixes[] = {
    {"Pcx", lx::lxfPCX}, {"Dcx", lx::lxfDCX}, {"Gif", lx::lxfGIF}, {"Tga", lx::lxfTGA},   {"Jpeg", lx::lxfJPEG},
    {"Png", lx::lxfPNG}, {"Ico", lx::lxfICO}, {"Cur", lx::lxfCUR}, {"J2000", lx::lxfJP2},
};

/// Whether a field belongs in the verbose listing of a file of this type.
bool Shown(const lx::TLXParamField& f, int type, bool haveQuality, bool hasExif) {
  if (f.Name == "FileName" || f.Name == "FileType" || f.Name == "DpiX" || f.Name == "DpiY" ||
      f.Name == "ImageCount" || f.Name == "GetThumbnail" || f.Name == "AdjustOrientation" || f.Name == "ReadMetadata" ||
      f.Name == "IsNativePixelFormat")
    return false;  // shown elsewhere, or settings of the read rather than facts of the file
  if (f.Name == "JpegQuality") return haveQuality;
  if (f.Name.rfind("EXIF_", 0) == 0) return hasExif;
  for (const FormatPrefix& p : kPrefixes)
    if (f.Name.rfind(p.Prefix, 0) == 0)
      return p.Type == type || (p.Type == lx::lxfJP2 && type == lx::lxfJ2K) || (p.Type == lx::lxfPCX && type == lx::lxfDCX);
  return true;
}

/// The short name of a type: its first extension ("PNG", "JPG").
std::string ShortName(int type) {
  const lx::TLXFileFormatInfo* e = lx::FindFormatInfo(type);
  if (!e || e->Extensions.empty()) return FormatName(type);
  return e->Extensions.substr(0, e->Extensions.find(';'));
}

}  // namespace

int InfoCommand(const Args& args) {
  Options o;
  bool verbose = false;
  Args rest;
  for (const std::string& a : args) {
    if (a == "--verbose" || a == "-v") verbose = true;
    else rest.push_back(a);
  }
  if (!ParseOptions(rest, {"--json"}, o, "info")) return kExitUsage;
  if (o.Positional.empty()) return Usage("info", "needs at least one file");
  // No resolution is invented: a file without one reports none.
  lx::LXGlobalSettings().DefaultDpiX = lx::LXGlobalSettings().DefaultDpiY = 0;
  int status = kExitOk;
  for (const std::string& arg : o.Positional) {
    Input in;
    std::string why;
    int type = lx::lxfUnknown;
    lx::TLumirexIO io;
    if (in.Open(arg, why)) {
      type = DetectType(in.Path(), why);
      if (type != lx::lxfUnknown && !io.ParamsFromFile(in.Path(), type)) why = ReadFailure(type, io.LastError());
    }
    const std::string& name = in.Shown().empty() ? arg : in.Shown();
    if (!why.empty()) {
      status = kExitFailure;
      if (o.Json) std::printf("{\"file\":%s,\"error\":%s}\n", JsonString(name).c_str(), JsonString(why).c_str());
      else Fail(name + ": " + why);
      continue;
    }
    lx::TIOParams& p = io.Params();
    const int frames = std::max(1, lx::FileImageCount(in.Path()));
    if (type == lx::lxfGIF) {
      p.SetImageCount(frames);
      p.GifImageCount = frames;
    }
    const int quality = type == lx::lxfJPEG ? EstimateJpegQuality(in.Path()) : -1;
    if (quality > 0) p.JpegQuality = quality;
    const bool dpi = p.DpiX() > 1 && p.DpiY() > 1;
    const int bits = p.BitsPerSample;  // per sample, as identify gives it
    if (o.Json) {
      std::string j = "{\"file\":" + JsonString(name) + ",\"type\":" + std::to_string(type) +
                      ",\"format\":" + JsonString(FormatName(type)) + ",\"width\":" + std::to_string(p.Width) +
                      ",\"height\":" + std::to_string(p.Height) +
                      ",\"bits_per_sample\":" + std::to_string(p.BitsPerSample) +
                      ",\"samples_per_pixel\":" + std::to_string(p.SamplesPerPixel) +
                      ",\"dpi_x\":" + (dpi ? std::to_string(p.DpiX()) : "null") +
                      ",\"dpi_y\":" + (dpi ? std::to_string(p.DpiY()) : "null") +
                      ",\"image_count\":" + std::to_string(frames) + ",\"params\":{";
      bool first = true;
      for (const lx::TLXParamField& f : lx::LXParamFields()) {
        if (!Shown(f, type, quality > 0, p.EXIF_HasEXIFData)) continue;
        j += (first ? "" : ",") + JsonString(f.Name) + ":" + JsonValue(f, f.Get(p));
        first = false;
      }
      j += "}";
      if (type == lx::lxfICO || type == lx::lxfCUR) {
        j += ",\"entries\":[";
        const std::vector<std::string> entries = IconEntries(in.Path(), true);
        for (size_t i = 0; i < entries.size(); ++i) j += (i ? "," : "") + entries[i];
        j += "]";
      }
      j += "}";
      std::printf("%s\n", j.c_str());
      continue;
    }
    // One line, as identify prints it: name type WxH bits dpi frames.
    std::printf("%s %s %dx%d %d-bit %s %d %s\n", name.c_str(), ShortName(type).c_str(), p.Width, p.Height, bits,
                dpi ? (std::to_string(p.DpiX()) + "x" + std::to_string(p.DpiY()) + "dpi").c_str() : "no-dpi", frames,
                frames == 1 ? "frame" : "frames");
    if (!verbose) continue;
    std::printf("  type:              %d (%s)\n", type, FormatName(type).c_str());
    std::printf("  bits per sample:   %d\n", p.BitsPerSample);
    std::printf("  samples per pixel: %d\n", p.SamplesPerPixel);
    if (type == lx::lxfICO || type == lx::lxfCUR) {
      const std::vector<std::string> entries = IconEntries(in.Path(), false);
      for (size_t i = 0; i < entries.size(); ++i) std::printf("  entry %zu: %s\n", i, entries[i].c_str());
    }
    for (const lx::TLXParamField& f : lx::LXParamFields())
      if (Shown(f, type, quality > 0, p.EXIF_HasEXIFData)) std::printf("  %s = %s\n", f.Name.c_str(), f.Get(p).c_str());
  }
  return status;
}

}  // namespace lxcli
