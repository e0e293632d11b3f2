#include "vexo_hal_flash.h"

#include <vexo/core/check.h>

#include "vexo_hal_hw.h"

#define VEXO_HAL_FLASH_BASE 0x08000000U
#define VEXO_HAL_FLASH_PAGE_SIZE 8192U
#define VEXO_HAL_FLASH_OTP_BASE 0x0BFA0000U
#define VEXO_HAL_FLASH_OTP_BLOCK_SIZE 0x80U

static uint16_t vexo_hal_flash_size_word(void) {
    uint16_t size_kib = 0;
    vexo_hal_hw_flash_read(FLASH_SIZE_WORD_ADDRESS, &size_kib, sizeof(size_kib));
    return size_kib;
}

// Usable size: cut down to a multiple of 16 KiB; a blank or zero size word means 4 MiB.
static size_t vexo_hal_flash_get_usable_size(void) {
    uint16_t size_kib = vexo_hal_flash_size_word();
    if(size_kib == 0xFFFF || size_kib == 0) {
        return 4U * 1024U * 1024U;
    }
    return (size_t)(size_kib / 16U) * 16U * 1024U;
}

size_t vexo_hal_flash_get_base(void) {
    return VEXO_HAL_FLASH_BASE;
}

size_t vexo_hal_flash_get_page_size(void) {
    return VEXO_HAL_FLASH_PAGE_SIZE;
}

size_t vexo_hal_flash_get_free_end_address(void) {
    return VEXO_HAL_FLASH_BASE + vexo_hal_flash_get_usable_size();
}

int16_t vexo_hal_flash_get_page_number(size_t address) {
    if(address < VEXO_HAL_FLASH_BASE || address >= vexo_hal_flash_get_free_end_address()) {
        return -1;
    }
    return (int16_t)((address - VEXO_HAL_FLASH_BASE) / VEXO_HAL_FLASH_PAGE_SIZE);
}

uint32_t vexo_hal_flash_otp_get_block_address(VexoHalFlashOtpBlock block) {
    vexo_check(block >= VexoHalOtpBlockOtp1 && block <= VexoHalOtpBlockOtp4);
    return VEXO_HAL_FLASH_OTP_BASE + ((uint32_t)block - 1U) * VEXO_HAL_FLASH_OTP_BLOCK_SIZE;
}
