// Colour profile holder (ICC bytes); transforms go through Little CMS.
#pragma once

#include <cstdint>
#include <vector>

namespace lx {

class TLXICC {
 public:
  bool IsValid() const { return !raw_.empty(); }
  const std::vector<uint8_t>& Raw() const { return raw_; }
  void LoadFromBuffer(const uint8_t* data, int64_t size) { raw_.assign(data, data + (size > 0 ? size : 0)); applied_ = false; }
  void Clear() { raw_.clear(); isSRGB_ = false; applied_ = false; }
  void Assign(const TLXICC& src) { raw_ = src.raw_; isSRGB_ = src.isSRGB_; applied_ = src.applied_; }
  /// Marks this holder as the built-in sRGB profile.
  void SetSRGB() { raw_.clear(); isSRGB_ = true; }
  bool IsSRGB() const { return isSRGB_; }
  /// The profile has been applied to the pixels (they are now in the working space).
  bool IsApplied() const { return applied_; }
  void SetApplied(bool v) { applied_ = v; }

 private:
  std::vector<uint8_t> raw_;
  bool isSRGB_ = false;
  bool applied_ = false;
};

}  // namespace lx
