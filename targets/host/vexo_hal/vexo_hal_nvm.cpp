#include "vexo_hal_nvm.h"

#include <string.h>

#include <vexo/core/log.h>

#include "vexo_hal_bus.h"
#include "vexo_hal_debug.h"
#include "vexo_hal_hw.h"

#define TAG "VexoHalNvm"

static bool nvm_was_reset = false;

static NvmData* vexo_hal_nvm_data(void) {
    return (NvmData*)vexo_hal_hw_bkpsram();
}

static bool vexo_hal_nvm_is_valid(void) {
    const NvmData* data = vexo_hal_nvm_data();
    return data->header.magic == VEXO_HAL_NVM_MAGIC && data->header.version == VEXO_HAL_NVM_VERSION;
}

void vexo_hal_nvm_init_early(void) {
    nvm_was_reset = false;
    vexo_hal_bus_enable(VexoHalBusPWR);

    vexo_hal_hw_set_bits(VexoHalHwBlockPwr, PWR_BDCR1, PWR_BDCR1_BREN);
    while(!vexo_hal_hw_is_set(VexoHalHwBlockPwr, PWR_BDCR1, PWR_BDCR1_BREN)) {
    }
    vexo_hal_hw_set_bits(VexoHalHwBlockPwr, PWR_DBPR, PWR_DBPR_DBP);
    while(!vexo_hal_hw_is_set(VexoHalHwBlockPwr, PWR_DBPR, PWR_DBPR_DBP)) {
    }

    if(!vexo_hal_nvm_is_valid()) {
        vexo_hal_nvm_reset();
    }
    vexo_hal_nvm_data()->version = version_get();

    if(vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug)) {
        vexo_hal_debug_enable();
        vexo_log_set_level(VexoLogLevelDebug);
    } else {
        vexo_hal_debug_disable();
        vexo_log_set_level(VexoLogLevelDefault);
    }
}

void vexo_hal_nvm_init(void) {
    if(nvm_was_reset) {
        VEXO_LOG_W(TAG, "Data was reset");
    }
    VEXO_LOG_I(TAG, "Init OK");
}

void vexo_hal_nvm_reset(void) {
    NvmData* data = vexo_hal_nvm_data();
    memset(data, 0, sizeof(NvmData));
    data->header.magic = VEXO_HAL_NVM_MAGIC;
    data->header.version = VEXO_HAL_NVM_VERSION;
    nvm_was_reset = true;
}

bool vexo_hal_nvm_is_flag_set(VexoHalNvmFlag flag) {
    if((uint32_t)flag >= 32U) {
        return false;
    }
    return (vexo_hal_nvm_data()->flags >> (uint32_t)flag) & 1U;
}

VexoHalNvmBootMode vexo_hal_nvm_get_boot_mode(void) {
    return (VexoHalNvmBootMode)(vexo_hal_nvm_data()->boot_mode & 0xFFU);
}

void vexo_hal_nvm_set_fault_data(uint32_t data) {
    vexo_hal_nvm_data()->fault_data = data;
}
