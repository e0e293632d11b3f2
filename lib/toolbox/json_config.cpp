#include "json_config.h"

#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <storage.h>
#include <toolbox/json_nesting.h>
#include <vexo/core/check.h>
#include <vexo/core/record.h>
#include <vexo/core/string.h>

struct JsonConfig {
    VexoString* file_path;
    cJSON* root;
    bool write_pending;
};

JsonConfig* json_config_alloc(void) {
    return (JsonConfig*)malloc(sizeof(JsonConfig));
}

// Replaces the file's content by an empty object that is written back at free.
static JsonConfigStatus json_config_start_empty(JsonConfig* inst) {
    inst->root = cJSON_CreateObject();
    inst->write_pending = true;
    return JsonConfigStatusMissing;
}

static JsonConfigStatus json_config_parse_file(JsonConfig* inst, File* file) {
    uint64_t size = storage_file_size(file);
    if(size == 0) {
        return json_config_start_empty(inst);
    }
    // Whatever lies on the card, the buffer stays far below the heap's size.
    if(size > JSON_CONFIG_MAX_FILE_SIZE) {
        return JsonConfigStatusError;
    }
    char* buffer = (char*)malloc((size_t)size + 1);
    if(storage_file_read(file, buffer, (size_t)size) != size) {
        free(buffer);
        return JsonConfigStatusError;
    }
    buffer[size] = '\0';
    // Text nested too deeply for the parser's recursion counts as text that does not parse.
    cJSON* root = json_nesting_within(buffer, (size_t)size, JSON_NESTING_MAX_DEPTH) ? cJSON_Parse(buffer) : NULL;
    free(buffer);
    if(!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return json_config_start_empty(inst);
    }
    inst->root = root;
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    vexo_check(inst);
    vexo_check(file_path);
    vexo_check(!inst->file_path);

    inst->file_path = vexo_string_alloc_set_str(file_path);
    Storage* storage = (Storage*)vexo_record_open(RECORD_STORAGE);
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusError;
    if(storage_file_open(file, file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        status = json_config_parse_file(inst, file);
    }
    storage_file_free(file);
    vexo_record_close(RECORD_STORAGE);
    return status;
}

JsonConfigStatus json_config_read_bool(JsonConfig* inst, const char* key, bool* val, const bool* val_default) {
    vexo_check(inst);
    vexo_check(key);
    vexo_check(val);
    if(!inst->root) {
        return JsonConfigStatusError;
    }
    const cJSON* item = cJSON_GetObjectItem(inst->root, key);
    if(cJSON_IsBool(item)) {
        *val = cJSON_IsTrue(item);
        return JsonConfigStatusOk;
    }
    if(val_default) {
        json_config_write_bool(inst, key, *val_default);
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val) {
    vexo_check(inst);
    vexo_check(key);
    if(!inst->root) {
        return JsonConfigStatusError;
    }
    // Duplicate keys are legal JSON; leaving one behind would let it shadow the new value.
    while(cJSON_GetObjectItem(inst->root, key)) {
        cJSON_DeleteItemFromObject(inst->root, key);
    }
    cJSON_AddBoolToObject(inst->root, key, val);
    inst->write_pending = true;
    return JsonConfigStatusOk;
}

static JsonConfigStatus json_config_write_file(JsonConfig* inst) {
    char* text = cJSON_Print(inst->root);
    size_t length = strlen(text);
    Storage* storage = (Storage*)vexo_record_open(RECORD_STORAGE);
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusError;
    if(storage_file_open(file, vexo_string_get_cstr(inst->file_path), FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        bool written = storage_file_write(file, text, length) == length;
        // The close writes the cached data out; a failed close leaves the file incomplete.
        if(storage_file_close(file) && written) {
            status = JsonConfigStatusOk;
        }
    }
    storage_file_free(file);
    vexo_record_close(RECORD_STORAGE);
    cJSON_free(text);
    return status;
}

JsonConfigStatus json_config_free(JsonConfig* inst) {
    vexo_check(inst);
    JsonConfigStatus status = JsonConfigStatusOk;
    if(inst->write_pending && inst->root) {
        status = json_config_write_file(inst);
    }
    if(inst->file_path) {
        vexo_string_free(inst->file_path);
    }
    cJSON_Delete(inst->root);
    free(inst);
    return status;
}
