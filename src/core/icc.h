// Colour profile holder (ICC bytes) and colour transforms through Little CMS.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lx {

class TLXICC {
 public:
  bool IsValid() const { return !raw_.empty() || isSRGB_; }
  const std::vector<uint8_t>& Raw() const { return raw_; }
  void LoadFromBuffer(const uint8_t* data, int64_t size) {
    raw_.assign(data, data + (size > 0 ? size : 0));
    isSRGB_ = false;
    applied_ = false;
  }
  /// Loads profile bytes from a file; answers false (holder cleared) when it cannot be read.
  bool LoadFromFile(const std::string& fileName);
  void Clear() { raw_.clear(); isSRGB_ = false; applied_ = false; }
  void Assign(const TLXICC& src) { raw_ = src.raw_; isSRGB_ = src.isSRGB_; applied_ = src.applied_; }
  /// Marks this holder as the built-in sRGB profile.
  void SetSRGB() { raw_.clear(); isSRGB_ = true; }
  bool IsSRGB() const { return isSRGB_; }
  /// The profile has been applied to the pixels (they are now in the working space).
  bool IsApplied() const { return applied_; }
  void SetApplied(bool v) { applied_ = v; }
  /// Colour space signature of the profile ('RGB ', 'CMYK', 'GRAY', ...), 0 when unknown.
  uint32_t ColorSpace() const;
  bool IsCMYK() const { return ColorSpace() == 0x434D594B; }

 private:
  std::vector<uint8_t> raw_;
  bool isSRGB_ = false;
  bool applied_ = false;
};

/// Pixel layouts a transform reads or writes.
enum class TLXICCPixel : uint8_t {
  BGR8, RGB8, BGRA8, RGBA8, Gray8, CMYK8, CMYK8Inverted, BGR16, RGB16, CMYK16
};

/// A colour transform between two profiles. Safe to apply from several threads.
class TLXICCTransform {
 public:
  TLXICCTransform(const TLXICC& in, TLXICCPixel inFormat, const TLXICC& out, TLXICCPixel outFormat);
  ~TLXICCTransform();
  TLXICCTransform(const TLXICCTransform&) = delete;
  TLXICCTransform& operator=(const TLXICCTransform&) = delete;
  bool Valid() const { return handle_ != nullptr; }
  void Apply(const void* src, void* dst, int count) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace lx
