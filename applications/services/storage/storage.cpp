// The service thread: start-up of both volumes, then one request after another until shutdown.
#include "storage_message.h"

#include <stdlib.h>

#include <vexo/core/check.h>
#include <vexo/core/log.h>
#include <vexo/core/record.h>

#include <power/power_service/power.h>

#include "storage_descriptor_table.h"
#include "storages/storage_ext.h"

#define TAG "Storage"

#define STORAGE_MESSAGE_QUEUE_SIZE 8
#define STORAGE_PATH_RESERVE 256
// Anything above this cannot be the 256 MiB backup partition of the current layout.
#define STORAGE_BKP_MAX_TOTAL_SPACE 0x200FFFFFULL

static void storage_power_event_callback(const void* message, void* context) {
    const PowerEvent* event = (const PowerEvent*)message;
    if(event->type == PowerEventShutdown) {
        storage_common_shutdown((Storage*)context);
    }
}

static void storage_mount_volumes(Storage* app) {
    StorageData* bkp = &app->storage[ST_BKP];
    StorageData* ext = &app->storage[ST_EXT];

    FS_Error error = storage_ext_init_bsp();
    if(error != FSE_OK) {
        VEXO_LOG_E(TAG, "Storage bsp init failed: %d", error);
        return;
    }
    if(bkp->fs_api->storage.mount(bkp) != FSE_OK) {
        VEXO_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(bkp));
        return;
    }
    uint64_t total_space = 0;
    if(bkp->fs_api->common.fs_info(bkp, bkp->fs_api->storage.prefix(bkp), &total_space, NULL) != FSE_OK) {
        VEXO_LOG_E(TAG, "Backup check failed: %s", storage_data_status_text(bkp));
        bkp->fs_api->storage.unmount(bkp);
        return;
    }
    if(total_space > STORAGE_BKP_MAX_TOTAL_SPACE) {
        VEXO_LOG_E(
            TAG,
            "Backup partition is too big, probably old partition table, size: %lluMiB",
            (unsigned long long)(total_space >> 20));
        bkp->fs_api->storage.unmount(bkp);
        return;
    }
    bkp->read_only = true;
    if(ext->fs_api->storage.mount(ext) != FSE_OK) {
        VEXO_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(ext));
    }
}

static Storage* storage_app_alloc(void) {
    Storage* app = (Storage*)malloc(sizeof(Storage));
    app->message_queue = vexo_message_queue_alloc(STORAGE_MESSAGE_QUEUE_SIZE, sizeof(StorageMessage));
    app->shutdown_gate = vexo_event_flag_alloc();
    vexo_event_flag_set(app->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN);
    app->pubsub = vexo_pubsub_alloc();
    app->path_aliased = vexo_string_alloc();
    app->path_storage = vexo_string_alloc();

    // Subscribed before anything is mounted, so that no shutdown can miss an open file.
    Power* power = (Power*)vexo_record_open(RECORD_POWER);
    vexo_pubsub_subscribe(power_get_pubsub(power), storage_power_event_callback, app);
    vexo_record_close(RECORD_POWER);

    vexo_string_reserve(app->path_aliased, STORAGE_PATH_RESERVE);
    vexo_string_reserve(app->path_storage, STORAGE_PATH_RESERVE);

    for(uint8_t i = 0; i < ST_MAX; i++) {
        app->storage[i].status = StorageStatusNotReady;
        app->storage[i].files.head = NULL;
        app->storage[i].data = NULL;
        storage_data_timestamp(&app->storage[i]);
    }
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    app->storage[ST_BKP].read_only = false;
    app->storage[ST_EXT].read_only = false;

    storage_mount_volumes(app);

    storage_descriptor_table_alloc(app);
    return app;
}

int32_t storage_srv(void* p) {
    (void)p;
    Storage* app = storage_app_alloc();
    vexo_record_create(RECORD_STORAGE, app);

    StorageMessage message;
    for(;;) {
        vexo_event_flag_wait(
            app->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN, VexoFlagWaitAny | VexoFlagNoClear, VexoWaitForever);
        if(vexo_message_queue_get(app->message_queue, &message, VexoWaitForever) == VexoStatusOk) {
            storage_process_message(app, &message);
            vexo_api_lock_unlock(message.lock);
        }
    }
    return 0;
}
