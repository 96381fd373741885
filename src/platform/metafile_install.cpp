// Programs with a Qt application of their own link the player and install it
// directly, with the core's services.
#include "codecs/metafile/metafile_module_api.h"
#include "core/settings.h"
#include "platform/metafile_player.h"
#include "platform/metafile_player_p.h"

namespace lx {

void LXInstallMetafilePlayer() {
  mf::SetHost(&metafile::CoreHost());
  LXGlobalSettings().MetafilePlayer = LXPlayMetafile;
}

}  // namespace lx
