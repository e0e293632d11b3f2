/**
 * The process-wide descriptor table: an ordered map from 16-bit file descriptors to File handles
 * (a B+tree of at most 4 keys per node) next to the service object. Start-up creates it empty; no
 * descriptor-based file layer is built on it yet.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StorageDescriptorTable StorageDescriptorTable;

/** Creates the single instance for `storage`; a second creation in the same boot is a fatal check. */
StorageDescriptorTable* storage_descriptor_table_alloc(Storage* storage);

/** The instance of this boot, or null before start-up created it. */
StorageDescriptorTable* storage_descriptor_table_get(void);

/** The service object the table belongs to. */
Storage* storage_descriptor_table_get_storage(StorageDescriptorTable* table);

/** Maps `fd` to `file`, replacing an earlier mapping of the same descriptor. */
void storage_descriptor_table_set(StorageDescriptorTable* table, uint16_t fd, File* file);

/** The handle of `fd`, or null. */
File* storage_descriptor_table_find(StorageDescriptorTable* table, uint16_t fd);

/** The number of descriptors mapped. */
uint32_t storage_descriptor_table_count(StorageDescriptorTable* table);

/** Tree height: 1 for a single leaf (for checks of the node layout). */
uint32_t storage_descriptor_table_height(StorageDescriptorTable* table);

#ifdef __cplusplus
}
#endif
