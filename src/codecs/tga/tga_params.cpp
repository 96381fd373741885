/*
 * Holds the Targa option group's defaults and its persistence. ResetTgaGroup restores the defaults
 * and stamps today's date. SaveTgaGroup and LoadTgaGroup write and read the fields in one fixed
 * order, so the two must be changed together.
 */
#include "codecs/tga/tga_params.h"

#include <ctime>

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

TLXTgaTimestamp TLXTgaTimestamp::Today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections below; hour, minute and
  // second stay 0.
  localtime_r(&t, &tm);
  TLXTgaTimestamp ts;
  ts.Year = tm.tm_year + 1900;
  ts.Month = tm.tm_mon + 1;
  ts.Day = tm.tm_mday;
  return ts;
}

void TLXTgaParams::ResetTgaGroup() {
  TgaOriginX = TgaOriginY = 0;
  TgaCompressed = true;
  TgaDescription.clear();
  TgaAuthorName.clear();
  TgaTimestamp = TLXTgaTimestamp::Today();
  TgaJobName.clear();
  TgaKeyColor = TRGB{};
  TgaPixelAspect = 1.0;
  TgaGamma = 2.2;
  TgaGrayscale = false;
}

namespace {
// A string is stored as a 32-bit length followed by its bytes.
void PutString(TLXStreamWriter& w, const std::string& s) {
  w.I32LE(int32_t(s.size()));
  w.Str(s);
}
std::string GetString(TLXStreamReader& r) {
  int32_t len = r.I32LE();
  // A negative length, or one larger than what the stream still holds, fails the reader and yields
  // an empty string, so a corrupt length never allocates beyond the data.
  if (len < 0 || len > r.Stream().Remaining()) { r.SetFailed(); return {}; }
  std::string s(size_t(len), '\0');
  r.Bytes(s.data(), len);
  return s;
}
}  // namespace

void TLXTgaParams::SaveTgaGroup(TLXStreamWriter& w) const {
  w.I32LE(TgaOriginX);
  w.I32LE(TgaOriginY);
  w.U8(TgaCompressed);
  PutString(w, TgaDescription);
  PutString(w, TgaAuthorName);
  for (int v : {TgaTimestamp.Year, TgaTimestamp.Month, TgaTimestamp.Day, TgaTimestamp.Hour, TgaTimestamp.Minute,
                TgaTimestamp.Second})
    w.I32LE(v);
  PutString(w, TgaJobName);
  // The key colour is stored blue, green, red, and LoadTgaGroup reads it in the same order.
  w.U8(TgaKeyColor.b);
  w.U8(TgaKeyColor.g);
  w.U8(TgaKeyColor.r);
  w.F64LE(TgaPixelAspect);
  w.F64LE(TgaGamma);
  w.U8(TgaGrayscale);
}

void TLXTgaParams::LoadTgaGroup(TLXStreamReader& r, int version) {
  // Streams older than version 80 carry no Tga group, so the fields keep their current values.
  if (version < 80) return;
  TgaOriginX = r.I32LE();
  TgaOriginY = r.I32LE();
  TgaCompressed = r.U8() != 0;
  TgaDescription = GetString(r);
  TgaAuthorName = GetString(r);
  TgaTimestamp.Year = r.I32LE();
  TgaTimestamp.Month = r.I32LE();
  TgaTimestamp.Day = r.I32LE();
  TgaTimestamp.Hour = r.I32LE();
  TgaTimestamp.Minute = r.I32LE();
  TgaTimestamp.Second = r.I32LE();
  TgaJobName = GetString(r);
  TgaKeyColor.b = r.U8();
  TgaKeyColor.g = r.U8();
  TgaKeyColor.r = r.U8();
  TgaPixelAspect = r.F64LE();
  TgaGamma = r.F64LE();
  TgaGrayscale = r.U8() != 0;
}

}  // namespace lx
