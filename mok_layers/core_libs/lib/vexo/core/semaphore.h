#pragma once
// Binary (max 1) and counting semaphores over the kernel's static semaphores.
//
// The record keeps the maximum count next to the kernel object, because the kernel has no
// interrupt-safe query of it and get_space must work in interrupts.
#include <vexo/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoSemaphore VexoSemaphore;

/** Task context only; requires max_count >= 1 and initial_count <= max_count. */
VexoSemaphore* vexo_semaphore_alloc(uint32_t max_count, uint32_t initial_count);

/** Task context only; no event loop may be subscribed. */
void vexo_semaphore_free(VexoSemaphore* semaphore);

/** Takes one count. In interrupts only with timeout 0 (else VexoStatusErrorParameter). */
VexoStatus vexo_semaphore_acquire(VexoSemaphore* semaphore, uint32_t timeout);

/** Gives one count; VexoStatusErrorResource when already at the maximum. Safe in interrupts. */
VexoStatus vexo_semaphore_release(VexoSemaphore* semaphore);

/** Available count. */
uint32_t vexo_semaphore_get_count(VexoSemaphore* semaphore);

/** Maximum minus available count. */
uint32_t vexo_semaphore_get_space(VexoSemaphore* semaphore);

#ifdef __cplusplus
}
#endif
