/*
 * Wraps Little CMS. Profiles are opened from the holder's bytes or from the built-in sRGB, turned
 * into one transform handle owned by TLXICCTransform, and closed straight after.
 * LXEmbeddedProfileTransform checks the global setting, and the profile's colour-space signature
 * against the pixel layout, before building a transform to sRGB BGR8.
 */
#include "core/icc.h"

#include <lcms2.h>

#include <cstdio>

#include "core/embedded_profile.h"
#include "core/settings.h"

namespace lx {

namespace {

cmsHPROFILE OpenProfile(const TLXICC& p) {
  // A holder marked sRGB without bytes gets the profile built by Little CMS. An empty holder
  // otherwise yields null, and then no transform.
  if (p.IsSRGB() && p.Raw().empty()) return cmsCreate_sRGBProfile();
  if (p.Raw().empty()) return nullptr;
  return cmsOpenProfileFromMem(p.Raw().data(), cmsUInt32Number(p.Raw().size()));
}

cmsUInt32Number LcmsType(TLXICCPixel f) {
  switch (f) {
    case TLXICCPixel::BGR8: return TYPE_BGR_8;
    case TLXICCPixel::RGB8: return TYPE_RGB_8;
    case TLXICCPixel::BGRA8: return TYPE_BGRA_8;
    case TLXICCPixel::RGBA8: return TYPE_RGBA_8;
    case TLXICCPixel::Gray8: return TYPE_GRAY_8;
    case TLXICCPixel::CMYK8: return TYPE_CMYK_8;
    case TLXICCPixel::CMYK8Inverted: return TYPE_CMYK_8_REV;
    case TLXICCPixel::BGR16: return TYPE_BGR_16;
    case TLXICCPixel::RGB16: return TYPE_RGB_16;
    case TLXICCPixel::CMYK16: return TYPE_CMYK_16;
  }
  // Reached only for a value outside the enumerators, which falls back to BGR8.
  return TYPE_BGR_8;
}

}  // namespace

bool TLXICC::LoadFromFile(const std::string& fileName) {
  Clear();
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  // Fewer than 128 bytes cannot hold an ICC header, so the file is refused and the holder stays
  // cleared.
  if (bytes.size() < 128) return false;
  raw_ = std::move(bytes);
  return true;
}

uint32_t TLXICC::ColorSpace() const {
  if (isSRGB_ && raw_.empty()) return 0x52474220;  // 'RGB '
  if (raw_.size() < 20) return 0;
  // Bytes 16-19 of the ICC header hold the colour-space signature, big-endian.
  return (uint32_t(raw_[16]) << 24) | (uint32_t(raw_[17]) << 16) | (uint32_t(raw_[18]) << 8) | raw_[19];
}

TLXICCTransform::TLXICCTransform(const TLXICC& in, TLXICCPixel inFormat, const TLXICC& out, TLXICCPixel outFormat) {
  cmsHPROFILE a = OpenProfile(in), b = OpenProfile(out);
  if (a && b) {
    // No one-pixel cache: the transform may be applied from several threads.
    handle_ = cmsCreateTransform(a, LcmsType(inFormat), b, LcmsType(outFormat), INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  }
  // Both profiles are closed whether or not the transform was created. On failure handle_ stays
  // null, which Valid reports.
  if (a) cmsCloseProfile(a);
  if (b) cmsCloseProfile(b);
}

TLXICCTransform::~TLXICCTransform() {
  if (handle_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(handle_));
}

void TLXICCTransform::Apply(const void* src, void* dst, int count) const {
  // An invalid transform or a non-positive count leaves dst untouched.
  if (handle_ && count > 0) cmsDoTransform(static_cast<cmsHTRANSFORM>(handle_), src, dst, cmsUInt32Number(count));
}

std::unique_ptr<TLXICCTransform> LXEmbeddedProfileTransform(const TLXICC& profile, TLXICCPixel inFormat) {
  if (!LXGlobalSettings().ApplyEmbeddedProfiles || profile.Raw().empty()) return nullptr;
  // Every layout other than Gray8 and the three CMYK ones is expected to carry an RGB profile. A
  // profile of another space answers nullptr.
  uint32_t space = 0x52474220;  // 'RGB '
  if (inFormat == TLXICCPixel::Gray8) space = 0x47524159;  // 'GRAY'
  if (inFormat == TLXICCPixel::CMYK8 || inFormat == TLXICCPixel::CMYK8Inverted || inFormat == TLXICCPixel::CMYK16)
    space = 0x434D594B;  // 'CMYK'
  if (profile.ColorSpace() != space) return nullptr;
  TLXICC srgb;
  srgb.SetSRGB();
  auto t = std::make_unique<TLXICCTransform>(profile, inFormat, srgb, TLXICCPixel::BGR8);
  if (!t->Valid()) return nullptr;
  return t;
}

}  // namespace lx
