/** Interrupt controller helpers over the peripheral interface (private to the HAL). */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "vexo_hal_hw.h"

#ifdef __cplusplus
extern "C" {
#endif

/** This chip implements the top 4 bits of each priority byte. */
#define VEXO_HAL_NVIC_PRIORITY_BITS 4U

static inline void vexo_hal_nvic_enable(int irqn) {
    vexo_hal_hw_write(VexoHalHwBlockScs, SCS_NVIC_ISER((uint32_t)irqn / 32U), 1U << ((uint32_t)irqn % 32U));
}

static inline void vexo_hal_nvic_disable(int irqn) {
    vexo_hal_hw_write(VexoHalHwBlockScs, SCS_NVIC_ICER((uint32_t)irqn / 32U), 1U << ((uint32_t)irqn % 32U));
    vexo_hal_hw_dsb();
    vexo_hal_hw_isb();
}

static inline void vexo_hal_nvic_clear_pending(int irqn) {
    vexo_hal_hw_write(VexoHalHwBlockScs, SCS_NVIC_ICPR((uint32_t)irqn / 32U), 1U << ((uint32_t)irqn % 32U));
}

/** Priority with sub-priority 0; negative numbers are the system handlers (PendSV -2, SysTick -1). */
static inline void vexo_hal_nvic_set_priority(int irqn, uint32_t priority) {
    uint32_t value = (priority << (8U - VEXO_HAL_NVIC_PRIORITY_BITS)) & 0xFFU;
    uint32_t offset;
    uint32_t shift;
    if(irqn >= 0) {
        offset = SCS_NVIC_IPR((uint32_t)irqn / 4U);
        shift = 8U * ((uint32_t)irqn % 4U);
    } else {
        uint32_t exception = (uint32_t)(16 + irqn);
        offset = SCS_SCB_SHPR((exception - 4U) / 4U);
        shift = 8U * (exception % 4U);
    }
    vexo_hal_hw_modify(VexoHalHwBlockScs, offset, 0xFFU << shift, value << shift);
}

#ifdef __cplusplus
}
#endif
