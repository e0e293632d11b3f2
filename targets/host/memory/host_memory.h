// Host allocation routing.
//
// The host build defines the C library's allocation functions (malloc, free, calloc, realloc,
// strdup, the aligned variants, malloc_usable_size). A call made by firmware - port_host::in_firmware()
// is true on this host thread and no HostAllocScope is active on it - is served by the system heap
// from a device-size region in the low 4 GiB; every other call by the C library's allocator. free and
// realloc go by the address of the block, whoever calls them. C++ new and delete follow malloc and
// free.
//
// Frees of heap blocks by host code (another host thread, a model callback, a HostAllocScope) are
// carried out at the heap's next use by firmware, on the simulated CPU.
//
// Every run of the kernel gets a fresh heap in a region of its own. Regions of finished runs stay
// mapped and untouched (a test framework message made inside a run stays readable after it), and
// are only reused after many runs; frees of their blocks are ignored.
//
// Under AddressSanitizer the routing is off: firmware then uses the sanitizer's allocator, and
// the system heap's properties (device size, crash on exhaustion, zero-filling) are lost.
#pragma once

#include <cstddef>
#include <cstdint>

// While one lives on a host thread, that thread's allocations go to the C library's allocator, so
// that host code reached by firmware (HAL models, the port's internals) does not count against the
// device heap. Nests.
class HostAllocScope {
public:
    HostAllocScope() noexcept;
    ~HostAllocScope();
    HostAllocScope(const HostAllocScope&) = delete;
    HostAllocScope& operator=(const HostAllocScope&) = delete;
};

namespace host_memory {

// The heap size of the device: the RAM between the image's zero-initialised data and the main stack.
constexpr size_t kDeviceHeapSize = 2071944;

struct Region {
    void* start;
    size_t size_bytes;
};

// The heap region of the current run (what vexo_hal_memory_get_region reports for the heap). The
// first call of a run places a fresh region; later calls of the same run return the same one.
Region heap_region();

// Starts a fresh heap for the next run: the system heap forgets its blocks and the next region is a
// new one. Every port_host::run() does this first (the link wraps it); host code between runs only.
void begin_run();

// Heap size of the regions of the runs started from now on; 0 restores the device size. A running
// system keeps its heap.
void set_heap_size(size_t size_bytes);
size_t heap_size();

// True when `ptr` lies in the region of the current run.
bool in_heap_region(const void* ptr);

// False under AddressSanitizer: every allocation then goes to the sanitizer's allocator.
bool routing_enabled();

// True while a HostAllocScope is active on this host thread.
bool host_scope_active();

}  // namespace host_memory

// The contract's name of host_memory::set_heap_size, for test set-up code.
void memmgr_host_set_heap_size(size_t size_bytes);
