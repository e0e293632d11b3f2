#pragma once
// Fixed-size message queues; record and storage in one allocation.
//
// The record keeps the queue length next to the kernel object for the interrupt-safe get_space.
#include <vexo/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoMessageQueue VexoMessageQueue;

/** Task context only (interrupts not masked); both sizes non-zero. */
VexoMessageQueue* vexo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);

/** Task context only; no event loop may be subscribed. */
void vexo_message_queue_free(VexoMessageQueue* queue);

/** Copies one message to the back. In interrupts or masked only with timeout 0. */
VexoStatus vexo_message_queue_put(VexoMessageQueue* queue, const void* msg_ptr, uint32_t timeout);

/** Takes the front message into msg_ptr. In interrupts or masked only with timeout 0. */
VexoStatus vexo_message_queue_get(VexoMessageQueue* queue, void* msg_ptr, uint32_t timeout);

/** Messages waiting. */
uint32_t vexo_message_queue_get_count(VexoMessageQueue* queue);

/** Free slots. */
uint32_t vexo_message_queue_get_space(VexoMessageQueue* queue);

#ifdef __cplusplus
}
#endif
