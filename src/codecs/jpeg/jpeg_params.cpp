/*
 * Sets the defaults of the JPEG option group and writes or reads it as a fixed sequence of fields
 * inside the parameters stream. SaveJpegGroup and LoadJpegGroup must list the same fields in the
 * same order and widths, or every later field of the stream is misread.
 */
#include "codecs/jpeg/jpeg_params.h"

#include "core/byte_reader.h"
#include "core/settings.h"
#include "core/stream_writer.h"

namespace lx {

void TLXJpegParams::ResetJpegGroup() {
  JpegColorSpace = lxjYCbCr;
  JpegQuality = 80;
  JpegDctMethod = lxjISlow;
  JpegSubsampling = 1;
  JpegOptimalHuffman = false;
  JpegSmoothing = 0;
  JpegProgressive = false;
  JpegScale = 1;
  JpegScaleUsed = 1;
  JpegWarningCount = 0;
  JpegWarningCode = 0;
  JpegGetExifThumbnail = false;
  // The orientation default comes from the global settings, not from a constant.
  JpegAdjustOrientation = LXGlobalSettings().DefaultAdjustOrientation;
}

// Group layout in the parameters stream (all fields since version 80).
void TLXJpegParams::SaveJpegGroup(TLXStreamWriter& w) const {
  w.U8(JpegColorSpace);
  w.I32LE(JpegQuality);
  w.U8(JpegDctMethod);
  w.U8(JpegSubsampling);
  w.U8(JpegOptimalHuffman);
  w.I32LE(JpegSmoothing);
  w.U8(JpegProgressive);
  // JpegScale is one byte but JpegScaleUsed is four; a width change here must be mirrored in
  // LoadJpegGroup.
  w.U8(JpegScale);
  w.I32LE(JpegScaleUsed);
  w.I32LE(JpegWarningCount);
  w.I32LE(JpegWarningCode);
  w.U8(JpegGetExifThumbnail);
  w.U8(JpegAdjustOrientation);
}

void TLXJpegParams::LoadJpegGroup(TLXStreamReader& r, int version) {
  // Streams older than version 80 carry no JPEG group, so the fields keep whatever values they
  // held.
  if (version < 80) return;
  JpegColorSpace = r.U8();
  JpegQuality = r.I32LE();
  JpegDctMethod = r.U8();
  JpegSubsampling = r.U8();
  // Any nonzero byte reads as true.
  JpegOptimalHuffman = r.U8() != 0;
  JpegSmoothing = r.I32LE();
  JpegProgressive = r.U8() != 0;
  JpegScale = r.U8();
  JpegScaleUsed = r.I32LE();
  JpegWarningCount = r.I32LE();
  JpegWarningCode = r.I32LE();
  JpegGetExifThumbnail = r.U8() != 0;
  JpegAdjustOrientation = r.U8() != 0;
}

}  // namespace lx
