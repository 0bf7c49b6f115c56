// Process-wide allocator settings for programs that push many large frames through a few threads: the
// desktop program, the headless driver and the benchmarks. Called once at the start of main, before any
// thread exists; the library itself never touches the allocator.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace app_support {

/// With glibc's defaults every frame-sized buffer (72 MB for 24 MP) is a fresh mmap: the kernel zeroes
/// and faults in every page again for every frame and unmaps it afterwards. Serving them from one heap
/// that is not trimmed reuses the pages instead. Other allocators are left alone.
inline void tune_malloc_for_large_frames() {
#if defined(__GLIBC__)
    // Buffers above the largest allowed mmap threshold always go to mmap in a thread's own arena, so
    // the threads share the main heap, which can grow by brk to any size.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

/// The tuned heap is never trimmed on its own, so a program that stays open after a run would keep the
/// last frames' pages. Hands the free pages back; cheap next to a run.
inline void release_free_heap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace app_support
