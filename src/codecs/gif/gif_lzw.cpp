// GIF LZW decoder and encoder, following the GIF89a format document (variable
// code sizes from the minimum code size + 1 up to 12 bits, clear and end
// codes, codes packed least significant bit first into data sub-blocks). The
// decoder parses untrusted data: codes are checked against the dictionary
// before use and output beyond the frame is discarded.
#include "codecs/gif/gif_lzw.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/stream.h"

namespace lx {

int GifInterlacedRow(int n, int height) {
  // Pass 1: every 8th row from 0; pass 2: from 4; pass 3: every 4th from 2;
  // pass 4: every 2nd from 1.
  int p1 = (height + 7) / 8, p2 = (height + 3) / 8, p3 = (height + 1) / 4;
  if (n < p1) return n * 8;
  n -= p1;
  if (n < p2) return n * 8 + 4;
  n -= p2;
  if (n < p3) return n * 4 + 2;
  n -= p3;
  return n * 2 + 1;
}

void GifLzwDecode(TLXStream& s, int height, int width, uint8_t* indices, bool interlaced) {
  GifLzwDecodeCount(s, height, width, indices, interlaced);
}

int64_t GifLzwDecodeCount(TLXStream& s, int height, int width, uint8_t* indices, bool interlaced) {
  const int64_t start = s.Position();
  uint8_t m = 0;
  if (s.Read(&m, 1) != 1 || m < 2 || m > 9 || width <= 0 || height <= 0) {
    s.SetPosition(start);
    return -1;
  }
  // Gather every data sub-block up to the terminator or the end of the stream.
  std::vector<uint8_t> data;
  data.reserve(size_t(std::clamp<int64_t>(s.Size() - s.Position(), 0, int64_t(1) << 30)));
  for (;;) {
    uint8_t len = 0;
    if (s.Read(&len, 1) != 1 || len == 0) break;
    size_t at = data.size();
    data.resize(at + len);
    int64_t got = s.Read(data.data() + at, len);
    if (got < len) {
      data.resize(at + size_t(std::max<int64_t>(got, 0)));
      break;
    }
  }

  const size_t total = size_t(width) * size_t(height);
  std::vector<uint8_t> linear;
  uint8_t* out = indices;
  if (interlaced) {
    linear.assign(total, 0);
    out = linear.data();
  }

  const int clear = 1 << m, end = clear + 1;
  uint16_t prefix[4096];
  uint8_t suffix[4096], first[4096];
  uint16_t length[4096];
  for (int i = 0; i < clear; ++i) {
    prefix[i] = 0;
    suffix[i] = first[i] = uint8_t(i);
    length[i] = 1;
  }
  int size = m + 1, next = clear + 2, prev = -1;
  bool afterClear = false;
  uint32_t bitBuf = 0;
  int bitCount = 0;
  size_t pos = 0, outPos = 0;
  bool failed = false;

  // Writes the string of code c at the output position (discarding what
  // falls beyond the frame).
  auto emit = [&](int c) {
    const int len = length[c];
    size_t at = outPos + size_t(len);
    for (int k = len - 1; k >= 0; --k) {
      --at;
      if (at < total) out[at] = suffix[c];
      c = prefix[c];
    }
    outPos += size_t(len);
  };

  for (;;) {
    while (bitCount < size && pos < data.size()) {
      bitBuf |= uint32_t(data[pos++]) << bitCount;
      bitCount += 8;
    }
    if (bitCount < size) break;  // out of data
    int code = int(bitBuf & ((1u << size) - 1));
    bitBuf >>= size;
    bitCount -= size;

    if (code == clear) {
      size = m + 1;
      next = clear + 2;
      prev = -1;
      afterClear = true;
      continue;
    }
    if (code == end) {
      if (afterClear && pos < data.size()) failed = true;
      break;
    }
    afterClear = false;
    if (prev < 0) {
      if (code >= next) code = 0;
      emit(code);
      prev = code;
      continue;
    }
    int firstOfNew;
    if (code < next) {
      emit(code);
      firstOfNew = first[code];
    } else if (code == next) {
      firstOfNew = first[prev];
      emit(prev);
      if (outPos < total) out[outPos] = uint8_t(firstOfNew);
      ++outPos;
    } else {
      failed = true;
      break;
    }
    if (next < 4096) {
      prefix[next] = uint16_t(prev);
      suffix[next] = uint8_t(firstOfNew);
      first[next] = first[prev];
      length[next] = uint16_t(std::min(length[prev] + 1, 4096));
      ++next;
      if (next == (1 << size) && size < 12) ++size;
    }
    prev = code;
    if (outPos >= total && pos >= data.size()) break;
  }

  if (failed) {
    s.SetPosition(start);
    return -1;
  }
  const size_t got = std::min(outPos, total);
  if (interlaced) {
    // Only the stored rows the data reached: the others keep the caller's values.
    const size_t rows = (got + size_t(width) - 1) / size_t(width);
    for (size_t n = 0; n < rows; ++n) {
      int row = GifInterlacedRow(int(n), height);
      std::memcpy(indices + size_t(row) * width, linear.data() + n * width, size_t(width));
    }
  }
  return int64_t(got);
}

namespace {

constexpr int kHashSize = 5003;

/// Packs codes least significant bit first into sub-blocks of 254 bytes.
class TCodeWriter {
 public:
  explicit TCodeWriter(TLXStream& s) : s_(s) { out_.reserve(1 << 16); }
  void Put(int code, int bits) {
    acc_ |= uint32_t(code) << accBits_;
    accBits_ += bits;
    while (accBits_ >= 8) {
      Byte(uint8_t(acc_));
      acc_ >>= 8;
      accBits_ -= 8;
    }
  }
  void Finish() {
    if (accBits_ > 0) Byte(uint8_t(acc_));
    acc_ = 0;
    accBits_ = 0;
    if (blockLen_ > 0) CloseBlock();
    out_.push_back(0);
    Flush();
  }
  bool Ok() const { return ok_; }

 private:
  void Byte(uint8_t b) {
    if (blockLen_ == 0) {
      blockAt_ = out_.size();
      out_.push_back(0);
    }
    out_.push_back(b);
    if (++blockLen_ == 254) CloseBlock();
  }
  void CloseBlock() {
    out_[blockAt_] = uint8_t(blockLen_);
    blockLen_ = 0;
    if (out_.size() >= (1 << 16) - 300) Flush();
  }
  void Flush() {
    if (!out_.empty() && s_.Write(out_.data(), int64_t(out_.size())) != int64_t(out_.size())) ok_ = false;
    out_.clear();
  }

  TLXStream& s_;
  std::vector<uint8_t> out_;
  size_t blockAt_ = 0;
  int blockLen_ = 0;
  uint32_t acc_ = 0;
  int accBits_ = 0;
  bool ok_ = true;
};

}  // namespace

void GifLzwEncode(TLXStream& s, int height, int width, int bitsPerPixel, const uint8_t* indices, bool interlaced) {
  const int m = std::max(bitsPerPixel, 2);
  const uint8_t mb = uint8_t(m);
  s.Write(&mb, 1);
  TCodeWriter w(s);
  const int clear = 1 << m, end = clear + 1;
  const int pixelMask = (1 << m) - 1;
  int bits = m + 1, maxCode = (1 << bits) - 1, freeCode = clear + 2;
  std::vector<int32_t> hashKey(kHashSize, -1);
  std::vector<uint16_t> hashCode(kHashSize, 0);

  // Writes a code, then widens the code size when the next free code no
  // longer fits (or returns to the initial size after a clear).
  bool resetBits = false;
  auto output = [&](int code) {
    w.Put(code, bits);
    if (resetBits) {
      bits = m + 1;
      maxCode = (1 << bits) - 1;
      resetBits = false;
    } else if (freeCode > maxCode && bits < 12) {
      ++bits;
      maxCode = bits == 12 ? 4096 : (1 << bits) - 1;
    }
  };

  output(clear);
  if (width > 0 && height > 0) {
    int ent = -1;
    for (int n = 0; n < height; ++n) {
      const int row = interlaced ? GifInterlacedRow(n, height) : n;
      const uint8_t* p = indices + size_t(row) * size_t(width);
      for (int x = 0; x < width; ++x) {
        const int c = p[x] & pixelMask;
        if (ent < 0) {
          ent = c;
          continue;
        }
        const int32_t key = (int32_t(c) << 12) + ent;
        int i = (c << 4) ^ ent;
        if (hashKey[size_t(i)] == key) {
          ent = hashCode[size_t(i)];
          continue;
        }
        if (hashKey[size_t(i)] >= 0) {
          const int disp = i == 0 ? 1 : kHashSize - i;
          bool found = false;
          do {
            i -= disp;
            if (i < 0) i += kHashSize;
            if (hashKey[size_t(i)] == key) {
              ent = hashCode[size_t(i)];
              found = true;
              break;
            }
          } while (hashKey[size_t(i)] >= 0);
          if (found) continue;
        }
        output(ent);
        ent = c;
        if (freeCode < 4096) {
          hashCode[size_t(i)] = uint16_t(freeCode++);
          hashKey[size_t(i)] = key;
        } else {
          std::fill(hashKey.begin(), hashKey.end(), -1);
          freeCode = clear + 2;
          resetBits = true;
          output(clear);
        }
      }
    }
    output(ent);
  }
  output(end);
  w.Finish();
}

}  // namespace lx
