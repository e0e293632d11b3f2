#pragma once
// The NVM record in battery-backed SRAM: flags, boot mode, fault note and the version pointer.
#include <stdbool.h>
#include <stdint.h>

#include <version.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_HAL_NVM_MAGIC 0xB00B0005U
#define VEXO_HAL_NVM_VERSION 2U

typedef enum {
    VexoHalNvmFlagDebug = 0,
    VexoHalNvmFlagDetailedFilename = 1,
    VexoHalNvmFlagStorageFormatInternal = 2,
    VexoHalNvmFlagRebootIntoShippingMode = 3,
    VexoHalNvmFlagCount = 4,
} VexoHalNvmFlag;

typedef enum {
    VexoHalNvmBootModeNormal = 0,
    VexoHalNvmBootModeUpdate = 1,
} VexoHalNvmBootMode;

typedef struct {
    uint32_t magic;
    uint32_t version;
} NvmHeader;

/** Layout shared with the other images of the device; it lives at the start of the backup SRAM. */
typedef struct {
    NvmHeader header;
    uint32_t flags;
    uint32_t boot_mode;
    uint32_t fault_data;
    uint32_t switch_pos;
    const Version* version;
} NvmData;

/** Early phase: opens the backup domain, rebuilds an invalid record, stores the version pointer and
 * applies the debug flag. */
void vexo_hal_nvm_init_early(void);

/** Second phase: reports a rebuilt record ("Data was reset"), then "Init OK". */
void vexo_hal_nvm_init(void);

/** Rebuilds the record: every field zero, then the header. */
void vexo_hal_nvm_reset(void);

/** Bit `flag` of the flags word; flag numbers of 32 and above read as false. */
bool vexo_hal_nvm_is_flag_set(VexoHalNvmFlag flag);

/** Low byte of the boot-mode word. */
VexoHalNvmBootMode vexo_hal_nvm_get_boot_mode(void);

/** Stores the fault note of a crash for the next boot. */
void vexo_hal_nvm_set_fault_data(uint32_t data);

#ifdef __cplusplus
}
#endif
