/*
 * Encodes JPEG strips that share one table block. The constructor sets up one compress struct with
 * a fixed colour space, sampling and quality. Tables writes the tables-only datastream, and each
 * Encode call writes one abbreviated datastream of count rows into a memory stream, reusing those
 * tables. After a setup failure both calls return false, and Error keeps the library's message.
 */
#include "codecs/jpeg/jpeg_strips.h"

#include <algorithm>

#include "codecs/jpeg/jpeg_lib.h"
#include "core/stream.h"

namespace lx {

struct TLXJpegStripEncoder::TState {
  jpeg_compress_struct cinfo{};
  LXJpegErrorMgr err;
  LXJpegDest dst;
  bool created = false;
  bool abort = false;
  ~TState() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

TLXJpegStripEncoder::TLXJpegStripEncoder(Space space, int width, int quality, int subH, int subV)
    : st_(std::make_unique<TState>()), space_(space), width_(width), subV_(space == Space::YCbCr ? subV : 1) {
  jpeg_compress_struct* c = &st_->cinfo;
  c->err = LXJpegInitError(st_->err, &st_->abort);
  const bool ok = LXJpegGuard(st_->err, [&] {
    jpeg_create_compress(c);
    // Set inside the guard right after creation, so the destructor still cleans up when a later
    // setting fails.
    st_->created = true;
    c->image_width = JDIMENSION(std::max(width, 1));
    c->image_height = 1;
    c->input_components = space == Space::Grey ? 1 : space == Space::Cmyk ? 4 : 3;
    c->in_color_space = space == Space::Grey ? JCS_GRAYSCALE : space == Space::Cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(c);
    jpeg_set_colorspace(c, space == Space::Grey   ? JCS_GRAYSCALE
                           : space == Space::Cmyk ? JCS_CMYK
                           : space == Space::Rgb  ? JCS_RGB
                                                  : JCS_YCbCr);
    // The page's tags describe the data: no JFIF or Adobe header inside.
    c->write_JFIF_header = FALSE;
    c->write_Adobe_marker = FALSE;
    for (int i = 0; i < c->num_components; ++i) {
      c->comp_info[i].h_samp_factor = 1;
      c->comp_info[i].v_samp_factor = 1;
    }
    // Only luma takes subH/subV, so chroma is subsampled by those factors; every other space stays
    // 1 x 1.
    if (space == Space::YCbCr) {
      c->comp_info[0].h_samp_factor = std::clamp(subH, 1, 2);
      c->comp_info[0].v_samp_factor = std::clamp(subV, 1, 2);
    }
    jpeg_set_quality(c, std::clamp(quality, 1, 100), TRUE);
    // Fixed tables shared by every strip: no per-strip optimisation.
    c->optimize_coding = FALSE;
  });
  if (!ok) {
    error_ = st_->err.message;
    st_->abort = true;
  }
  // subV_ ends clamped to 1..2, so McuRows is 8 or 16 for YCbCr and 8 otherwise.
  subV_ = space == Space::YCbCr ? std::clamp(subV, 1, 2) : 1;
}

TLXJpegStripEncoder::~TLXJpegStripEncoder() = default;

int TLXJpegStripEncoder::McuRows() const { return 8 * subV_; }

bool TLXJpegStripEncoder::Tables(std::vector<uint8_t>& out) {
  if (st_->abort) return false;
  TLXMemoryStream ms;
  jpeg_compress_struct* c = &st_->cinfo;
  LXJpegAttachDest(c, st_->dst, ms, &st_->abort);
  if (!LXJpegGuard(st_->err, [&] { jpeg_write_tables(c); }) || st_->abort) {
    error_ = st_->err.message;
    return false;
  }
  out.assign(ms.Data(), ms.Data() + ms.Size());
  return true;
}

bool TLXJpegStripEncoder::Encode(const uint8_t* rows, int64_t stride, int count, std::vector<uint8_t>& out) {
  if (st_->abort || count <= 0) return false;
  TLXMemoryStream ms;
  jpeg_compress_struct* c = &st_->cinfo;
  LXJpegAttachDest(c, st_->dst, ms, &st_->abort);
  const bool ok = LXJpegGuard(st_->err, [&] {
    // Each strip is its own image of count rows; the width set in the constructor stays.
    c->image_height = JDIMENSION(count);
    // The tables travel once, in the page's table block.
    jpeg_suppress_tables(c, TRUE);
    jpeg_start_compress(c, FALSE);
    while (c->next_scanline < c->image_height) {
      JSAMPROW r = const_cast<JSAMPROW>(rows + int64_t(c->next_scanline) * stride);
      jpeg_write_scanlines(c, &r, 1);
    }
    jpeg_finish_compress(c);
  });
  if (!ok || st_->abort) {
    error_ = st_->err.message;
    // The abort resets the struct, so the next Encode can start a new datastream.
    if (st_->created) jpeg_abort_compress(c);
    return false;
  }
  out.assign(ms.Data(), ms.Data() + ms.Size());
  return true;
}

}  // namespace lx
