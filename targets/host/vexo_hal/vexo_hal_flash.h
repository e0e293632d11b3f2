#pragma once
// Internal flash: geometry, the addresses of the OTP blocks, page erase and programming.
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

/** Start-up: clears the PA15 pull-up option when it is set (the option reload resets the chip). */
void vexo_hal_flash_init(void);

/** Erases page `page` (counted from the base, banks split as the size word says). Fatal on any
 * controller failure or time-out. */
void vexo_hal_flash_erase(uint8_t page);

/** Erases page `page`, then programs `length` (1 to 8192) bytes of `data` at its start in 128-byte
 * bursts and 16-byte quad-words; the rest of the page stays erased. Fatal on any failure. */
void vexo_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length);

/** Address of an OTP block; any other value is a fatal check. */
uint32_t vexo_hal_flash_otp_get_block_address(VexoHalFlashOtpBlock block);

#ifdef __cplusplus
}
#endif
