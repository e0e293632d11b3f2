/**
 * The host simulation boots the system many times per process; firmware statics that must live
 * for one boot ask here whether an object belongs to the current boot.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Counts the boots of this process: an object remembered with another number belongs to an
 * earlier boot and is gone. */
uint32_t storage_host_boot_number(void);

#ifdef __cplusplus
}
#endif
