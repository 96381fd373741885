// Portable bitmap/greymap/pixmap and arbitrary-map reader and writer,
// following the Netpbm format descriptions (pbm, pgm, ppm, pam). The reader
// parses untrusted data: every byte comes through a bounds-checked buffered
// reader and every row is sized from the header before it is touched.
#include "codecs/pxm/pxm_codec.h"
#include "codecs/pxm/pxm_rows.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/buffered_reader.h"
#include "core/color_row.h"
#include "core/exception.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/stream_writer.h"
#include "image/bitmap.h"
#include "image/decode_target.h"
#include "image/row_convert.h"
#include "io/params.h"

namespace lx {

namespace {

// ASCII letters and digits only, regardless of locale; a negative end-of-data value never matches.
bool IsAlnum(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Trims spaces, tabs, vertical tabs and form feeds, but not \r or \n; an all-blank string gives
// "".
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\v\f");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\v\f");
  return s.substr(a, b - a + 1);
}

/// The rest of a comment line after its "#", trimmed. The line end is left
/// in the reader.
std::string CommentText(TLXBufferedReader& in) {
  // Peeks before taking each byte, so the \r or \n that ends the line stays in the reader for the
  // caller.
  std::string text;
  int c;
  while ((c = in.Peek()) >= 0 && c != '\r' && c != '\n') text.push_back(char(in.Get()));
  return Trim(text);
}

/// Header and text-raster tokens: runs of letters and digits, or "#" plus a
/// trimmed comment line. The character that ends a token is consumed, unless
/// it starts a comment: a comment may follow a token without whitespace
/// ("P6#text").
std::string NextToken(TLXBufferedReader& in) {
  // Every byte that is not a letter, a digit or "#" separates tokens, so "-5" reads as "5". End of
  // data before any token gives "".
  int c;
  do {
    c = in.Get();
    if (c < 0) return {};
  } while (!IsAlnum(c) && c != '#');
  // A comment is a token of its own, "#" plus its text. Its line end stays in the reader and the
  // next call skips it as a separator.
  if (c == '#') return "#" + CommentText(in);
  std::string tok(1, char(c));
  while ((c = in.Peek()) >= 0 && IsAlnum(c)) tok.push_back(char(in.Get()));
  // Exactly one ending byte is taken. After the last header field of a binary raster this is the
  // single whitespace before the raster, so raster bytes are never eaten here.
  if (c >= 0 && c != '#') in.Get();
  return tok;
}

/// After the last header field of a binary raster: the single whitespace
/// byte has been consumed by NextToken, unless a comment starts right there.
/// Such a comment runs to its line end, and the raster starts after it.
void SkipCommentBeforeRaster(TLXBufferedReader& in, TIOParams& params) {
  if (in.Peek() != '#') return;
  in.Get();
  // Only one such comment is skipped; its text joins the header comments in the parameters.
  params.PxmCommentLines.push_back(CommentText(in));
  // Takes the one byte that ends the comment line, a \n or the \r of a \r\n pair.
  in.Get();
}

/// The token as a non-negative integer, or fallback when it is not one.
int64_t ParseNumber(const std::string& tok, int64_t fallback) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  // Rejects empty text, trailing letters such as "12x", and values beyond int64 range. Tokens hold
  // only letters and digits, so a sign never reaches here.
  if (ec != std::errc() || p != tok.data() + tok.size() || tok.empty()) return fallback;
  return v;
}

/// Scales a sample from 0..maxval to 0..top, truncating; samples above the
/// maximum saturate.
inline int64_t Scale(int64_t v, int64_t maxval, int64_t top) {
  // Callers keep maxval above 0. Example: with maxval 15 and top 255, 7 becomes 7 * 255 / 15 =
  // 119, and 15 or more becomes 255.
  if (v >= maxval) return top;
  return v * top / maxval;
}

/// Reads a text sample token (a comment counts as 0).
int64_t TextSample(TLXBufferedReader& in, bool& ended) {
  // End of data sets ended and gives 0. A comment still fills one sample position, and a
  // non-number reads as 0.
  std::string t = NextToken(in);
  if (t.empty()) { ended = true; return 0; }
  if (t[0] == '#') return 0;
  return ParseNumber(t, 0);
}


/// The PAM header after its "P7" line: KEYWORD value lines up to ENDHDR,
/// comments and blank lines anywhere. Answers false with why set when it is
/// incomplete or contradicts itself.
struct TPamHeader {
  // -1 marks a field not yet given; ENDHDR refuses the header while any field is still missing.
  int64_t width = -1, height = -1, depth = -1, maxval = -1;
  std::string tupleType;
};

bool ReadPamHeader(TLXBufferedReader& in, TPamHeader& h, TIOParams& params, std::string& why) {
  // A header longer than this is not a picture's header.
  constexpr int kMaxLines = 1000;
  constexpr size_t kMaxLine = 4096;
  // Each pass reads one line up to \n. Blank and comment lines also count against the 1000-line
  // limit.
  for (int n = 0; n < kMaxLines; ++n) {
    std::string line;
    int c;
    while ((c = in.Get()) >= 0 && c != '\n') {
      if (line.size() >= kMaxLine) {
        why = "PAM header line too long";
        return false;
      }
      line.push_back(char(c));
    }
    // End of data ends the loop only when the last line is empty, so a final line without \n is
    // still handled.
    if (c < 0 && line.empty()) break;
    line = Trim(line);
    // A \r\n line end leaves \r on the line; it is removed here and the rest trimmed again.
    if (!line.empty() && line.back() == '\r') line = Trim(line.substr(0, line.size() - 1));
    if (line.empty()) continue;
    if (line[0] == '#') {
      params.PxmCommentLines.push_back(Trim(line.substr(1)));
      continue;
    }
    const size_t sp = line.find_first_of(" \t\v\f");
    const std::string key = line.substr(0, sp);
    const std::string value = sp == std::string::npos ? std::string() : Trim(line.substr(sp));
    // Keys are matched case-sensitively; the value is everything after the first whitespace,
    // trimmed.
    if (key == "ENDHDR") {
      if (h.width <= 0 || h.height <= 0 || h.depth <= 0 || h.maxval <= 0) {
        why = "PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL";
        return false;
      }
      return true;
    }
    if (key == "TUPLTYPE") {
      // Several TUPLTYPE lines add up, separated by a space.
      h.tupleType += (h.tupleType.empty() ? "" : " ") + value;
      continue;
    }
    // A key given twice keeps its last value.
    int64_t* field = key == "WIDTH" ? &h.width : key == "HEIGHT" ? &h.height : key == "DEPTH" ? &h.depth
                   : key == "MAXVAL" ? &h.maxval : nullptr;
    if (!field) {
      why = "unknown PAM header line \"" + key + "\"";
      return false;
    }
    *field = ParseNumber(value, -1);
    // Values must lie in 1 .. INT32_MAX; "0", "abc" and overflowing numbers all fail, since
    // ParseNumber gives -1 for them.
    if (*field <= 0 || *field > INT32_MAX) {
      why = "bad PAM " + key + " \"" + value + "\"";
      return false;
    }
  }
  // Reached after 1000 lines or at end of data.
  why = "PAM header without ENDHDR";
  return false;
}

/// A PAM image: black and white, grey or RGB, each optionally with alpha, 1
/// or 2 bytes per sample. Black-and-white tuples hold 1 for white.
void ReadPam(TLXBufferedReader& in, TLXStream& s, TLXBitmap& bitmap, TIOParams& params, bool paramsOnly,
             TLXProgressRecord& progress) {
  TPamHeader hd;
  std::string why;
  if (!ReadPamHeader(in, hd, params, why)) {
    progress.Fail(why);
    return;
  }
  // The tuple type names the channels; without one the depth says it.
  std::string type = hd.tupleType;
  // The suffix needs at least one character before it: "RGB_ALPHA" splits into RGB with alpha,
  // while "_ALPHA" alone is kept whole and refused as unknown.
  const bool alpha = type.size() > 6 && type.compare(type.size() - 6, 6, "_ALPHA") == 0;
  if (alpha) type.resize(type.size() - 6);
  int colours = 0;
  bool bilevel = false;
  // Without a tuple type, depths 1 and 2 read as grey and 3 and 4 as RGB, the even depths with
  // alpha; larger depths are refused.
  if (type == "BLACKANDWHITE") colours = 1, bilevel = true;
  else if (type == "GRAYSCALE") colours = 1;
  else if (type == "RGB") colours = 3;
  else if (type.empty() && hd.depth <= 4) colours = hd.depth >= 3 ? 3 : 1;
  if (colours == 0) {
    progress.Fail("PAM tuple type \"" + hd.tupleType + "\" is not supported");
    return;
  }
  const bool withAlpha = alpha || (type.empty() && (hd.depth == 2 || hd.depth == 4));
  const int need = colours + (withAlpha ? 1 : 0);
  // Depth may exceed what the type needs; the extra channels are skipped by the depth stride in
  // sample(). A maxval above 65535 cannot fit in two bytes.
  if (hd.depth < need || hd.maxval > 65535) {
    progress.Fail("PAM depth " + std::to_string(hd.depth) + " or maxval " + std::to_string(hd.maxval) +
                  " does not fit tuple type \"" + hd.tupleType + "\"");
    return;
  }
  const int64_t width = hd.width, height = hd.height, maxval = hd.maxval;
  // A maxval of 256 or more means two bytes per sample, most significant first.
  const bool wide = maxval >= 256;
  params.ColorMap.clear();
  params.ColorMapCount = 0;
  params.Width = params.FileWidth = int32_t(width);
  params.Height = params.FileHeight = int32_t(height);
  params.SetDpiX(LXGlobalSettings().DefaultDpiX);
  params.SetDpiY(LXGlobalSettings().DefaultDpiY);
  params.SetImageCount(1);
  params.BitsPerSample = bilevel ? 1 : wide ? 16 : 8;
  params.SamplesPerPixel = colours;
  // Size limits use bits per pixel including alpha. The raster check compares the exact raster
  // length with the bytes left after the header.
  if (!LXCheckImageSize(width, height, int(params.BitsPerSample) * need, progress)) return;
  const int sampleBytes = wide ? 2 : 1;
  const int64_t rowBytes = width * hd.depth * sampleBytes;
  if (!LXCheckRasterData(rowBytes * height, s.Size() - in.Position(), progress)) return;
  // With paramsOnly the parameters are filled and the bitmap is left untouched.
  if (paramsOnly) return;

  const int w = int(width), h = int(height);
  // 16-bit containers are used only when samples are wide and the caller asks for the native
  // format; black and white is always 1 bit.
  const bool native16 = wide && params.IsNativePixelFormat && !bilevel;
  TLXPixelFormat fmt = bilevel ? lx1g : native16 ? (colours == 1 ? lx16g : lxRGB48) : lx24RGB;
  if (!LXAllocateDecodeTarget(bitmap, w, h, fmt, progress)) return;
  // Alpha goes into the bitmap's separate alpha channel, one byte per pixel.
  TLXBitmap* alphaChannel = withAlpha ? bitmap.AlphaChannel() : nullptr;
  if (withAlpha && !alphaChannel) {
    progress.Fail("out of memory for the alpha channel");
    return;
  }
  std::vector<uint8_t> raw(static_cast<size_t>(rowBytes));
  const int d = int(hd.depth);
  auto sample = [&](int x, int c) -> int64_t {
    // Offset (x * depth + c) * sampleBytes: with depth 4 and two-byte samples, x = 2 and c = 1
    // give (8 + 1) * 2 = 18.
    const size_t i = (size_t(x) * size_t(d) + size_t(c)) * size_t(sampleBytes);
    const int64_t v = wide ? int64_t(raw[i]) << 8 | raw[i + 1] : raw[i];
    return std::min(v, maxval);
  };
  // 8-bit values: 16-bit samples keep their high byte.
  auto byte = [&](int x, int c) {
    // Example: with maxval 1023, 512 scales to 512 * 65535 / 1023 = 32799, whose high byte is 128.
    return uint8_t(wide ? Scale(sample(x, c), maxval, 65535) >> 8 : Scale(sample(x, c), maxval, 255));
  };
  bool ended = false;
  for (int y = 0; y < h; ++y) {
    if (progress.Aborted()) break;
    // A short read ends decoding; the rows already read are kept.
    if (in.Read(raw.data(), rowBytes) != rowBytes) {
      ended = true;
      break;
    }
    uint8_t* dst = bitmap.Scanline(y);
    if (bilevel) {
      std::memset(dst, 0, size_t(bitmap.RowLen()));
      // A sample of at least half of maxval is white: with maxval 1, 1 is white and 0 black; with
      // maxval 255, 128 is white.
      for (int x = 0; x < w; ++x)
        if (sample(x, 0) * 2 >= maxval) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
    } else if (fmt == lx16g) {
      uint16_t* p = reinterpret_cast<uint16_t*>(dst);
      for (int x = 0; x < w; ++x) p[x] = uint16_t(Scale(sample(x, 0), maxval, 65535));
    } else if (fmt == lxRGB48) {
      TRGB48* p = reinterpret_cast<TRGB48*>(dst);
      for (int x = 0; x < w; ++x)
        p[x] = TRGB48{uint16_t(Scale(sample(x, 0), maxval, 65535)), uint16_t(Scale(sample(x, 1), maxval, 65535)),
                      uint16_t(Scale(sample(x, 2), maxval, 65535))};
    } else {
      TRGB* p = reinterpret_cast<TRGB*>(dst);
      for (int x = 0; x < w; ++x) {
        if (colours == 1) {
          const uint8_t g = byte(x, 0);
          p[x] = TRGB{g, g, g};
        } else {
          // TRGB takes blue first, so the file's R, G, B are given in reverse.
          p[x] = TRGB{byte(x, 2), byte(x, 1), byte(x, 0)};
        }
      }
    }
    if (alphaChannel) {
      uint8_t* a = alphaChannel->Scanline(y);
      // Alpha is the channel right after the colour channels, at index colours.
      for (int x = 0; x < w; ++x) a[x] = byte(x, colours);
    }
    progress.Report(int(int64_t(y + 1) * 100 / h));
  }
  if (alphaChannel) alphaChannel->UpdateFull();
  if (ended) progress.Fail("PAM data ends before the last row");
}

}  // namespace

void ReadPXMStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, bool paramsOnly, TLXProgressRecord& progress) {
  // All header and raster bytes pass through one 64 KB buffered reader.
  TLXBufferedReader in(s, 65536);
  // Comment lines are collected afresh from both the header and the spot just before a binary
  // raster.
  params.PxmCommentLines.clear();

  // Header: magic, width, height and (except P1/P4) maxval, comments anywhere.
  std::string magic;
  int64_t width = -1, height = -1, maxval = 0;
  int field = 0;  // 0 magic, 1 width, 2 height, 3 maxval
  // Tokens are read until the last field the magic needs; comments may come between any two
  // fields.
  for (;;) {
    std::string t = NextToken(in);
    if (t.empty()) break;
    if (t[0] == '#') {
      params.PxmCommentLines.push_back(t.substr(1));
      continue;
    }
    if (field == 0) magic = t;
    // The byte after "P7", normally its newline, has already been taken, so the PAM header is read
    // line by line from the next line.
    if (magic == "P7") {
      ReadPam(in, s, bitmap, params, paramsOnly, progress);
      in.Sync();
      return;
    }
    if (field == 0) {
    } else if (field == 1) width = ParseNumber(t, -1);
    else if (field == 2) height = ParseNumber(t, -1);
    else if (field == 3) maxval = ParseNumber(t, 0);
    ++field;
    bool bitmapKind = magic == "P1" || magic == "P4";
    // Bit maps have no maxval, so the loop stops after height; the byte that ended height is the
    // single separator before a P4 raster.
    if (field == 3 && bitmapKind) break;
    if (field == 4) break;
  }
  // P1..P6 give kinds 1 to 6; anything else, including no magic at end of data, gives 0.
  int kind = magic.size() == 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6' ? magic[1] - '0' : 0;
  bool needsMaxval = kind != 1 && kind != 4;
  // Bit maps get maxval 1, so Scale never sees 0 on their path.
  if (!needsMaxval) maxval = 1;
  // A size that is missing, non-numeric or beyond int32 aborts without a message, unlike the Fail
  // calls elsewhere.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
    progress.Abort();
    return;
  }

  params.ColorMap.clear();
  params.ColorMapCount = 0;
  params.Width = params.FileWidth = int32_t(width);
  params.Height = params.FileHeight = int32_t(height);
  params.SetDpiX(LXGlobalSettings().DefaultDpiX);
  params.SetDpiY(LXGlobalSettings().DefaultDpiY);
  params.SetImageCount(1);
  bool wide = maxval >= 256;
  switch (kind) {
    case 1: case 4: params.BitsPerSample = 1; params.SamplesPerPixel = 1; break;
    case 2: params.BitsPerSample = 8; params.SamplesPerPixel = 1; break;
    case 3: params.BitsPerSample = 8; params.SamplesPerPixel = 3; break;
    case 5: params.BitsPerSample = wide ? 16 : 8; params.SamplesPerPixel = 1; break;
    case 6: params.BitsPerSample = wide ? 16 : 8; params.SamplesPerPixel = 3; break;
    default: break;
  }
  // A missing or zero maxval would make every sample scale divide by zero:
  // such files are refused like an unknown magic.
  if (kind == 0 || ((kind == 5 || kind == 6) && maxval > 65535) || (needsMaxval && maxval <= 0)) {
    progress.Abort();
    return;
  }
  if (!LXCheckImageSize(width, height, int(params.BitsPerSample) * params.SamplesPerPixel, progress)) return;
  {
    // Binary rows have a fixed length; a text sample takes at least one byte.
    const int64_t samples = kind == 3 || kind == 6 ? 3 : 1;
    // Example: a 10 × 3 P4 needs 2 * 3 = 6 bytes; a 640 × 480 P6 with maxval 65535 needs 640 * 3 *
    // 2 * 480 = 1843200; a P3 of that size needs at least 921600.
    const int64_t need = kind == 4   ? (width + 7) / 8 * height
                         : kind >= 5 ? width * samples * (wide ? 2 : 1) * height
                                     : width * samples * height;
    if (!LXCheckRasterData(need, s.Size() - in.Position(), progress)) return;
  }
  if (paramsOnly) return;
  // In text formats, comments among the samples are taken as tokens by TextSample instead.
  if (kind >= 4) SkipCommentBeforeRaster(in, params);

  const int w = int(width), h = int(height);
  const bool native16 = wide && params.IsNativePixelFormat;
  TLXPixelFormat fmt = lx24RGB;
  // Text formats and 8-bit grey or colour decode to 24-bit RGB, with grey stored as three equal
  // channels.
  if (kind == 1 || kind == 4) fmt = lx1g;
  else if (kind == 5 && native16) fmt = lx16g;
  else if (kind == 6 && native16) fmt = lxRGB48;
  if (!LXAllocateDecodeTarget(bitmap, w, h, fmt, progress)) return;
  const int sampleBytes = wide ? 2 : 1;
  const int channels = kind == 6 ? 3 : 1;
  std::vector<uint8_t> raw;
  // Only binary formats need raw: packed bits for P4, otherwise width * channels * sampleBytes.
  if (kind >= 4) raw.resize(kind == 4 ? size_t((int64_t(w) + 7) / 8) : size_t(int64_t(w) * channels * sampleBytes));

  int row = 0;
  bool ended = false;
  for (; row < h; ++row) {
    if (progress.Aborted()) break;
    uint8_t* dst = bitmap.Scanline(row);
    switch (kind) {
      case 1: {
        int x = 0;
        while (x < w) {
          // For P1, "0" is white and sets the bit, "1" leaves it alone, and every other byte is
          // skipped, so "0110" and "0 1 1 0" read alike.
          int c = in.Get();
          if (c < 0) { ended = true; break; }
          if (c == '0') { dst[x >> 3] |= uint8_t(0x80 >> (x & 7)); ++x; }
          else if (c == '1') ++x;
        }
        break;
      }
      case 2:
      case 3: {
        TRGB* p = reinterpret_cast<TRGB*>(dst);
        // A truncated text raster stops mid-row, and ended then breaks the row loop below.
        for (int x = 0; x < w && !ended; ++x) {
          if (kind == 2) {
            uint8_t v = uint8_t(Scale(TextSample(in, ended), maxval, 255));
            p[x] = TRGB{v, v, v};
          } else {
            uint8_t r = uint8_t(Scale(TextSample(in, ended), maxval, 255));
            uint8_t g = uint8_t(Scale(TextSample(in, ended), maxval, 255));
            uint8_t b = uint8_t(Scale(TextSample(in, ended), maxval, 255));
            p[x] = TRGB{b, g, r};
          }
        }
        break;
      }
      default: {
        // At maxval 255 no scaling is needed, only a reorder of each pixel's bytes into B, G, R.
        if (kind == 6 && maxval == 255) {
          // R, G, B rows straight from the reader's block when they fit in it.
          if (const uint8_t* q = in.Take(raw.size())) {
            LXSwapRedBlueRow(q, dst, w);
            break;
          }
          const int64_t got = in.Read(raw.data(), int64_t(raw.size()));
          // A short read still converts the whole pixels it received before decoding ends.
          LXSwapRedBlueRow(raw.data(), dst, int(got / 3));
          if (got != int64_t(raw.size())) ended = true;
          break;
        }
        if (in.Read(raw.data(), int64_t(raw.size())) != int64_t(raw.size())) { ended = true; break; }
        const uint8_t* q = raw.data();
        if (kind == 4) {
          // PBM uses 1 for black while lx1g uses a set bit for white, so every byte is inverted.
          for (size_t i = 0; i < raw.size(); ++i) dst[i] = uint8_t(~q[i]);
        } else if (!wide) {
          TRGB* p = reinterpret_cast<TRGB*>(dst);
          // A maxval below 255 is rescaled in place through a table of all 256 byte values; bytes
          // above maxval saturate to 255. Example: with maxval 15, 7 becomes 119.
          if (maxval < 255) {
            uint8_t lut[256];
            for (int v = 0; v < 256; ++v) lut[v] = uint8_t(Scale(v, maxval, 255));
            for (size_t i = 0; i < raw.size(); ++i) raw[i] = lut[raw[i]];
          }
          if (kind == 5) {
            for (int x = 0; x < w; ++x) p[x] = TRGB{q[x], q[x], q[x]};
          } else {
            for (int x = 0; x < w; ++x, q += 3) p[x] = TRGB{q[2], q[1], q[0]};
          }
        } else {
          const int n = w * channels;
          auto sample = [&](int i) {
            int64_t v = int64_t(q[2 * i]) << 8 | q[2 * i + 1];
            // A maxval of 65535 already spans the full range and is kept as is.
            return maxval < 65535 ? Scale(v, maxval, 65535) : v;
          };
          if (kind == 5) {
            if (native16) {
              uint16_t* p = reinterpret_cast<uint16_t*>(dst);
              for (int x = 0; x < n; ++x) p[x] = uint16_t(sample(x));
            } else {
              TRGB* p = reinterpret_cast<TRGB*>(dst);
              for (int x = 0; x < n; ++x) {
                // Without the native format, grey is scaled straight to 0..255 instead of through
                // 16 bits.
                int64_t v = int64_t(q[2 * x]) << 8 | q[2 * x + 1];
                uint8_t g = uint8_t(Scale(v, maxval, 255));
                p[x] = TRGB{g, g, g};
              }
            }
          } else if (native16) {
            TRGB48* p = reinterpret_cast<TRGB48*>(dst);
            for (int x = 0; x < w; ++x)
              p[x] = TRGB48{uint16_t(sample(3 * x)), uint16_t(sample(3 * x + 1)), uint16_t(sample(3 * x + 2))};
          } else {
            TRGB* p = reinterpret_cast<TRGB*>(dst);
            for (int x = 0; x < w; ++x)
              p[x] = TRGB{uint8_t(sample(3 * x + 2) >> 8), uint8_t(sample(3 * x + 1) >> 8), uint8_t(sample(3 * x) >> 8)};
          }
        }
        break;
      }
    }
    if (ended) break;
    progress.Report(int(int64_t(row + 1) * 100 / h));
  }
  // Rows that were not read stay as allocated: blank.
  if (ended) progress.Fail("PNM data ends before the last row");
  in.Sync();
}

namespace {

// Writer layouts: P4 bit map, P5 8-bit grey, P6 with 8-bit RGB repeated into 16-bit samples, P6
// with the container's own 16-bit samples, and plain 8-bit P6.
enum TPxmMode { kNone, kP4, kP5, kP6x257, kP6From48, kP6 };

/// The header the writer puts before a raster of the mode: the magic, the
/// parameters' comment lines, the size and the largest sample.
std::string PxmHeader(TPxmMode mode, const TIOParams& params, int w, int h) {
  // Each comment is wrapped in newlines, so it gets its own line after the magic and the size
  // starts a fresh line: "P5 \n# text\n640 480 255\n". NextToken reads this back.
  std::string comments;
  for (const std::string& c : params.PxmCommentLines) comments += "\n# " + c + "\n";
  const std::string size = std::to_string(w) + " " + std::to_string(h);
  switch (mode) {
    case kP4: return "P4 " + comments + size + "\n";
    case kP5: return "P5 " + comments + size + " 255\n";
    case kP6x257: case kP6From48: return "P6 " + comments + size + " 65535\n";
    default: return "P6 " + comments + size + " 255\n";
  }
}

/// One row of the image as B, G, R: the container's own row for lx24RGB,
/// else converted into tmp. The container itself is never changed.
const TRGB* RgbRow(TLXBitmap& b, int y, std::vector<TRGB>& tmp) {
  // The pointer refers either to the bitmap's row or to tmp, so it stays valid only until tmp is
  // filled again.
  if (b.PixelFormat() == lx24RGB) return reinterpret_cast<const TRGB*>(b.Scanline(y));
  const int w = b.Width();
  tmp.resize(size_t(w));
  if (b.PixelFormat() == lxCMYK) {
    // CMYK rows are converted as a whole row; other formats go pixel by pixel through GetPixelRGB.
    LXCmykToRgbRow(b.Scanline(y), &tmp[0].b, 3, w);
  } else {
    for (int x = 0; x < w; ++x) tmp[size_t(x)] = b.GetPixelRGB(x, y);
  }
  return tmp.data();
}

/// Output gathered into blocks of about 256 KB: fewer, larger writes.
class TRowBlocks {
 public:
  // Rows per block are 2^18 / rowBytes, clamped to 1..rows: 3000-byte rows give 87 per block, rows
  // over 256 KB give 1, and a 10-row image buffers at most 10.
  TRowBlocks(TLXStreamWriter& out, size_t rowBytes, int rows)
      : out_(out), rowBytes_(rowBytes),
        perBlock_(int(std::clamp<size_t>((size_t(1) << 18) / std::max<size_t>(rowBytes, 1), 1, size_t(rows)))),
        buf_(rowBytes * size_t(perBlock_)) {}
  uint8_t* Row() { return buf_.data() + rowBytes_ * size_t(used_); }
  /// Marks the row filled; answers false when a write failed.
  bool Done(bool last) {
    // The block is written when full or on the last row. The caller must pass last on its final
    // row, or the rows left in the buffer never reach the stream.
    if (++used_ < perBlock_ && !last) return true;
    const int64_t n = int64_t(rowBytes_) * used_;
    used_ = 0;
    return out_.Bytes(buf_.data(), n);
  }

 private:
  TLXStreamWriter& out_;
  size_t rowBytes_;
  int perBlock_;
  std::vector<uint8_t> buf_;
  int used_ = 0;
};

/// P4, P5 or P6. keep48: lxRGB48 images keep their 16-bit samples.
void WritePnm(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, bool keep48, TLXProgressRecord& progress) {
  TLXStreamWriter out(s, progress);
  const int w = bitmap.Width(), h = bitmap.Height();
  const TLXPixelFormat fmt = bitmap.PixelFormat();
  const int bps = params.BitsPerSample, spp = params.SamplesPerPixel;

  TPxmMode mode = kP6;
  // The first matching rule wins: a 1-bit container is written as P4 whatever the parameters, and
  // a 16-bit 3-sample request on a 24-bit container gets repeated bytes.
  if ((bps == 1 && spp == 1) || fmt == lx1g) mode = kP4;
  else if (bps == 8 && spp == 1) mode = kP5;
  else if (bps == 16 && spp == 3 && fmt == lx24RGB) mode = kP6x257;
  else if (fmt == lxRGB48 && keep48) mode = kP6From48;

  TLXBitmap converted;
  TLXBitmap* src = &bitmap;
  // Only the copy is converted; the caller's bitmap keeps its format.
  if (mode == kP4 && fmt != lx1g) {
    converted.Assign(bitmap);
    converted.SetPixelFormat(lx1g);
    src = &converted;
  }

  size_t rowBytes = 0;
  switch (mode) {
    case kP4: rowBytes = size_t((int64_t(w) + 7) / 8); break;
    case kP5: rowBytes = size_t(w); break;
    case kP6x257: case kP6From48: rowBytes = size_t(w) * 6; break;
    default: rowBytes = size_t(w) * 3; break;
  }
  // The header goes out before any row; if it fails, no raster is written.
  out.Str(PxmHeader(mode, params, w, h));
  if (!out.Ok()) return;

  TRowBlocks blocks(out, rowBytes, h);
  std::vector<TRGB> tmp;
  for (int y = 0; y < h; ++y) {
    if (progress.Aborted()) return;
    uint8_t* o = blocks.Row();
    switch (mode) {
      case kP4: {
        const uint8_t* row = src->Scanline(y);
        // Inverting restores PBM's convention of 1 for black.
        for (size_t i = 0; i < rowBytes; ++i) o[i] = uint8_t(~row[i]);
        break;
      }
      case kP5:
        // Other formats are reduced to grey pixel by pixel through GetPixelRGB and GreyOf.
        if (fmt == lx24RGB) {
          LXRgb24ToGreyRow(src->Scanline(y), o, w);
          break;
        }
        for (int x = 0; x < w; ++x) {
          TRGB c = src->GetPixelRGB(x, y);
          o[x] = uint8_t(GreyOf(c.r, c.g, c.b));
        }
        break;
      case kP6x257: {
        const TRGB* p = reinterpret_cast<const TRGB*>(src->Scanline(y));
        for (int x = 0; x < w; ++x, o += 6) {
          // Writing each 8-bit sample twice gives v * 257 big-endian: 200 becomes 0xC8C8, which is
          // 51400.
          o[0] = o[1] = p[x].r;
          o[2] = o[3] = p[x].g;
          o[4] = o[5] = p[x].b;
        }
        break;
      }
      case kP6From48: {
        const TRGB48* p = reinterpret_cast<const TRGB48*>(src->Scanline(y));
        for (int x = 0; x < w; ++x, o += 6) {
          // The file wants big-endian samples, so each is split high byte first.
          o[0] = uint8_t(p[x].r >> 8); o[1] = uint8_t(p[x].r);
          o[2] = uint8_t(p[x].g >> 8); o[3] = uint8_t(p[x].g);
          o[4] = uint8_t(p[x].b >> 8); o[5] = uint8_t(p[x].b);
        }
        break;
      }
      default:
        if (fmt == lx24RGB) {
          LXSwapRedBlueRow(src->Scanline(y), o, w);
        } else {
          const TRGB* p = RgbRow(*src, y, tmp);
          for (int x = 0; x < w; ++x, o += 3) {
            // RgbRow yields blue-first TRGB, while P6 stores R, G, B.
            o[0] = p[x].r; o[1] = p[x].g; o[2] = p[x].b;
          }
        }
        break;
    }
    // Passing true on the last row flushes the partly filled block; a failed write stops the loop.
    if (!blocks.Done(y == h - 1)) return;
    progress.Report(int(int64_t(y + 1) * 100 / h));
  }
}

/// True when every alpha value is 0 or 255.
bool AlphaIsBilevel(TLXBitmap& alpha) {
  // Alpha is read through GetPixelRGB, taking the red value as the alpha level.
  for (int y = 0; y < alpha.Height(); ++y)
    for (int x = 0; x < alpha.Width(); ++x) {
      const uint8_t a = alpha.GetPixelRGB(x, y).r;
      if (a != 0 && a != 255) return false;
    }
  return true;
}

}  // namespace

void WritePXMStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, TLXProgressRecord& progress) {
  // An empty image writes nothing and reports nothing, unlike WritePXMImage.
  if (bitmap.IsEmpty()) return;
  // lxRGB48 images always keep their 16-bit samples here.
  WritePnm(s, bitmap, params, true, progress);
}

void WritePXMImage(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, bool pam, bool keep16,
                   TLXProgressRecord& progress) {
  if (bitmap.IsEmpty()) {
    progress.Fail("nothing to write: the image is empty");
    return;
  }
  if (!pam) {
    WritePnm(s, bitmap, params, keep16, progress);
    return;
  }
  TLXStreamWriter out(s, progress);
  const int w = bitmap.Width(), h = bitmap.Height();
  const TLXPixelFormat fmt = bitmap.PixelFormat();
  const int bps = params.BitsPerSample, spp = params.SamplesPerPixel;
  // Alpha is written only when the bitmap already has an alpha channel.
  TLXBitmap* alpha = bitmap.AlphaChannelIfPresent();

  // Tuples: black and white (1 = white, maxval 1), grey or RGB; 16-bit
  // samples for 16-bit containers (and when the parameters ask for them).
  bool bilevel = fmt == lx1g || (bps == 1 && spp == 1);
  // Black-and-white tuples store alpha as 0 or 1 only, so any intermediate alpha value switches
  // the image to grey tuples.
  if (bilevel && alpha && !AlphaIsBilevel(*alpha)) bilevel = false;  // keeps every alpha level
  // A 1-bit container that lost bilevel status here is written as grey.
  const bool grey = !bilevel && (fmt == lx1g || fmt == lx8g || fmt == lx16g || (spp == 1 && (bps == 8 || bps == 16)));
  // 16-bit samples come from 16-bit containers when keep16 is set, or whenever the parameters ask
  // for 16 bits.
  const bool wide = !bilevel && ((keep16 && (fmt == lx16g || fmt == lxRGB48)) || bps == 16);
  const int colours = grey || bilevel ? 1 : 3;
  const int depth = colours + (alpha ? 1 : 0);
  const int maxval = bilevel ? 1 : wide ? 65535 : 255;

  TLXBitmap converted;
  TLXBitmap* src = &bitmap;
  // Only the copy is converted to 1 bit; the caller's bitmap is unchanged.
  if (bilevel && fmt != lx1g) {
    converted.Assign(bitmap);
    converted.SetPixelFormat(lx1g);
    src = &converted;
  }

  std::string head = "P7\n";
  for (const std::string& c : params.PxmCommentLines) head += "# " + c + "\n";
  // Example result: "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
  // which ReadPam reads back.
  head += "WIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " + std::to_string(depth) +
          "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " +
          (bilevel ? "BLACKANDWHITE" : grey ? "GRAYSCALE" : "RGB") + (alpha ? "_ALPHA" : "") + "\nENDHDR\n";
  out.Str(head);
  if (!out.Ok()) return;

  // Black-and-white tuples take one byte each (0 or 1), so rows are not bit-packed.
  const size_t rowBytes = size_t(w) * size_t(depth) * (wide ? 2 : 1);
  TRowBlocks blocks(out, rowBytes, h);
  std::vector<TRGB> tmp;
  for (int y = 0; y < h; ++y) {
    if (progress.Aborted()) return;
    uint8_t* o = blocks.Row();
    // Writes v16 big-endian for wide output, otherwise v8; callers always supply both forms.
    auto put = [&](unsigned v16, uint8_t v8) {
      if (wide) {
        *o++ = uint8_t(v16 >> 8);
        *o++ = uint8_t(v16);
      } else {
        *o++ = v8;
      }
    };
    // 8-bit-style containers go through RgbRow; 16-bit containers are read directly through p16 or
    // p48.
    const TRGB* rgb = !bilevel && src->PixelFormat() != lx16g && src->PixelFormat() != lxRGB48 ? RgbRow(*src, y, tmp)
                                                                                                 : nullptr;
    const uint16_t* p16 = src->PixelFormat() == lx16g ? reinterpret_cast<const uint16_t*>(src->Scanline(y)) : nullptr;
    const TRGB48* p48 = src->PixelFormat() == lxRGB48 ? reinterpret_cast<const TRGB48*>(src->Scanline(y)) : nullptr;
    for (int x = 0; x < w; ++x) {
      // A set lx1g bit is white, which is 1 in BLACKANDWHITE tuples.
      if (bilevel) {
        *o++ = src->Pixels1(x, y) ? 1 : 0;
      } else if (grey) {
        if (p16) put(p16[x], uint8_t(p16[x] >> 8));
        else if (p48) {
          // Grey from 48-bit pixels uses only the high bytes, so wide output holds g * 257: 128
          // becomes 32896.
          const unsigned g = unsigned(GreyOf(p48[x].r >> 8, p48[x].g >> 8, p48[x].b >> 8));
          put(g * 257, uint8_t(g));
        } else {
          const unsigned g = unsigned(GreyOf(rgb[x].r, rgb[x].g, rgb[x].b));
          put(g * 257, uint8_t(g));
        }
      } else if (p48) {
        put(p48[x].r, uint8_t(p48[x].r >> 8));
        put(p48[x].g, uint8_t(p48[x].g >> 8));
        put(p48[x].b, uint8_t(p48[x].b >> 8));
      } else if (p16) {
        put(p16[x], uint8_t(p16[x] >> 8));
        put(p16[x], uint8_t(p16[x] >> 8));
        put(p16[x], uint8_t(p16[x] >> 8));
      } else {
        // Widening by 257 maps 8-bit 255 to 65535 and 0 to 0.
        put(rgb[x].r * 257u, rgb[x].r);
        put(rgb[x].g * 257u, rgb[x].g);
        put(rgb[x].b * 257u, rgb[x].b);
      }
      if (alpha) {
        // Pixels beyond the alpha channel count as opaque; for black-and-white tuples, any nonzero
        // alpha becomes 1.
        const uint8_t a = x < alpha->Width() && y < alpha->Height() ? alpha->GetPixelRGB(x, y).r : 255;
        if (bilevel) *o++ = a ? 1 : 0;
        else put(a * 257u, a);
      }
    }
    if (!blocks.Done(y == h - 1)) return;
    progress.Report(int(int64_t(y + 1) * 100 / h));
  }
}

namespace {

/// The header of a binary PPM with 8-bit samples as the reader takes it:
/// magic, width, height, maxval, with comments anywhere; the raster starts
/// after the byte that ends maxval. Answers false for any other file, one the
/// limits refuse, or one whose raster is not all there.
bool ReadWholeP6Header(TLXFileStream& file, TLXBufferedReader& in, int64_t& width, int64_t& height,
                       int64_t& dataStart) {
  std::string magic;
  int64_t maxval = -1;
  width = height = -1;
  int field = 0;
  // Comments are skipped here and not recorded.
  while (field < 4) {
    std::string t = NextToken(in);
    if (t.empty()) return false;
    if (t[0] == '#') continue;
    if (field == 0) magic = t;
    else if (field == 1) width = ParseNumber(t, -1);
    else if (field == 2) height = ParseNumber(t, -1);
    else maxval = ParseNumber(t, 0);
    ++field;
    // Stops at the first token when the magic is not P6.
    if (field == 1 && magic != "P6") return false;
  }
  if (maxval != 255 || width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
  if (in.Peek() == '#') return false;  // a comment before the raster: the ordinary reader skips it
  // No progress record is passed, so a refusal by the limits stays silent.
  if (!LXImageSizeAllowed(width, height, 24, nullptr)) return false;
  // The raster starts at the reader's position, just past the byte that ended maxval.
  dataStart = in.Position();
  // The whole raster must be present: 640 × 480 needs 921600 bytes after dataStart.
  return file.Size() - dataStart >= width * 3 * height;
}

}  // namespace

bool LXPxmRowsOnDemand(const std::string& fileName, TLXBitmap& bitmap) {
  // State shared through the row provider's lambda capture, so the file and reader live as long as
  // the bitmap holds the provider.
  struct TRows {
    TLXFileStream file;
    std::unique_ptr<TLXBufferedReader> in;
    int64_t dataStart = 0, rowBytes = 0;
    // The row the reader is positioned at; -1 after a failure forces a seek on the next request.
    int next = 0;
    std::vector<uint8_t> raw;
    explicit TRows(const std::string& name) : file(name, TLXFileStream::OpenRead) {}
  };
  std::shared_ptr<TRows> rows;
  int64_t width = -1, height = -1;
  // Any std::exception while opening the file or reading the header answers false with the bitmap
  // untouched.
  try {
    rows = std::make_shared<TRows>(fileName);
    rows->in = std::make_unique<TLXBufferedReader>(rows->file, 65536);
    if (!ReadWholeP6Header(rows->file, *rows->in, width, height, rows->dataStart)) return false;
    rows->rowBytes = width * 3;
    rows->raw.resize(size_t(rows->rowBytes));
  } catch (const std::exception&) {
    return false;
  }
  const int h = int(height);
  bitmap.FreeImage();
  bitmap.SetRowProvider([rows, h](TLXBitmap*, int y, uint8_t* dst) {
    TRows& r = *rows;
    // Rows outside the image leave dst as it is.
    if (y < 0 || y >= h) return;
    if (y != r.next) {
      // Rows out of order: read on from the row asked for.
      r.file.SetPosition(r.dataStart + int64_t(y) * r.rowBytes);
      r.in = std::make_unique<TLXBufferedReader>(r.file, 65536);
    }
    const int w = int(r.rowBytes / 3);
    // Take serves the row from the reader's buffer when it fits; otherwise the row is copied into
    // raw.
    if (const uint8_t* q = r.in->Take(size_t(r.rowBytes))) {
      LXSwapRedBlueRow(q, dst, w);
    } else if (r.in->Read(r.raw.data(), r.rowBytes) == r.rowBytes) {
      LXSwapRedBlueRow(r.raw.data(), dst, w);
    } else {
      // After a failed read the next request seeks again instead of trusting the reader's
      // position.
      r.next = -1;
      throw ELXException("the PNM data can no longer be read at row " + std::to_string(y));
    }
    r.next = y + 1;
  });
  // On failure the provider is removed first, so the bitmap keeps no share of the file state.
  if (!bitmap.Allocate(int(width), h, lx24RGB)) {
    bitmap.SetRowProvider(nullptr);
    bitmap.FreeImage();
    return false;
  }
  return true;
}

bool LXPxmCopyAsIs(const std::string& fileName, TLXStream& out, const TIOParams& params,
                   TLXProgressRecord& progress) {
  // False means the caller should write the image normally. The parameters that lead WritePnm to
  // P4, P5 or repeated 16-bit samples refuse the copy.
  const int bps = params.BitsPerSample, spp = params.SamplesPerPixel;
  if ((spp == 1 && (bps == 1 || bps == 8)) || (bps == 16 && spp == 3)) return false;  // not P6 with 8-bit samples
  try {
    TLXFileStream file(fileName, TLXFileStream::OpenRead);
    int64_t width, height, dataStart;
    {
      // This reader only parses the header; its read-ahead is why the file position is set
      // explicitly before copying.
      TLXBufferedReader in(file, 4096);
      if (!ReadWholeP6Header(file, in, width, height, dataStart)) return false;
    }
    TLXStreamWriter w(out, progress);
    // The header is rebuilt with the parameters' comment lines, so the copy carries these instead
    // of the source file's comments.
    w.Str(PxmHeader(kP6, params, int(width), int(height)));
    // True means the copy was attempted; after a failed header write nothing more is written.
    if (!w.Ok()) return true;
    const int64_t bytes = width * 3 * height;
    file.SetPosition(dataStart);
    // LXCopyBytes answers the count copied, and any shortfall is reported as a failure.
    if (LXCopyBytes(file, out, bytes) != bytes) progress.Fail("the PNM data could not be copied whole");
    else progress.Report(100);
  } catch (const std::exception& e) {
    // Exceptions are reported through progress, and the answer is still true, since the copy was
    // attempted.
    progress.Fail(e.what());
  }
  return true;
}

}  // namespace lx
