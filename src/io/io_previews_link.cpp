// DoPreviews of the input/output component and the dialog link.
#include "io/io_previews_link.h"

#include <atomic>

#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"
#include "io/view_link.h"

namespace lx {

namespace {
std::atomic<TLXIOPreviewsLink*> gLink{nullptr};
}

void LXSetIOPreviewsLink(TLXIOPreviewsLink* link) { gLink = link; }
TLXIOPreviewsLink* LXIOPreviewsLink() { return gLink; }

uint16_t LXDialogPageOfFileType(int32_t fileType) {
  if (fileType == lxfUnknown) return 0;
  const TLXFileFormatInfo* info = FindFormatInfo(fileType);
  // Only the format bits: a registry entry cannot ask for "all" or "current".
  return info ? uint16_t(info->DialogPages & ~uint16_t(ioPagesAll | ioPagesCurrent)) : 0;
}

uint16_t LXResolveDialogPages(uint16_t pages, int32_t fileType) {
  if (pages & ioPagesCurrent) pages |= LXDialogPageOfFileType(fileType);
  return pages;
}

bool TLumirexIO::DoPreviews(uint16_t pages) {
  if (OnDoPreviews) {
    bool handled = false;
    OnDoPreviews(this, handled);
    if (handled) return true;
  }
  EnsureBitmap();
  if (!Prepare()) return false;
  // The image is not converted here: the dialog previews a copy, so 16-bit,
  // CMYK and alpha data stay as they are whatever the user chooses.
  pages = LXResolveDialogPages(pages, Params().FileType);
  bool result = false;
  TLXIOPreviewsLink* link = LXIOPreviewsLink();
  if (pages != ioPagesCurrent && pages != 0 && link) result = link->Execute(*this, pages);
  if (view_) view_->Update(0);
  return result;
}

}  // namespace lx
