#pragma once
// Software timers; callbacks run in the kernel's timer service task "TimersSrv" at priority 2.
//
// Commands (start, stop, delete) are queued to the timer service, which runs below every service
// thread: a start takes effect when the service gets to it. vexo_timer_free leaves the release of
// the record to the timer service, after the commands that still name it.
#include <vexo/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoTimerTypeOnce = 0,
    VexoTimerTypePeriodic = 1,
} VexoTimerType;

typedef void (*VexoTimerCallback)(void* context);

typedef struct VexoTimer VexoTimer;

/** Task context only; func non-null. The timer is not running. */
VexoTimer* vexo_timer_alloc(VexoTimerCallback func, VexoTimerType type, void* context);

/** Task context only; stops the timer and releases it. */
void vexo_timer_free(VexoTimer* timer);

/** (Re)starts with period `ticks` (not 0xFFFFFFFF), counted from when the timer service handles it. */
VexoStatus vexo_timer_start(VexoTimer* timer, uint32_t ticks);

/** Stops the timer. */
VexoStatus vexo_timer_stop(VexoTimer* timer);

/** True while the timer is active. */
bool vexo_timer_is_running(VexoTimer* timer);

#ifdef __cplusplus
}
#endif
