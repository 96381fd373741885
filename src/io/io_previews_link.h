// The format parameters dialog seen from the core. The widget layer installs
// a link that shows the dialog; without one DoPreviews answers false.
#pragma once

#include <cstdint>

namespace lx {

class TLumirexIO;

/// Page set of DoPreviews (besides the format bits lxdp* of the registry).
enum : uint16_t {
  ioPagesAll = 1,      ///< every format page
  ioPagesCurrent = 2,  ///< the page of the parameters' FileType
};

class TLXIOPreviewsLink {
 public:
  virtual ~TLXIOPreviewsLink() = default;
  /// Shows the dialog for io with the resolved page set (never 2 alone);
  /// answers whether the user confirmed it.
  virtual bool Execute(TLumirexIO& io, uint16_t pages) = 0;
};

/// Installs the link (nullptr: none). The caller keeps it alive.
void LXSetIOPreviewsLink(TLXIOPreviewsLink* link);
TLXIOPreviewsLink* LXIOPreviewsLink();

/// The dialog page bit of a file type (0 when the type has no page).
uint16_t LXDialogPageOfFileType(int32_t fileType);
/// The page set with bit 2 resolved: the page of fileType is added.
uint16_t LXResolveDialogPages(uint16_t pages, int32_t fileType);

}  // namespace lx
