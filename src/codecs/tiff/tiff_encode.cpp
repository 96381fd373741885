#include "codecs/tiff/tiff_encode.h"

#include <array>
#include <cstring>

#include "codecs/tiff/tiff_ccitt.h"

namespace lx {

// ---------------------------------------------------------------------------
// PackBits

void TiffPackBits(const uint8_t* src, size_t n, std::vector<uint8_t>& out) {
  size_t i = 0, lit = 0;  // lit: start of the pending literal bytes
  const auto flushLiteral = [&](size_t end) {
    while (lit < end) {
      const size_t k = std::min<size_t>(128, end - lit);
      out.push_back(uint8_t(k - 1));
      out.insert(out.end(), src + lit, src + lit + k);
      lit += k;
    }
  };
  while (i < n) {
    size_t r = 1;
    while (i + r < n && r < 128 && src[i + r] == src[i]) ++r;
    if (r >= 4) {
      flushLiteral(i);
      out.push_back(uint8_t(257 - r));  // 1 - r as a signed byte
      out.push_back(src[i]);
      i += r;
      lit = i;
    } else {
      i += r;
    }
  }
  flushLiteral(n);
}

// ---------------------------------------------------------------------------
// TIFF LZW

namespace {

/// The string table of the LZW encoder: (prefix code, next byte) to code, in
/// an open-addressing hash of 8192 slots (at most 3836 strings between clear
/// codes, so the table stays under half full and fits the first-level cache).
/// A slot holds (prefix | byte << 12) << 12 | code; 0 is empty.
struct TLzwTable {
  static constexpr uint32_t kBits = 13, kSlots = 1u << kBits, kMask = kSlots - 1;
  alignas(64) uint32_t Slot[kSlots];
  void Clear() { std::memset(Slot, 0, sizeof Slot); }
  static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> (32 - kBits); }
};

}  // namespace

void TiffLzwEncode(const uint8_t* src, size_t n, std::vector<uint8_t>& out) {
  constexpr uint32_t kClear = 256, kEnd = 257, kFirst = 258, kLast = 4094;
  // One table and one output buffer per thread, kept between strips.
  thread_local TLzwTable table;
  thread_local std::vector<uint8_t> buf;
  // At most one code per input byte, a clear code per 3836 codes, the first
  // clear code, the last string and the end code, 12 bits each; 8 bytes of
  // slack for the whole-word stores below.
  const size_t codes = n + n / (kLast - kFirst) + 4;
  if (buf.size() < codes / 2 * 3 + 16) buf.resize(codes / 2 * 3 + 16);
  uint8_t* o = buf.data();
  table.Clear();
  uint64_t acc = 0;
  uint32_t accBits = 0, width = 9, next = kFirst, limit = 511;
  // Codes gather in acc, most significant bit first; whole 32-bit words go out.
  const auto put = [&](uint32_t code) __attribute__((always_inline)) {
    acc = (acc << width) | code;
    accBits += width;
    if (accBits >= 32) {
      accBits -= 32;
      const uint32_t word = uint32_t(acc >> accBits);
      o[0] = uint8_t(word >> 24);
      o[1] = uint8_t(word >> 16);
      o[2] = uint8_t(word >> 8);
      o[3] = uint8_t(word);
      o += 4;
    }
  };
  // After a code is sent the decoder adds one string: the width grows one
  // code early (at 511, 1023, 2047) and at 4094 the table starts again.
  const auto grow = [&] {
    if (next == kLast) {
      put(kClear);
      table.Clear();
      width = 9;
      next = kFirst;
      limit = 511;
    } else {
      ++width;
      limit = width == 12 ? kLast - 1 : (1u << width) - 1;
    }
  };
  put(kClear);
  if (n > 0) {
    uint32_t ent = src[0];
    uint32_t* slots = table.Slot;
    for (size_t i = 1; i < n; ++i) {
      const uint32_t c = src[i];
      const uint32_t key = ent | (c << 12);
      uint32_t h = TLzwTable::Hash(key), v;
      while ((v = slots[h]) != 0) {
        if ((v >> 12) == key) goto found;
        h = (h + 1) & TLzwTable::kMask;
      }
      put(ent);
      slots[h] = (key << 12) | next;
      ent = c;
      if (++next > limit) grow();
      continue;
    found:
      ent = v & 0xFFF;
    }
    put(ent);
    if (++next > limit) grow();
  }
  put(kEnd);
  while (accBits >= 8) {
    accBits -= 8;
    *o++ = uint8_t(acc >> accBits);
  }
  if (accBits > 0) *o++ = uint8_t(acc << (8 - accBits));
  out.insert(out.end(), buf.data(), o);
  // Strips are about 512 KB; the buffer of an unusually large one is not kept.
  if (buf.size() > (size_t(16) << 20)) std::vector<uint8_t>().swap(buf);
}

// ---------------------------------------------------------------------------
// CCITT

namespace {

struct RunCode {
  uint16_t Bits = 0;
  uint8_t Len = 0;
};

struct CodeTables {
  // Terminating codes 0-63 and makeup codes by run / 64 (1-40) per colour.
  std::array<RunCode, 64> Term[2];
  std::array<RunCode, 41> Makeup[2];
  CodeTables() {
    const auto make = [](const char* s) {
      RunCode c;
      for (const char* p = s; p && *p; ++p) c.Bits = uint16_t(c.Bits << 1 | (*p - '0')), ++c.Len;
      return c;
    };
    for (int b = 0; b < 2; ++b) {
      for (int r = 0; r < 64; ++r) Term[b][size_t(r)] = make(CcittRunCodeBits(b != 0, r));
      for (int m = 1; m <= 40; ++m) Makeup[b][size_t(m)] = make(CcittRunCodeBits(b != 0, m * 64));
    }
  }
};

const CodeTables& Tables() {
  static const CodeTables t;
  return t;
}

inline bool Pix(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

/// First position >= x (up to width) whose pixel is not `black`.
int FindOther(const uint8_t* row, int x, int width, bool black) {
  const uint8_t same = black ? 0xFF : 0x00;
  while (x < width) {
    if ((x & 7) == 0 && x + 8 <= width && row[x >> 3] == same) {
      x += 8;
      continue;
    }
    if (Pix(row, x) != black) return x;
    ++x;
  }
  return width;
}

}  // namespace

TLXCcittEncoder::TLXCcittEncoder(Mode mode, int width, bool lsbFirst)
    : mode_(mode), width_(width), lsbFirst_(lsbFirst), ref_(size_t((width + 7) / 8), 0) {
  Tables();
}

void TLXCcittEncoder::Put(uint32_t bits, int len) {
  acc_ = (acc_ << len) | (bits & ((1u << len) - 1));
  nbits_ += len;
  while (nbits_ >= 8) {
    nbits_ -= 8;
    bytes_.push_back(uint8_t(acc_ >> nbits_));
  }
}

void TLXCcittEncoder::PutCode(const char* bits) {
  for (const char* p = bits; *p; ++p) Put(uint32_t(*p - '0'), 1);
}

void TLXCcittEncoder::PutRun(int run, bool black) {
  const CodeTables& t = Tables();
  const int c = black ? 1 : 0;
  while (run > 2560) {
    Put(t.Makeup[c][40].Bits, t.Makeup[c][40].Len);
    run -= 2560;
  }
  if (run >= 64) {
    const int m = run / 64;
    Put(t.Makeup[c][size_t(m)].Bits, t.Makeup[c][size_t(m)].Len);
    run -= m * 64;
  }
  Put(t.Term[c][size_t(run)].Bits, t.Term[c][size_t(run)].Len);
}

void TLXCcittEncoder::Pad() {
  if (nbits_ > 0) Put(0, 8 - nbits_);
}

void TLXCcittEncoder::OneD(const uint8_t* row) {
  int x = 0;
  bool black = false;
  while (x < width_) {
    const int e = FindOther(row, x, width_, black);
    PutRun(e - x, black);
    x = e;
    black = !black;
  }
  if (width_ == 0) PutRun(0, false);
}

void TLXCcittEncoder::TwoD(const uint8_t* row) {
  const uint8_t* ref = ref_.data();
  const int w = width_;
  int a0 = -1;
  bool col = false;  // colour of a0: white at the start of the row
  while (a0 < w) {
    const int from = a0 < 0 ? 0 : a0;
    const int a1 = FindOther(row, a0 < 0 ? 0 : a0 + 1, w, col);
    // b1: the first change on the reference line to the right of a0 that
    // goes to the colour opposite to a0's.
    int b1;
    if (a0 < 0) b1 = FindOther(ref, 0, w, false);
    else b1 = FindOther(ref, FindOther(ref, from, w, !col), w, col);
    const int b2 = b1 < w ? FindOther(ref, b1 + 1, w, Pix(ref, b1)) : w;
    if (b2 < a1) {
      PutCode("0001");  // pass
      a0 = b2;
      continue;
    }
    const int d = a1 - b1;
    if (d >= -3 && d <= 3) {
      static const char* const kVertical[7] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};
      PutCode(kVertical[d + 3]);
      a0 = a1;
      col = !col;
      continue;
    }
    const int a2 = a1 < w ? FindOther(row, a1 + 1, w, Pix(row, a1)) : w;
    PutCode("001");  // horizontal
    PutRun(a1 - from, col);
    PutRun(a2 - a1, !col);
    a0 = a2;
  }
}

void TLXCcittEncoder::Row(const uint8_t* row) {
  switch (mode_) {
    case ModifiedHuffman:
      OneD(row);
      Pad();
      break;
    case G3OneD:
      Put(1, 12);  // EOL
      OneD(row);
      break;
    case G3TwoD:
      Put(1, 12);
      Put(first_ ? 1 : 0, 1);
      if (first_) OneD(row);
      else TwoD(row);
      break;
    case G4:
      TwoD(row);
      break;
  }
  first_ = false;
  std::memcpy(ref_.data(), row, ref_.size());
}

void TLXCcittEncoder::Finish(std::vector<uint8_t>& out) {
  if (mode_ == G3TwoD) {
    Put(1, 12);
  } else if (mode_ == G4) {
    Put(1, 12);
    Put(1, 12);
  }
  Pad();
  if (lsbFirst_) {
    for (uint8_t& b : bytes_) {
      uint8_t r = 0;
      for (int i = 0; i < 8; ++i) r = uint8_t(r | (((b >> i) & 1) << (7 - i)));
      b = r;
    }
  }
  out.insert(out.end(), bytes_.begin(), bytes_.end());
  bytes_.clear();
  acc_ = 0;
  nbits_ = 0;
  first_ = true;
  std::fill(ref_.begin(), ref_.end(), 0);
}

}  // namespace lx
