// Small hand-made metafiles for the tests: a placeable WMF or an EMF over a
// 100 x 100 frame, built record by record.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace lxtest {

class Bytes {
 public:
  std::vector<uint8_t> d;
  Bytes& u8(uint32_t v) { d.push_back(uint8_t(v)); return *this; }
  Bytes& u16(uint32_t v) { u8(v); return u8(v >> 8); }
  Bytes& u32(uint32_t v) { u16(v); return u16(v >> 16); }
  Bytes& i16(int v) { return u16(uint32_t(uint16_t(int16_t(v)))); }
  Bytes& i32(int v) { return u32(uint32_t(v)); }
  Bytes& f32(float f) { uint32_t u; static_assert(sizeof f == 4); __builtin_memcpy(&u, &f, 4); return u32(u); }
  Bytes& raw(const std::vector<uint8_t>& v) { d.insert(d.end(), v.begin(), v.end()); return *this; }
};

inline uint32_t Rgb(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }

/// A bottom-up 24-bit DIB (header and bits) of w x h pixels from top-down RGB triples.
inline std::vector<uint8_t> Dib24(int w, int h, const std::vector<uint32_t>& topDown) {
  Bytes b;
  const int stride = (w * 3 + 3) & ~3;
  b.u32(40).i32(w).i32(h).u16(1).u16(24).u32(0).u32(uint32_t(stride * h)).i32(0).i32(0).u32(0).u32(0);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t c = topDown[size_t(y * w + x)];
      b.u8(c >> 16).u8(c >> 8).u8(c);
    }
    for (int k = w * 3; k < stride; ++k) b.u8(0);
  }
  return b.d;
}

/// A bottom-up 1-bit DIB (header, black/white colour table, bits) of w x h
/// pixels (w <= 32) from top-down rows whose bit 31 is the first pixel.
inline std::vector<uint8_t> Dib1(int w, int h, const std::vector<uint32_t>& rowsTopDown) {
  Bytes b;
  b.u32(40).i32(w).i32(h).u16(1).u16(1).u32(0).u32(uint32_t(4 * h)).i32(0).i32(0).u32(2).u32(0);
  b.u32(0x000000).u32(0xFFFFFF);
  for (int y = h - 1; y >= 0; --y) {
    const uint32_t r = rowsTopDown[size_t(y)];
    b.u8(r >> 24).u8(r >> 16).u8(r >> 8).u8(r);
  }
  return b.d;
}

/// Placeable WMF over (0,0)-(100,100) at 96 units per inch.
class Wmf {
 public:
  explicit Wmf(int objects = 8) : objects_(objects) {}
  /// A record: function and 16-bit parameters in file order.
  Wmf& rec(uint16_t function, std::initializer_list<int> params) {
    Bytes r;
    r.u32(uint32_t(3 + params.size())).u16(function);
    for (int p : params) r.i16(p);
    body_.raw(r.d);
    return *this;
  }
  /// A record with raw parameter bytes (padded to a word).
  Wmf& recRaw(uint16_t function, std::vector<uint8_t> params) {
    if (params.size() % 2) params.push_back(0);
    Bytes r;
    r.u32(uint32_t(3 + params.size() / 2)).u16(function).raw(params);
    body_.raw(r.d);
    return *this;
  }
  Wmf& brush(uint32_t color, int style = 0, int hatch = 0) {
    return rec(0x02FC, {style, int(color & 0xFFFF), int(color >> 16), hatch}).select(next_++);
  }
  Wmf& pen(uint32_t color, int width, int style = 0) {
    return rec(0x02FA, {style, width, 0, int(color & 0xFFFF), int(color >> 16)}).select(next_++);
  }
  Wmf& nullPen() { return pen(0, 0, 5); }
  Wmf& select(int index) { return rec(0x012D, {index}); }
  Wmf& rect(int l, int t, int r, int b) { return rec(0x041B, {b, r, t, l}); }
  std::vector<uint8_t> bytes(bool withEof = true) const {
    Bytes f;
    f.u32(0x9AC6CDD7).u16(0).i16(0).i16(0).i16(100).i16(100).u16(96).u32(0);
    // checksum over the first ten words
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(f.d[i] | f.d[i + 1] << 8);
    f.u16(sum);
    Bytes body = body_;
    if (withEof) body.u32(3).u16(0);
    f.u16(1).u16(9).u16(0x0300).u32(uint32_t(9 + body.d.size() / 2)).u16(uint32_t(objects_)).u32(64).u16(0);
    f.raw(body.d);
    return f.d;
  }

 private:
  int objects_;
  int next_ = 0;
  Bytes body_;
};

/// One EMF+ record: type, flags, sizes, data padded to four bytes.
inline std::vector<uint8_t> PlusRec(uint16_t type, uint16_t flags, Bytes data = {}) {
  while (data.d.size() % 4) data.u8(0);
  Bytes r;
  r.u16(type).u16(flags).u32(uint32_t(12 + data.d.size())).u32(uint32_t(data.d.size())).raw(data.d);
  return r.d;
}

/// The EMF+ header record; dual: GDI records follow as a fallback.
inline std::vector<uint8_t> PlusHeader(bool dual) {
  return PlusRec(0x4001, dual ? 1 : 0, Bytes().u32(0xDBC01002).u32(0).u32(96).u32(96));
}

/// EMF over a 100 x 100 device-pixel frame (4 device pixels per millimetre).
class Emf {
 public:
  explicit Emf(int handles = 8) : handles_(handles) {}
  Emf& rec(uint32_t type, const Bytes& params) {
    Bytes r;
    std::vector<uint8_t> p = params.d;
    while (p.size() % 4) p.push_back(0);
    r.u32(type).u32(uint32_t(8 + p.size())).raw(p);
    body_.raw(r.d);
    ++count_;
    return *this;
  }
  Emf& brush(int ih, uint32_t color, int style = 0, int hatch = 0) {
    rec(39, Bytes().u32(uint32_t(ih)).u32(uint32_t(style)).u32(color).u32(uint32_t(hatch)));
    return select(ih);
  }
  Emf& nullPen() { return select(0x80000008u); }
  Emf& select(uint32_t ih) { return rec(37, Bytes().u32(ih)); }
  Emf& rect(int l, int t, int r, int b) { return rec(43, Bytes().i32(l).i32(t).i32(r).i32(b)); }
  /// A comment carrying EMF+ records (each made by PlusRec).
  Emf& plus(std::initializer_list<std::vector<uint8_t>> records) {
    Bytes data;
    data.u32(0x2B464D45);
    for (const auto& r : records) data.raw(r);
    return rec(70, Bytes().u32(uint32_t(data.d.size())).raw(data.d));
  }
  std::vector<uint8_t> bytes() const {
    Bytes body = body_;
    body.u32(14).u32(20).u32(0).u32(0).u32(20);
    Bytes h;
    h.u32(1).u32(88).i32(0).i32(0).i32(99).i32(99).i32(0).i32(0).i32(2500).i32(2500);
    h.u32(0x464D4520).u32(0x10000).u32(uint32_t(88 + body.d.size())).u32(uint32_t(count_ + 2));
    h.u16(uint32_t(handles_)).u16(0).u32(0).u32(0).u32(0).i32(1000).i32(1000).i32(250).i32(250);
    h.raw(body.d);
    return h.d;
  }

 private:
  int handles_;
  int count_ = 0;
  Bytes body_;
};

}  // namespace lxtest
