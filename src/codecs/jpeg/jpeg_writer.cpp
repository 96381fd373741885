// JPEG encoding of a TLXBitmap through the IJG library, with the kept
// markers (EXIF, XMP, IPTC, ICC chunks, comments) written after the
// library's own JFIF/Adobe headers.
#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_lib.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

namespace {

struct TEncoder {
  jpeg_compress_struct cinfo{};
  LXJpegErrorMgr err;
  LXJpegDest dst;
  bool created = false;
  ~TEncoder() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

// B,G,R to CMYK in the Adobe convention (stored values are 255 - ink).
void BgrToCmyk(const uint8_t* s, uint8_t* d, int n) {
  // Inverts B,G,R to C,M,Y ink and takes black as their minimum. It removes black, stretches the
  // rest by 255/(255−k) and stores 255 minus each value. Pure black stores C,M,Y 255 and K 0.
  // Example: B,G,R = 0,128,255 gives inks 0,127,255 with k = 0, stored as 255,128,0,255.
  for (int i = 0; i < n; ++i, s += 3, d += 4) {
    const int c = 255 - s[2], m = 255 - s[1], y = 255 - s[0];
    const int k = std::min(c, std::min(m, y));
    if (k == 255) {
      d[0] = d[1] = d[2] = 255;
      d[3] = 0;
      continue;
    }
    const int den = 255 - k;
    d[0] = uint8_t(255 - ((c - k) * 255 + den / 2) / den);
    d[1] = uint8_t(255 - ((m - k) * 255 + den / 2) / den);
    d[2] = uint8_t(255 - ((y - k) * 255 + den / 2) / den);
    d[3] = uint8_t(255 - k);
  }
}

// Sort order of the written markers: ascending code, ICC chunks by their
// sequence byte, and the EXIF block first among the APP1 markers.
void SortMarkers(TLXMarkerList& l) {
  // The stable sort keeps file order among markers of one code. ICC chunks are ordered by their
  // sequence byte at offset 12, and isIcc asks for more than 13 bytes so that byte exists. Then
  // the first EXIF APP1 swaps places with the first APP1.
  std::vector<TLXMarkerList::Entry> items = l.Items();
  auto isIcc = [](const TLXMarkerList::Entry& e) {
    return e.Code == 0xE2 && e.Data.size() > 13 && std::memcmp(e.Data.data(), "ICC_PROFILE", 12) == 0;
  };
  std::stable_sort(items.begin(), items.end(), [&](const TLXMarkerList::Entry& a, const TLXMarkerList::Entry& b) {
    if (a.Code != b.Code) return a.Code < b.Code;
    if (isIcc(a) && isIcc(b)) return a.Data[12] < b.Data[12];
    return false;
  });
  int firstApp1 = -1, firstExif = -1;
  for (int i = 0; i < int(items.size()); ++i) {
    if (items[size_t(i)].Code != 0xE1) continue;
    if (firstApp1 < 0) firstApp1 = i;
    if (firstExif < 0 && IsExifMarker(items[size_t(i)].Data.data(), items[size_t(i)].Data.size())) firstExif = i;
  }
  if (firstApp1 >= 0 && firstExif > firstApp1) std::swap(items[size_t(firstApp1)], items[size_t(firstExif)]);
  l.Clear();
  for (const auto& e : items) l.AddMarker(e.Code, e.Data.data(), int64_t(e.Data.size()));
}

}  // namespace

void WriteJpegStream(TLXStream& s, TLXBitmap& bmp, TIOParams& params, TLXProgressRecord& pr) {
  bool localAbort = false;
  bool* abort = pr.AbortFlag ? pr.AbortFlag : &localAbort;
  if (bmp.Width() == 0 || bmp.Height() == 0 || bmp.IsEmpty()) {
    *abort = true;
    return;
  }
  auto enc = std::make_unique<TEncoder>();
  jpeg_compress_struct* cinfo = &enc->cinfo;
  cinfo->err = LXJpegInitError(enc->err, abort);
  // From here library failures throw ELXJpegException; the abort flag only stops the row loop.
  if (!LXJpegGuard(enc->err, [&] { jpeg_create_compress(cinfo); })) throw ELXJpegException(enc->err.message);
  enc->created = true;
  LXJpegAttachDest(cinfo, enc->dst, s, abort);

  // Work on the bitmap itself when it is lx24RGB without alpha; otherwise on
  // a B,G,R copy with the alpha merged over white.
  TLXBitmap* work = &bmp;
  std::unique_ptr<TLXBitmap> copy;
  // Any other format is converted to lx24RGB on a copy, with alpha merged over white (0xFFFFFF),
  // so the caller's bitmap is not changed.
  if (bmp.PixelFormat() != lx24RGB || bmp.HasAlphaChannel()) {
    copy = std::make_unique<TLXBitmap>();
    copy->Assign(bmp);
    if (copy->PixelFormat() != lx24RGB) copy->SetPixelFormat(lx24RGB);
    if (copy->HasAlphaChannel()) copy->RemoveAlphaChannel(true, 0xFFFFFF);
    work = copy.get();
  }
  if (*abort) return;

  const int w = work->Width(), h = work->Height();
  J_COLOR_SPACE jpegSpace = JCS_RGB, inSpace = JCS_EXT_BGR;
  int inComponents = 3;
  switch (params.JpegColorSpace) {
    case lxjGrayScale: jpegSpace = JCS_GRAYSCALE; break;
    case lxjYCbCr: jpegSpace = JCS_YCbCr; break;
    case lxjCMYK: jpegSpace = JCS_CMYK; inSpace = JCS_CMYK; inComponents = 4; break;
    case lxjYCbCrK: jpegSpace = JCS_YCCK; inSpace = JCS_CMYK; inComponents = 4; break;
    default: jpegSpace = JCS_RGB;
  }
  // A zero resolution in params falls back to the global defaults.
  const int dpiX = params.DpiX() ? params.DpiX() : LXGlobalSettings().DefaultDpiX;
  const int dpiY = params.DpiY() ? params.DpiY() : LXGlobalSettings().DefaultDpiY;
  const int quality = std::clamp(int(params.JpegQuality), 1, 100);

  bool ok = LXJpegGuard(enc->err, [&] {
    cinfo->image_width = JDIMENSION(w);
    cinfo->image_height = JDIMENSION(h);
    cinfo->input_components = inComponents;
    cinfo->in_color_space = inSpace;
    jpeg_set_defaults(cinfo);
    jpeg_set_colorspace(cinfo, jpegSpace);
    // Without a resolution the JFIF header gives only a square pixel aspect.
    const bool known = dpiX > 0 && dpiY > 0;
    cinfo->density_unit = known ? 1 : 0;
    cinfo->X_density = UINT16(known ? dpiX : 1);
    cinfo->Y_density = UINT16(known ? dpiY : 1);
    switch (params.JpegDctMethod) {
      case lxjISlow: cinfo->dct_method = JDCT_ISLOW; break;
      case lxjIFast: cinfo->dct_method = JDCT_IFAST; break;
      case lxjFloat: cinfo->dct_method = JDCT_FLOAT; break;
      default: break;
    }
    cinfo->optimize_coding = params.JpegOptimalHuffman ? TRUE : FALSE;
    cinfo->smoothing_factor = std::clamp(int(params.JpegSmoothing), 0, 100);
    jpeg_set_quality(cinfo, quality, TRUE);
    // JpegSubsampling 0 gives 2 x 1 luma sampling, 1 gives 2 x 2 and 2 gives 1 x 1; other values
    // keep the library defaults. Chroma is set to 1 x 1, so the luma factors are the subsampling
    // ratio.
    if (params.JpegColorSpace == lxjYCbCr) {
      switch (params.JpegSubsampling) {
        case 0: cinfo->comp_info[0].h_samp_factor = 2; cinfo->comp_info[0].v_samp_factor = 1; break;
        case 1: cinfo->comp_info[0].h_samp_factor = 2; cinfo->comp_info[0].v_samp_factor = 2; break;
        case 2: cinfo->comp_info[0].h_samp_factor = 1; cinfo->comp_info[0].v_samp_factor = 1; break;
        default: break;
      }
      for (int c = 1; c < 3; ++c) cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
    }
    if (params.JpegColorSpace == lxjCMYK) cinfo->write_JFIF_header = TRUE;
    if (params.JpegProgressive) jpeg_simple_progression(cinfo);
    // TRUE writes all tables and the library's own JFIF/Adobe headers now, so the markers written
    // below follow them and precede the first scanline.
    jpeg_start_compress(cinfo, TRUE);
  });
  if (!ok) throw ELXJpegException(enc->err.message);

  // A profile not yet applied to the pixels becomes APP2 chunks in the marker list before sorting.
  if (params.HasInputICCProfile() && params.InputICCProfile().IsValid() && !params.InputICCProfile().IsApplied())
    BuildIccMarkers(params);
  SortMarkers(params.JpegMarkers);
  for (const auto& m : params.JpegMarkers.Items()) {
    // APP14 markers are skipped because the library writes its own Adobe marker. Payloads over
    // 65533 bytes cannot fit the 16-bit length field, which also counts its own two bytes.
    if (m.Code == 0xEE || m.Data.size() > 65533) continue;
    ok = LXJpegGuard(enc->err,
                     [&] { jpeg_write_marker(cinfo, m.Code, m.Data.data(), static_cast<unsigned int>(m.Data.size())); });
    if (!ok) throw ELXJpegException(enc->err.message);
  }

  // Only CMYK and YCCK output need a conversion buffer; B,G,R rows go to the library as they are.
  std::vector<uint8_t> buf(inComponents == 4 ? size_t(w) * 4 : 0);
  const double step = 100.0 / h;
  int lastPct = -1;
  for (int y = 0; y < h && !*abort; ++y) {
    uint8_t* row = work->Scanline(y);
    JSAMPROW rp = row;
    if (inComponents == 4) {
      BgrToCmyk(row, buf.data(), w);
      rp = buf.data();
    }
    if (!LXJpegGuard(enc->err, [&] { jpeg_write_scanlines(cinfo, &rp, 1); })) throw ELXJpegException(enc->err.message);
    const int pct = int(Round(step * (y + 1)));
    if (pct != lastPct) {
      lastPct = pct;
      pr.Report(pct);
    }
  }
  // After an abort jpeg_finish_compress is not called, so the datastream has no end.
  if (!*abort) {
    if (!LXJpegGuard(enc->err, [&] { jpeg_finish_compress(cinfo); })) throw ELXJpegException(enc->err.message);
  }
}

}  // namespace lx
