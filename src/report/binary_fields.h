// Little-endian fields of the binary side files (progress records, checkpoint partition).
// Files are written through common/output_file.h.
//
// The binary files are raw streams of fixed-width values with no header and no record marks.
// Every value is serialised byte by byte here, whatever the byte order of the machine, so the
// files are the same on every platform and never depend on the padding of a struct.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/output_file.h"

namespace grelvantor {

using ByteBuffer = std::string;  // bytes of a binary file, built or read whole

inline void put_u32(ByteBuffer& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xffu);
}
inline void put_u64(ByteBuffer& out, uint64_t v) {
  for (int shift = 0; shift < 64; shift += 8) out += static_cast<char>((v >> shift) & 0xffu);
}
inline void put_i32(ByteBuffer& out, int32_t v) { put_u32(out, static_cast<uint32_t>(v)); }
inline void put_i64(ByteBuffer& out, int64_t v) { put_u64(out, static_cast<uint64_t>(v)); }
inline void put_f32(ByteBuffer& out, float v) { put_u32(out, std::bit_cast<uint32_t>(v)); }
inline void put_f64(ByteBuffer& out, double v) { put_u64(out, std::bit_cast<uint64_t>(v)); }
// Exactly n characters: the text cut to n or padded with blanks.
inline void put_chars(ByteBuffer& out, std::string_view text, size_t n) {
  for (size_t k = 0; k < n; ++k) out += k < text.size() ? text[k] : ' ';
}

// Readers take a pointer to at least the field's width of bytes.
inline uint32_t get_u32(const char* p) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(p[k]);
  return v;
}
inline uint64_t get_u64(const char* p) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(p[k]);
  return v;
}
inline int32_t get_i32(const char* p) { return static_cast<int32_t>(get_u32(p)); }
inline int64_t get_i64(const char* p) { return static_cast<int64_t>(get_u64(p)); }
inline float get_f32(const char* p) { return std::bit_cast<float>(get_u32(p)); }
inline double get_f64(const char* p) { return std::bit_cast<double>(get_u64(p)); }

}  // namespace grelvantor
