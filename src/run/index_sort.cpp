#include "run/index_sort.h"

#include <array>
#include <utility>

#include "common/screen.h"

namespace grelvantor {

void Indexx(int32_t n, std::span<const float> value_span, std::span<int32_t> index_span) {
  // 1-based views, as the algorithm is written with 1-based bounds.
  auto value = [&](int32_t j) { return value_span[static_cast<size_t>(j - 1)]; };
  auto index = [&](int32_t j) -> int32_t& { return index_span[static_cast<size_t>(j - 1)]; };
  constexpr int32_t kInsertion = 7;
  // Each pushed range is at least as large as the one sorted next, so at most log2(n) ranges wait:
  // 64 bounds suffice for any 32-bit n. The message below is kept for the impossible case.
  constexpr int kStack = 64;
  std::array<int32_t, kStack + 1> stack{};
  int jstack = 0;

  for (int32_t j = 1; j <= n; ++j) index(j) = j;
  if (n <= 1) return;
  int32_t l = 1, ir = n;
  for (;;) {
    if (ir - l < kInsertion) {
      for (int32_t j = l + 1; j <= ir; ++j) {
        const int32_t t = index(j);
        const float a = value(t);
        int32_t i = j - 1;
        for (; i >= l; --i) {
          if (value(index(i)) <= a) break;
          index(i + 1) = index(i);
        }
        index(i + 1) = t;
      }
      if (jstack == 0) return;
      ir = stack[static_cast<size_t>(jstack--)];
      l = stack[static_cast<size_t>(jstack--)];
    } else {
      const int32_t k = (l + ir) / 2;
      std::swap(index(k), index(l + 1));
      if (value(index(l)) > value(index(ir))) std::swap(index(l), index(ir));
      if (value(index(l + 1)) > value(index(ir))) std::swap(index(l + 1), index(ir));
      if (value(index(l)) > value(index(l + 1))) std::swap(index(l), index(l + 1));
      int32_t i = l + 1, j = ir;
      const int32_t t = index(l + 1);
      const float a = value(t);
      for (;;) {
        do ++i; while (value(index(i)) < a);
        do --j; while (value(index(j)) > a);
        if (j < i) break;
        std::swap(index(i), index(j));
      }
      index(l + 1) = index(j);
      index(j) = t;
      if (jstack + 2 > kStack) {
        screen_line("Stack Error in Indexx");
        return;
      }
      jstack += 2;
      if (ir - i + 1 >= j - l) {
        stack[static_cast<size_t>(jstack)] = ir;
        stack[static_cast<size_t>(jstack - 1)] = i;
        ir = j - 1;
      } else {
        stack[static_cast<size_t>(jstack)] = j - 1;
        stack[static_cast<size_t>(jstack - 1)] = l;
        l = i;
      }
    }
  }
}

}  // namespace grelvantor
