// The heap region comes from the build's memory layout; on the host that is the region the
// allocation routing places for the current run.
#include "../vexo_hal_memory.h"

#include <vexo/core/check.h>

#include <host_memory.h>

extern "C" const VexoHalMemoryRegion* vexo_hal_memory_get_region(uint32_t index) {
    vexo_check(index == VexoHalMemoryRegionIdHeap);
    static VexoHalMemoryRegion region;
    host_memory::Region heap = host_memory::heap_region();
    region.start = heap.start;
    region.size_bytes = heap.size_bytes;
    return &region;
}
