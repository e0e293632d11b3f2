/**
 * Per-thread accounting of the system heap.
 *
 * When enabled for a thread, every block that thread allocates is recorded (address and block
 * size) until that same thread frees it; a block freed by another thread stays counted for its
 * allocator. The thread body uses it to report the allocation balance of a finished thread.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vexo/core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Starts recording the allocations of `thread_id`; the thread must not be traced yet (check). */
void memmgr_heap_enable_thread_trace(VexoThreadId thread_id);

/** Stops recording and forgets the thread's blocks; the thread must be traced (check). */
void memmgr_heap_disable_thread_trace(VexoThreadId thread_id);

/** Bytes (whole block sizes) of the recorded blocks that are still allocated, or 0xFFFFFFFF when
 * the thread is not traced. */
size_t memmgr_heap_get_thread_memory(VexoThreadId thread_id);

#ifdef __cplusplus
}
#endif
