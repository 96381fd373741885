// The format parameters dialog's model: working values, lists, preview build
// and the target size search.
#include "dialogs/io_previews_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"
#include "proc/color_reduce.h"

namespace lx {

namespace {

// One dialog page: its tab caption, the bit that marks it in a format's DialogPages mask, and the
// file type its encodes use.
struct TPageInfo {
  const char* Caption;
  uint16_t Bit;
  int32_t FileType;
};
// Indexed by TLXIOPage, so the order here must match the enum; LXIOPageOfFileType returns the
// first page in this order whose bit matches.
constexpr TPageInfo kPages[kLXIOPageCount] = {
    {"JPEG", lxdpJPEG, lxfJPEG}, {"TIFF", lxdpTIFF, lxfTIFF}, {"GIF", lxdpGIF, lxfGIF},
    {"BMP", lxdpBMP, lxfBMP},    {"PCX", lxdpPCX, lxfPCX},    {"PNG", lxdpPNG, lxfPNG},
    {"TGA", lxdpTGA, lxfTGA},    {"JPEG2000", lxdpJPEG2000, lxfJ2K},
};

// A null flag means the operation cannot be cancelled.
bool Cancelled(const std::atomic<bool>* c) { return c && c->load(); }

// On an out-of-range entry it returns false and leaves samples and bits untouched, so callers keep
// their previous or default depth.
bool PickBits(const std::vector<std::pair<int, int>>& table, int entry, int& samples, int& bits) {
  if (entry < 0 || entry >= int(table.size())) return false;
  samples = table[size_t(entry)].first;
  bits = table[size_t(entry)].second;
  return true;
}

/// Number of colours samples x bits can hold; above 256 the exact figure does not matter.
int ColorsOf(int samples, int bits) {
  // The 64-bit product avoids overflow. For example, 1 x 8 gives 1<<8 = 256 colours, while 3 x 8 =
  // 24 is above 10 and gives 2048; any value above 256 makes callers skip the palette step. A
  // product of zero or less gives 0.
  const int64_t total = int64_t(samples) * bits;
  if (total <= 0) return 0;
  return total > 10 ? 1 << 11 : 1 << total;
}

// Maps a depth to the PNG/TGA list entry ("B/W", "256", "16M"): any other single-sample depth
// falls to 256, and any multi-sample depth to 16M.
int PngTgaEntry(int samples, int bits) {
  if (samples == 1 && bits == 1) return 0;
  if (samples == 1) return 1;
  return 2;
}

/// Encodes img with the page's options into out; false with error on failure.
bool Encode(TLXBitmap& img, TLXIOPage page, const TLXIOWorkingValues& w, int bilevel, const TIOParams* params,
            TLXStream& out,
            std::string* error, const std::atomic<bool>* cancel, const std::function<void(int)>& progress,
            int phases, int offset) {
  // When params is given, the caller's parameters plus the page's OK values form the base, then
  // LXSetEncoderParams overrides them. That order lets encoder choices, such as the forced sample
  // count, win.
  try {
    TLumirexIO io(&img);
    io.SetBilevelMethod(bilevel);
    if (params) {
      // The parameters the file will be written with: the caller's, with the
      // page's options as OK writes them.
      io.Params().Assign(*params);
      LXWriteWorkingValues(page, w, io.Params());
    }
    LXSetEncoderParams(page, w, io.Params());
    // Scales the encode into one of `phases` bands: with phases 2 and offset 0, 60% of the encode
    // reports 30, leaving 50..100 for the decode. A cancel request sets aborting so the save
    // stops.
    io.OnProgress = [&](TLumirexIO* s, int pct) {
      if (progress) progress(pct / phases + offset);
      if (Cancelled(cancel)) s->SetAborting(true);
    };
    io.SaveToStream(out, LXIOPageEncodeType(page));
    // Aborting covers both cancellation and encoder failure; the generic text is used only when
    // the encoder left none.
    if (io.Aborting()) {
      if (error) *error = io.LastError().empty() ? std::string("The image could not be encoded") : io.LastError();
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    if (error) *error = "Not enough memory to encode the image";
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  return false;
}

}  // namespace

const char* LXIOPageCaption(TLXIOPage p) { return kPages[p].Caption; }
uint16_t LXIOPageBit(TLXIOPage p) { return kPages[p].Bit; }
int32_t LXIOPageFileType(TLXIOPage p) { return p == iopJ2000 ? int32_t(lxfJ2K) : kPages[p].FileType; }
int32_t LXIOPageEncodeType(TLXIOPage p) { return kPages[p].FileType; }

// lxfUnknown, formats without info, and masks with no page bit all give -1.
int LXIOPageOfFileType(int32_t fileType) {
  const TLXFileFormatInfo* info = fileType == lxfUnknown ? nullptr : FindFormatInfo(fileType);
  if (!info) return -1;
  for (int i = 0; i < kLXIOPageCount; ++i)
    if (info->DialogPages & kPages[i].Bit) return i;
  return -1;
}

// JpegDctMethod above 2 keeps the previous working value. A colour entry is set only for depths in
// that list: 1 x 4 gives BMP entry 1 ("16"), while 3 x 16 leaves BmpColors as it was. PCX accepts
// any 3-sample depth as 16M.
void LXLoadWorkingValues(const TIOParams& p, TLXIOWorkingValues& w) {
  w.JpegQuality = p.JpegQuality;
  w.JpegColorSpace = p.JpegColorSpace;
  if (p.JpegDctMethod <= 2) w.JpegDctMethod = p.JpegDctMethod;
  w.JpegOptimalHuffman = p.JpegOptimalHuffman;
  w.JpegSmoothing = p.JpegSmoothing;
  w.JpegProgressive = p.JpegProgressive;
  w.J2000Rate = p.J2000Rate;
  w.J2000ColorSpace = p.J2000ColorSpace;
  w.TiffCompression = p.TiffCompression;
  w.TiffImageIndex = p.TiffImageIndex;
  w.TiffPhotometric = p.TiffPhotometric;
  w.TiffXPos = p.TiffXPos;
  w.TiffYPos = p.TiffYPos;
  w.TiffDocumentName = p.TiffDocumentName;
  w.TiffImageDescription = p.TiffImageDescription;
  w.TiffPageName = p.TiffPageName;
  w.TiffPageNumber = p.TiffPageNumber;
  w.TiffPageCount = p.TiffPageCount;
  w.TiffLzwDecoder = p.TiffLzwDecoder;
  w.TiffLzwEncoder = p.TiffLzwEncoder;
  w.SamplesPerPixel = p.SamplesPerPixel;
  w.BitsPerSample = p.BitsPerSample;
  w.GifImageIndex = p.GifImageIndex;
  w.GifXPos = p.GifXPos;
  w.GifYPos = p.GifYPos;
  w.GifDelayTime = p.GifDelayTime;
  w.GifTransparent = p.GifTransparent;
  w.GifTransparentColor = p.GifTransparentColor;
  w.GifInterlaced = p.GifInterlaced;
  w.GifBackground = p.GifBackground;
  // For example, 16 bits per sample gives GifBits 8.
  w.GifBits = std::clamp(int(p.BitsPerSample), 1, 8);
  w.BmpCompression = p.BmpCompression;
  const int s = p.SamplesPerPixel, b = p.BitsPerSample;
  if (s == 1 && (b == 1 || b == 4 || b == 8)) w.BmpColors = b == 1 ? 0 : b == 4 ? 1 : 2;
  else if (s == 3 && (b == 5 || b == 8)) w.BmpColors = 3;
  w.PcxCompression = p.PcxCompression;
  if (s == 1 && (b == 1 || b == 4 || b == 8)) w.PcxColors = b == 1 ? 0 : b == 4 ? 1 : 2;
  else if (s == 3) w.PcxColors = 3;
  w.PngColors = PngTgaEntry(s, b);
  w.PngInterlaced = p.PngInterlaced;
  w.PngBackground = p.PngBackground;
  // An unknown filter resets to 0 instead of keeping the old value; compression is clamped to
  // 0..9.
  w.PngFilter = p.PngFilter <= 2 ? p.PngFilter : 0;
  w.PngCompression = std::clamp(int(p.PngCompression), 0, 9);
  w.TgaColors = PngTgaEntry(s, b);
  w.TgaKeyColor = p.TgaKeyColor;
  w.TgaCompressed = p.TgaCompressed;
  w.TgaJobName = p.TgaJobName;
  w.TgaDescription = p.TgaDescription;
}

// Writes only the given page's fields, then FileType; an unknown page returns before FileType is
// touched. Samples and bits change only when the colour entry is in range.
void LXWriteWorkingValues(TLXIOPage page, const TLXIOWorkingValues& w, TIOParams& p) {
  int s = 0, b = 0;
  switch (page) {
    case iopJPEG:
      p.JpegQuality = w.JpegQuality;
      p.JpegColorSpace = w.JpegColorSpace;
      if (w.JpegDctMethod <= 2) p.JpegDctMethod = w.JpegDctMethod;
      p.JpegOptimalHuffman = w.JpegOptimalHuffman;
      p.JpegSmoothing = w.JpegSmoothing;
      p.JpegProgressive = w.JpegProgressive;
      break;
    case iopTIFF:
      p.TiffCompression = w.TiffCompression;
      p.SetImageIndex(w.TiffImageIndex);
      p.TiffPhotometric = w.TiffPhotometric;
      p.TiffXPos = w.TiffXPos;
      p.TiffYPos = w.TiffYPos;
      p.TiffDocumentName = w.TiffDocumentName;
      p.TiffImageDescription = w.TiffImageDescription;
      p.TiffPageName = w.TiffPageName;
      p.TiffPageNumber = w.TiffPageNumber;
      p.TiffPageCount = w.TiffPageCount;
      p.SamplesPerPixel = w.SamplesPerPixel;
      p.BitsPerSample = w.BitsPerSample;
      break;
    case iopGIF:
      p.SetImageIndex(w.GifImageIndex);
      p.GifXPos = w.GifXPos;
      p.GifYPos = w.GifYPos;
      p.GifDelayTime = w.GifDelayTime;
      p.GifTransparent = w.GifTransparent;
      p.GifTransparentColor = w.GifTransparentColor;
      p.GifInterlaced = w.GifInterlaced;
      p.GifBackground = w.GifBackground;
      p.BitsPerSample = w.GifBits;
      break;
    case iopBMP:
      p.BmpCompression = w.BmpCompression;
      if (LXBmpColorsBits(w.BmpColors, s, b)) p.SamplesPerPixel = s, p.BitsPerSample = b;
      break;
    case iopPCX:
      p.PcxCompression = w.PcxCompression;
      if (LXPcxColorsBits(w.PcxColors, s, b)) p.SamplesPerPixel = s, p.BitsPerSample = b;
      break;
    case iopPNG:
      if (LXPngTgaColorsBits(w.PngColors, s, b)) p.SamplesPerPixel = s, p.BitsPerSample = b;
      p.PngBackground = w.PngBackground;
      p.PngInterlaced = w.PngInterlaced;
      p.PngFilter = w.PngFilter;
      p.PngCompression = w.PngCompression;
      break;
    case iopTGA:
      if (LXPngTgaColorsBits(w.TgaColors, s, b)) p.SamplesPerPixel = s, p.BitsPerSample = b;
      p.TgaKeyColor = w.TgaKeyColor;
      p.TgaCompressed = w.TgaCompressed;
      p.TgaJobName = w.TgaJobName;
      p.TgaDescription = w.TgaDescription;
      break;
    // Colour space 0 gives 1 sample, any other gives 3; the stored colour space is capped, so 5 is
    // stored as 2 with 3 samples.
    case iopJ2000:
      p.BitsPerSample = 8;
      p.SamplesPerPixel = w.J2000ColorSpace == 0 ? 1 : 3;
      p.J2000ColorSpace = std::min<uint8_t>(w.J2000ColorSpace, 2);
      p.J2000Rate = w.J2000Rate;
      break;
    default:
      return;
  }
  p.FileType = LXIOPageFileType(page);
}

// Unlike LXWriteWorkingValues, an out-of-range colour entry falls back to the 3 x 8 defaults, so
// the encoder always gets a defined depth (BmpColors 7 gives 3 x 8). JPEG 2000 always gets 3
// samples here, FileType is never set, and unknown pages leave p unchanged.
void LXSetEncoderParams(TLXIOPage page, const TLXIOWorkingValues& w, TIOParams& p) {
  int s = 3, b = 8;
  switch (page) {
    case iopJPEG:
      p.JpegQuality = w.JpegQuality;
      p.JpegColorSpace = w.JpegColorSpace;
      p.JpegDctMethod = w.JpegDctMethod <= 2 ? w.JpegDctMethod : 0;
      p.JpegOptimalHuffman = w.JpegOptimalHuffman;
      p.JpegSmoothing = w.JpegSmoothing;
      p.JpegProgressive = w.JpegProgressive;
      break;
    case iopJ2000:
      p.J2000Rate = w.J2000Rate;
      p.J2000ColorSpace = w.J2000ColorSpace;
      p.BitsPerSample = 8;
      p.SamplesPerPixel = 3;
      break;
    case iopTIFF:
      p.TiffLzwDecoder = w.TiffLzwDecoder;
      p.TiffLzwEncoder = w.TiffLzwEncoder;
      p.TiffCompression = w.TiffCompression;
      p.TiffPhotometric = w.TiffPhotometric;
      p.SamplesPerPixel = w.SamplesPerPixel;
      p.BitsPerSample = w.BitsPerSample;
      break;
    // GIF is always written as one palette sample of GifBits.
    case iopGIF:
      p.BitsPerSample = w.GifBits;
      p.SamplesPerPixel = 1;
      p.GifInterlaced = w.GifInterlaced;
      break;
    case iopBMP:
      p.BmpCompression = w.BmpCompression;
      LXBmpColorsBits(w.BmpColors, s, b);
      p.SamplesPerPixel = s, p.BitsPerSample = b;
      break;
    case iopPCX:
      p.PcxCompression = w.PcxCompression;
      LXPcxColorsBits(w.PcxColors, s, b);
      p.SamplesPerPixel = s, p.BitsPerSample = b;
      break;
    case iopPNG:
      LXPngTgaColorsBits(w.PngColors, s, b);
      p.SamplesPerPixel = s, p.BitsPerSample = b;
      p.PngInterlaced = w.PngInterlaced;
      p.PngFilter = w.PngFilter;
      p.PngCompression = w.PngCompression;
      break;
    case iopTGA:
      LXPngTgaColorsBits(w.TgaColors, s, b);
      p.SamplesPerPixel = s, p.BitsPerSample = b;
      p.TgaCompressed = w.TgaCompressed;
      break;
    default:
      break;
  }
}

// Built once. Each list's order matches its *Bits table below, so the two must change together.
const std::vector<std::string>& LXTiffColorsFull() {
  static const std::vector<std::string> v{"B/W", "16", "256", "65,536", "16M"};
  return v;
}
const std::vector<std::string>& LXTiffColorsReduced() {
  static const std::vector<std::string> v{"2", "16", "256", "16M"};
  return v;
}
const std::vector<std::string>& LXBmpColors() {
  static const std::vector<std::string> v{"B/W", "16", "256", "16M", "16M (32bit)"};
  return v;
}
const std::vector<std::string>& LXPcxColors() {
  static const std::vector<std::string> v{"B/W", "16", "256", "16M"};
  return v;
}
const std::vector<std::string>& LXPngTgaColors() {
  static const std::vector<std::string> v{"B/W", "256", "16M"};
  return v;
}
const std::vector<std::string>& LXGifColors() {
  static const std::vector<std::string> v{"B/W", "4", "8", "16", "32", "64", "128", "256"};
  return v;
}

bool LXTiffColorsFullBits(int e, int& s, int& b) { return PickBits({{1, 1}, {1, 4}, {1, 8}, {1, 16}, {3, 8}}, e, s, b); }
bool LXTiffColorsReducedBits(int e, int& s, int& b) { return PickBits({{1, 1}, {1, 4}, {1, 8}, {3, 8}}, e, s, b); }
// Entries 3 and 4 ("16M" and "16M (32bit)") both map to 3 x 8.
bool LXBmpColorsBits(int e, int& s, int& b) { return PickBits({{1, 1}, {1, 4}, {1, 8}, {3, 8}, {3, 8}}, e, s, b); }
bool LXPcxColorsBits(int e, int& s, int& b) { return PickBits({{1, 1}, {1, 4}, {1, 8}, {3, 8}}, e, s, b); }
bool LXPngTgaColorsBits(int e, int& s, int& b) { return PickBits({{1, 1}, {1, 8}, {3, 8}}, e, s, b); }

// The registry is initialised first so the LZW encoder, if there is one, is installed before the
// check.
bool LXTiffLzwAvailable() {
  LXInitRegistry();  // installs the coders
  return LXGlobalSettings().TiffLzwEncoder != nullptr;
}

// There is no value 6. Every entry after "G4Fax" moves by one depending on lzw, so list indices
// must be mapped through LXTiffCompressionEntry rather than stored.
std::vector<std::pair<std::string, int>> LXTiffCompressionEntries(bool lzw) {
  std::vector<std::pair<std::string, int>> v{
      {"Uncompressed", 0}, {"CCITT1D", 1}, {"G3Fax1D", 2}, {"G3Fax2D", 3}, {"G4Fax", 4}};
  if (lzw) v.push_back({"LZW", 5});
  v.insert(v.end(), {{"JPEG", 7}, {"Packbits", 8}, {"ZIP", 9}});
  return v;
}

int LXTiffCompressionEntry(int value, bool lzw) {
  const auto entries = LXTiffCompressionEntries(lzw);
  // Without LZW, 5 shows as Packbits (8); any value with no entry gives index 0, "Uncompressed".
  if (value == 5 && !lzw) value = 8;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].second == value) return int(i);
  return 0;
}

// Worked: 30000 gives "30,000 bytes"; 102400 becomes 100, giving "100 KB"; 1234567 becomes 1205,
// giving "1,205 KB". A separator goes before each digit whose remaining count is a multiple of
// three. The sign is added afterwards so no separator follows it.
std::string LXSizeText(int64_t bytes, char sep) {
  const bool kb = bytes >= 102400;
  const int64_t v = kb ? bytes / 1024 : bytes;
  std::string digits = std::to_string(v < 0 ? -v : v), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += sep;
    out += digits[i];
  }
  return (v < 0 ? "-" : "") + out + (kb ? " KB" : " bytes");
}

// lx1g is kept and every other format becomes lx24RGB. An empty source yields a 1x1 image so later
// preview steps always have pixels. A failed conversion or lack of memory gives nullptr.
std::unique_ptr<TLXBitmap> LXPreviewSourceCopy(TLXBitmap& src) {
  try {
    auto copy = std::make_unique<TLXBitmap>();
    const TLXPixelFormat f = src.PixelFormat() == lx1g ? lx1g : lx24RGB;
    if (src.IsEmpty()) {
      copy->Allocate(1, 1, lx24RGB);
      return copy;
    }
    if (!src.ConvertTo(*copy, f)) return nullptr;
    if (copy->HasAlphaChannel()) copy->RemoveAlphaChannel(false);
    return copy;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Both inputs are copied and converted to lx24RGB so rows can be read as TRGB. Only the
// overlapping area is compared; the rest stays black. Worked: 100 against 110 with amplify 8 gives
// 80, and 100 against 140 gives 320, clamped to 255.
std::unique_ptr<TLXBitmap> LXDifferenceImage(const TLXBitmap& original, const TLXBitmap& result, int amplify) {
  TLXBitmap a, b;
  a.Assign(original);
  b.Assign(result);
  if (a.PixelFormat() != lx24RGB) a.SetPixelFormat(lx24RGB);
  if (b.PixelFormat() != lx24RGB) b.SetPixelFormat(lx24RGB);
  const int w = std::min(a.Width(), b.Width()), h = std::min(a.Height(), b.Height());
  auto d = std::make_unique<TLXBitmap>(std::max(w, 1), std::max(h, 1), lx24RGB);
  if (d->IsEmpty()) return nullptr;
  d->Fill(0);
  for (int y = 0; y < h; ++y) {
    const auto* ra = reinterpret_cast<const TRGB*>(a.Scanline(y));
    const auto* rb = reinterpret_cast<const TRGB*>(b.Scanline(y));
    auto* rd = reinterpret_cast<TRGB*>(d->Scanline(y));
    for (int x = 0; x < w; ++x) {
      rd[x].b = uint8_t(std::min(255, std::abs(ra[x].b - rb[x].b) * amplify));
      rd[x].g = uint8_t(std::min(255, std::abs(ra[x].g - rb[x].g) * amplify));
      rd[x].r = uint8_t(std::min(255, std::abs(ra[x].r - rb[x].r) * amplify));
    }
  }
  return d;
}

// JPEG and JPEG 2000 lose detail, so they are encoded into memory (progress 0..50) and decoded
// back (50..100) to show the real result. Other formats are encoded into a counting stream only
// for the size; their image is a colour-reduced copy of base.
TLXIOPreviewResult LXBuildIOPreview(const TLXBitmap& base, TLXIOPage page, const TLXIOWorkingValues& w,
                                    int bilevel, const TIOParams* params, const std::atomic<bool>* cancel,
                                    const std::function<void(int)>& progress, bool withDifference) {
  TLXIOPreviewResult r;
  try {
    TLXBitmap src;
    src.Assign(base);
    const bool roundTrip = page == iopJPEG || page == iopJ2000;
    if (roundTrip) {
      TLXMemoryStream ms;
      if (!Encode(src, page, w, bilevel, params, ms, &r.Error, cancel, progress, 2, 0)) {
        r.Cancelled = Cancelled(cancel);
        return r;
      }
      r.EncodedSize = ms.Size();
      ms.SetPosition(0);
      r.Image = std::make_unique<TLXBitmap>();
      TLumirexIO io(r.Image.get());
      io.OnProgress = [&](TLumirexIO* s, int pct) {
        if (progress) progress(pct / 2 + 50);
        if (Cancelled(cancel)) s->SetAborting(true);
      };
      // A failed decode clears the half-built image and reports cancel or error text.
      if (!io.LoadFromStream(ms, LXIOPageEncodeType(page))) {
        r.Cancelled = Cancelled(cancel);
        r.Error = io.LastError().empty() ? std::string("The encoded image could not be read back") : io.LastError();
        r.Image.reset();
        return r;
      }
    } else {
      TLXNulStream ns;
      // used is rebuilt the same way Encode builds its parameters, so the colour reduction matches
      // the depth the encoder was given.
      TIOParams used;
      if (!Encode(src, page, w, bilevel, params, ns, &r.Error, cancel, progress, 1, 0)) {
        r.Cancelled = Cancelled(cancel);
        return r;
      }
      r.EncodedSize = ns.Size();
      if (params) {
        used.Assign(*params);
        LXWriteWorkingValues(page, w, used);
      }
      LXSetEncoderParams(page, w, used);
      // The result: the image reduced to the colours the options allow.
      r.Image = std::make_unique<TLXBitmap>();
      r.Image->Assign(base);
      if (r.Image->PixelFormat() != lx24RGB) r.Image->SetPixelFormat(lx24RGB);
      // For example, GIF with GifBits 4 gives 16 colours, while 3 x 8 gives 2048, which skips any
      // reduction.
      const int n = ColorsOf(used.SamplesPerPixel, used.BitsPerSample);
      auto paletteStep = [&] {
        // Palette reduction fills r.ColorMap; the BMP/PCX path below reduces with LXReduceColors
        // and leaves ColorMap empty.
        if (n <= 256) LXReduceColorsToPalette(*r.Image, n, bilevel, r.ColorMap);
      };
      switch (page) {
        case iopTIFF:
          // For TIFF, photometric 0 or 1 at 1 x 8 becomes grey, other photometric values below 5
          // go through the palette step, and 5 and above stay 24-bit.
          if (used.TiffPhotometric <= 1 && used.BitsPerSample == 8 && used.SamplesPerPixel == 1)
            LXConvertToGrey(*r.Image, 0, 0, r.Image->Width(), r.Image->Height());
          else if (used.TiffPhotometric < 5)
            paletteStep();
          break;
        case iopBMP:
        case iopPCX:
          if (n <= 256) LXReduceColors(*r.Image, n, bilevel);
          break;
        default:
          paletteStep();
          break;
      }
    }
    // A cancel that arrives after the encode still ends the build before the difference image is
    // made.
    if (Cancelled(cancel)) {
      r.Cancelled = true;
      return r;
    }
    if (withDifference) r.Difference = LXDifferenceImage(base, *r.Image);
    if (progress) progress(100);
    r.Ok = true;
  } catch (const std::bad_alloc&) {
    r.Error = "Not enough memory for the preview";
    r.Image.reset();
  } catch (const std::exception& e) {
    r.Error = e.what();
    r.Image.reset();
  }
  return r;
}

// Runs the same encode as the preview into a counting stream. It returns -1 on failure or cancel,
// with the error set by Encode.
int64_t LXEncodedSize(const TLXBitmap& base, TLXIOPage page, const TLXIOWorkingValues& w, int bilevel,
                      const TIOParams* params, std::string* error, const std::atomic<bool>* cancel) {
  try {
    TLXBitmap src;
    src.Assign(base);
    TLXNulStream ns;
    if (!Encode(src, page, w, bilevel, params, ns, error, cancel, nullptr, 1, 0)) return -1;
    return ns.Size();
  } catch (const std::bad_alloc&) {
    if (error) *error = "Not enough memory to encode the image";
  }
  return -1;
}

TLXTargetSizeResult LXFindTargetSize(const TLXBitmap& base, TLXIOPage page, const TLXIOWorkingValues& w0,
                                     int64_t target, const TIOParams* params, const std::atomic<bool>* cancel) {
  TLXTargetSizeResult r;
  // Both checks return Ok false with text and do no encode.
  if (page != iopJPEG && page != iopJ2000) {
    r.Error = "A target size is offered for JPEG and JPEG 2000 only";
    return r;
  }
  if (target <= 0) {
    r.Error = "The target size must be above 0";
    return r;
  }
  TLXIOWorkingValues w = w0;
  const bool jpeg = page == iopJPEG;
  // JPEG: bisection over the quality 1..100. JPEG 2000: over the rate on a
  // logarithmic scale, starting at the rate that names the target directly.
  int lo = 1, hi = 100;
  // Uncompressed bytes at 3 per pixel: 1000x1000 gives 3,000,000, so a 150,000-byte target makes
  // the first rate guess 0.05, clamped to 0.0005..0.999.
  const double raw = double(std::max(1, base.Width())) * std::max(1, base.Height()) * 3;
  double llo = std::log(0.0005), lhi = std::log(0.999);
  double guess = std::clamp(double(target) / raw, 0.0005, 0.999);
  int64_t bestDiff = INT64_MAX;
  // At most 8 encodes. For JPEG the first try is q = 50; if that is too large, hi becomes 49 and
  // the next try is 25.
  for (int i = 0; i < 8; ++i) {
    // lo > hi once the quality range is used up; the JPEG 2000 search never stops this way.
    if (jpeg && lo > hi) break;
    int q = (lo + hi) / 2;
    double rate = 0;
    if (jpeg) {
      w.JpegQuality = q;
    } else {
      // exp of the mean of the logs is the geometric mean: bounds of 0.01 and 0.04 give 0.02.
      rate = i == 0 ? guess : std::exp((llo + lhi) / 2);
      w.J2000Rate = rate;
    }
    std::string err;
    const int64_t size = LXEncodedSize(base, page, w, 1, params, &err, cancel);
    ++r.Encodes;
    // A cancel returns Ok false with empty Error; any other failure copies the encoder's message.
    if (size < 0) {
      if (Cancelled(cancel)) return r;
      r.Error = err;
      return r;
    }
    const int64_t diff = std::llabs(size - target);
    // On equal distance, a size not above the target wins.
    if (diff < bestDiff || (diff == bestDiff && size <= target)) {
      bestDiff = diff;
      r.Quality = q;
      r.Rate = rate;
      r.Size = size;
    }
    // For example, a 100000-byte target stops at any size within 1000 bytes.
    if (diff * 100 <= target) break;  // within 1%: no better answer is worth another encode
    if (jpeg) {
      if (size > target) hi = q - 1;
      else lo = q + 1;
    } else {
      if (size > target) lhi = std::log(rate);
      else llo = std::log(rate);
    }
  }
  r.Ok = true;
  // Ok is true even outside tolerance. A 100000-byte target counts as within tolerance up to a
  // difference of 5000.
  r.WithinTolerance = bestDiff * 20 <= target;
  return r;
}

}  // namespace lx
