// CCITT bi-level decoding (ITU-T T.4 and T.6 code tables and modes, TIFF
// 6.0 section 10). Parses untrusted data: the bit reader yields zeros past
// the end and every position is clipped to the row.
#include "codecs/tiff/tiff_ccitt.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace lx {

namespace {

// Run-length code tables of T.4: {code bits, run length}.
struct Code {
  const char* Bits;
  int Run;
};

const Code kWhite[] = {
    {"00110101", 0}, {"000111", 1}, {"0111", 2}, {"1000", 3}, {"1011", 4}, {"1100", 5}, {"1110", 6},
    {"1111", 7}, {"10011", 8}, {"10100", 9}, {"00111", 10}, {"01000", 11}, {"001000", 12}, {"000011", 13},
    {"110100", 14}, {"110101", 15}, {"101010", 16}, {"101011", 17}, {"0100111", 18}, {"0001100", 19},
    {"0001000", 20}, {"0010111", 21}, {"0000011", 22}, {"0000100", 23}, {"0101000", 24}, {"0101011", 25},
    {"0010011", 26}, {"0100100", 27}, {"0011000", 28}, {"00000010", 29}, {"00000011", 30}, {"00011010", 31},
    {"00011011", 32}, {"00010010", 33}, {"00010011", 34}, {"00010100", 35}, {"00010101", 36}, {"00010110", 37},
    {"00010111", 38}, {"00101000", 39}, {"00101001", 40}, {"00101010", 41}, {"00101011", 42}, {"00101100", 43},
    {"00101101", 44}, {"00000100", 45}, {"00000101", 46}, {"00001010", 47}, {"00001011", 48}, {"01010010", 49},
    {"01010011", 50}, {"01010100", 51}, {"01010101", 52}, {"00100100", 53}, {"00100101", 54}, {"01011000", 55},
    {"01011001", 56}, {"01011010", 57}, {"01011011", 58}, {"01001010", 59}, {"01001011", 60}, {"00110010", 61},
    {"00110011", 62}, {"00110100", 63},
    {"11011", 64}, {"10010", 128}, {"010111", 192}, {"0110111", 256}, {"00110110", 320}, {"00110111", 384},
    {"01100100", 448}, {"01100101", 512}, {"01101000", 576}, {"01100111", 640}, {"011001100", 704},
    {"011001101", 768}, {"011010010", 832}, {"011010011", 896}, {"011010100", 960}, {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728},
};

const Code kBlack[] = {
    {"0000110111", 0}, {"010", 1}, {"11", 2}, {"10", 3}, {"011", 4}, {"0011", 5}, {"0010", 6}, {"00011", 7},
    {"000101", 8}, {"000100", 9}, {"0000100", 10}, {"0000101", 11}, {"0000111", 12}, {"00000100", 13},
    {"00000111", 14}, {"000011000", 15}, {"0000010111", 16}, {"0000011000", 17}, {"0000001000", 18},
    {"00001100111", 19}, {"00001101000", 20}, {"00001101100", 21}, {"00000110111", 22}, {"00000101000", 23},
    {"00000010111", 24}, {"00000011000", 25}, {"000011001010", 26}, {"000011001011", 27}, {"000011001100", 28},
    {"000011001101", 29}, {"000001101000", 30}, {"000001101001", 31}, {"000001101010", 32}, {"000001101011", 33},
    {"000011010010", 34}, {"000011010011", 35}, {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38},
    {"000011010111", 39}, {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43},
    {"000001010100", 44}, {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47}, {"000001100100", 48},
    {"000001100101", 49}, {"000001010010", 50}, {"000001010011", 51}, {"000000100100", 52}, {"000000110111", 53},
    {"000000111000", 54}, {"000000100111", 55}, {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58},
    {"000000101011", 59}, {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
    {"0000001111", 64}, {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448}, {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Extended makeup codes, shared by both colours.
const Code kExtended[] = {
    {"00000001000", 1792}, {"00000001100", 1856}, {"00000001101", 1920}, {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

/// A binary decoding tree: one node per bit, leaves hold the run length.
struct Tree {
  struct Node {
    int32_t Child[2] = {-1, -1};
    int32_t Run = -1;
  };
  std::vector<Node> Nodes;
  /// Flattened once from the tree: the code length and run of the code the
  /// next 13 bits start with (length 0 when none does).
  std::vector<uint8_t> FastLen;
  std::vector<int16_t> FastRun;

  void Add(const Code& c) {
    int n = 0;
    for (const char* p = c.Bits; *p; ++p) {
      const int b = *p - '0';
      if (Nodes[size_t(n)].Child[b] < 0) {
        Nodes[size_t(n)].Child[b] = int32_t(Nodes.size());
        Nodes.emplace_back();
      }
      n = Nodes[size_t(n)].Child[b];
    }
    Nodes[size_t(n)].Run = c.Run;
  }
  template <size_t N>
  void AddAll(const Code (&t)[N]) {
    for (const Code& c : t) Add(c);
  }
  void Build() {
    FastLen.assign(1 << 13, 0);
    FastRun.assign(1 << 13, -1);
    for (uint32_t v = 0; v < (1u << 13); ++v) {
      int n = 0;
      for (int i = 0; i < 13; ++i) {
        n = Nodes[size_t(n)].Child[(v >> (12 - i)) & 1];
        if (n < 0) break;
        if (Nodes[size_t(n)].Run >= 0) {
          FastLen[v] = uint8_t(i + 1);
          FastRun[v] = int16_t(Nodes[size_t(n)].Run);
          break;
        }
      }
    }
  }
};

struct Trees {
  Tree White, Black;
  Trees() {
    White.Nodes.emplace_back();
    Black.Nodes.emplace_back();
    White.AddAll(kWhite);
    White.AddAll(kExtended);
    Black.AddAll(kBlack);
    Black.AddAll(kExtended);
    White.Build();
    Black.Build();
  }
};

const Trees& CodeTrees() {
  static const Trees t;  // built once, on first use
  return t;
}

class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) : p_(p), bits_(uint64_t(n) * 8) {}
  bool AtEnd() const { return pos_ >= bits_; }
  uint64_t Pos() const { return pos_; }
  void SetPos(uint64_t v) { pos_ = v; }
  /// The next n (<= 32) bits, zeros past the end.
  uint32_t Peek(int n) const {
    uint64_t v = 0;
    const uint64_t byte = pos_ >> 3;
    for (int i = 0; i < 6; ++i) v = v << 8 | (byte + uint64_t(i) < (bits_ >> 3) ? p_[byte + uint64_t(i)] : 0);
    v <<= 16;  // 64-bit window, bit 63 = first byte's top bit
    v <<= (pos_ & 7);
    return uint32_t(v >> (64 - n));
  }
  void Skip(int n) { pos_ += uint64_t(n); }
  /// Zero bits from the position (at most limit).
  int Zeros(int limit) const {
    const uint32_t v = Peek(32);
    int z = v ? __builtin_clz(v) : 32;
    return std::min(z, limit);
  }
  void AlignByte() { pos_ = (pos_ + 7) & ~uint64_t(7); }

 private:
  const uint8_t* p_;
  uint64_t bits_;
  uint64_t pos_ = 0;
};

constexpr int kEol = -2, kEnd = -3, kSkip = -4;

/// One run-length code of the colour's table, with the recovery rules for
/// zero bits.
int ReadRunCode(BitReader& br, const Tree& t) {
  if (br.AtEnd()) return kEnd;
  const int z = br.Zeros(32);
  if (z >= 32) {  // passed over one bit at a time
    br.Skip(1);
    return kSkip;
  }
  if (z >= 11) {
    br.Skip(z + 1);
    return kEol;
  }
  if (z >= 8) {
    br.Skip(z + 1);
    return kSkip;
  }
  const uint32_t v = br.Peek(13);
  const int len = t.FastLen[v];
  if (!len) {
    br.Skip(1);
    return kSkip;
  }
  br.Skip(len);
  return t.FastRun[v];
}

/// A decoded row as its changing elements: positions where the colour
/// changes, starting white.
class Line {
 public:
  explicit Line(int width) : width_(width) {}
  void Reset() {
    changes_.clear();
    pos_ = 0;
    colour_ = 0;
  }
  /// Paints the pixels from the current position up to `to` in colour c (0 white, 1 black).
  void Paint(int64_t to, int c) {
    to = std::clamp<int64_t>(to, pos_, width_);
    if (c != colour_) {
      changes_.push_back(pos_);
      colour_ = c;
    }
    pos_ = int(to);
  }
  int Pos() const { return pos_; }
  const std::vector<int>& Changes() const { return changes_; }
  std::vector<int>& MutableChanges() { return changes_; }
  int Width() const { return width_; }

  void Render(uint8_t* row, int64_t rowBytes) const {
    std::memset(row, 0xFF, size_t(rowBytes));
    int colour = 0, start = 0;
    auto black = [&](int a, int b) {
      for (int x = a; x < b;) {
        if ((x & 7) == 0 && b - x >= 8) {
          const int n = (b - x) / 8;
          std::memset(row + x / 8, 0, size_t(n));
          x += n * 8;
        } else {
          row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
          ++x;
        }
      }
    };
    for (int c : changes_) {
      if (colour) black(start, c);
      start = c;
      colour ^= 1;
    }
    if (colour) black(start, width_);
  }

 private:
  int width_;
  std::vector<int> changes_;
  int pos_ = 0;
  int colour_ = 0;
};

/// One-dimensional row. Answers false when the data ended.
bool DecodeRow1D(BitReader& br, Line& line) {
  const Trees& t = CodeTrees();
  int colour = 0;
  bool any = false;
  line.Reset();
  while (line.Pos() < line.Width()) {
    int64_t run = 0;
    for (;;) {
      const uint64_t at = br.Pos();
      const int r = ReadRunCode(br, colour ? t.Black : t.White);
      if (r == kSkip) continue;
      if (r == kEol) {
        if (!any && run == 0) continue;
        br.SetPos(at);  // read again as the first code of the next row
        line.Paint(line.Width(), colour);
        return true;
      }
      if (r == kEnd) {
        line.Paint(line.Width(), colour);
        return false;
      }
      any = true;
      run += r;
      if (r < 64) break;  // a terminating code
    }
    line.Paint(line.Pos() + run, colour);
    colour ^= 1;
  }
  return true;
}

/// Uncompressed mode (T.4 annex): answers the colour that follows, or -1
/// when the row ended.
int Uncompressed(BitReader& br, Line& line) {
  for (;;) {
    if (br.AtEnd() || line.Pos() >= line.Width()) return -1;
    const int z = br.Zeros(12);
    if (z >= 11) return -1;
    if (z <= 4) {
      br.Skip(z + 1);
      line.Paint(line.Pos() + z, 0);
      line.Paint(line.Pos() + 1, 1);
    } else if (z == 5) {
      br.Skip(6);
      line.Paint(line.Pos() + 5, 0);
    } else {
      br.Skip(z + 1);
      line.Paint(line.Pos() + (z - 6), 0);
      const int tag = int(br.Peek(1));
      br.Skip(1);
      return tag;
    }
  }
}

/// A run of one colour in horizontal mode: makeup codes ended by a
/// terminating code. Answers the run, or -1 when an EOL (left unread) or the
/// end came.
int64_t HorizontalRun(BitReader& br, const Tree& t) {
  int64_t run = 0;
  for (;;) {
    const uint64_t at = br.Pos();
    const int r = ReadRunCode(br, t);
    if (r == kSkip) continue;
    if (r == kEol) br.SetPos(at);
    if (r < 0) return -1;
    run += r;
    if (r < 64) return run;
  }
}

/// Two-dimensional row against the reference line. Answers false when the data ended.
bool DecodeRow2D(BitReader& br, const std::vector<int>& ref, Line& line) {
  const Trees& t = CodeTrees();
  line.Reset();
  const int w = line.Width();
  int64_t a0 = -1;
  int colour = 0;
  size_t hint = 0;
  auto findB1 = [&](int64_t& b1, int64_t& b2) {
    while (hint > 0 && ref[hint - 1] > a0) --hint;
    size_t i = hint;
    // Changes at even indices turn black, odd ones white.
    while (i < ref.size() && (ref[i] <= a0 || int(i & 1) != colour)) ++i;
    hint = i;
    b1 = i < ref.size() ? ref[i] : w;
    b2 = i + 1 < ref.size() ? ref[i + 1] : w;
  };
  while (a0 < w) {
    if (br.AtEnd()) {
      line.Paint(w, colour);
      return false;
    }
    const uint32_t v = br.Peek(12);
    if (v & 0x800) {  // 1: V0
      br.Skip(1);
      int64_t b1, b2;
      findB1(b1, b2);
      line.Paint(b1, colour);
      a0 = std::max<int64_t>(b1, line.Pos());
      colour ^= 1;
      continue;
    }
    int vert = 99;
    int len = 0;
    if ((v >> 9) == 3) vert = 1, len = 3;
    else if ((v >> 9) == 2) vert = -1, len = 3;
    else if ((v >> 6) == 3) vert = 2, len = 6;
    else if ((v >> 6) == 2) vert = -2, len = 6;
    else if ((v >> 5) == 3) vert = 3, len = 7;
    else if ((v >> 5) == 2) vert = -3, len = 7;
    if (len) {
      br.Skip(len);
      int64_t b1, b2;
      findB1(b1, b2);
      const int64_t a1 = std::clamp<int64_t>(b1 + vert, line.Pos(), w);
      line.Paint(a1, colour);
      a0 = a1;
      colour ^= 1;
      continue;
    }
    if ((v >> 9) == 1) {  // 001: horizontal
      br.Skip(3);
      const int64_t r1 = HorizontalRun(br, colour ? t.Black : t.White);
      const int64_t r2 = r1 < 0 ? -1 : HorizontalRun(br, colour ? t.White : t.Black);
      if (r1 < 0 || r2 < 0) continue;  // the code is dropped; the EOL or the end comes next
      const int64_t start = std::max<int64_t>(a0, 0);
      line.Paint(start + r1, colour);
      line.Paint(std::min<int64_t>(w, start + r1) + r2, colour ^ 1);
      a0 = line.Pos();
      continue;
    }
    if ((v >> 8) == 1) {  // 0001: pass
      br.Skip(4);
      int64_t b1, b2;
      findB1(b1, b2);
      line.Paint(b2, colour);
      a0 = line.Pos();
      continue;
    }
    if ((v >> 2) == 0xF || v == 0xF) {  // uncompressed mode
      br.Skip((v >> 2) == 0xF ? 10 : 12);
      const int c = Uncompressed(br, line);
      if (c < 0) {
        line.Paint(w, colour);
        return !br.AtEnd();
      }
      colour = c;
      a0 = line.Pos();
      continue;
    }
    if (br.Zeros(12) >= 11) {
      // EOL (with any fill bits) inside a row: the row ends in the current
      // colour and the EOL starts the next row.
      line.Paint(w, colour);
      return true;
    }
    br.Skip(12);  // matches no mode code
  }
  return true;
}

/// Skips the EOLs at the start of a row; answers the tag bit that followed
/// the last one (-1 when there was none or no tag is used).
int SkipLeadingEols(BitReader& br, bool tagged) {
  int tag = -1;
  for (;;) {
    const int z = br.Zeros(32);
    if (br.AtEnd()) return tag;
    if (z >= 32) {
      br.Skip(1);
      continue;
    }
    if (z < 11) return tag;
    br.Skip(z + 1);
    if (tagged) {
      tag = int(br.Peek(1));
      br.Skip(1);
    } else {
      tag = 1;
    }
  }
}

}  // namespace

int64_t CcittDecode(const uint8_t* src, size_t srcLen, int width, int rows, uint8_t* out, int64_t rowBytes,
                    const TLXCcittOptions& opt) {
  BitReader br(src, srcLen);
  Line line(width), ref(width);
  int64_t done = 0;
  for (int y = 0; y < rows; ++y) {
    uint8_t* row = out + int64_t(y) * rowBytes;
    if (br.AtEnd()) {
      std::memset(row, 0xFF, size_t(rowBytes));
      continue;
    }
    bool more = true;
    switch (opt.Mode) {
      case TLXCcittMode::ModifiedHuffman:
        more = DecodeRow1D(br, line);
        br.AlignByte();
        break;
      case TLXCcittMode::T4OneD:
        more = DecodeRow1D(br, line);
        break;
      case TLXCcittMode::T4TwoD: {
        const int tag = SkipLeadingEols(br, true);
        more = tag == 1 ? DecodeRow1D(br, line) : DecodeRow2D(br, ref.Changes(), line);
        break;
      }
      case TLXCcittMode::T6:
        if (SkipLeadingEols(br, false) >= 0 && br.AtEnd()) {
          std::memset(row, 0xFF, size_t(rowBytes));
          continue;
        }
        more = DecodeRow2D(br, ref.Changes(), line);
        break;
    }
    line.Render(row, rowBytes);
    std::swap(line, ref);
    ++done;
    if (!more) {
      for (int k = y + 1; k < rows; ++k) std::memset(out + int64_t(k) * rowBytes, 0xFF, size_t(rowBytes));
      break;
    }
  }
  return done;
}

const char* CcittRunCodeBits(bool black, int run) {
  if (run >= 1792) {
    for (const Code& c : kExtended)
      if (c.Run == run) return c.Bits;
    return nullptr;
  }
  if (black) {
    for (const Code& c : kBlack)
      if (c.Run == run) return c.Bits;
  } else {
    for (const Code& c : kWhite)
      if (c.Run == run) return c.Bits;
  }
  return nullptr;
}

}  // namespace lx
