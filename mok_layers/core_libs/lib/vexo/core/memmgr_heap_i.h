/**
 * Internals of the system heap, for the heap's own files, its tests and the host target's
 * allocation routing. Not part of the firmware's interface.
 *
 * The free list and the block headers hold 32-bit addresses, as on the device; a host build must
 * therefore place the region in the low 4 GiB of its address space.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The header directly before every block's payload. */
typedef struct BlockLink_t {
    /** Next free block in address order; 0 while the block is allocated. */
    uint32_t pxNextFreeBlock;
    /** Whole block size including this header; xBlockAllocatedBit while allocated. */
    uint32_t xBlockSize;
} BlockLink_t;

#define xBlockAllocatedBit 0x80000000U
#define MEMMGR_HEAP_ALIGNMENT 8U
#define MEMMGR_HEAP_HEADER_SIZE ((size_t)sizeof(BlockLink_t))
/** A free remainder must exceed this to be split off (room for a header and a payload). */
#define MEMMGR_HEAP_MINIMUM_BLOCK_SIZE (MEMMGR_HEAP_HEADER_SIZE * 2U)

/** One heap: its free list and its statistics. */
typedef struct {
    /** Sentinel of the free list, size 0; it lies outside the region. */
    BlockLink_t xStart;
    /** End marker in the last aligned 8 bytes of the region. */
    BlockLink_t* pxEnd;
    uint8_t* region_start;
    size_t region_size;
    size_t xFreeBytesRemaining;
    size_t xMinimumEverFreeBytesRemaining;
} MemmgrHeapState;

/** Lays the heap out over [start, start + size): one free block up to the end marker. The region
 * must end below 4 GiB (check). */
void memmgr_heap_state_init(MemmgrHeapState* heap, void* start, size_t size);

/** First fit: takes a block for a request of `wanted_size` payload bytes, splitting it when the rest
 * is worth keeping; null when the request is 0, has bit 31 set, exceeds the free bytes or fits no
 * block. Does not fill the payload. */
BlockLink_t* memmgr_heap_state_take(MemmgrHeapState* heap, size_t wanted_size);

/** Returns an allocated block to the free list in address order, merging it with free neighbours.
 * The caller has checked the header and zeroed the payload. */
void memmgr_heap_state_give(MemmgrHeapState* heap, BlockLink_t* block);

/** True when `block` is a header inside the heap's region. */
bool memmgr_heap_state_contains(const MemmgrHeapState* heap, const void* ptr);

/** The next free block after `block` in the free list, or null at the end marker. */
BlockLink_t* memmgr_heap_state_next_free(const MemmgrHeapState* heap, const BlockLink_t* block);

/** Forgets the system heap: the next allocation sets it up again from the HAL's region. For a host
 * target that starts a fresh system in the same process; no firmware may run meanwhile. */
void memmgr_heap_reset(void);

/** The system heap's state, for tests. */
const MemmgrHeapState* memmgr_heap_get_state(void);

#ifdef __cplusplus
}
#endif
