#pragma once
// Processor cycle counter, the time base of every polling wait of the HAL.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The processor's free-running cycle counter; wraps at 32 bits. */
uint32_t vexo_hal_cpu_get_cycle_count(void);

/** Cycles per microsecond at the current system clock (4 at reset, 160 after the clock set-up). */
uint32_t vexo_hal_cpu_get_cycles_per_us(void);

#ifdef __cplusplus
}
#endif
