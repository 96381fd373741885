// JPEG 2000 writer over OpenJPEG: JP2 files and bare codestreams from grey or
// RGB containers (8 or 16 bits per component, optional alpha component).

#include <algorithm>
#include <cstring>

#include "codecs/jpeg2000/jp2_codec.h"
#include "codecs/jpeg2000/jp2_stream.h"
#include "core/executor.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

namespace {

// Owns the image, stream and codec of one encode and frees whichever of them were created, so
// every early return releases them.
struct TOpjEncode {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  ~TOpjEncode() {
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
  }
};

}  // namespace

void WriteJ2000Stream(TLXStream& s, TLXBitmap& bmp, TIOParams& params, bool codestream, TLXProgressRecord& pr) {
  try {
    if (bmp.IsEmpty()) {
      pr.Fail("JPEG 2000: nothing to write");
      return;
    }
    const int W = bmp.Width(), H = bmp.Height();
    const TLXPixelFormat src = bmp.PixelFormat();
    // Any grey source, or a request for a grey colour space, gives one component; a 1-bit grey
    // source is then converted to 8-bit grey.
    const bool grey = params.J2000ColorSpace == lxj2GrayScale || src == lx8g || src == lx16g || src == lx1g;
    // 16-bit output needs both a 16-bit source and more than 8 requested bits per sample; an RGB48
    // source asked for grey stays deep and converts to lx16g.
    const bool deep = (src == lx16g || src == lxRGB48) && params.BitsPerSample > 8;
    // A working copy in the one layout the component loop reads.
    TLXBitmap work;
    TLXBitmap* pix = &bmp;
    const TLXPixelFormat want = grey ? (deep ? lx16g : lx8g) : (deep ? lxRGB48 : lx24RGB);
    if (src != want) {
      // A conversion that reports success but yields another format is also refused, because the
      // component loop reinterprets rows by want.
      if (!bmp.ConvertTo(work, want) || work.PixelFormat() != want) {
        pr.Fail("JPEG 2000: cannot convert the image for writing");
        return;
      }
      pix = &work;
    }
    TLXBitmap* alpha = bmp.AlphaChannelIfPresent();
    // A mask of another size or format is ignored rather than failing the write.
    if (alpha && (alpha->Width() != W || alpha->Height() != H || alpha->PixelFormat() != lx8g)) alpha = nullptr;
    const int colour = grey ? 1 : 3;
    const int nc = colour + (alpha ? 1 : 0);
    const int prec = deep ? 16 : 8;

    std::vector<opj_image_cmptparm_t> cp(static_cast<size_t>(nc));
    for (int c = 0; c < nc; ++c) {
      opj_image_cmptparm_t& p = cp[size_t(c)];
      std::memset(&p, 0, sizeof p);
      p.dx = p.dy = 1;
      p.w = OPJ_UINT32(W);
      p.h = OPJ_UINT32(H);
      // Alpha is 8 bits even when the colour components are 16.
      p.prec = OPJ_UINT32(c < colour ? prec : 8);
      p.sgnd = 0;
    }
    TOpjEncode e;
    // The component planes are allocated here and written once each (the
    // library's own image constructor would clear them first).
    e.image = opj_image_tile_create(OPJ_UINT32(nc), cp.data(), grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    if (!e.image) {
      pr.Fail("JPEG 2000: out of memory");
      return;
    }
    opj_image_t& im = *e.image;
    im.x0 = im.y0 = 0;
    im.x1 = OPJ_UINT32(W);
    im.y1 = OPJ_UINT32(H);
    // One 32-bit sample per pixel per component: a 1000×500 image needs 2,000,000 bytes per plane.
    const size_t planeBytes = size_t(W) * size_t(H) * sizeof(OPJ_INT32);
    for (int c = 0; c < nc; ++c) {
      im.comps[c].data = static_cast<OPJ_INT32*>(opj_image_data_alloc(planeBytes));
      if (!im.comps[c].data) {
        pr.Fail("JPEG 2000: out of memory");
        return;
      }
      LXAdviseBigPages(im.comps[c].data, planeBytes);
    }
    if (alpha) im.comps[nc - 1].alpha = 1;
    // Unused entries stay null, so in the grey case p1 and p2 are null; the grey branches never
    // touch them.
    OPJ_INT32* planes[4] = {};
    for (int c = 0; c < nc; ++c) planes[c] = im.comps[c].data;
    // Rows in bands on several threads (the planes' first writes, where the
    // fresh memory is cleared by the system, are shared out too).
    const int threads = (pix->Location() == lxFile || pix->IsVirtual() ||
                         (alpha && (alpha->Location() == lxFile || alpha->IsVirtual())))
                            ? 1
                            : LXRowPassThreads(int64_t(W) * H);
    // Each band has at least 64 rows: H = 100 gives min(threads, 1) = 1 band, and H = 640 gives at
    // most 10.
    LXRunRowBands(0, H, std::min(threads, std::max(1, H / 64)), [&](int first, int count, int) {
      for (int y = first; y < first + count; ++y) {
        const uint8_t* row = pix->Scanline(y);
        const int64_t o = int64_t(y) * W;
        OPJ_INT32 *p0 = planes[0] + o, *p1 = planes[1] ? planes[1] + o : nullptr,
                  *p2 = planes[2] ? planes[2] + o : nullptr;
        switch (want) {
          case lx8g:
            for (int x = 0; x < W; ++x) p0[x] = row[x];
            break;
          case lx16g:
            for (int x = 0; x < W; ++x) p0[x] = reinterpret_cast<const uint16_t*>(row)[x];
            break;
          case lxRGB48:
            for (int x = 0; x < W; ++x) {
              const TRGB48 v = reinterpret_cast<const TRGB48*>(row)[x];
              p0[x] = v.r;
              p1[x] = v.g;
              p2[x] = v.b;
            }
            break;
          default:
            for (int x = 0; x < W; ++x) {
              // Components go out as R, G, B, so the stored order is reversed.
              const uint8_t* v = row + 3 * x;  // B, G, R
              p0[x] = v[2];
              p1[x] = v[1];
              p2[x] = v[0];
            }
            break;
        }
        if (alpha) {
          const uint8_t* a = alpha->Scanline(y);
          OPJ_INT32* pa = planes[nc - 1] + o;
          for (int x = 0; x < W; ++x) pa[x] = a[x];
        }
      }
    });

    opj_cparameters_t cparams;
    opj_set_default_encoder_parameters(&cparams);
    cparams.tcp_numlayers = 1;
    const double rate = params.J2000Rate;
    // Lossless when asked for, or when neither a positive quality nor a rate in (0, 1) is given; a
    // rate of 0.25 with quality 0 stays lossy.
    const bool lossless = params.J2000Lossless || (params.J2000Quality <= 0 && (rate <= 0 || rate >= 1));
    if (lossless) {
      cparams.irreversible = 0;
      // A rate of 0 for the single layer means no rate limit, used with the reversible wavelet.
      cparams.tcp_rates[0] = 0;
      cparams.cp_disto_alloc = 1;
    } else if (params.J2000Quality > 0) {
      cparams.irreversible = 1;
      cparams.tcp_distoratio[0] = float(params.J2000Quality);
      cparams.cp_fixed_quality = 1;
    } else {
      cparams.irreversible = 1;
      // A rate of 0.25 becomes a compression ratio of 4.
      cparams.tcp_rates[0] = float(1.0 / rate);
      cparams.cp_disto_alloc = 1;
    }
    // The codestream's colour transform codes RGB as YCbCr; "RGB" codes the
    // three components apart.
    cparams.tcp_mct = (!grey && params.J2000ColorSpace == lxj2YCbCr) ? 1 : 0;
    // Any colour space setting other than lxj2RGB and lxj2YCbCr also turns on the transform for a
    // colour image.
    if (!grey && params.J2000ColorSpace != lxj2RGB && params.J2000ColorSpace != lxj2YCbCr) cparams.tcp_mct = 1;
    int res = cparams.numresolution;
    while (res > 1 && ((std::min(W, H) >> (res - 1)) < 1)) --res;
    cparams.numresolution = res;

    e.codec = opj_create_compress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    std::string err;
    if (!e.codec) {
      pr.Fail("JPEG 2000: cannot create the encoder");
      return;
    }
    // err receives the last codec error so that the failures below can quote it.
    LXOpenJpegMessages(e.codec, &err);
    if (!opj_setup_encoder(e.codec, &cparams, e.image)) {
      pr.Fail("JPEG 2000: cannot set up the encoder" + (err.empty() ? "" : " (" + err + ")"));
      return;
    }
    opj_codec_set_threads(e.codec, LXOpenJpegThreads());
    bool writeFailed = false;
    e.stream = LXOpenJpegStream(s, false, &writeFailed);
    pr.Report(0);
    // The chain stops at the first failing step; a missing stream fails it before any encoding
    // starts.
    const bool ok = e.stream && opj_start_compress(e.codec, e.image, e.stream) && opj_encode(e.codec, e.stream) &&
                    opj_end_compress(e.codec, e.stream);
    // Destroying the stream also frees its TStreamData; clearing the pointer keeps the destructor
    // from destroying it a second time.
    opj_stream_destroy(e.stream);
    e.stream = nullptr;
    if (!ok || writeFailed) {
      // A short write is reported even when every codec step returned success.
      pr.Fail(writeFailed ? "JPEG 2000: short write" : "JPEG 2000: encoding failed" + (err.empty() ? "" : " (" + err + ")"));
      return;
    }
    pr.Report(100);
  } catch (const std::bad_alloc&) {
    pr.Fail("JPEG 2000: out of memory");
  } catch (const std::exception& ex) {
    pr.Fail(std::string("JPEG 2000: ") + ex.what());
  }
}

}  // namespace lx
