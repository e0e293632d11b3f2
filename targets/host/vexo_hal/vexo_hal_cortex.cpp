#include "vexo_hal_cortex.h"

#include <cpu_intrinsics.h>
#include <vexo/core/check.h>

#include "vexo_hal_hw.h"

void vexo_hal_cortex_init_early(void) {
    vexo_hal_hw_set_bits(VexoHalHwBlockScs, SCS_DCB_DEMCR, SCS_DCB_DEMCR_TRCENA | SCS_DCB_DEMCR_MON_EN);
    vexo_hal_hw_write(VexoHalHwBlockDwt, DWT_CYCCNT, 0);
    vexo_hal_hw_set_bits(VexoHalHwBlockDwt, DWT_CTRL, DWT_CTRL_CYCCNTENA);
    vexo_hal_hw_set_bits(VexoHalHwBlockFlash, FLASH_ACR, FLASH_ACR_PRFTEN);
    // 1-way: direct-mapped, the cheaper mode for code that runs from RAM.
    vexo_hal_hw_clear_bits(VexoHalHwBlockIcache, ICACHE_CR, ICACHE_CR_WAYSEL);
    vexo_hal_hw_set_bits(VexoHalHwBlockIcache, ICACHE_CR, ICACHE_CR_EN);
}

void vexo_hal_cortex_system_reset(void) {
    vexo_hal_hw_dsb();
    vexo_hal_hw_system_reset();
}

void vexo_hal_cortex_switch(uint32_t vector_table) {
    vexo_hal_hw_switch(vector_table);
}

static uint32_t vexo_hal_cortex_jump_address(VexoHalCortexJumpType type) {
    switch(type) {
    case VexoHalCortexJumpDFU:
        return 0x0BF90000U;
    case VexoHalCortexJumpSRAM:
        return 0x20000000U;
    case VexoHalCortexJumpFlash:
        return 0x08000000U;
    default:
        vexo_crash("Invalid parameter");
    }
}

void vexo_hal_cortex_jump(VexoHalCortexJumpType type) {
    // Resolved first, so that a bad type stops the system before anything is torn down.
    uint32_t address = vexo_hal_cortex_jump_address(type);

    __disable_irq();
    vexo_hal_hw_write(VexoHalHwBlockScs, SCS_SYSTICK_CTRL, 0);
    for(uint32_t bank = 0; bank < SCS_NVIC_BANKS; bank++) {
        vexo_hal_hw_write(VexoHalHwBlockScs, SCS_NVIC_ICER(bank), 0xFFFFFFFFU);
        vexo_hal_hw_write(VexoHalHwBlockScs, SCS_NVIC_ICPR(bank), 0xFFFFFFFFU);
    }
    // The port keeps presenting a sink while the other program starts.
    vexo_hal_hw_clear_bits(VexoHalHwBlockPwr, PWR_UCPDR, PWR_UCPDR_DBDIS);
    vexo_hal_hw_set_bits(VexoHalHwBlockIcache, ICACHE_CR, ICACHE_CR_CACHEINV);
    vexo_hal_hw_clear_bits(VexoHalHwBlockIcache, ICACHE_CR, ICACHE_CR_EN);

    vexo_hal_hw_write(VexoHalHwBlockScs, SCS_SCB_VTOR, address);
    vexo_hal_cortex_switch(address);
    vexo_crash("Jump failed");
}

void vexo_hal_cortex_halt(bool breakpoint) {
    vexo_hal_hw_halt_loop(breakpoint);
}
