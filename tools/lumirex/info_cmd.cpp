// lumirex info: detection and a parameters-only read of each file.
#include <cstdio>
#include <string>
#include <vector>

#include "cli_common.h"
#include "codecs/ico/ico_codec.h"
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
  // Only Text fields are quoted. Every other kind is inserted exactly as the field's Get produced
  // it.
  return f.Kind == lx::TLXParamField::Text ? JsonString(text) : text;
}

/// The directory of an icon or cursor file: one text per entry.
std::vector<std::string> IconEntries(const std::string& name, bool json) {
  // An empty list stands for both an unreadable file and a directory ReadIcoDirectory refused.
  // Exceptions from opening the stream are swallowed here.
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
    // Directory type 2 is treated as a cursor. For a cursor, the Planes and BitCount fields are
    // shown as the hot spot's x and y, and the bit depth is reported as 0.
    const bool cursor = dirType == 2;
    const int bits = cursor ? 0 : e.BitCount;
    char buf[200];
    if (json) {
      // For a cursor the closing brace is left off, so the two hot-spot members can be appended
      // before it.
      std::snprintf(buf, sizeof buf, "{\"width\":%d,\"height\":%d,\"bit_count\":%d,\"colors\":%d,\"png\":%s%s", e.Width,
                    e.Height, bits, e.ColorCount, e.Png ? "true" : "false", cursor ? "" : "}");
      std::string s = buf;
      if (cursor) s += ",\"hotspot_x\":" + std::to_string(e.Planes) + ",\"hotspot_y\":" + std::to_string(e.BitCount) + "}";
      out.push_back(s);
    } else {
      // PNG takes precedence, then the bit depth, then the colour count. For example: "32 x 32, 8
      // bits" or "48 x 48, PNG".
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

}  // namespace

// Each file is handled on its own: a failure is reported and the loop moves on. The result is what
// Fail returned for the last failing file, or kExitOk if none failed.
int InfoCommand(const Args& args) {
  Options o;
  if (!ParseOptions(args, {"--json"}, o, "info")) return kExitUsage;
  if (o.Positional.empty()) return Usage("info", "needs at least one file");
  int status = kExitOk;
  for (const std::string& name : o.Positional) {
    // Detection uses the fallback mode; lxfUnknown ends this file's handling before any read.
    const int type = lx::FindFileFormat(name, lx::lxffFallback);
    if (type == lx::lxfUnknown) {
      status = Fail(name + ": unknown format or unreadable file");
      continue;
    }
    lx::TLumirexIO io;
    // Reads parameters only, without decoding pixels; the error text is built from the detected
    // type and the reader's last error.
    if (!io.ParamsFromFile(name, type)) {
      status = Fail(name + ": " + ReadFailure(type, io.LastError()));
      continue;
    }
    const lx::TIOParams& p = io.Params();
    const int count = lx::FileImageCount(name);
    if (o.Json) {
      // The JSON form is one object per file on one line. The fixed members come first, then every
      // parameter field, then the icon entries for ICO and CUR files.
      std::string j = "{\"file\":" + JsonString(name) + ",\"type\":" + std::to_string(type) +
                      ",\"format\":" + JsonString(FormatName(type)) + ",\"width\":" + std::to_string(p.Width) +
                      ",\"height\":" + std::to_string(p.Height) +
                      ",\"bits_per_sample\":" + std::to_string(p.BitsPerSample) +
                      ",\"samples_per_pixel\":" + std::to_string(p.SamplesPerPixel) +
                      ",\"dpi_x\":" + std::to_string(p.DpiX()) + ",\"dpi_y\":" + std::to_string(p.DpiY()) +
                      ",\"image_count\":" + std::to_string(count) + ",\"params\":{";
      bool first = true;
      // The first flag keeps a comma from going before the first member.
      for (const lx::TLXParamField& f : lx::LXParamFields()) {
        j += (first ? "" : ",") + JsonString(f.Name) + ":" + JsonValue(f, f.Get(p));
        first = false;
      }
      j += "}";
      if (type == lx::lxfICO || type == lx::lxfCUR) {
        j += ",\"entries\":[";
        const std::vector<std::string> entries = IconEntries(name, true);
        for (size_t i = 0; i < entries.size(); ++i) j += (i ? "," : "") + entries[i];
        j += "]";
      }
      j += "}";
      std::printf("%s\n", j.c_str());
    } else {
      std::printf("%s\n", name.c_str());
      std::printf("  type:              %d (%s)\n", type, FormatName(type).c_str());
      std::printf("  size:              %d x %d\n", p.Width, p.Height);
      std::printf("  bits per sample:   %d\n", p.BitsPerSample);
      std::printf("  samples per pixel: %d\n", p.SamplesPerPixel);
      std::printf("  resolution:        %d x %d dpi\n", p.DpiX(), p.DpiY());
      std::printf("  images:            %d\n", count);
      // Icon and cursor entries are numbered from 0 under the summary lines.
      if (type == lx::lxfICO || type == lx::lxfCUR) {
        const std::vector<std::string> entries = IconEntries(name, false);
        for (size_t i = 0; i < entries.size(); ++i) std::printf("    entry %zu: %s\n", i, entries[i].c_str());
      }
      std::printf("  parameters:\n");
      // Text mode prints every field's raw text, with no quoting.
      for (const lx::TLXParamField& f : lx::LXParamFields())
        std::printf("    %s = %s\n", f.Name.c_str(), f.Get(p).c_str());
    }
  }
  return status;
}

}  // namespace lxcli
