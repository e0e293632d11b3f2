/**
 * UpdateManifest: the record of an update package's JSON manifest.
 *
 * The manifest is one JSON object of 1 to 10240 bytes. Keys are matched case-insensitively, keys
 * not known here are ignored, and a missing key or a value of the wrong type leaves the field's
 * default (0 or ""). The five paths are relative to the manifest's folder until
 * updater_manifest_prefix_paths makes them absolute; an empty path means the package has no such
 * part.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <storage.h>
#include <vexo/core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Largest manifest file that is read. */
#define UPDATE_MANIFEST_MAX_SIZE 10240U

typedef struct UpdateManifest UpdateManifest;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

/** A record with every string empty and every number 0. */
UpdateManifest* updater_manifest_alloc(void);

/** Frees the strings and the record; null is accepted. */
void updater_manifest_free(UpdateManifest* config);

/** Reads and parses the whole of `file`, open and at its start. False without reading when the
 * size is 0 or above UPDATE_MANIFEST_MAX_SIZE, and on a short read or a parse failure. */
bool updater_manifest_init_from_file(UpdateManifest* config, File* file);

/** Fills every field from the JSON text (`json_data` non-null, `json_size` non-zero: checks).
 * False when the text is not a JSON object; the fields are then unchanged. */
bool updater_manifest_init_from_memory(UpdateManifest* config, const char* json_data, size_t json_size);

/** Makes every non-empty path absolute under `prefix` (path_append rule); update_name stays. */
void updater_manifest_prefix_paths(UpdateManifest* config, const char* prefix);

/** The path selected by `path`, or null for a value outside UpdateManifestPath. */
const VexoString* updater_manifest_get_path(const UpdateManifest* config, UpdateManifestPath path);

uint8_t updater_manifest_get_target(const UpdateManifest* config);

uint32_t updater_manifest_get_version(const UpdateManifest* config);

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* config);

#ifdef __cplusplus
}
#endif
