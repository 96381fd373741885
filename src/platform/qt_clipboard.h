// The desktop clipboard for the processing component: the core's clipboard
// link over QClipboard. The image forms travel under their MIME types
// (image/png, image/bmp, application/x-lumirex-raw), so a copy here pastes in
// other programs and an image copied elsewhere pastes here; an image another
// program offers only in some other form (as Qt reads it) is handed over as PNG.
#pragma once

#include "proc/clipboard_link.h"

namespace lx {

class TLXQtClipboard : public TLXClipboardLink {
 public:
  bool HasFormat(const std::string& mime) override;
  bool GetData(const std::string& mime, std::vector<uint8_t>& out) override;
  bool SetData(std::vector<TItem> items) override;
};

/// Installs the Qt clipboard as the core's clipboard link unless a link is
/// installed already. Needs a QGuiApplication; safe to call more than once.
void LXInstallQtClipboard();

}  // namespace lx
