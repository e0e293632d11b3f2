#pragma once
// One-shot completion signal of a request posted to a service thread: the client allocates it, passes
// it in the request, waits for it and frees it; the serving thread unlocks it when the request is done.
#include <vexo/core/event_flag.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef VexoEventFlag* VexoApiLock;

/** The bit the serving thread sets when the request is complete. */
#define VEXO_API_LOCK_EVENT (1U << 0)

/** A fresh, locked signal. */
VexoApiLock vexo_api_lock_alloc_locked(void);

/** Serving side: marks the request complete; does nothing for a request without a lock (null). */
void vexo_api_lock_unlock(VexoApiLock lock);

/** Client side: waits without limit until unlocked. */
void vexo_api_lock_wait_unlock(VexoApiLock lock);

/** Client side: waits without limit until unlocked, then frees the signal. */
void vexo_api_lock_wait_unlock_and_free(VexoApiLock lock);

#ifdef __cplusplus
}
#endif
