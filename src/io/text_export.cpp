// Text export: the bytes of the saved image as a constant declaration, a
// byte list or Base64, or a character picture of its pixels.
#include <cstdio>

#include "core/safe_file.h"
#include "core/checked_settings.h"
#include "core/settings.h"
#include "core/stream.h"
#include "core/stream_writer.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"

namespace lx {

namespace {

const char kHex[] = "0123456789ABCDEF";

std::string Hex2(uint8_t b) { return {kHex[b >> 4], kHex[b & 15]}; }

std::string Base64(const uint8_t* p, size_t n) {
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t(p[i]) << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (n - i == 2) {
    const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

void TLumirexIO::SaveToTextStream(TLXStream& s, int32_t fileType, int kind) {
  TLXBitmap& bmp = EnsureBitmap();
  TLXStreamWriter w(s);
  auto line = [&](const std::string& text) { w.Str(text + "\r\n"); };
  if (kind == 3) {
    // The picture is drawn from a 24-bit copy: exporting never changes the image.
    TLXBitmap copy;
    copy.Assign(bmp);
    if (!copy.IsEmpty() && copy.PixelFormat() != lx24RGB) copy.SetPixelFormat(lx24RGB);
    if (copy.IsEmpty() || copy.PixelFormat() != lx24RGB) {
      aborting_ = true;
      return;
    }
    static const char kRamp[] = "W@#*+:.,  ";
    LXGreyWeights();  // the grey picks a character of the ramp: refuse weights that leave it
    std::string row;
    for (int y = 0; y < copy.Height(); ++y) {
      const TRGB* px = reinterpret_cast<const TRGB*>(copy.Scanline(y));
      row.assign(size_t(copy.Width()), ' ');
      for (int x = 0; x < copy.Width(); ++x) {
        const int grey = GreyOf(px[x].r, px[x].g, px[x].b);
        row[size_t(x)] = kRamp[int(grey / 255.0 * 9)];
      }
      line(row);
    }
    if (!w.Ok()) aborting_ = true;
    return;
  }
  if (kind < 0 || kind > 3) {
    aborting_ = true;
    return;
  }
  // Kinds 0..2 write the bytes of the saved image; the save runs here and now.
  TLXMemoryStream mem;
  const bool async = asyncMode_;
  asyncMode_ = false;
  SaveToStream(mem, fileType);
  asyncMode_ = async;
  if (aborting_) return;  // nothing to write when the save failed
  const uint8_t* p = mem.Data();
  const int64_t n = mem.Size();
  std::string id = params_->FileName;
  if (size_t dot = id.find('.'); dot != std::string::npos) id[dot] = '_';
  if (kind == 2) {
    const std::string b = Base64(p, size_t(n));
    for (size_t i = 0; i < b.size(); i += 76) line(b.substr(i, 76));
  } else if (kind == 0) {
    line("const");
    line("  " + id + "_Size = " + std::to_string(n) + ";");
    if (n > 0) {  // an empty image has no array (it would have no last byte)
      line("  " + id + " : array [0.." + id + "_Size - 1] of byte = (");
      std::string buf;
      for (int64_t i = 0; i + 1 < n; ++i) {
        buf += "$" + Hex2(p[i]) + ",";
        if (buf.size() > 70) {
          line("    " + buf);
          buf.clear();
        }
      }
      line("    " + buf + "$" + Hex2(p[n - 1]) + ");");
    }
  } else {
    line("\\\\ Size=" + std::to_string(n));
    if (n > 0) {
      std::string buf;
      for (int64_t i = 0; i + 1 < n; ++i) {
        buf += "0x" + Hex2(p[i]) + ",";
        if (buf.size() > 70) {
          line(buf);
          buf.clear();
        }
      }
      line(buf + "0x" + Hex2(p[n - 1]));
    }
  }
  if (!w.Ok()) aborting_ = true;
}

void TLumirexIO::SaveToText(const std::string& fileName, int32_t fileType, int kind) {
  TLXSafeFileStream f(fileName);  // throws when the file cannot be created
  params_->FileName = fileName;
  aborting_ = false;
  SaveToTextStream(f, fileType, kind);
  if (aborting_ || !f.Commit()) aborting_ = true;
}

}  // namespace lx
