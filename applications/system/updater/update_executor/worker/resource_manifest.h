/**
 * ResourceManifestReader: reads the resource manifest "/ext/Manifest", the list of every file and
 * folder the previous resources installation put on the card, forwards and backwards.
 *
 * Lines end with a line feed (the last may lack one) and are trimmed of blanks; the first
 * character gives the kind, the second is a separator: "V:" version, "T:" timestamp, "D:" folder,
 * "F:" file as 32 hex digits of its MD5, ":", its size in decimal, ":", its path. Paths are
 * relative to "/ext". Other lines are skipped. A null reader is a fatal check everywhere.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <storage.h>
#include <vexo/core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType;

/** Owned by the reader and overwritten by every read. */
typedef struct {
    ResourceManifestEntryType type;
    /** Version or timestamp text, or the path relative to "/ext". */
    VexoString* name;
    /** Files only. */
    uint32_t size;
    /** Files only: the MD5 hash. */
    uint8_t hash[16];
} ResourceManifestEntry;

typedef struct ResourceManifestReader ResourceManifestReader;

/** A closed reader with a zeroed entry. */
ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);

/** Closes the file and frees everything. */
void resource_manifest_reader_free(ResourceManifestReader* reader);

/** Opens `path` for reading; the file must exist. */
bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* path);

/**
 * The next entry after the current position, or null at the end. An "F" line whose size is not a
 * 32-bit decimal number also answers null, which ends the iteration there.
 */
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader);

/** The entry before the one last read, for walking backwards from the end; null before the first. */
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader);

/** Back to the start of the file. */
bool resource_manifest_rewind(ResourceManifestReader* reader);

#ifdef __cplusplus
}
#endif
