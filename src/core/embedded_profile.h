// The colour transform readers apply to decoded rows that carry an embedded
// profile (through Little CMS, when the global settings ask for it).
#pragma once

#include <memory>

#include "core/icc.h"

namespace lx {

/// The transform a reader applies to decoded pixels of layout inFormat that
/// carry the embedded profile: to sRGB as B, G, R bytes. Answers nullptr when
/// the global setting ApplyEmbeddedProfiles is off, the profile is empty,
/// its colour space is not that of inFormat, or Little CMS refuses it.
std::unique_ptr<TLXICCTransform> LXEmbeddedProfileTransform(const TLXICC& profile, TLXICCPixel inFormat);

}  // namespace lx
