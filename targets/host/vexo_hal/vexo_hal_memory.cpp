#include "vexo_hal_memory.h"

#include <stddef.h>

void* vexo_hal_memory_alloc(size_t size) {
    (void)size;
    return NULL;
}

VexoHalMemoryHeapTrackMode vexo_hal_memory_get_heap_track_mode(void) {
    return VexoHalMemoryHeapTrackModeNone;
}
