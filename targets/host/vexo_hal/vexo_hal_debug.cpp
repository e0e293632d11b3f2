#include "vexo_hal_debug.h"

#include "vexo_hal_hw.h"

void vexo_hal_debug_enable(void) {
    vexo_hal_hw_set_bits(VexoHalHwBlockDbgmcu, DBGMCU_CR, DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
}

void vexo_hal_debug_disable(void) {
    vexo_hal_hw_clear_bits(VexoHalHwBlockDbgmcu, DBGMCU_CR, DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
}

bool vexo_hal_debug_is_attached(void) {
    return vexo_hal_hw_is_set(VexoHalHwBlockScs, SCS_DCB_DHCSR, SCS_DCB_DHCSR_C_DEBUGEN);
}
