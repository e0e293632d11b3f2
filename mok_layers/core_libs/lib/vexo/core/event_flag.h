#pragma once
// 24-bit event flag groups over the kernel's static event groups.
//
// From interrupts, set and clear are deferred to the kernel's timer service; a failed deferral
// (its command queue full) returns VexoFlagErrorResource and notifies no event loop.
#include <vexo/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoEventFlag VexoEventFlag;

/** Task context only. */
VexoEventFlag* vexo_event_flag_alloc(void);

/** Task context only; no event loop may be subscribed. */
void vexo_event_flag_free(VexoEventFlag* flag);

/** Sets `flags` (24 bits). In a task returns the group's value after the call; in an interrupt the
 * set is deferred to the timer service and `flags` is returned, or VexoFlagErrorResource. */
uint32_t vexo_event_flag_set(VexoEventFlag* flag, uint32_t flags);

/** Clears `flags` (24 bits); returns the group's value before the clear (or VexoFlagErrorResource
 * when a deferred clear from an interrupt could not be queued). */
uint32_t vexo_event_flag_clear(VexoEventFlag* flag, uint32_t flags);

/** The group's current value. */
uint32_t vexo_event_flag_get(VexoEventFlag* flag);

/** Task context only. Waits for any or all of `flags`, clearing them unless VexoFlagNoClear; returns
 * the group's value, or VexoFlagErrorTimeout (VexoFlagErrorResource for timeout 0). */
uint32_t vexo_event_flag_wait(VexoEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
