// The desktop clipboard seen from the core. The widget layer installs a link
// over the platform clipboard at start-up; without one the clipboard
// operations answer false. The data exchanged are MIME-typed byte blocks.
// Everything read from the clipboard comes from other processes and is
// treated as untrusted (see the decoders below).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lx {

class TLXBitmap;

/// MIME types of the image clipboard formats.
inline constexpr const char* kLXMimeRaw = "application/x-lumirex-raw";    ///< the container's raw stream
inline constexpr const char* kLXMimeLayer = "application/x-lumirex-layer";  ///< layers (no layer system here)
inline constexpr const char* kLXMimePng = "image/png";
inline constexpr const char* kLXMimeBmp = "image/bmp";  ///< a BMP file: file header + DIB block
inline constexpr const char* kLXMimeEmf = "image/x-emf";

class TLXClipboardLink {
 public:
  struct TItem {
    std::string Mime;
    std::vector<uint8_t> Data;
  };
  virtual ~TLXClipboardLink() = default;
  /// Whether the clipboard offers data of the type.
  virtual bool HasFormat(const std::string& mime) = 0;
  /// The data of the type; false when it is absent or cannot be read.
  virtual bool GetData(const std::string& mime, std::vector<uint8_t>& out) = 0;
  /// Replaces the whole contents with these items; false when the clipboard
  /// cannot be written (then it is left as it was, or empty).
  virtual bool SetData(std::vector<TItem> items) = 0;
};

/// Installs the link (nullptr: none). The caller keeps it alive.
void LXSetClipboardLink(TLXClipboardLink* link);
TLXClipboardLink* LXClipboardLink();

/// A clipboard local to the process (tests, and programs without a desktop).
class TLXMemoryClipboard : public TLXClipboardLink {
 public:
  bool HasFormat(const std::string& mime) override { return items_.count(mime) != 0; }
  bool GetData(const std::string& mime, std::vector<uint8_t>& out) override;
  bool SetData(std::vector<TItem> items) override;
  /// Makes SetData fail (a clipboard that cannot be opened).
  bool Locked = false;
  void Clear() { items_.clear(); }
  std::map<std::string, std::vector<uint8_t>>& Items() { return items_; }

 private:
  std::map<std::string, std::vector<uint8_t>> items_;
};

// --- Clipboard encodings ----------------------------------------------------------------
/// A BMP file (14-byte file header + DIB block) of the rectangle [x1, x2) x
/// [y1, y2) of src (x2 = y2 = 0: to the edges), at the given resolution.
/// Empty when the source is empty or memory runs out.
std::vector<uint8_t> LXEncodeClipboardBmp(TLXBitmap& src, int x1, int y1, int x2, int y2, int dpiX, int dpiY);
/// The container's raw stream.
std::vector<uint8_t> LXEncodeClipboardRaw(TLXBitmap& src);
/// A PNG file (alpha kept); empty on failure.
std::vector<uint8_t> LXEncodeClipboardPng(TLXBitmap& src);

// --- Decoders of untrusted clipboard data --------------------------------------------------
// Each answers the decoded image, or nullptr on bad data: a header that lies
// about sizes, palette or pixel format, a truncated or empty block, or an
// image the size limit refuses. Nothing is allocated before the header and
// the block size allow it.
std::unique_ptr<TLXBitmap> LXDecodeClipboardRaw(const uint8_t* data, size_t size);
std::unique_ptr<TLXBitmap> LXDecodeClipboardPng(const uint8_t* data, size_t size);
/// A BMP file, or a bare DIB block (the file header is then supplied).
std::unique_ptr<TLXBitmap> LXDecodeClipboardBmp(const uint8_t* data, size_t size);

}  // namespace lx
