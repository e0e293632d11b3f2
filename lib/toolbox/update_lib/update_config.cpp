#include "update_config.h"

#include <stdlib.h>

#include <toolbox/crc32.h>
#include <toolbox/path.h>
#include <vexo/core/check.h>
#include <vexo/core/log.h>
#include <vexo/core/record.h>
#include <vexo_hal_version.h>

#define TAG "Updater"

#define UPDATE_POINTER_MAX_LENGTH 255U
#define UPDATE_MANIFEST_VERSION 1U

struct UpdateConfig {
    Storage* storage;
    File* file;
    UpdateManifest* config;
    bool loaded;
};

bool update_config_read_pointer_file(Storage* storage, VexoString* manifest_path_output) {
    vexo_check(storage);
    vexo_check(manifest_path_output);

    vexo_string_reset(manifest_path_output);
    VEXO_LOG_D(TAG, "Reading ptr: %s", UPDATE_POINTER_FILE_PATH);

    File* file = storage_file_alloc(storage);
    bool result = false;
    if(!storage_file_open(file, UPDATE_POINTER_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXO_LOG_E(
            TAG,
            "Ptr open failed: %s, Err: %s",
            UPDATE_POINTER_FILE_PATH,
            storage_error_get_desc(storage_file_get_error(file)));
    } else {
        char buffer[UPDATE_POINTER_MAX_LENGTH + 1];
        uint16_t count = (uint16_t)storage_file_read(file, buffer, UPDATE_POINTER_MAX_LENGTH);
        FS_Error error = storage_file_get_error(file);
        if(error == FSE_OK && count != 0 && count <= UPDATE_POINTER_MAX_LENGTH) {
            buffer[count] = '\0';
            vexo_string_set_str(manifest_path_output, buffer);
            VEXO_LOG_D(TAG, "Update path read: '%s'", buffer);
            result = true;
        } else {
            VEXO_LOG_E(TAG, "Ptr read failed: %s, Bytes: %d", storage_error_get_desc(error), (int)count);
        }
    }
    if(storage_file_is_open(file)) {
        storage_file_close(file);
    }
    storage_file_free(file);
    return result;
}

UpdateConfig* update_config_alloc(void) {
    UpdateConfig* state = (UpdateConfig*)malloc(sizeof(UpdateConfig));
    state->storage = (Storage*)vexo_record_open(RECORD_STORAGE);
    state->file = storage_file_alloc(state->storage);
    state->config = updater_manifest_alloc();
    return state;
}

void update_config_free(UpdateConfig* state) {
    vexo_check(state);
    storage_file_free(state->file);
    updater_manifest_free(state->config);
    vexo_record_close(RECORD_STORAGE);
    free(state);
}

// A handle whose open failed still counts as open and must be closed before its next use.
static void update_config_close_file(UpdateConfig* state) {
    if(storage_file_is_open(state->file)) {
        storage_file_close(state->file);
    }
}

UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path) {
    vexo_check(state);
    vexo_check(update_manifest_path);
    vexo_check(!state->loaded);
    state->loaded = true;

    UpdateConfigValidation result = UpdateConfigValidationOK;
    VexoString* folder = vexo_string_alloc();
    path_extract_dirname(update_manifest_path, folder);

    do {
        if(!storage_file_open(state->file, update_manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            update_config_close_file(state);
            VEXO_LOG_E(TAG, "Failed to open manifest '%s'", update_manifest_path);
            result = UpdateConfigValidationManifestPathInvalid;
            break;
        }
        if(!updater_manifest_init_from_file(state->config, state->file)) {
            VEXO_LOG_E(TAG, "Failed to read manifest '%s'", update_manifest_path);
            update_config_close_file(state);
            result = UpdateConfigValidationManifestInvalid;
            break;
        }
        update_config_close_file(state);

        updater_manifest_prefix_paths(state->config, vexo_string_get_cstr(folder));
        const char* stage_path =
            vexo_string_get_cstr(updater_manifest_get_path(state->config, UpdateManifestPathStage));
        VEXO_LOG_I(TAG, "Updater stage from manifest: %s", stage_path);

        uint32_t version = updater_manifest_get_version(state->config);
        if(version != UPDATE_MANIFEST_VERSION) {
            VEXO_LOG_E(
                TAG,
                "Manifest version mismatch: expected %d, got %lu",
                (int)UPDATE_MANIFEST_VERSION,
                (unsigned long)version);
            result = UpdateConfigValidationOutdatedManifestVersion;
            break;
        }

        uint8_t device_target = vexo_hal_version_get_hw_target();
        uint8_t manifest_target = updater_manifest_get_target(state->config);
        if(manifest_target != device_target) {
            VEXO_LOG_E(
                TAG,
                "Target mismatch: manifest for '%u', device is '%u'",
                (unsigned)manifest_target,
                (unsigned)device_target);
            result = UpdateConfigValidationTargetMismatch;
            break;
        }

        if(stage_path[0] == '\0') {
            VEXO_LOG_E(TAG, "Stage path is empty in manifest");
            result = UpdateConfigValidationStageMissing;
            break;
        }
        if(!storage_file_open(state->file, stage_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            update_config_close_file(state);
            VEXO_LOG_E(TAG, "Failed to open stage file %s", stage_path);
            result = UpdateConfigValidationStageMissing;
            break;
        }
        uint32_t crc = crc32_calc_file(state->file, NULL, NULL);
        update_config_close_file(state);
        uint32_t expected = updater_manifest_get_updater_stage_crc32(state->config);
        if(crc != expected) {
            VEXO_LOG_E(
                TAG,
                "Stage %s CRC mismatch: expected %08lX, got %08lX",
                stage_path,
                (unsigned long)expected,
                (unsigned long)crc);
            result = UpdateConfigValidationStageIntegrityError;
            break;
        }
    } while(false);

    vexo_string_free(folder);
    return result;
}

const UpdateManifest* update_config_get_manifest(const UpdateConfig* state) {
    vexo_check(state);
    return state->config;
}
