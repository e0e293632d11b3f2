#include "vexo_hal_dma.h"

#include <vexo/core/check.h>
#include <vexo/core/kernel.h>

#include "vexo_hal_bus.h"
#include "vexo_hal_hw.h"
#include "vexo_hal_i.h"

// Channels 12 to 15 are kept for users that pick a channel of their own.
#define VEXO_HAL_DMA_ALLOCATABLE_TOP 11U

typedef struct {
    bool allocated;
    uint32_t interrupt_id;
} VexoHalDmaChannel;

static VexoHalDmaChannel vexo_hal_dma_gpdma[VEXO_HAL_DMA_GPDMA_CHANNELS];

static void vexo_hal_dma_reset_channel(uint32_t channel) {
    vexo_hal_hw_write(VexoHalHwBlockGpdma1, GPDMA_CCR(channel), GPDMA_CCR_RESET);
}

void vexo_hal_dma_init_early(void) {
    vexo_hal_bus_enable(VexoHalBusGPDMA1);
    vexo_hal_bus_enable(VexoHalBusLPDMA1);
}

void vexo_hal_dma_deinit_early(void) {
    vexo_hal_bus_disable(VexoHalBusGPDMA1);
    vexo_hal_bus_disable(VexoHalBusLPDMA1);
}

bool vexo_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    vexo_check(channel);
    bool found = false;
    VEXO_CRITICAL_ENTER();
    for(int32_t candidate = VEXO_HAL_DMA_ALLOCATABLE_TOP; candidate >= 0; candidate--) {
        VexoHalDmaChannel* entry = &vexo_hal_dma_gpdma[candidate];
        if(entry->allocated) {
            continue;
        }
        entry->allocated = true;
        entry->interrupt_id = VexoHalInterruptIdGPDMA1Channel0 + (uint32_t)candidate;
        vexo_hal_interrupt_set_isr((VexoHalInterruptId)entry->interrupt_id, NULL, NULL);
        vexo_hal_dma_reset_channel((uint32_t)candidate);
        *channel = (uint32_t)candidate;
        found = true;
        break;
    }
    VEXO_CRITICAL_EXIT();
    return found;
}

void vexo_hal_dma_free_gpdma_channel(uint32_t channel) {
    vexo_check(channel < VEXO_HAL_DMA_GPDMA_CHANNELS);
    VEXO_CRITICAL_ENTER();
    vexo_hal_dma_gpdma[channel].allocated = false;
    vexo_hal_dma_reset_channel(channel);
    vexo_hal_interrupt_set_isr((VexoHalInterruptId)(VexoHalInterruptIdGPDMA1Channel0 + channel), NULL, NULL);
    VEXO_CRITICAL_EXIT();
}

VexoHalInterruptId vexo_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    if(channel >= VEXO_HAL_DMA_GPDMA_CHANNELS) {
        vexo_crash("Invalid GPDMA channel");
    }
    if(!vexo_hal_dma_gpdma[channel].allocated) {
        vexo_crash("GPDMA channel is not allocated");
    }
    return (VexoHalInterruptId)vexo_hal_dma_gpdma[channel].interrupt_id;
}

void vexo_hal_dma_reset_state(void) {
    for(uint32_t channel = 0; channel < VEXO_HAL_DMA_GPDMA_CHANNELS; channel++) {
        vexo_hal_dma_gpdma[channel].allocated = false;
        vexo_hal_dma_gpdma[channel].interrupt_id = 0;
    }
}
