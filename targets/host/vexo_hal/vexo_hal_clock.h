#pragma once
// Clock tree: the 4 MHz start-up clock, the 160 MHz tree and peripheral kernel clock queries.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalClockHwSdMmc12 = 0,
    VexoHalClockHwSAI1 = 1,
    VexoHalClockHwCount = 2, /**< the count; no clock of its own */
} VexoHalClockHw;

/** Records the 4 MHz start-up clock and starts a polled 1 kHz system tick (interrupt off). */
void vexo_hal_clock_init_early(void);

/** Does nothing. */
void vexo_hal_clock_deinit_early(void);

/** The full clock tree: 160 MHz from PLL1 on the 16 MHz crystal, tick interrupt on. */
void vexo_hal_clock_init(void);

/** Kernel clock of the SD/MMC host or SAI1; only PLL1 P as set up here is supported. */
uint32_t vexo_hal_clock_get_freq(VexoHalClockHw hw);

/** The recorded system clock in Hz. */
uint32_t vexo_hal_clock_get_system_freq(void);

#ifdef __cplusplus
}
#endif
