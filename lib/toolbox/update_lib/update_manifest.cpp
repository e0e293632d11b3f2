#include "update_manifest_i.h"

#include <stdlib.h>

#include <cjson/cJSON.h>

#include <toolbox/json_nesting.h>
#include <toolbox/path.h>
#include <vexo/core/check.h>

UpdateManifest* updater_manifest_alloc(void) {
    UpdateManifest* config = (UpdateManifest*)malloc(sizeof(UpdateManifest));
    config->updater_stage = vexo_string_alloc();
    config->updater_resources = vexo_string_alloc();
    config->updater_sil_fw = vexo_string_alloc();
    config->updater_sil_radio_fw = vexo_string_alloc();
    config->updater_dfu = vexo_string_alloc();
    config->update_name = vexo_string_alloc();
    return config;
}

void updater_manifest_free(UpdateManifest* config) {
    if(!config) {
        return;
    }
    vexo_string_free(config->updater_stage);
    vexo_string_free(config->updater_resources);
    vexo_string_free(config->updater_sil_fw);
    vexo_string_free(config->updater_sil_radio_fw);
    vexo_string_free(config->updater_dfu);
    vexo_string_free(config->update_name);
    free(config);
}

bool updater_manifest_init_from_file(UpdateManifest* config, File* file) {
    vexo_check(config);
    vexo_check(file);
    uint64_t size = storage_file_size(file);
    if(size == 0 || size > UPDATE_MANIFEST_MAX_SIZE) {
        return false;
    }
    char* buffer = (char*)malloc((size_t)size + 1);
    bool result = false;
    if(storage_file_read(file, buffer, (size_t)size) == size) {
        buffer[size] = '\0';
        result = updater_manifest_init_from_memory(config, buffer, (size_t)size);
    }
    free(buffer);
    return result;
}

// Truncation toward zero; negative values give 0, and values past 32 bits saturate rather than
// being undefined.
static uint32_t updater_manifest_number_to_u32(const cJSON* item) {
    if(!cJSON_IsNumber(item)) {
        return 0;
    }
    double value = item->valuedouble;
    if(!(value > 0.0)) {
        return 0;
    }
    if(value >= 4294967296.0) {
        return UINT32_MAX;
    }
    return (uint32_t)value;
}

static void updater_manifest_read_string(const cJSON* root, const char* key, VexoString* field) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    vexo_string_set_str(field, cJSON_IsString(item) ? item->valuestring : "");
}

bool updater_manifest_init_from_memory(UpdateManifest* config, const char* json_data, size_t json_size) {
    vexo_check(config);
    vexo_check(json_data);
    vexo_check(json_size);

    if(!json_nesting_within(json_data, json_size, JSON_NESTING_MAX_DEPTH)) {
        return false;
    }
    cJSON* root = cJSON_ParseWithLength(json_data, json_size);
    if(!root) {
        return false;
    }
    // A valid JSON text that is not an object carries no manifest.
    if(!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return false;
    }

    config->version = updater_manifest_number_to_u32(cJSON_GetObjectItem(root, "version"));
    const cJSON* target = cJSON_GetObjectItem(root, "target");
    config->target = cJSON_IsNumber(target) ? (uint8_t)target->valueint : 0;
    config->updater_stage_crc32 = updater_manifest_number_to_u32(cJSON_GetObjectItem(root, "updater_stage_crc32"));
    updater_manifest_read_string(root, "updater_stage", config->updater_stage);
    updater_manifest_read_string(root, "updater_resources", config->updater_resources);
    updater_manifest_read_string(root, "updater_sil_fw", config->updater_sil_fw);
    updater_manifest_read_string(root, "updater_sil_radio_fw", config->updater_sil_radio_fw);
    updater_manifest_read_string(root, "updater_dfu", config->updater_dfu);
    updater_manifest_read_string(root, "update_name", config->update_name);
    config->security_flags = updater_manifest_number_to_u32(cJSON_GetObjectItem(root, "security_flags"));

    cJSON_Delete(root);
    return true;
}

static VexoString* updater_manifest_path_field(const UpdateManifest* config, UpdateManifestPath path) {
    switch(path) {
    case UpdateManifestPathStage:
        return config->updater_stage;
    case UpdateManifestPathResources:
        return config->updater_resources;
    case UpdateManifestPath917:
        return config->updater_sil_fw;
    case UpdateManifestPath917Radio:
        return config->updater_sil_radio_fw;
    case UpdateManifestPathDfu:
        return config->updater_dfu;
    }
    return NULL;
}

void updater_manifest_prefix_paths(UpdateManifest* config, const char* prefix) {
    vexo_check(config);
    vexo_check(prefix);
    VexoString* joined = vexo_string_alloc();
    for(int path = UpdateManifestPathStage; path <= UpdateManifestPathDfu; path++) {
        VexoString* field = updater_manifest_path_field(config, (UpdateManifestPath)path);
        if(vexo_string_empty(field)) {
            continue;
        }
        path_concat(prefix, vexo_string_get_cstr(field), joined);
        vexo_string_set(field, joined);
    }
    vexo_string_free(joined);
}

const VexoString* updater_manifest_get_path(const UpdateManifest* config, UpdateManifestPath path) {
    vexo_check(config);
    return updater_manifest_path_field(config, path);
}

uint8_t updater_manifest_get_target(const UpdateManifest* config) {
    vexo_check(config);
    return config->target;
}

uint32_t updater_manifest_get_version(const UpdateManifest* config) {
    vexo_check(config);
    return config->version;
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* config) {
    vexo_check(config);
    return config->updater_stage_crc32;
}
