// The pack's own annotation block: vector objects or view layers serialised
// by their components, signed with a 12-byte signature, and carried in a TIFF
// tag (AnnotationTiffTag, 40101 by default) or a JPEG APP1 marker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lx {

class TLXBitmap;
class TLXViewLink;

/// Kinds of stored content.
enum : int {
  kLXAnnotKindLayers = 0,         ///< view layers, signature "LXNVIEWANNOT"
  kLXAnnotKindVectorObjects = 1,  ///< vector objects, signature "LUMIREXANNOT"
};

inline constexpr const char* kLXAnnotSignatureVect = "LUMIREXANNOT";
inline constexpr const char* kLXAnnotSignatureView = "LXNVIEWANNOT";
inline constexpr size_t kLXAnnotSignatureSize = 12;

/// The holder keeps the whole signed block (signature, then the stored
/// content) in one byte vector: its own, or the one of the parameters it
/// belongs to (TIOParams::LumirexAnnot), so that readers, writers and the
/// holder always see the same bytes.
class TLXLumirexAnnot {
 public:
  /// A holder with a block of its own.
  TLXLumirexAnnot() : block_(&own_) {}
  /// A holder over store, which must outlive it.
  explicit TLXLumirexAnnot(std::vector<uint8_t>& store) : block_(&store) {}
  TLXLumirexAnnot(const TLXLumirexAnnot&) = delete;
  TLXLumirexAnnot& operator=(const TLXLumirexAnnot&) = delete;

  /// True when the first 12 bytes are one of the two signatures.
  static bool IsAnnotationBlock(const uint8_t* data, size_t size);

  /// Clears; keeps the block when it is an annotation block (else stays empty).
  void LoadLumirexAnnotations(const uint8_t* data, size_t size);
  /// The signature of the kind and the stored content; empty when empty.
  std::vector<uint8_t> SaveLumirexAnnotations() const { return Empty() ? std::vector<uint8_t>() : *block_; }
  /// Stores content serialised by a vector-object (kind 1) or layer (kind 0)
  /// component; empty content empties the holder.
  void SetContent(int kind, const uint8_t* data, size_t size);
  void Clear() { block_->clear(); }

  bool Empty() const { return block_->size() <= kLXAnnotSignatureSize; }
  /// kLXAnnotKindVectorObjects or kLXAnnotKindLayers (layers when empty).
  int Kind() const;
  /// The stored content, after the signature.
  const uint8_t* ContentData() const { return Empty() ? nullptr : block_->data() + kLXAnnotSignatureSize; }
  size_t ContentSize() const { return Empty() ? 0 : block_->size() - kLXAnnotSignatureSize; }

  /// Objects of the stored content: 0 when empty, -1 (unknown) otherwise: the
  /// stored forms are read only by vector-object and layer components, which
  /// this system does not have.
  int ObjectCount() const { return Empty() ? 0 : -1; }

  /// Transfers to a vector-object component: none exists in this system, so
  /// this raises ELXException "Target not a TLumirexVect" whatever the target;
  /// the holder is unchanged.
  void CopyToVect(TLXViewLink* target = nullptr);
  /// Transfers to a layered view: none exists in this system, so this raises
  /// ELXException "Target not a TLumirexView" whatever the target; the holder
  /// is unchanged.
  void CopyToView(TLXViewLink* target = nullptr);
  /// Drawing needs the component that reads the stored form: none here.
  /// Answers false with a reason (true for an empty holder) and leaves the
  /// bitmap as it is.
  bool DrawToBitmap(TLXBitmap& bitmap, bool antialias = true, std::string* why = nullptr) const;

  /// The block as read back from the parameters stream, which stores the
  /// signed block (the signature keeps the kind). Content stored bare, without
  /// a signature, is kept as layers: the kind given when no vector component
  /// reads it.
  void LoadPersisted(const uint8_t* data, size_t size);

 private:
  std::vector<uint8_t> own_;
  std::vector<uint8_t>* block_;
};

}  // namespace lx
