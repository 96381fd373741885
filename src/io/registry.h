// The process-wide registry of file formats: one entry per file type with its
// names, extensions and capabilities, plus the lookups by identifier and by
// extension, the writer choice from a file name and file-level detection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "io/filetypes.h"

namespace lx {

class TLXBitmap;
class TIOParams;
class TLXStream;
struct TLXProgressRecord;

/// Reads an image (or only its parameters) from the stream's current position.
using TLXFormatReadFunc =
    std::function<void(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, bool paramsOnly, TLXProgressRecord& pr)>;
/// Writes the container to the stream.
using TLXFormatWriteFunc =
    std::function<void(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, TLXProgressRecord& pr)>;
/// Content test: answers whether the stream (at its current position) holds the format.
using TLXFormatTryFunc = std::function<bool(TLXStream& s, int32_t fileType)>;

/// Dialog pages of the format parameters dialog (bit values).
enum : uint16_t {
  lxdpJPEG = 4,
  lxdpTIFF = 8,
  lxdpGIF = 16,
  lxdpBMP = 32,
  lxdpPCX = 64,
  lxdpPNG = 128,
  lxdpTGA = 256,
  lxdpJPEG2000 = 512,
};

/// One registry entry. For the built-in formats the operations only mark the
/// capability (the input/output component dispatches on the identifier); a
/// plug-in format supplies real ones.
struct TLXFileFormatInfo {
  int32_t FileType = 0;
  std::string FullName;
  /// Upper-case extensions without dot, separated by ";".
  std::string Extensions;
  std::string SuggestedExtension;
  bool InternalFormat = false;
  uint16_t DialogPages = 0;
  TLXFormatReadFunc ReadFunction;
  TLXFormatWriteFunc WriteFunction;
  TLXFormatTryFunc TryFunction;
};

/// Creates the registry when needed (installs the LZW hooks, registers the
/// built-in formats). Every function below calls it.
void LXInitRegistry();

/// The entry of a file type, or nullptr (0 gives nullptr). The pointer stays
/// valid until the entry is unregistered.
TLXFileFormatInfo* FindFormatInfo(int32_t fileType);
/// The first entry (in registry order) listing the extension (with or without
/// a leading dot, any case), or nullptr.
TLXFileFormatInfo* FindFormatInfoByExtension(const std::string& extension);
/// Number of extensions of a type, and the i-th of them (empty when out of range).
int ExtensionCount(int32_t fileType);
std::string GetExtension(int32_t fileType, int index);
/// Adds an entry (an empty SuggestedExtension becomes the first extension).
void RegisterFileFormat(const TLXFileFormatInfo& info);
/// Removes and frees the entry of a file type.
void UnregisterFileFormat(int32_t fileType);
/// Number of entries and the i-th entry in registry order (nullptr out of range).
int FileFormatCount();
TLXFileFormatInfo* FileFormatAt(int index);

/// Whether the name's extension matches a mask list such as "*.JPG;*.JPEG".
bool LXExtensionMatches(const std::string& fileName, const std::string& masks);
/// The lower-case extension of a file name with its dot (".png"), or "".
std::string LXExtractFileExt(const std::string& fileName);

/// Video extensions answer def; otherwise whether the extension's entry can be read.
bool CanReadByExtension(const std::string& fileName, bool def);
/// The writer chosen from a file name's extension (independent of the registry).
int32_t FileTypeFromExtension(const std::string& fileName, bool videoAllowed = false);
/// The registry type of an extension, else the video types, else 0.
int32_t VideoFileTypeFromExtension(const std::string& extension);

/// Detection modes of FindFileFormat.
enum : int { lxffDetect = 0, lxffVerify = 1, lxffFallback = 2 };
/// Content detection of a file with extension tie-breaks; 0 when the file is
/// missing, unreadable or unrecognised. Never raises.
int32_t FindFileFormat(const std::string& fileName, int mode = lxffDetect);
/// Number of images in a file (pages, frames, icon entries; 1 for single-image types).
int FileImageCount(const std::string& fileName);

}  // namespace lx
