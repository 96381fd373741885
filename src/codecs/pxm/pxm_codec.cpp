// Portable bitmap/greymap/pixmap reader and writer, following the Netpbm
// format descriptions (pbm, pgm, ppm). The reader parses untrusted data: every
// byte comes through a bounds-checked buffered reader and every row is sized
// from the header before it is touched.
#include "codecs/pxm/pxm_codec.h"
#include "codecs/pxm/pxm_rows.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/buffered_reader.h"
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

bool IsAlnum(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\v\f");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\v\f");
  return s.substr(a, b - a + 1);
}

/// Header and text-raster tokens: runs of letters and digits, or "#" plus a
/// trimmed comment line.
std::string NextToken(TLXBufferedReader& in) {
  int c;
  do {
    c = in.Get();
    if (c < 0) return {};
  } while (!IsAlnum(c) && c != '#');
  std::string tok;
  if (c == '#') {
    while ((c = in.Peek()) >= 0 && c != '\r' && c != '\n') tok.push_back(char(in.Get()));
    return "#" + Trim(tok);
  }
  tok.push_back(char(c));
  while ((c = in.Get()) >= 0 && IsAlnum(c)) tok.push_back(char(c));
  return tok;
}

/// The token as a non-negative integer, or fallback when it is not one.
int64_t ParseNumber(const std::string& tok, int64_t fallback) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  if (ec != std::errc() || p != tok.data() + tok.size() || tok.empty()) return fallback;
  return v;
}

/// Scales a sample from 0..maxval to 0..top, truncating; samples above the
/// maximum saturate.
inline int64_t Scale(int64_t v, int64_t maxval, int64_t top) {
  if (v >= maxval) return top;
  return v * top / maxval;
}

/// Reads a text sample token (a comment counts as 0).
int64_t TextSample(TLXBufferedReader& in, bool& ended) {
  std::string t = NextToken(in);
  if (t.empty()) { ended = true; return 0; }
  if (t[0] == '#') return 0;
  return ParseNumber(t, 0);
}

}  // namespace

void ReadPXMStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, bool paramsOnly, TLXProgressRecord& progress) {
  TLXBufferedReader in(s, 65536);
  params.PxmCommentLines.clear();

  // Header: magic, width, height and (except P1/P4) maxval, comments anywhere.
  std::string magic;
  int64_t width = -1, height = -1, maxval = 0;
  int field = 0;  // 0 magic, 1 width, 2 height, 3 maxval
  for (;;) {
    std::string t = NextToken(in);
    if (t.empty()) break;
    if (t[0] == '#') {
      params.PxmCommentLines.push_back(t.substr(1));
      continue;
    }
    if (field == 0) magic = t;
    else if (field == 1) width = ParseNumber(t, -1);
    else if (field == 2) height = ParseNumber(t, -1);
    else if (field == 3) maxval = ParseNumber(t, 0);
    ++field;
    bool bitmapKind = magic == "P1" || magic == "P4";
    if (field == 3 && bitmapKind) break;
    if (field == 4) break;
  }
  int kind = magic.size() == 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6' ? magic[1] - '0' : 0;
  bool needsMaxval = kind != 1 && kind != 4;
  if (!needsMaxval) maxval = 1;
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
    const int64_t need = kind == 4   ? (width + 7) / 8 * height
                         : kind >= 5 ? width * samples * (wide ? 2 : 1) * height
                                     : width * samples * height;
    if (!LXCheckRasterData(need, s.Size() - in.Position(), progress)) return;
  }
  if (paramsOnly) return;

  const int w = int(width), h = int(height);
  const bool native16 = wide && params.IsNativePixelFormat;
  TLXPixelFormat fmt = lx24RGB;
  if (kind == 1 || kind == 4) fmt = lx1g;
  else if (kind == 5 && native16) fmt = lx16g;
  else if (kind == 6 && native16) fmt = lxRGB48;
  if (!LXAllocateDecodeTarget(bitmap, w, h, fmt, progress)) return;
  const int sampleBytes = wide ? 2 : 1;
  const int channels = kind == 6 ? 3 : 1;
  std::vector<uint8_t> raw;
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
        if (kind == 6 && maxval == 255) {
          // R, G, B rows straight from the reader's block when they fit in it.
          if (const uint8_t* q = in.Take(raw.size())) {
            LXSwapRedBlueRow(q, dst, w);
            break;
          }
          const int64_t got = in.Read(raw.data(), int64_t(raw.size()));
          LXSwapRedBlueRow(raw.data(), dst, int(got / 3));
          if (got != int64_t(raw.size())) ended = true;
          break;
        }
        if (in.Read(raw.data(), int64_t(raw.size())) != int64_t(raw.size())) { ended = true; break; }
        const uint8_t* q = raw.data();
        if (kind == 4) {
          for (size_t i = 0; i < raw.size(); ++i) dst[i] = uint8_t(~q[i]);
        } else if (!wide) {
          TRGB* p = reinterpret_cast<TRGB*>(dst);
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
            return maxval < 65535 ? Scale(v, maxval, 65535) : v;
          };
          if (kind == 5) {
            if (native16) {
              uint16_t* p = reinterpret_cast<uint16_t*>(dst);
              for (int x = 0; x < n; ++x) p[x] = uint16_t(sample(x));
            } else {
              TRGB* p = reinterpret_cast<TRGB*>(dst);
              for (int x = 0; x < n; ++x) {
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

enum TPxmMode { kNone, kP4, kP5, kP6x257, kP6From48, kP6 };

/// The header the writer puts before a raster of the mode: the magic, the
/// parameters' comment lines, the size and the largest sample.
std::string PxmHeader(TPxmMode mode, const TIOParams& params, int w, int h) {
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

}  // namespace

void WritePXMStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, TLXProgressRecord& progress) {
  if (bitmap.IsEmpty()) return;
  TLXStreamWriter out(s, progress);
  const int w = bitmap.Width(), h = bitmap.Height();
  const TLXPixelFormat fmt = bitmap.PixelFormat();
  const int bps = params.BitsPerSample, spp = params.SamplesPerPixel;

  TPxmMode mode = kNone;
  if ((bps == 1 && spp == 1) || fmt == lx1g) mode = kP4;
  else if (bps == 8 && spp == 1) mode = kP5;
  else if (bps == 16 && spp == 3 && fmt == lx24RGB) mode = kP6x257;
  else if (fmt == lxRGB48) mode = kP6From48;
  else if ((bps == 8 && spp == 3) || fmt == lx24RGB) mode = kP6;
  if (mode == kNone) return;

  TLXBitmap converted;
  TLXBitmap* src = &bitmap;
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
  out.Str(PxmHeader(mode, params, w, h));
  if (!out.Ok()) return;

  // Rows are gathered into blocks of about 256 KB: fewer, larger writes.
  const int rowsPerBlock = int(std::clamp<size_t>((size_t(1) << 18) / std::max<size_t>(rowBytes, 1), 1, size_t(h)));
  std::vector<uint8_t> buf(rowBytes * size_t(rowsPerBlock));
  int inBlock = 0;
  for (int y = 0; y < h; ++y) {
    if (progress.Aborted()) return;
    const uint8_t* row = src->Scanline(y);
    uint8_t* o = buf.data() + rowBytes * size_t(inBlock);
    switch (mode) {
      case kP4:
        for (size_t i = 0; i < rowBytes; ++i) o[i] = uint8_t(~row[i]);
        break;
      case kP5:
        if (fmt == lx24RGB) {
          LXRgb24ToGreyRow(row, o, w);
          break;
        }
        for (int x = 0; x < w; ++x) {
          TRGB c = src->GetPixelRGB(x, y);
          o[x] = uint8_t(GreyOf(c.r, c.g, c.b));
        }
        break;
      case kP6x257: {
        const TRGB* p = reinterpret_cast<const TRGB*>(row);
        for (int x = 0; x < w; ++x, o += 6) {
          o[0] = o[1] = p[x].r;
          o[2] = o[3] = p[x].g;
          o[4] = o[5] = p[x].b;
        }
        break;
      }
      case kP6From48: {
        const TRGB48* p = reinterpret_cast<const TRGB48*>(row);
        for (int x = 0; x < w; ++x, o += 6) {
          o[0] = uint8_t(p[x].r >> 8); o[1] = uint8_t(p[x].r);
          o[2] = uint8_t(p[x].g >> 8); o[3] = uint8_t(p[x].g);
          o[4] = uint8_t(p[x].b >> 8); o[5] = uint8_t(p[x].b);
        }
        break;
      }
      default:
        if (fmt == lx24RGB) {
          LXSwapRedBlueRow(row, o, w);
        } else {
          for (int x = 0; x < w; ++x, o += 3) {
            TRGB c = src->GetPixelRGB(x, y);
            o[0] = c.r; o[1] = c.g; o[2] = c.b;
          }
        }
        break;
    }
    if (++inBlock == rowsPerBlock || y == h - 1) {
      if (!out.Bytes(buf.data(), int64_t(rowBytes) * inBlock)) return;
      inBlock = 0;
    }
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
  while (field < 4) {
    std::string t = NextToken(in);
    if (t.empty()) return false;
    if (t[0] == '#') continue;
    if (field == 0) magic = t;
    else if (field == 1) width = ParseNumber(t, -1);
    else if (field == 2) height = ParseNumber(t, -1);
    else maxval = ParseNumber(t, 0);
    ++field;
    if (field == 1 && magic != "P6") return false;
  }
  if (maxval != 255 || width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
  if (!LXImageSizeAllowed(width, height, 24, nullptr)) return false;
  dataStart = in.Position();
  return file.Size() - dataStart >= width * 3 * height;
}

}  // namespace

bool LXPxmRowsOnDemand(const std::string& fileName, TLXBitmap& bitmap) {
  struct TRows {
    TLXFileStream file;
    std::unique_ptr<TLXBufferedReader> in;
    int64_t dataStart = 0, rowBytes = 0;
    int next = 0;
    std::vector<uint8_t> raw;
    explicit TRows(const std::string& name) : file(name, TLXFileStream::OpenRead) {}
  };
  std::shared_ptr<TRows> rows;
  int64_t width = -1, height = -1;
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
    if (y < 0 || y >= h) return;
    if (y != r.next) {
      // Rows out of order: read on from the row asked for.
      r.file.SetPosition(r.dataStart + int64_t(y) * r.rowBytes);
      r.in = std::make_unique<TLXBufferedReader>(r.file, 65536);
    }
    const int w = int(r.rowBytes / 3);
    if (const uint8_t* q = r.in->Take(size_t(r.rowBytes))) {
      LXSwapRedBlueRow(q, dst, w);
    } else if (r.in->Read(r.raw.data(), r.rowBytes) == r.rowBytes) {
      LXSwapRedBlueRow(r.raw.data(), dst, w);
    } else {
      r.next = -1;
      throw ELXException("the PNM data can no longer be read at row " + std::to_string(y));
    }
    r.next = y + 1;
  });
  if (!bitmap.Allocate(int(width), h, lx24RGB)) {
    bitmap.SetRowProvider(nullptr);
    bitmap.FreeImage();
    return false;
  }
  return true;
}

bool LXPxmCopyAsIs(const std::string& fileName, TLXStream& out, const TIOParams& params,
                   TLXProgressRecord& progress) {
  const int bps = params.BitsPerSample, spp = params.SamplesPerPixel;
  if ((spp == 1 && (bps == 1 || bps == 8)) || (bps == 16 && spp == 3)) return false;  // not P6 with 8-bit samples
  try {
    TLXFileStream file(fileName, TLXFileStream::OpenRead);
    int64_t width, height, dataStart;
    {
      TLXBufferedReader in(file, 4096);
      if (!ReadWholeP6Header(file, in, width, height, dataStart)) return false;
    }
    TLXStreamWriter w(out, progress);
    w.Str(PxmHeader(kP6, params, int(width), int(height)));
    if (!w.Ok()) return true;
    const int64_t bytes = width * 3 * height;
    file.SetPosition(dataStart);
    if (LXCopyBytes(file, out, bytes) != bytes) progress.Fail("the PNM data could not be copied whole");
    else progress.Report(100);
  } catch (const std::exception& e) {
    progress.Fail(e.what());
  }
  return true;
}

}  // namespace lx
