// The update task's side of the co-processor updater: the stage function update_task_write_917
// (declared with the other stages) and the mapping of the updater's progress onto the stages.
#pragma once

#include <stdint.h>

#include "sl_updater.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Uploading moves the current stage's percentage; AwaitingInstall first enters the install stage
 * that follows a write stage. `context` is the UpdateExecutorTask (must not be null). */
void update_task_sl_updater_progress_callback(SlUpdaterProgressPhase phase, uint8_t percentage, void* context);

#ifdef __cplusplus
}
#endif
