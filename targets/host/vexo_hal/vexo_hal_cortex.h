#pragma once
// Core control: processor start-up defaults, reset, halt and the jump into another program.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalCortexJumpDFU = 0,   /**< the chip's system boot loader, 0x0BF90000 */
    VexoHalCortexJumpSRAM = 1,  /**< 0x20000000 */
    VexoHalCortexJumpFlash = 2, /**< 0x08000000 */
} VexoHalCortexJumpType;

/** Debug trace and monitor on, cycle counter started from 0, flash prefetch, 1-way instruction cache. */
void vexo_hal_cortex_init_early(void);

/** Requests a system reset after a data synchronisation barrier; does not return. */
void vexo_hal_cortex_system_reset(void) __attribute__((noreturn));

/** Hands the processor to another program; does not return. "Invalid parameter" for an unknown
 * type, "Jump failed" if the hand-over returns. */
void vexo_hal_cortex_jump(VexoHalCortexJumpType type) __attribute__((noreturn));

/** Loads the stack pointer and entry point from the vector table at `vector_table` and branches. */
void vexo_hal_cortex_switch(uint32_t vector_table);

/** Halts for a debugger: loops in wait-for-interrupt, with a breakpoint first in every pass when
 * `breakpoint` is set. Does not return. */
void vexo_hal_cortex_halt(bool breakpoint) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
