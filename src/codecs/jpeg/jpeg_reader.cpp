// JPEG decoding into TLXBitmap through the IJG library (JFIF, Adobe and
// EXIF flavours; baseline, progressive and arithmetic coding as the library
// supports them). The datastream is untrusted: library errors end the
// decoding with the abort flag and keep the rows already decoded.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_lib.h"
#include "codecs/tiff/exif_params.h"
#include "codecs/tiff/ifd_reader.h"
#include "core/embedded_profile.h"
#include "core/limits.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "image/decode_target.h"
#include "io/params.h"

namespace lx {

namespace {

// CMYK in the Adobe convention (stored values are 255 - ink) to B,G,R.
void CmykToBgr(const uint8_t* s, uint8_t* d, int n) {
  // Stored values are 255 minus ink, so s·k/255 equals 255·(1−ink)·(1−black) with rounding. C
  // drives red, M green and Y blue, written in B,G,R order. Example: stored {255,128,0,128} gives
  // B=(0·128+127)/255=0, G=(128·128+127)/255=64 and R=(255·128+127)/255=128.
  for (int i = 0; i < n; ++i, s += 4, d += 3) {
    const unsigned k = s[3];
    d[0] = uint8_t((s[2] * k + 127) / 255);
    d[1] = uint8_t((s[1] * k + 127) / 255);
    d[2] = uint8_t((s[0] * k + 127) / 255);
  }
}

// The library objects of one call. Lives on the heap so that the guarded
// library calls only touch plain memory.
struct TDecoder {
  // cinfo starts zero-initialised. err, src and monitor are the error manager, data source and
  // progress hook of this one decode, and cinfo is pointed at them below.
  jpeg_decompress_struct cinfo{};
  LXJpegErrorMgr err;
  LXJpegSource src;
  LXJpegScanMonitor monitor;
  // Set only after jpeg_create_decompress succeeded, so the destructor never destroys a struct the
  // library did not set up.
  bool created = false;
  ~TDecoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// The size test comes first, so memcmp never reads past a shorter payload.
bool StartsWith(const std::vector<uint8_t>& d, const char* sig, size_t n) {
  return d.size() >= n && std::memcmp(d.data(), sig, n) == 0;
}

// Walks the saved marker list once per kind and keeps the first accepted block of each: APP13 for
// IPTC, APP1 with the "Exif\0\0" header for EXIF, then APP1 blocks recognised as XMP and as the
// annotation block. applyOrientation is only ever set to true, and only after an EXIF block was
// accepted.
void ReadMetadataMarkers(TIOParams& params, bool& applyOrientation) {
  const TLXMarkerList& l = params.JpegMarkers;
  // IPTC: the first APP13 the IPTC list accepts.
  for (int i = 0; i < l.Count(); ++i) {
    if (l.MarkerCode(i) != 0xED) continue;
    const auto& d = l.MarkerData(i);
    if (params.IPTC_Info.LoadFromBuffer(d.data(), int64_t(d.size()))) break;
  }
  // EXIF: the first APP1 the EXIF reader accepts.
  const int32_t jfifX = params.DpiX(), jfifY = params.DpiY();
  // jfifX and jfifY were taken before ReadExifBlock runs, so the JFIF density can be told apart
  // from what the EXIF block puts into params.
  for (int i = 0; i < l.Count(); ++i) {
    if (l.MarkerCode(i) != 0xE1) continue;
    const auto& d = l.MarkerData(i);
    // The six header bytes are checked and then skipped; ReadExifBlock sees only the bytes after
    // them.
    if (d.size() < 6 || !StartsWith(d, "Exif\0\0", 6)) continue;
    if (!ReadExifBlock(d.data() + 6, d.size() - 6, params, true)) continue;
    // A 1 x 1 density means the JFIF header carried only an aspect ratio, so the EXIF value is
    // rounded to DPI instead, e.g. 299.7 becomes 300. In both branches the EXIF resolution is
    // saved and written back after SetDpiX/SetDpiY, so it keeps the values read from the block.
    if (jfifX == 1 && jfifY == 1) {
      // No real density in the JFIF header: the EXIF resolution (already per inch).
      const double xr = params.EXIF_XResolution, yr = params.EXIF_YResolution;
      params.SetDpiX(int32_t(Round(xr)));
      params.SetDpiY(int32_t(Round(yr)));
      params.EXIF_XResolution = xr;
      params.EXIF_YResolution = yr;
    } else {
      const double xr = params.EXIF_XResolution, yr = params.EXIF_YResolution;
      params.SetDpiX(jfifX);
      params.SetDpiY(jfifY);
      params.EXIF_XResolution = xr;
      params.EXIF_YResolution = yr;
    }
    if (params.JpegAdjustOrientation) applyOrientation = true;
    break;
  }
  // XMP
  for (int i = 0; i < l.Count(); ++i) {
    const auto& d = l.MarkerData(i);
    if (l.MarkerCode(i) != 0xE1 || !IsXmpMarker(d.data(), d.size())) continue;
    // The XMP packet follows a zero-terminated namespace string; z stops at that zero and the
    // packet is the bytes after it. A payload with no zero stores nothing, but the loop still ends
    // at this first XMP marker.
    size_t z = 0;
    while (z < d.size() && d[z]) ++z;
    if (z < d.size()) params.SetXMP_Info(std::string(d.begin() + long(z) + 1, d.end()));
    break;
  }
  // The pack's annotation block
  for (int i = 0; i < l.Count(); ++i) {
    const auto& d = l.MarkerData(i);
    if (l.MarkerCode(i) != 0xE1 || !IsAnnotationMarker(d.data(), d.size())) continue;
    // The whole APP1 payload, identifier included, is kept as it stands.
    params.LumirexAnnot = d;
    break;
  }
}

// A first pass reads metadata only, with no bitmap; JpegGetExifThumbnail is cleared so that pass
// does not come back here, and a non-empty EXIF_Bitmap afterwards is taken as the thumbnail.
// Returns the thumbnail height, 0 on abort, the rows of a reduced main-image decode when JpegScale
// is 1, or -1 to let the caller decode the main image.
int ThumbnailRead(TLXStream& s, TLXBitmap* bmp, bool native, int maxRows, bool readIcc, bool applyIcc,
                  bool invertCmyk, bool rawYCbCr, bool infoOnly, TLXProgressRecord& pr, TIOParams& params) {
  const int64_t start = s.Position();
  params.EXIF_Bitmap.reset();
  params.JpegGetExifThumbnail = false;
  // Width and Height are saved because the info-only pass overwrites them with the file size.
  const int32_t w = params.Width, h = params.Height;
  ReadJpegStream(s, nullptr, nullptr, native, maxRows, false, false, invertCmyk, true, rawYCbCr, true, pr, params);
  // The stream goes back to where it was, so the next pass starts at the same data.
  s.SetPosition(start);
  params.JpegGetExifThumbnail = true;
  if (params.EXIF_Bitmap && !params.EXIF_Bitmap->IsEmpty() && !pr.Aborted()) {
    if (bmp && !infoOnly) bmp->Assign(*params.EXIF_Bitmap);
    return params.EXIF_Bitmap->Height();
  }
  if (pr.Aborted()) return 0;
  // Without a thumbnail, a 300 x 300 request with automatic scale (JpegScale 0) picks the largest
  // 1/2^n reduction that still covers 300 both ways. For example, 4000 x 3000 decodes at 1/8 as
  // 500 x 375. All four changed fields are restored afterwards.
  if (params.JpegScale == 1) {
    params.Width = params.Height = 300;
    params.JpegScale = 0;
    params.JpegGetExifThumbnail = false;
    const int rows = ReadJpegStream(s, nullptr, bmp, native, maxRows, readIcc, applyIcc, invertCmyk, true, rawYCbCr,
                                    infoOnly, pr, params);
    params.JpegScale = 1;
    params.Width = w;
    params.Height = h;
    params.JpegGetExifThumbnail = true;
    return rows;
  }
  params.Width = w;
  params.Height = h;
  return -1;  // go on with the main image
}

}  // namespace

// Returns the number of scanlines written into bmp: 0 when only the header was read or no row was
// decoded.
int ReadJpegStream(TLXStream& s, TLXStream* tables, TLXBitmap* bmp, bool native, int maxRows, bool readIcc,
                   bool applyIcc, bool invertCmyk, bool withMetadata, bool rawYCbCr, bool infoOnly,
                   TLXProgressRecord& pr, TIOParams& params) {
  // A caller without an abort flag gets one local to this call, so every step below can write
  // *abort; prLocal is a copy of pr carrying that flag.
  bool localAbort = false;
  TLXProgressRecord prLocal = pr;
  if (!prLocal.AbortFlag) prLocal.AbortFlag = &localAbort;
  bool* abort = prLocal.AbortFlag;

  if (params.JpegGetExifThumbnail) {
    const int r = ThumbnailRead(s, bmp, native, maxRows, readIcc, applyIcc, invertCmyk, rawYCbCr, infoOnly, prLocal,
                                params);
    // -1 means no thumbnail was taken and the main image is read as usual.
    if (r >= 0) return r;
  }

  params.JpegWarningCount = 0;
  params.JpegWarningCode = 0;
  // The offset of the start-of-image marker, or a negative value when none is found.
  const int64_t soi = FindJpegStart(s, true);
  if (soi < 0) {
    *abort = true;
    return 0;
  }
  s.SetPosition(soi);
  if (readIcc) ReadJpegIccProfile(s, params);

  auto dec = std::make_unique<TDecoder>();
  jpeg_decompress_struct* cinfo = &dec->cinfo;
  cinfo->err = LXJpegInitError(dec->err, abort);
  // The second abort test catches a flag raised while creating.
  if (!LXJpegGuard(dec->err, [&] { jpeg_create_decompress(cinfo); })) return 0;
  dec->created = true;
  if (*abort) return 0;

  // A separate table stream is read first as tables-only: jpeg_read_header with FALSE lets the
  // library keep its quantisation and Huffman tables in cinfo before the image stream is attached.
  // This is skipped for info-only reads and when the table stream is the image stream itself.
  if (tables && tables != &s && !infoOnly) {
    LXJpegAttachSource(cinfo, dec->src, *tables, abort);
    LXJpegGuard(dec->err, [&] { jpeg_read_header(cinfo, FALSE); });
  }
  LXJpegAttachSource(cinfo, dec->src, s, abort);
  if (*abort) return 0;

  // Progressive data may repeat scans without end: a bounded number of
  // scans, and a bounded working memory for the coefficient buffers.
  dec->monitor.pub.progress_monitor = LXJpegScanLimitMonitor;
  cinfo->progress = &dec->monitor.pub;
  // The limit is eight bytes per allowed pixel, capped to fit the library's long: 100 million
  // pixels give 800 MB.
  if (const int64_t maxPixels = LXGlobalSettings().MaxImagePixels; maxPixels > 0)
    cinfo->mem->max_memory_to_use = long(std::min<int64_t>(maxPixels * 8, LONG_MAX));
  bool ok = LXJpegGuard(dec->err, [&] {
    // Markers must be registered before jpeg_read_header parses them. COM and APP0–APP15 are kept
    // up to 0xFFFF bytes, the most a marker can hold.
    jpeg_save_markers(cinfo, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(cinfo, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(cinfo, TRUE);
  });
  if (!ok) {
    *abort = true;
    return 0;
  }

  // Resolution of the JFIF header.
  if (cinfo->density_unit == 0 || cinfo->density_unit == 1) {
    params.SetDpiX(cinfo->X_density);
    params.SetDpiY(cinfo->Y_density);
  } else if (cinfo->density_unit == 2) {
    params.SetDpiX(int32_t(Round(cinfo->X_density * 2.54)));
    params.SetDpiY(int32_t(Round(cinfo->Y_density * 2.54)));
  }

  // Markers in file order, without the first APP0 (the writer makes its own).
  params.JpegMarkers.Clear();
  // Only the first APP0 is dropped; any later APP0 is kept with the others.
  bool firstApp0 = true;
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 && firstApp0) {
      firstApp0 = false;
      continue;
    }
    params.JpegMarkers.AddMarker(m->marker, m->data, m->data_length);
  }

  bool applyOrientation = false;
  if (withMetadata && params.ReadMetadata) ReadMetadataMarkers(params, applyOrientation);

  const bool hadProfile = params.HasInputICCProfile() && params.InputICCProfile().IsValid();
  const int interop = LXGlobalSettings().AdobeRgbInteropMode;
  // InterOp index "R03" marks Adobe RGB data. With no valid embedded profile and mode 1 or 2, the
  // built-in Adobe RGB profile becomes the input profile; mode 2 also clears the InterOp fields
  // once that profile is applied.
  if (params.EXIF_InteropIndex == "R03" && !hadProfile && (interop == 1 || interop == 2)) {
    const std::string& p = AdobeRgbProfile();
    params.InputICCProfile().LoadFromBuffer(reinterpret_cast<const uint8_t*>(p.data()), int64_t(p.size()));
  }

  if (*abort) return 0;
  params.SetImageCount(1);
  params.BitsPerSample = 8;
  params.ColorMap.clear();
  params.ColorMapCount = 0;
  const J_COLOR_SPACE fileSpace = cinfo->jpeg_color_space;
  // RGB and YCbCr come out in the bitmap's B,G,R order unless rawYCbCr asks for the stored
  // channels. The library turns YCCK into CMYK, and any other colour space ends the read.
  switch (fileSpace) {
    case JCS_GRAYSCALE:
      params.JpegColorSpace = lxjGrayScale;
      params.SamplesPerPixel = 1;
      cinfo->out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_RGB:
      params.JpegColorSpace = lxjRGB;
      params.SamplesPerPixel = 3;
      cinfo->out_color_space = rawYCbCr ? JCS_RGB : JCS_EXT_BGR;
      break;
    case JCS_YCbCr:
      params.JpegColorSpace = lxjYCbCr;
      params.SamplesPerPixel = 3;
      cinfo->out_color_space = rawYCbCr ? JCS_YCbCr : JCS_EXT_BGR;
      break;
    case JCS_CMYK:
      params.JpegColorSpace = lxjCMYK;
      params.SamplesPerPixel = 4;
      cinfo->out_color_space = JCS_CMYK;
      break;
    case JCS_YCCK:
      params.JpegColorSpace = lxjYCbCrK;
      params.SamplesPerPixel = 4;
      cinfo->out_color_space = JCS_CMYK;
      break;
    default:
      *abort = true;
      return 0;
  }
  switch (params.JpegDctMethod) {
    case lxjIFast: cinfo->dct_method = JDCT_IFAST; break;
    case lxjFloat: cinfo->dct_method = JDCT_FLOAT; break;
    default: cinfo->dct_method = JDCT_ISLOW;
  }
  params.JpegProgressive = jpeg_has_multiple_scans(cinfo) || cinfo->progressive_mode;
  params.FileWidth = int32_t(cinfo->image_width);
  params.FileHeight = int32_t(cinfo->image_height);
  // Checked on the full file size before scaling, at 8 bits per sample.
  if (!LXCheckImageSize(cinfo->image_width, cinfo->image_height, 8 * params.SamplesPerPixel, prLocal)) return 0;

  int d = 1;
  switch (params.JpegScale) {
    case 0:
      if (params.Width > 0 && params.Height > 0) {
        int n = 0;
        // Tries 1/8, 1/4 and 1/2 in that order and keeps the first whose size still covers the
        // request; if none does, n stays 0 for full size. Example: 1000 x 800 for 200 x 200 fails
        // at 1/8 (125 x 100) and takes 1/4 (250 x 200), so d = 4.
        for (int t = 3; t >= 0; --t)
          if (int64_t(cinfo->image_width >> t) >= params.Width && int64_t(cinfo->image_height >> t) >= params.Height) {
            n = t;
            break;
          }
        d = 1 << n;
      }
      break;
    // JpegScale 2, 3 and 4 force 1/2, 1/4 and 1/8; any other value decodes at full size.
    case 2: d = 2; break;
    case 3: d = 4; break;
    case 4: d = 8; break;
    default: d = 1;
  }
  cinfo->scale_num = 1;
  cinfo->scale_denom = unsigned(d);
  params.JpegScaleUsed = d;

  int rows = 0;
  if (infoOnly) {
    // Info-only reads report the file size, not the scaled size, and never start decompression.
    params.Width = params.FileWidth;
    params.Height = params.FileHeight;
  } else {
    ok = LXJpegGuard(dec->err, [&] { jpeg_start_decompress(cinfo); });
    if (!ok || !bmp) {
      // The scan-limit reason takes precedence over the library message; with neither, only the
      // abort flag is set.
      if (dec->monitor.tooManyScans) prLocal.Fail("JPEG data has more scans than this reader allows");
      else if (dec->err.message[0]) prLocal.Fail(std::string("JPEG data is damaged: ") + dec->err.message);
      *abort = true;
    } else {
      const int ow = int(cinfo->output_width), oh = int(cinfo->output_height);
      params.Width = ow;
      params.Height = oh;
      const J_COLOR_SPACE outSpace = cinfo->out_color_space;
      TLXPixelFormat fmt = lx24RGB;
      // Only native reads keep grey as lx8g and CMYK as lxCMYK; everything else becomes 24-bit
      // B,G,R.
      if (native && outSpace == JCS_GRAYSCALE) fmt = lx8g;
      if (native && outSpace == JCS_CMYK) fmt = lxCMYK;
      if (!LXAllocateDecodeTarget(*bmp, ow, oh, fmt, prLocal)) {
        *abort = true;
      } else {
        std::unique_ptr<TLXICCTransform> cm;
        // The ICC transform works on B,G,R rows only, so raw, grey and CMYK output stay
        // unconverted.
        if (applyIcc && params.HasInputICCProfile() && outSpace == JCS_EXT_BGR)
          cm = LXEmbeddedProfileTransform(params.InputICCProfile(), TLXICCPixel::BGR8);
        const bool useCm = cm != nullptr;
        // Four bytes a pixel holds a CMYK row, the widest written here; grey and B,G,R rows fit as
        // well.
        std::vector<uint8_t> buf(size_t(ow) * 4 + 16);
        // A negative maxRows means every row; otherwise decoding stops after that many rows.
        const int wanted = maxRows < 0 ? oh : std::min(maxRows, oh);
        const double step = 100.0 / oh;
        int lastPct = -1;
        while (rows < wanted && !*abort) {
          uint8_t* row = bmp->Scanline(rows);
          uint8_t* target = row;
          // Rows that need converting (grey or CMYK to B,G,R, or the ICC transform) are decoded
          // into buf first; others go straight into the bitmap row.
          const bool viaBuffer = (outSpace == JCS_GRAYSCALE && fmt == lx24RGB) || (outSpace == JCS_CMYK && fmt == lx24RGB) || useCm;
          if (viaBuffer) target = buf.data();
          JSAMPROW rp = target;
          JDIMENSION got = 0;
          if (!LXJpegGuard(dec->err, [&] { got = jpeg_read_scanlines(cinfo, &rp, 1); })) {
            *abort = true;
            break;
          }
          // A call that yields no row ends the loop; the check after the loop turns the shortfall
          // into an abort.
          if (got != 1) break;
          if (outSpace == JCS_GRAYSCALE && fmt == lx24RGB) {
            for (int x = 0; x < ow; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = buf[size_t(x)];
          } else if (outSpace == JCS_CMYK && fmt == lx24RGB) {
            // With invertCmyk the values are flipped first, so CmykToBgr always sees the
            // 255-minus-ink convention.
            if (invertCmyk)
              for (int i = 0; i < ow * 4; ++i) buf[size_t(i)] = uint8_t(255 - buf[size_t(i)]);
            CmykToBgr(buf.data(), row, ow);
          } else if (useCm) {
            cm->Apply(buf.data(), row, ow);
          }
          ++rows;
          // Reports only when the rounded percentage changes: with 1000 rows (step 0.1), about
          // every ten rows.
          const int pct = int(Round(step * rows));
          if (pct != lastPct) {
            lastPct = pct;
            pr.Report(pct);
          }
        }
        // A shortfall sets the abort flag but keeps the rows already in the bitmap.
        if (rows < wanted) *abort = true;
        if (useCm) {
          // The pixels now hold converted colours, so the profile is marked applied and the APP2
          // markers, where JPEG carries ICC chunks, are dropped; a writer then does not tag these
          // pixels with the old profile.
          params.InputICCProfile().SetApplied(true);
          params.JpegMarkers.DeleteMarkerInstances(0xE2);
          if (interop == 2) {
            params.EXIF_InteropIndex.clear();
            params.EXIF_InteropVersion.clear();
          }
        }
      }
    }
  }

  if (!*abort && !infoOnly) {
    // From here the error manager no longer writes the abort flag; a failed finish sets it through
    // the guard's result instead.
    dec->err.abortFlag = nullptr;
    // jpeg_finish_decompress needs every output row read, so a decode cut short by maxRows is
    // ended with jpeg_abort_decompress.
    if (cinfo->output_scanline < cinfo->output_height) {
      jpeg_abort_decompress(cinfo);
    } else if (!LXJpegGuard(dec->err, [&] { jpeg_finish_decompress(cinfo); })) {
      *abort = true;
    }
    // The data ended before the datastream did: the library has filled
    // what is missing (grey blocks, or the coefficients of the scans it
    // read), and the picture is delivered as incomplete.
    // A sequential file that only lacks its end marker (the data ended
    // after the last row of blocks) is complete; a progressive one cannot
    // tell a missing end marker from missing scans and is incomplete.
    if (dec->src.insertedEoi && (params.JpegProgressive || dec->src.eoiBlockRow < cinfo->total_iMCU_rows)) {
      std::string what;
      if (params.JpegProgressive) {
        what = "the JPEG data ends in scan " + std::to_string(std::max(dec->src.eoiScan, 1)) +
               "; the later scans are missing and the picture has only the detail read so far";
      } else {
        // total is at least 1 and done is capped at total, so the unsigned difference cannot wrap.
        // Example: 60 of 100 block rows read gives "40 of 100 rows of blocks are missing".
        const unsigned total = std::max(cinfo->total_iMCU_rows, 1u);
        const unsigned done = std::min(dec->src.eoiBlockRow, total);
        what = "the JPEG data ends early: " + std::to_string(total - done) + " of " + std::to_string(total) +
               " rows of blocks are missing and filled";
      }
      prLocal.Partial(what);
    }
  }
  // Only the count and the code of the library's last warning are kept.
  if (dec->err.pub.num_warnings) {
    params.JpegWarningCount = int32_t(dec->err.pub.num_warnings);
    params.JpegWarningCode = dec->err.pub.msg_code;
  }
  // The library objects are released before the bitmap is turned.
  dec.reset();
  // The orientation is applied once, then reset to 1 so nothing turns the image again; Width and
  // Height are taken from the turned bitmap.
  if (applyOrientation && !infoOnly && bmp && !bmp->IsEmpty()) {
    ApplyExifOrientation(*bmp, params.EXIF_Orientation);
    params.EXIF_Orientation = 1;
    params.Width = bmp->Width();
    params.Height = bmp->Height();
  }
  return rows;
}

}  // namespace lx
