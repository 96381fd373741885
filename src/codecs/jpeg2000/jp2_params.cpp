#include "codecs/jpeg2000/jp2_params.h"

namespace lx {

// Restores every default by assigning a default-constructed group.
void TLXJ2000Params::ResetJ2000Group() { *this = TLXJ2000Params{}; }

}  // namespace lx
