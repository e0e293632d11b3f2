// The manifest record's fields, for the loader and for tests that read the stored-only fields.
#pragma once

#include "update_manifest.h"

struct UpdateManifest {
    uint32_t version;
    uint32_t updater_stage_crc32;
    VexoString* updater_stage;
    VexoString* updater_resources;
    VexoString* updater_sil_fw;
    VexoString* updater_sil_radio_fw;
    VexoString* updater_dfu;
    VexoString* update_name;
    uint32_t security_flags;
    uint8_t target;
};
