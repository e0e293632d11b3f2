/**
 * The update pointer and the loader that turns a manifest into a validated UpdateManifest.
 *
 * The device's main firmware writes the manifest's full path into the pointer file; this system
 * only reads it. The loader parses the manifest, makes its paths absolute under the manifest's
 * folder and checks format version, hardware target and the updater stage file's CRC-32. All
 * messages use tag "Updater".
 */
#pragma once

#include <stdbool.h>

#include <storage.h>
#include <toolbox/update_lib/update_manifest.h>
#include <vexo/core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The pointer file: the manifest's full path, 1 to 255 bytes, no terminator or line end. */
#define UPDATE_POINTER_FILE_PATH STORAGE_EXT_PATH_PREFIX "/.sys_update.txt"

typedef struct UpdateConfig UpdateConfig;

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

/**
 * Reads the pointer file into `manifest_path_output` (reset to "" first), unchanged and
 * untrimmed. False when the file cannot be opened, reads with an error, or is empty; a longer
 * file yields its first 255 bytes.
 */
bool update_config_read_pointer_file(Storage* storage, VexoString* manifest_path_output);

/** Opens the "storage" record and creates the file handle and an empty manifest. */
UpdateConfig* update_config_alloc(void);

/** Frees everything and closes the "storage" record. */
void update_config_free(UpdateConfig* state);

/**
 * Loads and validates the manifest at `update_manifest_path`; called once per UpdateConfig. The
 * checks run in the order of the results' causes (open, parse, version, target, stage path, stage
 * file, stage CRC) and the first failure is returned. The manifest stays readable whatever the
 * result.
 */
UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path);

/** The manifest, never null. */
const UpdateManifest* update_config_get_manifest(const UpdateConfig* state);

#ifdef __cplusplus
}
#endif
