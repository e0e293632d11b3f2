#include "update_task_missing_stage.h"

#include <vexo/core/log.h>

#define TAG "UpdExecTask"

bool update_task_missing_stage(UpdateExecutorTask* task, UpdateExecutorTaskStage first_stage, const char* part) {
    update_executor_task_set_progress(task, first_stage, 0);
    VEXO_LOG_E(TAG, "%s stage is not built into this image", part);
    return false;
}
