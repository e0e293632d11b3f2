#pragma once
// Normal and recursive mutexes over the kernel's static mutexes.
#include <vexo/core/base.h>
#include <vexo/core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoMutexTypeNormal = 0,
    VexoMutexTypeRecursive = 1,
} VexoMutexType;

typedef struct VexoMutex VexoMutex;

/** Task context only; an unknown type crashes. */
VexoMutex* vexo_mutex_alloc(VexoMutexType type);

/** Task context only; no event loop may be subscribed. */
void vexo_mutex_free(VexoMutex* mutex);

/** Takes the mutex (again, for a recursive one); VexoStatusErrorISR in interrupts. */
VexoStatus vexo_mutex_acquire(VexoMutex* mutex, uint32_t timeout);

/** Gives it back; VexoStatusErrorResource when the caller does not hold it. */
VexoStatus vexo_mutex_release(VexoMutex* mutex);

/** The holder, or null; safe in interrupts. */
VexoThreadId vexo_mutex_get_owner(VexoMutex* mutex);

#ifdef __cplusplus
}
#endif
