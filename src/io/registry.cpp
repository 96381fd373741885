/*
 * Keeps one process-wide list of file format entries, filled with the built-in formats on first
 * use and guarded by a recursive mutex, and answers lookups on it by type, by extension and by
 * index. Entries whose capabilities or extensions depend on the global settings are refreshed on
 * each lookup rather than when added. Helpers around the list turn file names into extensions and
 * file types. FindFileFormat weighs the file's detected content against the entry of its
 * extension, and FileImageCount builds on that result to count the file's frames.
 */
#include "io/registry.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "codecs/avi/avi_reader.h"
#include "codecs/gif/gif_glue.h"
#include "codecs/ico/ico_glue.h"
#include "codecs/pcx/pcx_glue.h"
#include "codecs/tiff/tiff_glue.h"
#include "core/settings.h"
#include "core/stream.h"
#include "io/detect.h"
#include "io/lumirex_io.h"

namespace lx {

namespace {

// Converts byte by byte in the current C locale; the cast to unsigned char keeps bytes above 127
// from reaching tolower as negative values.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

// Splits a ';' list and drops empty parts, so "TIF;;TIFF;" gives {"TIF","TIFF"}, and "" gives no
// parts at all.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    // The second ';' of "TIF;;TIFF;" gives end == start, so nothing is added for it. The trailing
    // ';' leaves start == size, where find gives npos and end == start, so the loop adds nothing
    // and stops once start passes size.
    if (end > start) parts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

struct Registry {
  std::recursive_mutex lock;
  std::vector<std::unique_ptr<TLXFileFormatInfo>> entries;
};

// Function-local static: it is built on first call. Reg() wraps it so that callers also get the
// built-in entries.
Registry& TheRegistry() {
  static Registry r;
  return r;
}

// Placeholders of the built-in formats: they mark a capability that the
// component's own codecs serve. Called directly they have nothing to do the
// work with, so they fail rather than answer success with nothing done.
void NoRead(TLXStream&, TLXBitmap&, TIOParams&, bool, TLXProgressRecord& pr) {
  pr.Fail("no reader for this file type in this build");
}
void NoWrite(TLXStream&, TLXBitmap&, TIOParams&, TLXProgressRecord& pr) {
  pr.Fail("no writer for this file type in this build");
}
bool NoTry(TLXStream&, int32_t) { return false; }

// Read and write slots are set only for the capabilities asked for, so a null ReadFunction or
// WriteFunction means "cannot". Every built-in entry gets NoTry and InternalFormat = true.
void AddBuiltIn(Registry& r, int32_t type, const char* name, const char* exts, const char* suggested, uint16_t pages,
                bool canRead, bool canWrite) {
  auto e = std::make_unique<TLXFileFormatInfo>();
  e->FileType = type;
  e->FullName = name;
  e->Extensions = exts;
  e->SuggestedExtension = suggested;
  e->InternalFormat = true;
  e->DialogPages = pages;
  if (canRead) e->ReadFunction = NoRead;
  if (canWrite) e->WriteFunction = NoWrite;
  e->TryFunction = NoTry;
  r.entries.push_back(std::move(e));
}

// Whether the platform's imaging component is present (it is not, here).
constexpr bool kImagingComponent = false;

// Order sets the result of FileFormatAt indexes and which entry wins when two share an extension,
// because FindFormatInfoByExtension returns the first match. The entries guarded by
// kImagingComponent are added only when it is true.
void FillBuiltIns(Registry& r) {
  AddBuiltIn(r, lxfTIFF, "TIFF Image", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff", lxdpTIFF, true, true);
  AddBuiltIn(r, lxfGIF, "GIF Image", "GIF", "gif", lxdpGIF, true, true);
  AddBuiltIn(r, lxfJPEG, "JPEG Image", "JPG;JPEG;JPE;JIF", "jpeg", lxdpJPEG, true, true);
  AddBuiltIn(r, lxfPCX, "PaintBrush", "PCX", "pcx", lxdpPCX, true, true);
  AddBuiltIn(r, lxfBMP, "Windows Bitmap", "BMP;DIB;RLE", "bmp", lxdpBMP, true, true);
  AddBuiltIn(r, lxfRawBitmap, "Raw Bitmap", "", "", 0, true, true);
  AddBuiltIn(r, lxfICO, "Windows Icon", "ICO", "ico", 0, true, true);
  AddBuiltIn(r, lxfCUR, "Windows Cursor", "CUR", "cur", 0, true, false);
  AddBuiltIn(r, lxfPNG, "Portable Network Graphics", "PNG", "png", lxdpPNG, true, true);
  AddBuiltIn(r, lxfDICOM, "DICOM Medical Image", "DCM;DIC;DICOM;V2", "dicom", 0, true, true);
  AddBuiltIn(r, lxfWMF, "Windows Metafile", "WMF", "wmf", 0, true, false);
  AddBuiltIn(r, lxfEMF, "Enhanced Windows Metafile", "EMF", "emf", 0, true, false);
  AddBuiltIn(r, lxfTGA, "Targa Image", "TGA;TARGA;VDA;ICB;VST;PIX", "targa", lxdpTGA, true, true);
  AddBuiltIn(r, lxfPXM, "Portable Pixmap, Graymap, Bitmap", "PXM;PPM;PGM;PBM;PAM", "pxm", 0, true, true);
  AddBuiltIn(r, lxfWBMP, "Wireless Bitmap", "WBMP", "wbmp", 0, true, true);
  AddBuiltIn(r, lxfJP2, "JPEG2000", "JP2", "jp2", lxdpJPEG2000, true, true);
  AddBuiltIn(r, lxfJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k", lxdpJPEG2000, true, true);
  AddBuiltIn(r, lxfPS, "PostScript", "PS;EPS", "eps", 0, false, true);
  AddBuiltIn(r, lxfPDF, "Adobe PDF", "PDF", "pdf", 0, false, true);
  AddBuiltIn(r, lxfDCX, "Multipage PCX", "DCX", "dcx", 0, true, true);
  AddBuiltIn(r, lxfRAW, "Camera Raw Image",
             "CRW;CR2;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;DC2;DCS;FFF;"
             "MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW",
             "raw", 0, true, false);
  AddBuiltIn(r, lxfPSD, "Photoshop PSD", "PSD;PSB", "psd", 0, true, true);
  AddBuiltIn(r, lxfObjects, "Vectorial Objects", "LXV", "lxv", 0, true, true);
  AddBuiltIn(r, lxfLayersAndObjects, "Layers and Objects", "ALL", "all", 0, true, true);
  AddBuiltIn(r, lxfLayers, "Lumirex Layers", "LXN;LUMIREX;LYR", "lxn", 0, true, true);
  if (kImagingComponent) AddBuiltIn(r, lxfHDP, "Microsoft HD Photo", "WDP;HDP;JXR", "hdp", 0, true, true);
  AddBuiltIn(r, lxfSVG, "Scalable Vector Graphics", "SVG", "svg", 0, false, true);
  if (kImagingComponent) {
    AddBuiltIn(r, lxfDDS, "DirectDraw Surface", "DDS", "dds", 0, true, true);
    AddBuiltIn(r, lxfHEIF, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS", "heif", 0, true, false);
    AddBuiltIn(r, lxfWIC, "Other Windows Images", "", "wic", 0, true, false);
  }
}

/// Entries whose content depends on the settings are brought up to date on
/// each lookup: GIF's capabilities follow the LZW hooks, the imaging
/// component's entry follows WicExtensions.
void Refresh(TLXFileFormatInfo& e) {
  // Called under the registry lock by every lookup that returns an entry, so the entry it returns
  // matches the settings read at that moment.
  const TLXLumirexGlobalSettings& s = LXGlobalSettings();
  if (e.FileType == lxfGIF && e.InternalFormat) {
    // A missing LZW decoder or encoder clears the slot, so CanReadByExtension("a.gif") turns
    // false. Restoring the setting restores NoRead or NoWrite.
    if (s.GifLzwDecoder) { if (!e.ReadFunction) e.ReadFunction = NoRead; } else e.ReadFunction = nullptr;
    if (s.GifLzwEncoder) { if (!e.WriteFunction) e.WriteFunction = NoWrite; } else e.WriteFunction = nullptr;
  } else if (e.FileType == lxfWIC && e.InternalFormat) {
    std::string x;
    // Strips mask characters, so a WicExtensions value of "*.abc;*.def" becomes "ABC;DEF".
    for (char c : s.WicExtensions)
      if (c != '*' && c != '.') x.push_back(c);
    e.Extensions = Upper(x);
  }
}

Registry& Reg() {
  static std::once_flag once;
  // Runs once per process, even with concurrent first callers. The LZW hooks are installed before
  // the built-ins are added.
  std::call_once(once, [] {
    InstallGifLzwHooks();
    InstallTiffLzwHooks();
    Registry& r = TheRegistry();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    FillBuiltIns(r);
  });
  return TheRegistry();
}

bool AnyMaskMatches(const std::string& ext, const std::string& masks) {
  return LXExtensionMatches(ext, masks);
}

}  // namespace

void LXInitRegistry() { Reg(); }

// Type 0 never matches. Only the first entry with this type is returned, so a registered entry
// with a built-in's type stays hidden behind the built-in.
TLXFileFormatInfo* FindFormatInfo(int32_t fileType) {
  if (fileType == 0) return nullptr;
  Registry& r = Reg();
  std::lock_guard<std::recursive_mutex> g(r.lock);
  for (auto& e : r.entries)
    if (e->FileType == fileType) {
      Refresh(*e);
      return e.get();
    }
  return nullptr;
}

TLXFileFormatInfo* FindFormatInfoByExtension(const std::string& extension) {
  std::string x = Lower(extension);
  // Accepts "JPG", ".jpg" or "jpg" alike; "" and "." give null.
  if (!x.empty() && x[0] == '.') x.erase(0, 1);
  if (x.empty()) return nullptr;
  Registry& r = Reg();
  std::lock_guard<std::recursive_mutex> g(r.lock);
  for (auto& e : r.entries) {
    Refresh(*e);
    for (const std::string& part : Split(e->Extensions))
      if (Lower(part) == x) return e.get();
  }
  return nullptr;
}

int ExtensionCount(int32_t fileType) {
  TLXFileFormatInfo* e = FindFormatInfo(fileType);
  return e ? int(Split(e->Extensions).size()) : 0;
}

// An index out of range, or a type that is not registered, gives an empty string.
std::string GetExtension(int32_t fileType, int index) {
  TLXFileFormatInfo* e = FindFormatInfo(fileType);
  if (!e) return {};
  std::vector<std::string> parts = Split(e->Extensions);
  return index >= 0 && index < int(parts.size()) ? parts[size_t(index)] : std::string();
}

void RegisterFileFormat(const TLXFileFormatInfo& info) {
  auto e = std::make_unique<TLXFileFormatInfo>(info);
  // An entry without a suggested extension takes the first listed one, so "ABC;DEF" suggests
  // "ABC".
  if (e->SuggestedExtension.empty()) {
    std::vector<std::string> parts = Split(e->Extensions);
    if (!parts.empty()) e->SuggestedExtension = parts[0];
  }
  Registry& r = Reg();
  std::lock_guard<std::recursive_mutex> g(r.lock);
  r.entries.push_back(std::move(e));
}

void UnregisterFileFormat(int32_t fileType) {
  Registry& r = Reg();
  std::lock_guard<std::recursive_mutex> g(r.lock);
  // Removes only the first entry of that type. A second registration of the same type stays.
  auto it = std::find_if(r.entries.begin(), r.entries.end(), [&](auto& e) { return e->FileType == fileType; });
  if (it != r.entries.end()) r.entries.erase(it);
}

int FileFormatCount() {
  Registry& r = Reg();
  std::lock_guard<std::recursive_mutex> g(r.lock);
  return int(r.entries.size());
}

TLXFileFormatInfo* FileFormatAt(int index) {
  Registry& r = Reg();
  std::lock_guard<std::recursive_mutex> g(r.lock);
  if (index < 0 || index >= int(r.entries.size())) return nullptr;
  Refresh(*r.entries[size_t(index)]);
  return r.entries[size_t(index)].get();
}

std::string LXExtractFileExt(const std::string& fileName) {
  // A dot before the last separator is not an extension: "dir.v2/file" gives "", and "a.JPG" gives
  // ".jpg".
  const size_t slash = fileName.find_last_of("/\\");
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Lower(fileName.substr(dot));
}

bool LXExtensionMatches(const std::string& fileName, const std::string& masks) {
  // The name may be a bare extension ("jpg", ".jpg") or a file name.
  std::string ext = LXExtractFileExt(fileName);
  // A bare "jpg" gives no extension above, so it is taken whole. A path without an extension still
  // fails.
  if (ext.empty() && fileName.find_first_of("/\\") == std::string::npos) ext = Lower(fileName);
  if (ext.empty()) return false;
  if (ext[0] != '.') ext.insert(0, ".");
  const std::string m = Lower(masks);
  if (m == "*.*" || m == "*.*;") return true;
  // Only "." remains at this size, as from "a.", and it matches nothing.
  if (ext.size() < 2) return false;
  // The ';' appended to both sides ends the match, so ".jpg" matches in "*.jpg;*.jpeg" but ".jp"
  // does not.
  return (m + ";").find(ext + ";") != std::string::npos;
}

bool CanReadByExtension(const std::string& fileName, bool def) {
  // Video extensions answer the caller's default without consulting the registry.
  if (LXExtensionMatches(LXExtractFileExt(fileName), "*.AVI;*.MPE;*.MPG;*.MPEG;*.WMV")) return def;
  TLXFileFormatInfo* e = FindFormatInfoByExtension(LXExtractFileExt(fileName));
  return e && e->ReadFunction;
}

int32_t FileTypeFromExtension(const std::string& fileName, bool videoAllowed) {
  const std::string ext = LXExtractFileExt(fileName);
  if (ext.empty()) return lxfUnknown;
  struct Rule {
    const char* masks;
    int32_t type;
  };
  static const Rule kRules[] = {
      {"*.JPG;*.JPEG;*.JPE;*.JIF", lxfJPEG},
      {"*.JP2", lxfJP2},
      {"*.J2K;*.JPC;*.J2C", lxfJ2K},
      {"*.PCX", lxfPCX},
      {"*.DCX", lxfDCX},
      {"*.GIF", lxfGIF},
      {"*.TIF;*.TIFF;*.FAX;*.G3F;*.G3N", lxfTIFF},
      {"*.PNG", lxfPNG},
      {"*.BMP;*.DIB;*.RLE", lxfBMP},
      {"*.TGA;*.TARGA;*.VDA;*.ICB;*.VST;*.WIN", lxfTGA},
      {"*.PXM;*.PBM;*.PGM;*.PPM;*.PAM", lxfPXM},
      {"*.ICO", lxfICO},
      {"*.WBMP", lxfWBMP},
      {"*.PS;*.EPS", lxfPS},
      {"*.PDF;*.PDFA;*.EPDF", lxfPDF},
      {"*.PSD;*.PSB", lxfPSD},
      {"*.HDP;*.WDP;*.JXR", lxfHDP},
      {"*.DDS", lxfDDS},
      {"*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS", lxfHEIF},
      {"*.DCM;*.DIC;*.DICOM;*.V2", lxfDICOM},
      {"*.ALL", lxfLayersAndObjects},
      {"*.LXN;*.LUMIREX;*.LYR", lxfLayers},
      {"*.CUR", lxfCUR},
      {"*.EMF", lxfEMF},
      {"*.WMF", lxfWMF},
      {"*.LXV", lxfObjects},
      {"*.SVG", lxfSVG},
  };
  // WIC extensions are checked before the fixed rules, so a configured extension overrides a
  // built-in type.
  const std::string& wic = LXGlobalSettings().WicExtensions;
  if (!wic.empty() && AnyMaskMatches(ext, wic)) return lxfWIC;
  // The first rule whose masks match wins.
  for (const Rule& r : kRules) {
    if (!AnyMaskMatches(ext, r.masks)) continue;
    if (r.type == lxfPDF) {
      // The PDF writer, else the plug-in library's PDF format.
      if (FindFormatInfo(lxfPDF)) return lxfPDF;
      if (FindFormatInfo(8222)) return 8222;
      // With neither PDF entry registered, the search continues with the remaining rules and then
      // the raw and AVI checks.
      continue;
    }
    return r.type;
  }
  // Built once as "*.CRW;*.CR2;...;" from the same list the raw built-in entry uses.
  static const std::string kRawMasks = [] {
    std::string m;
    for (const std::string& x : Split("CRW;CR2;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;"
                                      "ERF;CAM;CS1;DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW"))
      m += "*." + x + ";";
    return m;
  }();
  if (AnyMaskMatches(ext, kRawMasks)) return lxfRAW;
  if (videoAllowed && AnyMaskMatches(ext, "*.AVI")) return lxfAVI;
  return lxfUnknown;
}

int32_t VideoFileTypeFromExtension(const std::string& extension) {
  // A registered entry for the extension wins over the fixed video mappings.
  if (TLXFileFormatInfo* e = FindFormatInfoByExtension(extension)) return e->FileType;
  if (LXExtensionMatches(extension, "*.MPE;*.MPG;*.MPEG")) return lxfMPEG;
  if (LXExtensionMatches(extension, "*.WMV")) return lxfWMV;
  return lxfUnknown;
}

int32_t FindFileFormat(const std::string& fileName, int mode) {
  try {
    if (fileName.empty()) return lxfUnknown;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) return lxfUnknown;
    int32_t detected = lxfUnknown;
    {
      // The stream is scoped so that the file is closed before the extension lookups below.
      TLXFileStream f(fileName, TLXFileStream::OpenRead);
      detected = FindStreamFormat(f);
    }
    const std::string ext = LXExtractFileExt(fileName);
    TLXFileFormatInfo* e = FindFormatInfoByExtension(ext);
    // A file with a raw extension whose content is detected as TIFF is reported as raw.
    if (e && e->FileType == lxfRAW && detected == lxfTIFF) return lxfRAW;
    // An entry registered from outside, not built in, takes its type from the extension, whatever
    // the content says.
    if (e && !e->InternalFormat) return e->FileType;
    switch (mode) {
      case lxffVerify:
        if (detected != lxfUnknown) {
          if (e) {
            // In verify mode, an ICO or CUR detection accepts the extension's type. Any other
            // detection must equal the extension's type. A file with no entry passes only as AVI
            // content named ".avi". When nothing is detected, the result is lxfUnknown.
            if (detected == lxfICO || detected == lxfCUR) return e->FileType;
            if (detected != e->FileType) return lxfUnknown;
          } else if (!(detected == lxfAVI && ext == ".avi")) {
            return lxfUnknown;
          }
        }
        return detected;
      case lxffFallback:
        // Fallback trusts the extension only when detection found nothing.
        if (detected == lxfUnknown && e) return e->FileType;
        return detected;
      default:
        return detected;
    }
  } catch (...) {
    return lxfUnknown;
  }
}

int FileImageCount(const std::string& fileName) {
  // Uses fallback mode, so an undetected file with a known extension is still counted by its
  // extension's type.
  const int32_t type = FindFileFormat(fileName, lxffFallback);
  try {
    switch (type) {
      case lxfTIFF: case lxfGIF: case lxfICO: case lxfCUR: case lxfDCX: {
        TLXFileStream f(fileName, TLXFileStream::OpenRead);
        if (type == lxfTIFF) return TiffImageCountGlue(f);
        if (type == lxfGIF) return GifImageCountGlue(f);
        if (type == lxfDCX) return DcxImageCountGlue(f);
        return IcoImageCountGlue(f);
      }
      case lxfAVI: {
        // Only a file whose contents say AVI reaches the video library.
        if (!LXLooksLikeAvi(fileName)) return 0;
        TLXAviFile avi;
        // The frame count is capped to fit the int result; a failed open gives 0.
        return avi.Open(fileName, nullptr) ? int(std::min<int64_t>(avi.FrameCount(), INT32_MAX)) : 0;
      }
      case lxfUnknown:
        return 0;  // an unknown file has no frames
      default:
        // One image for a single-image type this build reads; a type it
        // cannot read has no image it could count.
        return TLumirexIO::HasLoader(type) ? 1 : 0;
    }
  } catch (...) {
    return 0;
  }
}

}  // namespace lx
