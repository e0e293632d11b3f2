#pragma once
// Kernel queries, ticks, delays and context-aware critical sections.
//
// A spinning vexo_delay_ms (interrupts, interrupts masked, no scheduler) spins at most a second at a
// time, so that milliseconds x 1000 never wraps into a short delay.
#include <vexo/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/** True in interrupt context; false before the scheduler starts; else true when interrupts are masked. */
bool vexo_kernel_is_irq_or_masked(void);

/** True when the scheduler state is "running". */
bool vexo_kernel_is_running(void);

/** Kernel tick count (1 tick = 1 ms); safe in interrupts and with interrupts masked. */
uint32_t vexo_get_tick(void);

/** Milliseconds to ticks: the same number, the tick is 1 ms. */
uint32_t vexo_ms_to_ticks(uint32_t milliseconds);

/** Sleeps `ticks` ticks, or yields for 0. Task context only, interrupts not masked, never the idle task. */
void vexo_delay_tick(uint32_t ticks);

/** Sleeps at least `milliseconds`; spins instead in interrupts, with interrupts masked or before the
 * scheduler runs. */
void vexo_delay_ms(uint32_t milliseconds);

/** Spins on the processor's cycle counter; requires microseconds < 0xFFFFFFFF / cycles-per-µs. */
void vexo_delay_us(uint32_t microseconds);

/** What `__vexo_critical_enter` did, to be undone by `__vexo_critical_exit`. */
typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __VexoCriticalInfo;

/** Enters a critical section by the mechanism the context needs: the kernel's interrupt mask in
 * interrupts or with interrupts masked, the kernel's critical section in a task, plain interrupt
 * disabling before the scheduler starts. */
__VexoCriticalInfo __vexo_critical_enter(void);

/** Leaves the critical section entered with `info`. */
void __vexo_critical_exit(__VexoCriticalInfo info);

#define VEXO_CRITICAL_ENTER() __VexoCriticalInfo __vexo_critical_info = __vexo_critical_enter()
#define VEXO_CRITICAL_EXIT() __vexo_critical_exit(__vexo_critical_info)

#ifdef __cplusplus
}
#endif
