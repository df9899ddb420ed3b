#include "platform/platform.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace telvo::platform {

void tuneAllocator() {
#if defined(__GLIBC__)
  // A fixed threshold: glibc otherwise raises it after the first large block is freed, and
  // every later request body or reply of a MiB then stays in the heap after its request.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // A few threads do the work; an arena for each (eight per core by default) only keeps
  // memory that another thread's arena could have reused.
  mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace telvo::platform
