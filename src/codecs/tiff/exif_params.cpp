#include "codecs/tiff/exif_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"
#include "image/bitmap.h"

namespace lx {

TLXExifParams::TLXExifParams() = default;
TLXExifParams::~TLXExifParams() = default;

void TLXExifParams::ResetExifGroup() {
  EXIF_HasEXIFData = false;
  EXIF_XResolution = EXIF_YResolution = 0;
  EXIF_Orientation = 0;
  EXIF_Bitmap.reset();
}

void TLXExifParams::CopyExifGroupTo(TLXExifParams& dst, bool withThumbnail) const {
  dst.EXIF_HasEXIFData = EXIF_HasEXIFData;
  dst.EXIF_XResolution = EXIF_XResolution;
  dst.EXIF_YResolution = EXIF_YResolution;
  dst.EXIF_Orientation = EXIF_Orientation;
  dst.EXIF_Bitmap.reset();
  if (withThumbnail && EXIF_Bitmap) {
    dst.EXIF_Bitmap = std::make_unique<TLXBitmap>();
    dst.EXIF_Bitmap->Assign(*EXIF_Bitmap);
  }
}

void TLXExifParams::SaveExifGroup(TLXStreamWriter&) const {}
void TLXExifParams::LoadExifGroup(TLXStreamReader&, int) {}

}  // namespace lx
