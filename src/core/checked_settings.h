// Settings whose values index tables or size work, read through one check
// each. The fields stay public in TLXLumirexGlobalSettings: a calling program
// may set anything, and the code that relies on a range reads it here.
#pragma once

namespace lx {

/// The GreyWeights as checked: each 0..100 and together at most 100, so that
/// the grey of any colour stays within 0..255 (code that indexes a table by
/// grey takes its weights from here). Other values are refused with an
/// ELXException that names them.
struct TLXGreyWeights {
  int Red, Green, Blue;
};
TLXGreyWeights LXGreyWeights();

/// No pass over rows runs on more threads than this, whatever the settings.
constexpr int kLXMaxThreads = 256;

}  // namespace lx
