#include "update_executor_task_i.h"

#include <stdlib.h>

#include <vexo/core/check.h>
#include <vexo/core/kernel.h>
#include <vexo/core/log.h>
#include <vexo/core/record.h>
#include <vexo_hal_power.h>
#include <vexo_hal_version.h>

#define TAG "UpdExecWorker"

#define UPDATE_WORKER_STACK_SIZE 5120

typedef struct {
    UpdateExecutorTaskStageGroup group;
    uint32_t weight;
} UpdateTaskStageProgress;

static const char* const update_task_stage_descr[UpdateExecutorTaskStageMAX] = {
    "...",
    "Loading update manifest",
    "Checking DFU file",
    "Writing flash",
    "Validating flash",
    "Writing 917 Radio FW",
    "Installing 917 Radio FW",
    "Writing 917 FW",
    "Installing 917 FW",
    "Cleaning up files",
    "Cleaning up folders",
    "Extracting resources",
    "Restarting...",
    "Error",
};

// The weights are the stages' rough share of a full update's time.
static const UpdateTaskStageProgress update_task_stage_progress[UpdateExecutorTaskStageMAX] = {
    {UpdateExecutorTaskStageGroupMisc, 0},
    {UpdateExecutorTaskStageGroupPrepare, 0},
    {UpdateExecutorTaskStageGroupFirmware, 17},
    {UpdateExecutorTaskStageGroupFirmware, 10},
    {UpdateExecutorTaskStageGroupFirmware, 9},
    {UpdateExecutorTaskStageGroup917Radio, 145},
    {UpdateExecutorTaskStageGroup917Radio, 53},
    {UpdateExecutorTaskStageGroup917, 70},
    {UpdateExecutorTaskStageGroup917, 26},
    {UpdateExecutorTaskStageGroupResources, 12},
    {UpdateExecutorTaskStageGroupResources, 10},
    {UpdateExecutorTaskStageGroupResources, 43},
    {UpdateExecutorTaskStageGroupMisc, 1},
    {UpdateExecutorTaskStageGroupMisc, 1},
};

typedef struct {
    UpdateExecutorTaskStage stage;
    uint8_t min_progress;
    uint8_t max_progress;
    const char* text;
} UpdateTaskErrorDetail;

// The ranges follow the percentages at which manifest reading and the stages report, so the
// percentage left at a failure tells the failed step.
static const UpdateTaskErrorDetail update_task_error_detail[] = {
    {UpdateExecutorTaskStageReadManifest, 0, 9, "HW version mismatch"},
    {UpdateExecutorTaskStageReadManifest, 10, 19, "Manifest pointer error"},
    {UpdateExecutorTaskStageReadManifest, 20, 34, "Manifest load error"},
    {UpdateExecutorTaskStageReadManifest, 35, 44, "Invalid manifest"},
    {UpdateExecutorTaskStageReadManifest, 55, 64, "No DFU file"},
    {UpdateExecutorTaskStageReadManifest, 65, 74, "No 917 FW file"},
    {UpdateExecutorTaskStageReadManifest, 75, 84, "No NWP FW file"},
    {UpdateExecutorTaskStageReadManifest, 85, 100, "No Resources file"},
    {UpdateExecutorTaskStage917Write, 0, 100, "917 FW write error"},
    {UpdateExecutorTaskStage917Install, 0, 100, "917 FW install error"},
    {UpdateExecutorTaskStage917RadioWrite, 0, 100, "NWP write error"},
    {UpdateExecutorTaskStage917RadioInstall, 0, 100, "NWP install error"},
    {UpdateExecutorTaskStageValidateDFUImage, 0, 0, "Failed to open DFU file"},
    {UpdateExecutorTaskStageValidateDFUImage, 1, 97, "DFU file read error"},
    {UpdateExecutorTaskStageValidateDFUImage, 98, 100, "DFU file CRC mismatch"},
    {UpdateExecutorTaskStageFlashWrite, 0, 100, "Flash write error"},
    {UpdateExecutorTaskStageFlashValidate, 0, 100, "Flash compare error"},
    {UpdateExecutorTaskStageResourcesFileCleanup, 0, 100, "SD cleanup error"},
    {UpdateExecutorTaskStageResourcesDirCleanup, 0, 100, "SD rmdir error"},
    {UpdateExecutorTaskStageResourcesFileUnpack, 0, 100, "SD unpack error"},
};

#define UPDATE_TASK_ERROR_DETAIL_COUNT (sizeof(update_task_error_detail) / sizeof(update_task_error_detail[0]))

const char* update_executor_task_stage_get_description(UpdateExecutorTaskStage stage) {
    vexo_check(stage < UpdateExecutorTaskStageMAX);
    return update_task_stage_descr[stage];
}

UpdateExecutorTaskStageGroup update_executor_task_stage_get_group(UpdateExecutorTaskStage stage) {
    vexo_check(stage < UpdateExecutorTaskStageMAX);
    return update_task_stage_progress[stage].group;
}

uint32_t update_executor_task_stage_get_weight(UpdateExecutorTaskStage stage) {
    vexo_check(stage < UpdateExecutorTaskStageMAX);
    return update_task_stage_progress[stage].weight;
}

const char* update_executor_task_get_error_detail(UpdateExecutorTaskStage stage, uint8_t stage_progress) {
    for(size_t i = 0; i < UPDATE_TASK_ERROR_DETAIL_COUNT; i++) {
        const UpdateTaskErrorDetail* detail = &update_task_error_detail[i];
        if(detail->stage == stage && stage_progress >= detail->min_progress &&
           stage_progress <= detail->max_progress) {
            return detail->text;
        }
    }
    return "Unknown error";
}

static bool update_task_stage_is_selected(uint8_t groups, uint32_t stage) {
    // Misc is the empty set: it never matches.
    return (groups & update_task_stage_progress[stage].group) != 0;
}

void update_executor_task_set_progress(UpdateExecutorTask* task, UpdateExecutorTaskStage stage, uint8_t progress) {
    vexo_check(task);
    vexo_check(stage < UpdateExecutorTaskStageMAX);
    UpdateExecutorTaskState* state = &task->state;

    if(stage == UpdateExecutorTaskStageProgress) {
        state->stage_progress = progress;
    } else {
        VEXO_LOG_I(TAG, "Stage %d, progress %d", (int)stage, (int)progress);
        if(stage <= UpdateExecutorTaskStageCompleted) {
            vexo_string_set_str(state->status, update_task_stage_descr[stage]);
        } else {
            // Error is final: the first report names the failure, later ones would only blur it.
            if(state->stage == UpdateExecutorTaskStageError) {
                return;
            }
            vexo_string_printf(
                state->status,
                "%s\n#[%d-%d]",
                update_executor_task_get_error_detail(state->stage, state->stage_progress),
                (int)state->stage,
                (int)state->stage_progress);
        }

        state->stage = stage;
        if(stage >= UpdateExecutorTaskStageReadManifest && stage <= UpdateExecutorTaskStageResourcesFileUnpack) {
            uint32_t points = 0;
            for(uint32_t i = 0; i < stage; i++) {
                if(update_task_stage_is_selected(state->groups, i)) {
                    points += update_task_stage_progress[i].weight;
                }
            }
            state->completed_stages_points = points;
        }
        // An error keeps the percentage of the failed stage, which the status text names.
        if(stage <= UpdateExecutorTaskStageCompleted) {
            state->stage_progress = progress;
        }
    }

    if(state->total_progress_points == 0) {
        state->overall_progress = 1;
    } else if(stage <= UpdateExecutorTaskStageResourcesFileUnpack) {
        const uint32_t current =
            update_task_stage_progress[state->stage].weight * state->stage_progress / 100;
        uint32_t overall = (state->completed_stages_points + current) * 100 / state->total_progress_points;
        if(overall > 100) {
            overall = 100;
        }
        state->overall_progress = (uint8_t)overall;
    }

    if(task->status_change_callback) {
        task->status_change_callback(
            vexo_string_get_cstr(state->status),
            state->stage,
            state->overall_progress,
            task->status_change_callback_context);
    }
}

bool update_executor_task_open_file(UpdateExecutorTask* task, const char* path) {
    vexo_check(task);
    vexo_check(path);
    if(storage_file_is_open(task->file)) {
        storage_file_close(task->file);
    }
    VEXO_LOG_I(TAG, "Opening file: %s", path);
    if(!storage_file_open(task->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXO_LOG_E(TAG, "Cannot open %s: %s", path, storage_error_get_desc(storage_file_get_error(task->file)));
        return false;
    }
    return true;
}

// True when the part's path is set, i.e. the package carries that part.
static bool update_task_manifest_has(const UpdateManifest* manifest, UpdateManifestPath path) {
    return !vexo_string_empty(updater_manifest_get_path(manifest, path));
}

static bool update_task_part_file_exists(
    UpdateExecutorTask* task, const UpdateManifest* manifest, UpdateManifestPath path, const char* part) {
    const char* file_path = vexo_string_get_cstr(updater_manifest_get_path(manifest, path));
    if(!storage_file_exists(task->storage, file_path)) {
        VEXO_LOG_E(TAG, "%s file %s not found", part, file_path);
        return false;
    }
    return true;
}

bool update_executor_task_parse_manifest(UpdateExecutorTask* task) {
    vexo_check(task);
    UpdateExecutorTaskState* state = &task->state;
    state->stage_progress = 0;
    state->overall_progress = 0;
    state->total_progress_points = 0;
    state->completed_stages_points = 0;
    state->groups = UpdateExecutorTaskStageGroupMisc;
    update_executor_task_set_progress(task, UpdateExecutorTaskStageReadManifest, 0);

    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, 5);
    if(!vexo_hal_version_check_target_match()) {
        VEXO_LOG_E(TAG, "Hardware target %u is not this image's", (unsigned)vexo_hal_version_get_hw_target());
        return false;
    }

    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, 15);
    VexoString* manifest_path = vexo_string_alloc();
    if(!update_config_read_pointer_file(task->storage, manifest_path)) {
        vexo_string_free(manifest_path);
        return false;
    }

    // A session file that cannot be read selects every part, which is what its absence means.
    updater_session_config_load(&task->session_config);
    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, 25);

    // update_config_load runs once per UpdateConfig: a task started again loads into a fresh one.
    update_config_free(task->config);
    task->config = update_config_alloc();
    const UpdateConfigValidation validation = update_config_load(task->config, vexo_string_get_cstr(manifest_path));
    vexo_string_free(manifest_path);
    if(validation != UpdateConfigValidationOK) {
        VEXO_LOG_E(TAG, "Manifest validation failed: %d", (int)validation);
        return false;
    }

    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, 35);
    const UpdateManifest* manifest = update_config_get_manifest(task->config);
    if(!manifest) {
        return false;
    }
    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, 45);

    const UpdaterSessionConfig* session = &task->session_config;
    uint8_t groups = UpdateExecutorTaskStageGroupPrepare;
    if(session->do_update_u5_firmware && update_task_manifest_has(manifest, UpdateManifestPathDfu)) {
        groups |= UpdateExecutorTaskStageGroupFirmware;
    }
    if(session->do_update_917_firmware && update_task_manifest_has(manifest, UpdateManifestPath917)) {
        groups |= UpdateExecutorTaskStageGroup917;
    }
    if(session->do_update_917_radio_stack && update_task_manifest_has(manifest, UpdateManifestPath917Radio)) {
        groups |= UpdateExecutorTaskStageGroup917Radio;
    }
    if(session->do_update_resources && update_task_manifest_has(manifest, UpdateManifestPathResources)) {
        groups |= UpdateExecutorTaskStageGroupResources;
    }
    state->groups = groups;

    uint32_t total = 0;
    for(uint32_t i = 0; i < UpdateExecutorTaskStageMAX; i++) {
        if(update_task_stage_is_selected(groups, i)) {
            total += update_task_stage_progress[i].weight;
        }
    }
    state->total_progress_points = total;
    VEXO_LOG_I(TAG, "Update groups 0x%02X, %lu progress points", (unsigned)groups, (unsigned long)total);

    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, 55);
    if((groups & UpdateExecutorTaskStageGroupFirmware) &&
       !update_task_part_file_exists(task, manifest, UpdateManifestPathDfu, "DFU")) {
        return false;
    }
    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, 65);
    if((groups & UpdateExecutorTaskStageGroup917) &&
       !update_task_part_file_exists(task, manifest, UpdateManifestPath917, "917 FW")) {
        return false;
    }
    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, 75);
    if((groups & UpdateExecutorTaskStageGroup917Radio) &&
       !update_task_part_file_exists(task, manifest, UpdateManifestPath917Radio, "917 NWP")) {
        return false;
    }
    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, 90);
    if((groups & UpdateExecutorTaskStageGroupResources) &&
       !update_task_part_file_exists(task, manifest, UpdateManifestPathResources, "Resources")) {
        return false;
    }
    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, 100);
    return true;
}

int32_t update_executor_task_worker_general(void* context) {
    UpdateExecutorTask* task = (UpdateExecutorTask*)context;
    vexo_check(task);

    update_executor_task_set_progress(task, UpdateExecutorTaskStageReadManifest, 0);
    bool success = update_executor_task_parse_manifest(task);
    const uint8_t groups = task->state.groups;
    if(success && (groups & UpdateExecutorTaskStageGroupFirmware)) {
        success = update_task_write_dfu(task);
    }
    // The radio stack goes first: the co-processor firmware is built against it.
    if(success && (groups & UpdateExecutorTaskStageGroup917Radio)) {
        success = update_task_write_917(task, true);
    }
    if(success && (groups & UpdateExecutorTaskStageGroup917)) {
        success = update_task_write_917(task, false);
    }
    if(success && (groups & UpdateExecutorTaskStageGroupResources)) {
        success = update_task_handle_resources(task);
    }
    if(success) {
        update_executor_task_set_progress(task, UpdateExecutorTaskStageCompleted, 100);
    }

    // Also after a failure: the co-processor must not stay in its boot loader.
    vexo_hal_power_reset_917(false);

    if(success) {
        return 0;
    }
    update_executor_task_set_progress(task, UpdateExecutorTaskStageError, 0);
    return -1;
}

// Runs in the scrubber once the worker's task is gone. After a failure the device stays in the
// updater with the failure shown, and the session file stays for the next run.
static void update_executor_task_worker_state_callback(VexoThread* thread, VexoThreadState state, void* context) {
    if(state != VexoThreadStateStopped || vexo_thread_get_return_code(thread) != 0) {
        return;
    }
    updater_session_config_delete();
    vexo_delay_ms(10);
    vexo_hal_power_reset();
}

UpdateExecutorTask* update_executor_task_alloc(void) {
    UpdateExecutorTask* task = (UpdateExecutorTask*)malloc(sizeof(UpdateExecutorTask));
    task->state.stage = UpdateExecutorTaskStageProgress;
    task->state.stage_progress = 0;
    task->state.overall_progress = 0;
    task->state.status = vexo_string_alloc();
    task->config = update_config_alloc();
    task->storage = (Storage*)vexo_record_open(RECORD_STORAGE);
    task->file = storage_file_alloc(task->storage);
    task->status_change_callback = NULL;
    task->status_change_callback_context = NULL;

    task->thread = vexo_thread_alloc_ex("UpdateWorker", UPDATE_WORKER_STACK_SIZE, NULL, task);
    vexo_thread_set_priority(task->thread, VexoThreadPriorityNormal);
    vexo_thread_set_callback(task->thread, update_executor_task_worker_general);
    vexo_thread_set_state_callback(task->thread, update_executor_task_worker_state_callback);
    return task;
}

void update_executor_task_free(UpdateExecutorTask* task) {
    vexo_check(task);
    vexo_thread_join(task->thread);
    vexo_thread_free(task->thread);
    if(storage_file_is_open(task->file)) {
        storage_file_close(task->file);
    }
    storage_file_free(task->file);
    update_config_free(task->config);
    vexo_string_free(task->state.status);
    vexo_record_close(RECORD_STORAGE);
    free(task);
}

void update_executor_task_set_progress_callback(
    UpdateExecutorTask* task, UpdateExecutorTaskProgressCallback callback, void* context) {
    vexo_check(task);
    task->status_change_callback = callback;
    task->status_change_callback_context = context;
}

void update_executor_task_start(UpdateExecutorTask* task) {
    vexo_check(task);
    vexo_check(vexo_thread_get_state(task->thread) != VexoThreadStateRunning);
    vexo_thread_start(task->thread);
}

bool update_executor_task_is_running(UpdateExecutorTask* task) {
    vexo_check(task);
    return vexo_thread_get_state(task->thread) == VexoThreadStateRunning;
}

const UpdateExecutorTaskState* update_executor_task_get_state(UpdateExecutorTask* task) {
    vexo_check(task);
    return &task->state;
}
