#include "support/heap_limits.hpp"

#include <malloc.h>

namespace orvalquin::heap_limits {
namespace {

// Two arenas serve a few busy threads well; more only scatter freed memory.
constexpr int kArenas = 2;
// Blocks this large are mapped on their own and unmapped when freed; a fixed
// threshold also stops glibc from raising it after each large free.
constexpr int kMmapThreshold = 256 * 1024;

}  // namespace

void apply() {
  mallopt(M_ARENA_MAX, kArenas);
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
}

void release_free_memory() { malloc_trim(0); }

}  // namespace orvalquin::heap_limits
