// The huge-page hint of large arrays (see array.h).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "common/array.h"

namespace grelvantor {

void advise_huge_pages(void* data, size_t bytes) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (data == nullptr || bytes < kHugePage) return;
  // madvise wants a page-aligned start; the pages of the range that only partly belong to the
  // array are left out.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace grelvantor
