#pragma once
// Memory protection: null-pointer guard, stack guard and the battery-backed SRAM window.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalMpuRegionNull = 0,
    VexoHalMpuRegionStack = 1,
    VexoHalMpuRegionBkpSram = 2,
} VexoHalMpuRegion;

/** Attribute slots and regions 0 and 2; enables the unit; logs "Initialization successful". */
void vexo_hal_mpu_init_early(void);

/** Region 1: a 32-byte read-only guard at `stack_start` rounded up to 32 bytes. */
void vexo_hal_mpu_set_stack_protection(uint32_t* stack_start);

#ifdef __cplusplus
}
#endif
