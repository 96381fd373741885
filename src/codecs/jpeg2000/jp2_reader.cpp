// JPEG 2000 reader over OpenJPEG: JP2 files (ISO/IEC 15444-1 annex I boxes)
// and bare codestreams. OpenJPEG parses the untrusted bytes; this file checks
// the sizes it reports against the image size limit before decoding, turns
// its components (any precision up to 16 bits, signed or not, subsampled or
// not, sYCC or RGB or grey, with an optional alpha component) into a
// container, and keeps the library's messages in the debug log.

#include <algorithm>
#include <cstring>

#include "codecs/jpeg2000/jp2_codec.h"
#include "codecs/jpeg2000/jp2_stream.h"
#include "core/executor.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

namespace {

/// Releases the OpenJPEG objects of one decode.
struct TOpjDecode {
  // Releases in the order image, stream, codec, each only when created, so any early return frees
  // what exists.
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  ~TOpjDecode() {
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
  }
};

/// One component as read: values with their offset and range.
struct TComp {
  const OPJ_INT32* data = nullptr;
  // The component's own sample counts; they differ from the image size when it is subsampled.
  int w = 0, h = 0;
  int32_t offset = 0;  ///< added to signed values
  int32_t max = 255;   ///< largest unsigned value
  // Column and row of the component for each output column and row.
  std::vector<int> xs, ys;
};

// Clamps to 0..max, so signed samples already shifted by their offset end at the limits when
// outside the range.
int32_t Clamp(int64_t v, int32_t max) { return int32_t(std::clamp<int64_t>(v, 0, max)); }

/// Scales a value of range max to 0..top with rounding.
inline int32_t Scale(int32_t v, int32_t max, int32_t top) {
  // Example: 12-bit max 4095 to top 255 maps 2048 to (2048·255 + 2047)/4095 = 128; equal ranges
  // pass the value through.
  return max == top ? v : int32_t((int64_t(v) * top + max / 2) / max);
}

std::string Reason(const std::string& what, const std::string& lib) {
  return lib.empty() ? "JPEG 2000: " + what : "JPEG 2000: " + what + " (" + lib + ")";
}

}  // namespace

void ReadJ2000Stream(TLXStream& s, TLXBitmap& bmp, TIOParams& params, bool codestream, bool infoOnly,
                     TLXProgressRecord& pr) {
  try {
    TOpjDecode d;
    std::string err;
    d.codec = opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    if (!d.codec) {
      pr.Fail("JPEG 2000: cannot create the decoder");
      return;
    }
    // The library's messages are gathered in err, which Reason appends to the failure text.
    LXOpenJpegMessages(d.codec, &err);
    opj_dparameters_t dp;
    opj_set_default_decoder_parameters(&dp);
    if (!opj_setup_decoder(d.codec, &dp)) {
      pr.Fail(Reason("cannot set up the decoder", err));
      return;
    }
    opj_codec_set_threads(d.codec, LXOpenJpegThreads());
    d.stream = LXOpenJpegStream(s, true, nullptr);
    if (!d.stream || !opj_read_header(d.stream, d.codec, &d.image) || !d.image) {
      pr.Fail(Reason("unreadable header", err));
      return;
    }
    opj_image_t& im = *d.image;
    int nc = int(im.numcomps);
    const int64_t fw = int64_t(im.x1) - im.x0, fh = int64_t(im.y1) - im.y0;
    // Width and height are 64-bit differences, so x1 below x0 shows up as a size below 1 instead
    // of wrapping.
    if (nc < 1 || !im.comps || fw < 1 || fh < 1 || fw > INT32_MAX || fh > INT32_MAX) {
      pr.Fail("JPEG 2000: bad image size");
      return;
    }
    int prec = 0;
    for (int c = 0; c < nc; ++c) {
      // Precision is checked before decoding, so the shifts by prec below stay within 32 bits.
      if (im.comps[c].prec < 1 || im.comps[c].prec > 16) {
        pr.Fail("JPEG 2000: unsupported precision of " + std::to_string(im.comps[c].prec) + " bits");
        return;
      }
      prec = std::max(prec, int(im.comps[c].prec));
    }

    // Resolution levels: the file's count, and how many the caller drops.
    int levels = 1;
    // Levels come from the first component of the default tile; without that information one level
    // is assumed.
    if (opj_codestream_info_v2_t* info = opj_get_cstr_info(d.codec)) {
      if (info->m_default_tile_info.tccp_info) levels = int(info->m_default_tile_info.tccp_info[0].numresolutions);
      opj_destroy_cstr_info(&info);
    }
    levels = std::max(levels, 1);
    const int reduce = std::clamp(params.J2000Reduce, 0, levels - 1);
    // Reduced coordinates are ceilings of the grid coordinates divided by 2^reduce. Example: x0 =
    // 3, x1 = 1003 and reduce 2 give ceil(1003/4) − ceil(3/4) = 251 − 1 = 250 columns.
    auto reduced = [reduce](int64_t a0, int64_t a1) {
      const int64_t f = int64_t(1) << reduce;
      return (a1 + f - 1) / f - (a0 + f - 1) / f;
    };
    const int64_t rw = reduced(im.x0, im.x1), rh = reduced(im.y0, im.y1);

    params.SetImageCount(1);
    params.FileWidth = int32_t(fw);
    params.FileHeight = int32_t(fh);
    params.Width = int32_t(rw);
    params.Height = int32_t(rh);
    params.BitsPerSample = prec;
    params.SamplesPerPixel = nc;
    params.J2000Resolutions = levels;
    params.SetDpiX(LXGlobalSettings().DefaultDpiX);
    params.SetDpiY(LXGlobalSettings().DefaultDpiY);
    params.ColorMap.clear();
    params.ColorMapCount = 0;
    std::string why;
    // The library holds every component as 32-bit samples while decoding.
    if (!LXImageSizeAllowed(rw, rh, 32 * std::min(nc, 4), &why)) {
      pr.Fail(why);
      return;
    }
    if (infoOnly) return;

    // The factor must be set before opj_decode runs.
    if (reduce > 0 && !opj_set_decoded_resolution_factor(d.codec, OPJ_UINT32(reduce))) {
      pr.Fail(Reason("cannot reduce the resolution", err));
      return;
    }
    pr.Report(0);
    if (!opj_decode(d.codec, d.stream, d.image) || !opj_end_decompress(d.codec, d.stream)) {
      pr.Fail(Reason("decoding failed", err));
      return;
    }
    // A palette box turns one component into several.
    nc = int(im.numcomps);
    if (nc < 1 || !im.comps) {
      pr.Fail("JPEG 2000: no components");
      return;
    }
    for (int c = 0; c < nc; ++c)
      if (im.comps[c].prec < 1 || im.comps[c].prec > 16) {
        pr.Fail("JPEG 2000: unsupported precision of " + std::to_string(im.comps[c].prec) + " bits");
        return;
      }
    prec = 0;
    for (int c = 0; c < nc; ++c) prec = std::max(prec, int(im.comps[c].prec));
    // Which components make the colour and which the alpha (the colour space
    // and the channel definitions of a JP2 file are known after decoding).
    const bool cmyk = im.color_space == OPJ_CLRSPC_CMYK && nc >= 4;
    // Grey or fewer than three components give one colour component, CMYK four, else three. The
    // alpha is the first component flagged as alpha after them.
    int colourComps = (nc >= 3 && im.color_space != OPJ_CLRSPC_GRAY) ? 3 : 1;
    if (cmyk) colourComps = 4;
    int alphaComp = -1;
    for (int c = 0; c < nc; ++c)
      if (im.comps[c].alpha && c >= colourComps) {
        alphaComp = c;
        break;
      }
    // With no flagged alpha, two components are read as grey plus alpha, and four non-CMYK
    // components as RGB plus alpha.
    if (alphaComp < 0 && !cmyk && (nc == 2 || nc == 4)) alphaComp = nc - 1;
    // Besides a declared sYCC or eYCC space, three components not declared sRGB, with the first at
    // full size and the second subsampled, are treated as YCbCr.
    const bool ycc =
        colourComps == 3 && (im.color_space == OPJ_CLRSPC_SYCC || im.color_space == OPJ_CLRSPC_EYCC ||
                             (nc == 3 && im.color_space != OPJ_CLRSPC_SRGB && im.comps[0].dx == 1 && im.comps[0].dy == 1 &&
                              (im.comps[1].dx != 1 || im.comps[1].dy != 1)));

    if (im.icc_profile_buf && im.icc_profile_len > 0)
      params.InputICCProfile().LoadFromBuffer(im.icc_profile_buf, int64_t(im.icc_profile_len));

    // The output has the (reduced) size of the image; each component maps its
    // samples onto the image grid through its subsampling factors.
    const int W = int(rw), H = int(rh);
    // The reduced image origin, added to output coordinates to reach the component grid.
    const int64_t ox = reduced(0, im.x0), oy = reduced(0, im.y0);
    if (W < 1 || H < 1) {
      pr.Fail("JPEG 2000: no image data");
      return;
    }
    // At most five components are mapped: four colour and one alpha.
    const int used = std::min(nc, 5);
    std::vector<TComp> comps(static_cast<size_t>(used));
    for (int c = 0; c < used; ++c) {
      const opj_image_comp_t& oc = im.comps[c];
      TComp& k = comps[size_t(c)];
      if (!oc.data || oc.w < 1 || oc.h < 1) {
        pr.Fail("JPEG 2000: a component has no data");
        return;
      }
      k.data = oc.data;
      k.w = int(oc.w);
      k.h = int(oc.h);
      // max is 2^prec − 1. Signed samples are shifted by 2^(prec−1), so 8-bit −128..127 becomes
      // 0..255.
      k.max = int32_t((1u << oc.prec) - 1);
      k.offset = oc.sgnd ? int32_t(1u << (oc.prec - 1)) : 0;
      k.xs.resize(size_t(W));
      k.ys.resize(size_t(H));
      const int64_t dx = std::max<OPJ_UINT32>(oc.dx, 1), dy = std::max<OPJ_UINT32>(oc.dy, 1);
      // Output column x sits at grid position ox + x. Dividing by the sampling step and
      // subtracting the component origin gives its sample, clamped into the component. Example: dx
      // = 2 with both origins 0 maps columns 4 and 5 to sample 2.
      for (int x = 0; x < W; ++x)
        k.xs[size_t(x)] = int(std::clamp<int64_t>((ox + x) / dx - int64_t(oc.x0), 0, k.w - 1));
      for (int y = 0; y < H; ++y)
        k.ys[size_t(y)] = int(std::clamp<int64_t>((oy + y) / dy - int64_t(oc.y0), 0, k.h - 1));
    }
    auto sample = [&](int c, int x, int y) -> int32_t {
      const TComp& k = comps[size_t(c)];
      return Clamp(int64_t(k.data[int64_t(k.ys[size_t(y)]) * k.w + k.xs[size_t(x)]]) + k.offset, k.max);
    };

    // Deep formats are used only for native reads above 8 bits; everything else is scaled to 8
    // bits.
    const bool deep = prec > 8 && params.IsNativePixelFormat;
    const bool grey = colourComps == 1;
    TLXPixelFormat fmt = lx24RGB;
    if (params.IsNativePixelFormat && grey) fmt = deep ? lx16g : lx8g;
    else if (deep) fmt = lxRGB48;
    if (!bmp.Allocate(W, H, fmt)) {
      pr.Fail("JPEG 2000: cannot allocate " + std::to_string(W) + " x " + std::to_string(H));
      return;
    }
    TLXBitmap* alpha = nullptr;
    if (alphaComp >= 0 && alphaComp < used) {
      alpha = bmp.AlphaChannel();
      if (!alpha || alpha->Width() != W || alpha->Height() != H) {
        pr.Fail("JPEG 2000: cannot allocate the alpha channel");
        return;
      }
    }
    const int32_t top = deep ? 65535 : 255;
    // The common case (full-size unsigned 8-bit RGB or grey components) reads
    // the planes directly.
    bool direct = !ycc && !cmyk && (fmt == lx24RGB || fmt == lx8g);
    for (int c = 0; c < used && direct; ++c) {
      const opj_image_comp_t& oc = im.comps[c];
      direct = int(oc.w) == W && int(oc.h) == H && oc.prec == 8 && !oc.sgnd;
    }
    auto ConvertRow = [&](int y) {
      uint8_t* row = bmp.Scanline(y);
      if (direct) {
        const int64_t o = int64_t(y) * W;
        auto u8 = [](OPJ_INT32 v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        if (fmt == lx8g) {
          const OPJ_INT32* g = comps[0].data + o;
          for (int x = 0; x < W; ++x) row[x] = u8(g[x]);
        } else if (grey) {
          const OPJ_INT32* g = comps[0].data + o;
          for (int x = 0; x < W; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = u8(g[x]);
        } else {
          // Components are R, G, B; the bitmap row is B, G, R.
          const OPJ_INT32 *r = comps[0].data + o, *g = comps[1].data + o, *b = comps[2].data + o;
          for (int x = 0; x < W; ++x) {
            row[3 * x] = u8(b[x]);
            row[3 * x + 1] = u8(g[x]);
            row[3 * x + 2] = u8(r[x]);
          }
        }
        if (alpha) {
          const OPJ_INT32* s = comps[size_t(alphaComp)].data + o;
          uint8_t* a = alpha->Scanline(y);
          for (int x = 0; x < W; ++x) a[x] = u8(s[x]);
        }
        return;
      }
      for (int x = 0; x < W; ++x) {
        int32_t r, g, b;
        if (grey) {
          r = g = b = Scale(sample(0, x, y), comps[0].max, top);
        } else if (cmyk) {
          // Values are ink fractions: red = top·(1−c)·(1−k), and likewise for green and blue.
          const double cc = double(sample(0, x, y)) / comps[0].max, mm = double(sample(1, x, y)) / comps[1].max,
                       yy = double(sample(2, x, y)) / comps[2].max, kk = double(sample(3, x, y)) / comps[3].max;
          r = int32_t(top * (1 - cc) * (1 - kk) + 0.5);
          g = int32_t(top * (1 - mm) * (1 - kk) + 0.5);
          b = int32_t(top * (1 - yy) * (1 - kk) + 0.5);
        } else if (ycc) {
          // Chroma is centred at half the range, 128 for 8 bits; results are clamped to the luma
          // range before scaling to top.
          const int32_t mx = comps[0].max, half = (mx + 1) / 2;
          const double Y = sample(0, x, y), cb = sample(1, x, y) - half, cr = sample(2, x, y) - half;
          r = Scale(Clamp(int64_t(Y + 1.402 * cr + 0.5), mx), mx, top);
          g = Scale(Clamp(int64_t(Y - 0.344136 * cb - 0.714136 * cr + 0.5), mx), mx, top);
          b = Scale(Clamp(int64_t(Y + 1.772 * cb + 0.5), mx), mx, top);
        } else {
          r = Scale(sample(0, x, y), comps[0].max, top);
          g = Scale(sample(1, x, y), comps[1].max, top);
          b = Scale(sample(2, x, y), comps[2].max, top);
        }
        switch (fmt) {
          case lx8g: row[x] = uint8_t(r); break;
          case lx16g: reinterpret_cast<uint16_t*>(row)[x] = uint16_t(r); break;
          case lxRGB48: reinterpret_cast<TRGB48*>(row)[x] = TRGB48{uint16_t(r), uint16_t(g), uint16_t(b)}; break;
          default: reinterpret_cast<TRGB*>(row)[x] = TRGB{uint8_t(b), uint8_t(g), uint8_t(r)}; break;
        }
      }
      if (alpha) {
        uint8_t* a = alpha->Scanline(y);
        for (int x = 0; x < W; ++x) a[x] = uint8_t(Scale(sample(alphaComp, x, y), comps[size_t(alphaComp)].max, 255));
      }
    };
    // Rows in bands on several threads; band 0, on this thread, reports
    // progress and watches the abort flag.
    const int threads = (bmp.Location() == lxFile || bmp.IsVirtual() ||
                         (alpha && (alpha->Location() == lxFile || alpha->IsVirtual())))
                            ? 1
                            : LXRowPassThreads(int64_t(W) * H);
    LXRunRowBands(0, H, std::min(threads, std::max(1, H / 64)), [&](int first, int count, int band) {
      int lastPct = -1;
      for (int y = first; y < first + count; ++y) {
        if (band == 0) {
          // Only band 0 watches the abort flag; the other bands run to their end, and the test
          // after the bands skips the final report.
          if (pr.Aborted()) return;
          // The percentage covers band 0's rows only.
          if (const int pct = int(int64_t(y - first) * 100 / count); pct != lastPct) {
            lastPct = pct;
            pr.Report(pct);
          }
        }
        ConvertRow(y);
      }
    });
    if (pr.Aborted()) return;
    pr.Report(100);
    // Called once, after all alpha rows are filled.
    if (alpha) alpha->UpdateFull();
  } catch (const std::bad_alloc&) {
    pr.Fail("JPEG 2000: out of memory");
  } catch (const std::exception& ex) {
    pr.Fail(std::string("JPEG 2000: ") + ex.what());
  }
}

}  // namespace lx
