// Stands in for the co-processor stages until the co-processor updater exists.
#include "update_task_missing_stage.h"

bool update_task_write_917(UpdateExecutorTask* task, bool use_stack_image) {
    return update_task_missing_stage(
        task,
        use_stack_image ? UpdateExecutorTaskStage917RadioWrite : UpdateExecutorTaskStage917Write,
        use_stack_image ? "917 NWP" : "917 FW");
}
