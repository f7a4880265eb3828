#pragma once
// Keeps the heap from holding on to what dictations freed. glibc gives each thread
// that allocates an arena of its own (up to eight per core) and raises its mmap
// threshold each time a large block is freed, so a recording's buffers (megabytes
// each, allocated on the push-to-talk thread and freed on a pipeline thread) end up
// kept inside arenas instead of going back to the system. Both are bounded here.

namespace orvalquin::heap_limits {

// Call once, first thing, before other threads start.
void apply();

// Hands freed heap pages back to the system; for the end of a dictation.
void release_free_memory();

}  // namespace orvalquin::heap_limits
