/**
 * UpdateExecutorTask: the worker thread "UpdateWorker" that installs one update package, from the
 * pointer file to the final report, and the progress state every stage reports into.
 *
 * The worker reads the pointer and the session file, loads and validates the manifest, selects
 * the parts that both name and runs their stages in a fixed order: microcontroller firmware,
 * co-processor radio stack, co-processor firmware, resources. Every report goes through
 * update_executor_task_set_progress, which keeps the state record and calls the progress callback
 * on the worker thread. After a successful run the session file is deleted and the device
 * restarts; after a failure the session file stays and the device stays in the updater.
 *
 * Only the worker changes the state; other threads must treat it as changing while it runs.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <vexo/core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    /** Not a stage: a new percentage for the current stage. */
    UpdateExecutorTaskStageProgress = 0,
    UpdateExecutorTaskStageReadManifest = 1,
    UpdateExecutorTaskStageValidateDFUImage = 2,
    UpdateExecutorTaskStageFlashWrite = 3,
    UpdateExecutorTaskStageFlashValidate = 4,
    UpdateExecutorTaskStage917RadioWrite = 5,
    UpdateExecutorTaskStage917RadioInstall = 6,
    UpdateExecutorTaskStage917Write = 7,
    UpdateExecutorTaskStage917Install = 8,
    UpdateExecutorTaskStageResourcesFileCleanup = 9,
    UpdateExecutorTaskStageResourcesDirCleanup = 10,
    UpdateExecutorTaskStageResourcesFileUnpack = 11,
    UpdateExecutorTaskStageCompleted = 12,
    UpdateExecutorTaskStageError = 13,
    UpdateExecutorTaskStageMAX = 14,
} UpdateExecutorTaskStage;

/** A bit set; Misc is the empty set, so Misc stages never count toward progress. */
typedef enum : uint8_t {
    UpdateExecutorTaskStageGroupMisc = 0,
    UpdateExecutorTaskStageGroupPrepare = 2,
    UpdateExecutorTaskStageGroupFirmware = 4,
    UpdateExecutorTaskStageGroup917Radio = 8,
    UpdateExecutorTaskStageGroup917 = 16,
    UpdateExecutorTaskStageGroupResources = 32,
} UpdateExecutorTaskStageGroup;

/** The part of the task that clients may read. */
typedef struct {
    UpdateExecutorTaskStage stage;
    /** 0 to 100; 1 while the total is not yet known. */
    uint8_t overall_progress;
    uint8_t stage_progress;
    /** The current stage's description or the error text. */
    VexoString* status;
    /** Groups selected for this update (bits of UpdateExecutorTaskStageGroup). */
    uint8_t groups;
    /** Sum of the weights of all stages whose group is selected. */
    uint32_t total_progress_points;
    /** Sum of the weights of the selected stages before the current one. */
    uint32_t completed_stages_points;
} UpdateExecutorTaskState;

typedef struct UpdateExecutorTask UpdateExecutorTask;

/** Called on the worker thread for every report; `status` is valid until the next call. */
typedef void (*UpdateExecutorTaskProgressCallback)(
    const char* status, UpdateExecutorTaskStage stage, uint8_t overall_progress, void* context);

/** Description of `stage` (the status text while it runs); a value past Error is a fatal check. */
const char* update_executor_task_stage_get_description(UpdateExecutorTaskStage stage);

/** Group bit of `stage`; a value past Error is a fatal check. */
UpdateExecutorTaskStageGroup update_executor_task_stage_get_group(UpdateExecutorTaskStage stage);

/** Progress weight of `stage`; a value past Error is a fatal check. */
uint32_t update_executor_task_stage_get_weight(UpdateExecutorTaskStage stage);

/** Error text for a failure in `stage` at `stage_progress`, or "Unknown error". */
const char* update_executor_task_get_error_detail(UpdateExecutorTaskStage stage, uint8_t stage_progress);

/**
 * Creates the task with its status text, UpdateConfig, "storage" record, File handle and the
 * stopped worker thread "UpdateWorker" (5120 bytes, priority Normal). No callback is set.
 */
UpdateExecutorTask* update_executor_task_alloc(void);

/** Joins and frees the worker, closes and frees the file, frees everything, closes "storage". */
void update_executor_task_free(UpdateExecutorTask* task);

/** Stores the callback and its context; a null callback turns reporting off. */
void update_executor_task_set_progress_callback(
    UpdateExecutorTask* task, UpdateExecutorTaskProgressCallback callback, void* context);

/** Starts the worker; a running worker is a fatal check. */
void update_executor_task_start(UpdateExecutorTask* task);

/** True while the worker thread runs. */
bool update_executor_task_is_running(UpdateExecutorTask* task);

const UpdateExecutorTaskState* update_executor_task_get_state(UpdateExecutorTask* task);

/**
 * The one way stages report. UpdateExecutorTaskStageProgress sets the current stage's percentage;
 * any other stage enters it at `progress`. Error builds the status "%s\n#[%d-%d]" from the error
 * detail of the stage and percentage current at the failure; a second Error changes nothing.
 */
void update_executor_task_set_progress(UpdateExecutorTask* task, UpdateExecutorTaskStage stage, uint8_t progress);

/** Closes the task's file if open, then opens `path` for reading (it must exist). */
bool update_executor_task_open_file(UpdateExecutorTask* task, const char* path);

/** The manifest-reading stage: pointer, session file, manifest, part selection, file checks. A
 * failure leaves the stage percentage at the last report, which names the error. */
bool update_executor_task_parse_manifest(UpdateExecutorTask* task);

/** The worker's body: manifest, the selected stages, the co-processor reset and the final report;
 * 0 on success, -1 on failure. */
int32_t update_executor_task_worker_general(void* context);

#ifdef __cplusplus
}
#endif
