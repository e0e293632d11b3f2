#pragma once
// Byte pipe between exactly one writer and one reader; record and storage in one allocation.
//
// The record keeps the trigger level (0 counts as 1, as in the kernel) for the decision whether a
// send notifies a subscribed event loop: only a send that leaves at least that many bytes does.
#include <vexo/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoStreamBuffer VexoStreamBuffer;

/** Holds up to `size` bytes; a blocked reader wakes when `trigger_level` bytes are present. */
VexoStreamBuffer* vexo_stream_buffer_alloc(size_t size, size_t trigger_level);

/** No event loop may be subscribed. */
void vexo_stream_buffer_free(VexoStreamBuffer* stream_buffer);

/** Writes up to `length` bytes, waiting up to `timeout` for room (ignored in interrupts); returns the
 * count written. */
size_t vexo_stream_buffer_send(VexoStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout);

/** Reads up to `length` bytes, waiting up to `timeout` for data; returns the count read, 0 on timeout. */
size_t vexo_stream_buffer_receive(VexoStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout);

/** Bytes present. */
size_t vexo_stream_buffer_bytes_available(VexoStreamBuffer* stream_buffer);

#ifdef __cplusplus
}
#endif
