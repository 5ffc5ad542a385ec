#pragma once
// The bounded little-endian cursor every snapshot section is written and read
// through. A writer without a buffer only counts bytes, so one emitter gives
// both the size and the contents of a section. A write that does not fit fails
// and marks the writer failed (the section is abandoned); a read needs the whole
// item and fails otherwise, leaving the output untouched.

#include <cstddef>
#include <cstdint>
#include <cstring>

struct PstWriter {
  uint8_t* pos = nullptr;  // null: counting pass
  uint8_t* end = nullptr;
  std::size_t count = 0;   // bytes emitted or counted
  bool failed = false;
};

struct PstReader {
  const uint8_t* pos = nullptr;
  const uint8_t* end = nullptr;
  bool failed = false;
};

inline PstWriter pst_writer(void* buf, std::size_t size) {
  PstWriter w;
  if (buf) {
    w.pos = static_cast<uint8_t*>(buf);
    w.end = w.pos + size;
  }
  return w;
}

inline PstWriter pst_counter() { return PstWriter{}; }

inline PstReader pst_reader(const void* buf, std::size_t size) {
  PstReader r;
  r.pos = static_cast<const uint8_t*>(buf);
  r.end = r.pos ? r.pos + size : nullptr;
  return r;
}

inline std::size_t pst_r_remaining(const PstReader& r) {
  return r.pos ? static_cast<std::size_t>(r.end - r.pos) : 0;
}

inline bool pst_w_bytes(PstWriter& w, const void* data, std::size_t n) {
  if (w.failed) return false;
  if (w.pos) {
    if (static_cast<std::size_t>(w.end - w.pos) < n) {
      w.failed = true;
      return false;
    }
    if (n) std::memcpy(w.pos, data, n);
    w.pos += n;
  }
  w.count += n;
  return true;
}

inline bool pst_w_le(PstWriter& w, uint64_t v, unsigned width) {
  uint8_t b[8];
  for (unsigned i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return pst_w_bytes(w, b, width);
}

inline bool pst_w_u8(PstWriter& w, uint8_t v) { return pst_w_le(w, v, 1); }
inline bool pst_w_u16(PstWriter& w, uint16_t v) { return pst_w_le(w, v, 2); }
inline bool pst_w_u32(PstWriter& w, uint32_t v) { return pst_w_le(w, v, 4); }
inline bool pst_w_u64(PstWriter& w, uint64_t v) { return pst_w_le(w, v, 8); }

inline bool pst_r_bytes(PstReader& r, void* out, std::size_t n) {
  if (r.failed || pst_r_remaining(r) < n) {
    r.failed = true;
    return false;
  }
  if (n) std::memcpy(out, r.pos, n);
  r.pos += n;
  return true;
}

inline bool pst_r_le(PstReader& r, uint64_t* out, unsigned width) {
  uint8_t b[8];
  if (!pst_r_bytes(r, b, width)) return false;
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
  *out = v;
  return true;
}

inline bool pst_r_u8(PstReader& r, uint8_t* out) {
  uint64_t v;
  if (!pst_r_le(r, &v, 1)) return false;
  *out = static_cast<uint8_t>(v);
  return true;
}
inline bool pst_r_u16(PstReader& r, uint16_t* out) {
  uint64_t v;
  if (!pst_r_le(r, &v, 2)) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}
inline bool pst_r_u32(PstReader& r, uint32_t* out) {
  uint64_t v;
  if (!pst_r_le(r, &v, 4)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}
inline bool pst_r_u64(PstReader& r, uint64_t* out) { return pst_r_le(r, out, 8); }
