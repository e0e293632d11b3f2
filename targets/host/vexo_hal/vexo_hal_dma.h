#pragma once
// Allocation of the general-purpose DMA channels.
#include <stdbool.h>
#include <stdint.h>

#include "vexo_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_HAL_DMA_GPDMA_CHANNELS 16U

/** Clocks GPDMA1 and LPDMA1. */
void vexo_hal_dma_init_early(void);

/** Stops the clocks of GPDMA1 and LPDMA1. */
void vexo_hal_dma_deinit_early(void);

/** Takes the free channel with the highest number among 11 down to 0; false when none is free. */
bool vexo_hal_dma_allocate_gpdma_channel(uint32_t* channel);

/** Frees a channel that the caller allocated: registers reset, interrupt handler removed. */
void vexo_hal_dma_free_gpdma_channel(uint32_t channel);

/** The interrupt id of an allocated channel. */
VexoHalInterruptId vexo_hal_dma_get_gpdma_interrupt_id(uint32_t channel);

#ifdef __cplusplus
}
#endif
