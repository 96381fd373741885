// The library as a calling program drives it: the input is a script of API
// calls. Each step is one opcode byte and its arguments: set a global
// setting or a TIOParams field to any value (out of range included), create
// a small image of any pixel format, save it to memory in any format and load
// bytes back (the saved ones or bytes of the script), run processing
// operations with undo and redo, paste raw clipboard data, export text.
// ELXException is the library's documented refusal and ends the script;
// anything else that escapes, and every memory error, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/settings.h"
#include "core/stream.h"
#include "fuzz_limit.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/param_fields.h"
#include "io/params.h"
#include "proc/clipboard_link.h"
#include "proc/lumirex_proc.h"

namespace {

class Script {
 public:
  Script(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool More() const { return p_ < end_; }
  uint8_t U8() { return p_ < end_ ? *p_++ : 0; }
  uint16_t U16() { return uint16_t(U8() | (U8() << 8)); }
  int32_t I32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(U8()) << (8 * i);
    return int32_t(v);
  }
  /// A value that favours the edges of the ranges callers get wrong.
  int32_t Value() {
    static const int32_t kEdges[] = {0, 1, -1, 2, 8, 16, 100, 101, 255, 256, 65535, 65536, INT32_MAX, INT32_MIN};
    const uint8_t k = U8();
    if (k < 0x80) return kEdges[k % (sizeof kEdges / sizeof kEdges[0])];
    return I32();
  }
  /// The next n bytes of the script (fewer at its end).
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min<size_t>(n, size_t(end_ - p_));
    std::vector<uint8_t> v(p_, p_ + n);
    p_ += n;
    return v;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

const lx::TLXLumirexGlobalSettings& Defaults() {
  static const lx::TLXLumirexGlobalSettings d = [] {
    (void)lxfuzz::kPixelLimitSet;
    return lx::LXGlobalSettings();
  }();
  return d;
}

void SetSetting(lx::TLXLumirexGlobalSettings& s, uint8_t which, int32_t v) {
  switch (which % 14) {
    case 0: s.GreyWeightRed = v; break;
    case 1: s.GreyWeightGreen = v; break;
    case 2: s.GreyWeightBlue = v; break;
    case 3: s.DefaultDpiX = v; break;
    case 4: s.DefaultDpiY = v; break;
    case 5: s.DefaultResampleFilter = v; break;
    case 6: s.PreviewResampleFilter = v; break;
    case 7: s.MaxResampleThreads = v % 64; break;  // many threads make each input slow, not wrong
    case 8: s.ProcessorCoreCount = v % 64; break;
    case 9: s.QuantizerMethod = v; break;
    case 10: s.QuantizerQuality = v; break;
    case 11: s.MakerNoteMode = v; break;
    case 12: s.AdobeRgbInteropMode = v; break;
    default: s.UndoMinFileSize = v; break;
  }
}

void Fill(lx::TLXBitmap& b, Script& sc) {
  const std::vector<uint8_t> seed = sc.Bytes(8);
  uint32_t x = 2463534242u;
  for (uint8_t c : seed) x = x * 31u + c;
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.Scanline(y);
    if (!r) continue;
    for (int64_t i = 0; i < b.RowLen(); ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      r[i] = uint8_t(x);
    }
  }
  if (b.PixelFormat() == lx::lx32f)  // floats within 0..1, as the format holds
    for (int y = 0; y < b.Height(); ++y) {
      float* f = reinterpret_cast<float*>(b.Scanline(y));
      for (int i = 0; i < b.Width(); ++i) f[i] = float(reinterpret_cast<uint8_t*>(f + i)[0]) / 255.0f;
    }
}

const int32_t kTypes[] = {lx::lxfTIFF, lx::lxfGIF, lx::lxfJPEG, lx::lxfPCX,  lx::lxfBMP,
                          lx::lxfICO,  lx::lxfPNG, lx::lxfDCX,  lx::lxfPXM, lx::lxfTGA,
                          lx::lxfJ2K,  lx::lxfJP2, lx::lxfCUR};

void Run(Script& sc) {
  lx::TLumirexIO io;
  lx::TLumirexProc proc(io.Bitmap());
  proc.SetUndoLimit(4);
  proc.SetAutoUndo(true);
  std::vector<uint8_t> saved;
  for (int step = 0; step < 24 && sc.More(); ++step) {
    lx::TLXBitmap& b = *io.Bitmap();
    switch (sc.U8() % 12) {
      case 0: SetSetting(lx::LXGlobalSettings(), sc.U8(), sc.Value()); break;
      case 1: {  // a TIOParams field by the name table, to a number or to text
        const auto& fields = lx::LXParamFields();
        const lx::TLXParamField& f = fields[sc.U16() % fields.size()];
        if (f.Name == "FileName") break;  // names files; these scripts stay in memory
        std::string text;
        if (sc.U8() & 1) text = std::to_string(sc.Value());
        else {
          const std::vector<uint8_t> t = sc.Bytes(sc.U8() % 16);
          text.assign(t.begin(), t.end());
        }
        f.Set(io.Params(), text);
        break;
      }
      case 2: {
        const auto f = lx::TLXPixelFormat(1 + sc.U8() % (lx::kPixelFormatCount - 1));
        const int w = 1 + sc.U8() % 48, h = 1 + sc.U8() % 48;
        if (!b.Allocate(w, h, f)) break;
        Fill(b, sc);
        if (sc.U8() & 1) b.AlphaChannel();
        break;
      }
      case 3: {
        lx::TLXMemoryStream ms;
        io.SaveToStream(ms, kTypes[sc.U8() % (sizeof kTypes / sizeof kTypes[0])]);
        if (!io.Aborting()) saved = ms.Bytes();
        break;
      }
      case 4: {  // load what was saved, or bytes of the script, as a type or detected
        const uint8_t how = sc.U8();
        std::vector<uint8_t> bytes = (how & 1) || saved.empty() ? sc.Bytes(sc.U16() % 2048) : saved;
        io.SetAutoAdjustDPI(how & 2);
        io.SetFilteredAdjustDPI(how & 4);
        lx::TLXMemoryStream ms(bytes.data(), int64_t(bytes.size()));
        const int32_t t = (how & 8) ? kTypes[sc.U8() % (sizeof kTypes / sizeof kTypes[0])] : lx::lxfUnknown;
        io.LoadFromStream(ms, t);
        break;
      }
      case 5: {
        const uint8_t op = sc.U8();
        switch (op % 8) {
          case 0: proc.GammaAdjust(sc.U8() & 7, double(sc.U8()) / 32.0); break;
          case 1: proc.ConvertToGrey(); break;
          case 2: proc.ReduceColors(sc.Value(), sc.U8() % 4); break;
          case 3: proc.Flip(sc.U8() % 3); break;
          case 4: proc.Undo(sc.U8() % 4); break;
          case 5: proc.Redo(sc.U8() % 4); break;
          case 6: proc.SaveUndo(); break;
          default: proc.SetAutoConvertFormat(sc.U8() & 1); break;
        }
        break;
      }
      case 6: {  // raw clipboard data from another process
        const std::vector<uint8_t> raw = (sc.U8() & 1) || saved.empty() ? sc.Bytes(sc.U16() % 4096) : saved;
        if (sc.U8() & 1) lx::LXDecodeClipboardRaw(raw.data(), raw.size());
        else b.LoadRawFromBuffer(raw.data(), int64_t(raw.size()));
        break;
      }
      case 7: {  // the raw form of the image, damaged, back into it
        lx::TLXMemoryStream ms;
        b.SaveRawToStream(ms, false);
        std::vector<uint8_t> raw = ms.Bytes();
        if (!raw.empty()) raw[sc.U16() % raw.size()] ^= uint8_t(1 + sc.U8() % 255);
        raw.resize(raw.size() - std::min<size_t>(raw.size(), sc.U8() % 8));
        b.LoadRawFromBuffer(raw.data(), int64_t(raw.size()));
        break;
      }
      case 8: {
        lx::TLXMemoryStream ms;
        io.SaveToTextStream(ms, lx::lxfPNG, sc.U8() % 5);
        break;
      }
      case 9: io.Params().SetDpiX(sc.Value()), io.Params().SetDpiY(sc.Value()); break;
      case 10: b.SetPixelFormat(lx::TLXPixelFormat(1 + sc.U8() % (lx::kPixelFormatCount - 1))); break;
      default: b.RemoveAlphaChannel(sc.U8() & 1, uint32_t(sc.I32())); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lx::LXGlobalSettings() = Defaults();
  Script sc(data, size);
  try {
    Run(sc);
  } catch (const lx::ELXException&) {
    // A refused value or operation: the documented answer.
  }
  lx::LXGlobalSettings() = Defaults();
  return 0;
}
