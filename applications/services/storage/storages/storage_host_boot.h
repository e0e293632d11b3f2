/**
 * The host simulation boots the system many times per process; firmware statics that must live
 * for one boot ask here whether an object belongs to the current boot.
 */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** True when `object` was allocated by firmware during the current boot. */
bool storage_host_boot_owns(const void* object);

#ifdef __cplusplus
}
#endif
