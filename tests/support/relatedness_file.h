// Small relatedness files for tests: the binary layout the program reads (little-endian signed
// 16-bit values, the upper triangle with its diagonal, row by row, no header), written from a
// function of the pair, and the matching record set-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace grelvantor::testing {

using PairValue = std::function<int16_t(int32_t i, int32_t j)>;  // i <= j, 1-based

// The file's values in order: (1,1) (1,2) .. (1,N) (2,2) .. (N,N).
inline std::vector<int16_t> upper_triangle(int32_t N, const PairValue& value) {
  std::vector<int16_t> v;
  v.reserve(static_cast<size_t>(N) * static_cast<size_t>(N + 1) / 2);
  for (int32_t i = 1; i <= N; ++i) {
    for (int32_t j = i; j <= N; ++j) v.push_back(value(i, j));
  }
  return v;
}

inline void write_relatedness_values(const std::filesystem::path& path,
                                     const std::vector<int16_t>& values) {
  std::string bytes;
  bytes.reserve(2 * values.size());
  for (int16_t x : values) {
    const auto u = static_cast<uint16_t>(x);
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A pattern with both signs, large magnitudes and no symmetry in the file order, so a value put
// in the wrong place shows.
inline int16_t patterned_pair(int32_t i, int32_t j) {
  if (i == j) return static_cast<int16_t>(1000 + i);
  return static_cast<int16_t>(((i * 7919 + j * 104729) % 60001) - 30000);
}

}  // namespace grelvantor::testing
