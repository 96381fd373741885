// The pack's own annotation block: signature checks, storage and transfers.
#include "codecs/tiff_annot/lumirex_annot.h"

#include <cstring>

#include "core/exception.h"

namespace lx {

// Either signature is accepted here. The kind is read later by Kind(), and a null pointer or a
// block shorter than 12 bytes is refused before memcmp reads it.
bool TLXLumirexAnnot::IsAnnotationBlock(const uint8_t* data, size_t size) {
  return data && size >= kLXAnnotSignatureSize &&
         (std::memcmp(data, kLXAnnotSignatureVect, kLXAnnotSignatureSize) == 0 ||
          std::memcmp(data, kLXAnnotSignatureView, kLXAnnotSignatureSize) == 0);
}

void TLXLumirexAnnot::LoadLumirexAnnotations(const uint8_t* data, size_t size) {
  block_->clear();
  // A signed block of exactly 12 bytes is not kept, because Empty() treats a size up to the
  // signature size as empty; unsigned data leaves the holder cleared.
  if (IsAnnotationBlock(data, size) && size > kLXAnnotSignatureSize) block_->assign(data, data + size);
}

void TLXLumirexAnnot::SetContent(int kind, const uint8_t* data, size_t size) {
  block_->clear();
  if (!data || size == 0) return;
  // Any kind other than vector objects is signed as layers; for example, kind 5 is stored with the
  // view signature.
  const char* sig = kind == kLXAnnotKindVectorObjects ? kLXAnnotSignatureVect : kLXAnnotSignatureView;
  block_->reserve(kLXAnnotSignatureSize + size);
  // The signature goes first so that Kind() can compare offset 0 and ContentData() can start at
  // offset 12.
  block_->assign(sig, sig + kLXAnnotSignatureSize);
  block_->insert(block_->end(), data, data + size);
}

int TLXLumirexAnnot::Kind() const {
  return !Empty() && std::memcmp(block_->data(), kLXAnnotSignatureVect, kLXAnnotSignatureSize) == 0
             ? kLXAnnotKindVectorObjects
             : kLXAnnotKindLayers;
}

// A signed block keeps its own kind, while bare content gets the layers signature put in front of
// it.
void TLXLumirexAnnot::LoadPersisted(const uint8_t* data, size_t size) {
  if (IsAnnotationBlock(data, size)) LoadLumirexAnnotations(data, size);
  else SetContent(kLXAnnotKindLayers, data, size);
}

void TLXLumirexAnnot::CopyToVect(TLXViewLink*) { throw ELXException("Target not a TLumirexVect"); }

void TLXLumirexAnnot::CopyToView(TLXViewLink*) { throw ELXException("Target not a TLumirexView"); }

bool TLXLumirexAnnot::DrawToBitmap(TLXBitmap&, bool, std::string* why) const {
  // An empty holder has nothing to draw, so it answers true without touching why.
  if (Empty()) return true;
  if (why)
    *why = Kind() == kLXAnnotKindVectorObjects ? "no vector-object component draws the stored objects"
                                               : "no layered view draws the stored layers";
  return false;
}

}  // namespace lx
