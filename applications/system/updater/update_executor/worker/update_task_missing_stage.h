// A stage whose Part is not built into this image yet: it enters its first stage and fails there,
// so the update ends with that stage's error text instead of pretending the part was installed.
#pragma once

#include "update_executor_task_i.h"

bool update_task_missing_stage(UpdateExecutorTask* task, UpdateExecutorTaskStage first_stage, const char* part);
