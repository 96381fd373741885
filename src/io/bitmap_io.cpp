// The container's own stream persistence: a thin layer over TLumirexIO.
#include <cstring>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"

namespace lx {

namespace {

bool LoadThroughComponent(TLXBitmap& bmp, TLXStream& s, int32_t fileType, TIOParams* params, bool fromResource) {
  TLumirexIO io(&bmp);
  TIOParams* source = params ? params : bmp.Params();
  if (source) io.Params().Assign(*source);
  io.Params().IsResource = fromResource;
  io.LoadFromStream(s, fileType);
  if (source) source->Assign(io.Params());
  // The container's own loads have no place to say a picture is incomplete:
  // they answer false for one (its rows stay), as before.
  return !io.Aborting() && !io.PartialLoad();
}

}  // namespace

bool TLXBitmap::LoadFromStream(TLXStream& s, int32_t fileType, TIOParams* params) {
  return LoadThroughComponent(*this, s, fileType, params, false);
}

bool TLXBitmap::SaveToStream(TLXStream& s, int32_t fileType, TIOParams* params) {
  TLumirexIO io(this);
  TIOParams* source = params ? params : Params();
  if (source) io.Params().Assign(*source);
  else io.Params().SetFromPixelFormat(PixelFormat());
  io.SaveToStream(s, fileType);
  if (source) source->Assign(io.Params());
  return !io.Aborting();
}

bool TLXBitmap::LoadFromResource(const void* data, int64_t size, int32_t fileType) {
  if (!data || size <= 0) return false;
  TLXMemoryStream ms(data, size);
  return LoadThroughComponent(*this, ms, fileType, nullptr, true);
}

}  // namespace lx
