#pragma once
// Microcontroller reset, co-processor reset lines and the idle sleep policy.
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Resets the microcontroller; does not return. */
void vexo_hal_power_reset(void) __attribute__((noreturn));

/** Pulses the co-processor's reset line; with `to_dfu` its boot-mode line is held low so that it
 * starts its boot loader. Both lines are released (analog) afterwards. */
void vexo_hal_power_reset_917(bool to_dfu);

/** True while nothing forbids sleeping (the insomnia count is zero). */
bool vexo_hal_power_sleep_available(void);

/** The kernel's idle sleep hook: one wait-for-interrupt; the tick keeps running. */
void vexo_hal_power_idle_sleep(void);

#ifdef __cplusplus
}
#endif
