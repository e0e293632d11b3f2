// The resources stages: the previous resources are removed by their manifest "/ext/Manifest",
// then the package's archive is unpacked into "/ext".
#pragma once

#include "update_executor_task_i.h"

#define UPDATE_TASK_RESOURCE_MANIFEST_PATH STORAGE_EXT_PATH_PREFIX "/Manifest"

/** Removes the files, then the folders (innermost first) that "/ext/Manifest" lists. Removal
 * errors are logged and never fail the update; without the manifest nothing is reported. */
void update_task_cleanup_resources(UpdateExecutorTask* task);

/** The archive's per-entry callback: reports the read position as the unpack percentage and
 * filters nothing out. `context` is the stage's TarUnpackProgress. */
bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context);
