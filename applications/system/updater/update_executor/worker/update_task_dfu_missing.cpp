// Stands in for the firmware image stages until the internal-flash programming layer exists.
#include "update_task_missing_stage.h"

bool update_task_write_dfu(UpdateExecutorTask* task) {
    return update_task_missing_stage(task, UpdateExecutorTaskStageValidateDFUImage, "Firmware");
}
