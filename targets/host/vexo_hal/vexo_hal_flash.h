#pragma once
// Internal flash geometry and the addresses of the OTP blocks.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalOtpBlockOtp1 = 1,
    VexoHalOtpBlockOtp2 = 2,
    VexoHalOtpBlockOtp3 = 3,
    VexoHalOtpBlockOtp4 = 4,
} VexoHalFlashOtpBlock;

/** 0x08000000. */
size_t vexo_hal_flash_get_base(void);

/** 8192. */
size_t vexo_hal_flash_get_page_size(void);

/** First address after the usable flash (exclusive end of writable addresses). */
size_t vexo_hal_flash_get_free_end_address(void);

/** Page index holding `address`, or -1 outside the usable flash. */
int16_t vexo_hal_flash_get_page_number(size_t address);

/** Address of an OTP block; any other value is a fatal check. */
uint32_t vexo_hal_flash_otp_get_block_address(VexoHalFlashOtpBlock block);

#ifdef __cplusplus
}
#endif
