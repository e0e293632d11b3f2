/**
 * The system heap as the rest of the firmware sees it.
 *
 * All dynamic memory of the system comes from one heap: the C library's allocation calls, the
 * C library's re-entrant hooks and the kernel's pvPortMalloc/vPortFree. The heap never returns null
 * (exhaustion crashes with "out of memory", a zero-size request with "malloc(0)"), returns
 * zero-filled memory, zeroes memory when it is freed and must not be used from interrupts
 * ("memmgt in ISR"). Callers never test allocation results.
 *
 * The C library's names (malloc, free, calloc, realloc, strdup) are bound to the functions below
 * by the target: on the device through the library's re-entrant hooks (__wrap__malloc_r, ...), on
 * the host by the host allocation routing, which serves firmware from this heap and host code from
 * the host's own allocator.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Memory that is never freed (service thread records and stacks, kernel idle and timer task
 * memory): the HAL's permanent pool first, the heap when the pool has none. */
void* memmgr_alloc_from_pool(size_t size);

/** `calloc` of the system heap: count × size zero-filled bytes; a product that does not fit in 32
 * bits is treated like any other request larger than the heap and crashes with "out of memory". */
void* memmgr_calloc(size_t count, size_t size);

/** `realloc` of the system heap: size 0 frees `ptr` and returns null; otherwise a new block whose
 * first bytes are the old payload's (up to the smaller size) and whose rest is zero; null `ptr`
 * just allocates. */
void* memmgr_realloc(void* ptr, size_t size);

/** `strdup` of the system heap: `text` must be non-null (check). */
char* memmgr_strdup(const char* text);

/** Payload bytes of a block of the system heap (its block size less the header): what
 * `malloc_usable_size` reports for it. `ptr` must be an allocated block of the heap (checks); in a
 * sanitizer build `malloc` blocks are not. */
size_t memmgr_get_payload_size(const void* ptr);

/* The kernel's heap interface, defined by this heap (also declared by the kernel's portable.h). */
void* pvPortMalloc(size_t xWantedSize);
void vPortFree(void* pv);

/** The heap region's size in bytes, also before the first allocation; requires the region
 * (assertion). */
size_t xPortGetTotalHeapSize(void);
/** Sum of the free blocks' sizes. */
size_t xPortGetFreeHeapSize(void);
/** Smallest free figure since the heap was set up; it never rises. */
size_t xPortGetMinimumEverFreeHeapSize(void);

#ifdef __cplusplus
}
#endif
