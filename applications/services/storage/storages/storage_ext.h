/**
 * The card's volume driver: what the storage service calls to bring the card and its two volumes
 * up. The build picks the implementation (the host build serves the volumes from host folders).
 * The per-file operations are the FS_Api table that storage_ext_init installs.
 */
#pragma once

#include "../storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Attaches the driver to `storage` for logical unit `unit` (0: "/bkp", 1: "/ext"). */
void storage_ext_init(StorageData* storage, uint8_t unit);

/** Starts the card: FSE_OK or FSE_NOT_READY. */
FS_Error storage_ext_init_bsp(void);

/** Lays the card out as two empty volumes. */
FS_Error storage_ext_mk_partititons(void);

/** The FS_Error of a FAT library result code. */
FS_Error storage_ext_parse_error(int32_t fresult);

#ifdef __cplusplus
}
#endif
