// Stands in for the resources stages until the tar archive module exists.
#include "update_task_missing_stage.h"

bool update_task_handle_resources(UpdateExecutorTask* task) {
    return update_task_missing_stage(task, UpdateExecutorTaskStageResourcesFileUnpack, "Resources");
}
