/**
 * CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, preset all ones, result inverted).
 *
 * Computed four bits at a time from a 16-entry table, so the table costs 64 bytes instead of the
 * usual 1 KiB.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Progress of a file CRC in percent; `context` is the caller's. */
typedef void (*FileCrcProgressCb)(uint8_t progress, void* context);

/** Chained CRC-32: `crc` is the CRC of the data before (0 to start); returns the CRC so far. */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

/**
 * The CRC-32 of the whole of `file`, which must be open and seekable to its start (fatal check).
 * Reads 512-byte chunks until the file's size is reached or a read returns nothing. After each
 * chunk that ends on a multiple of 512 bytes, `progress_cb` (may be null) receives
 * position × 100 / size, so a final partial chunk reports nothing.
 */
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
