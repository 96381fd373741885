// Colour profile holder (ICC bytes); transforms go through Little CMS.
#pragma once

#include <cstdint>
#include <vector>

namespace lx {

class TLXICC {
 public:
  bool IsValid() const { return !raw_.empty(); }
  const std::vector<uint8_t>& Raw() const { return raw_; }
  void LoadFromBuffer(const uint8_t* data, int64_t size) { raw_.assign(data, data + (size > 0 ? size : 0)); }
  void Clear() { raw_.clear(); isSRGB_ = false; }
  void Assign(const TLXICC& src) { raw_ = src.raw_; isSRGB_ = src.isSRGB_; }
  /// Marks this holder as the built-in sRGB profile.
  void SetSRGB() { raw_.clear(); isSRGB_ = true; }
  bool IsSRGB() const { return isSRGB_; }

 private:
  std::vector<uint8_t> raw_;
  bool isSRGB_ = false;
};

}  // namespace lx
