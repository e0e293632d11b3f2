#pragma once
// The heap region of the memory manager and the (empty) permanent pool.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalMemoryRegionIdHeap = 0,
    VexoHalMemoryRegionIdMax,
} VexoHalMemoryRegionId;

typedef struct {
    void* start;
    size_t size_bytes;
} VexoHalMemoryRegion;

typedef enum {
    VexoHalMemoryHeapTrackModeNone = 0,
    VexoHalMemoryHeapTrackModeMain = 1,
    VexoHalMemoryHeapTrackModeTree = 2,
    VexoHalMemoryHeapTrackModeAll = 3,
} VexoHalMemoryHeapTrackMode;

/** The permanent pool; this system has none, so always null. */
void* vexo_hal_memory_alloc(size_t size);

/** The region record of `index`; only the heap (0) exists, any other index is a fatal check. */
const VexoHalMemoryRegion* vexo_hal_memory_get_region(uint32_t index);

/** Which threads' allocations are traced: always None in this image. */
VexoHalMemoryHeapTrackMode vexo_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
